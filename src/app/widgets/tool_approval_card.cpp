/*
 * Builds the tool-approval card: title, tool-name line, arguments label, a ContentBox holding a
 * MarkdownWidget, and Reject and Approve pushed to the row's end. setProps reduces the approval
 * info to a Request through requestOf, shows the name, keeps the call id and enables the buttons
 * only with one, and re-renders the arguments' markdown only when they differ from those last
 * shown. A press passes the kept id to the matching callback.
 */
#include "tool_approval_card.h"

#include "call_safely.h"
#include "content_box.h"
#include "material_button.h"
#include "plain_text_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

namespace {

// Every text view of the card shares one colour; only the role and boldness differ.
PlainTextView *textView(TextRole role, bool bold)
{
    auto *view = new PlainTextView;
    QFont font = MaterialTheme::font(role);
    if (bold)
        font.setWeight(QFont::Bold);
    view->setTextStyle(font, MaterialTheme::lineHeight(role));
    view->setColor(MaterialTheme::color(Role::onSurfaceVariant));
    return view;
}

} // namespace

ToolApprovalCard::Request ToolApprovalCard::requestOf(const std::optional<ToolApprovalInfo> &approvalInfo)
{
    // Without any info the card shows the fallback name and no arguments, and with no call id both
    // buttons are disabled.
    if (!approvalInfo)
        return {QStringLiteral("Unknown Tool"), JsonValue::emptyObject(), std::nullopt};
    return {approvalInfo->toolName.value_or(QStringLiteral("Unknown Tool")),
            approvalInfo->arguments.isObject() ? approvalInfo->arguments : JsonValue::emptyObject(),
            approvalInfo->toolCallId};
}

QString ToolApprovalCard::needsApprovalText(const QString &toolName)
{
    return toolName + QStringLiteral(" needs approval to execute.");
}

ToolApprovalCard::ToolApprovalCard(Props props, QWidget *parent)
    : QWidget(parent), _title(textView(TextRole::titleSmall, true)), _name(textView(TextRole::bodyMedium, false)),
      _argumentsLabel(textView(TextRole::labelMedium, true)), _arguments(new MarkdownWidget),
      _reject(new MaterialButton(MaterialButton::Kind::text, QStringLiteral("Reject"))),
      _approve(new MaterialButton(MaterialButton::Kind::elevated, QStringLiteral("Approve")))
{
    _title->setText(QStringLiteral("Tool Approval Required"));
    _argumentsLabel->setText(QStringLiteral("Arguments:"));
    _reject->setForegroundColor(MaterialTheme::color(Role::error));

    auto *box = new ContentBox(8);
    box->setContent(_arguments);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    // The leading stretch pushes both buttons to the row's end.
    buttons->addStretch(1);
    buttons->addWidget(_reject);
    buttons->addSpacing(8);
    buttons->addWidget(_approve);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_title);
    column->addSpacing(8);
    column->addWidget(_name);
    column->addSpacing(12);
    column->addWidget(_argumentsLabel);
    column->addSpacing(4);
    column->addWidget(box);
    column->addSpacing(16);
    column->addLayout(buttons);

    connect(_reject, &QPushButton::clicked, this, [this] { _press(false); });
    connect(_approve, &QPushButton::clicked, this, [this] { _press(true); });
    setProps(std::move(props));
}

void ToolApprovalCard::setProps(Props props)
{
    _props = std::move(props);
    Request request = requestOf(_props.approvalInfo);
    _name->setText(needsApprovalText(request.toolName));
    _toolCallId = request.toolCallId;
    // Without an id both buttons are off; _press checks the id as well.
    _reject->setEnabled(_toolCallId.has_value());
    _approve->setEnabled(_toolCallId.has_value());

    // Starting from the view's current props keeps the rendered markdown when the arguments did
    // not change.
    MarkdownWidget::Props view = _arguments->props();
    // Formatting the arguments again only when they changed.
    if (_shownArguments != request.arguments) {
        view.data =
            _props.formatting ? _props.formatting->formatArgumentsAsMarkdown(request.arguments.json()) : QString();
        _shownArguments = std::move(request.arguments);
    }
    // The theme and link callback are set again on every call, whatever the arguments.
    view.theme = markdownTheme(TextRole::bodySmall, MaterialTheme::color(Role::onSurface));
    view.onTapLink = _props.onTapLink;
    _arguments->setProps(std::move(view));
}

void ToolApprovalCard::_press(bool approve)
{
    // With no call id a press does nothing.
    if (_toolCallId)
        callSafely(approve ? _props.onApproveTool : _props.onRejectTool, QString(*_toolCallId));
}

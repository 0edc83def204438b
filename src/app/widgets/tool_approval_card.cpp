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
    : QWidget(parent), m_title(textView(TextRole::titleSmall, true)), m_name(textView(TextRole::bodyMedium, false)),
      m_argumentsLabel(textView(TextRole::labelMedium, true)), m_arguments(new MarkdownWidget),
      m_reject(new MaterialButton(MaterialButton::Kind::text, QStringLiteral("Reject"))),
      m_approve(new MaterialButton(MaterialButton::Kind::elevated, QStringLiteral("Approve")))
{
    m_title->setText(QStringLiteral("Tool Approval Required"));
    m_argumentsLabel->setText(QStringLiteral("Arguments:"));
    m_reject->setForegroundColor(MaterialTheme::color(Role::error));

    auto *box = new ContentBox(8);
    box->setContent(m_arguments);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    buttons->addWidget(m_reject);
    buttons->addSpacing(8);
    buttons->addWidget(m_approve);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_title);
    column->addSpacing(8);
    column->addWidget(m_name);
    column->addSpacing(12);
    column->addWidget(m_argumentsLabel);
    column->addSpacing(4);
    column->addWidget(box);
    column->addSpacing(16);
    column->addLayout(buttons);

    connect(m_reject, &QPushButton::clicked, this, [this] { press(false); });
    connect(m_approve, &QPushButton::clicked, this, [this] { press(true); });
    setProps(std::move(props));
}

void ToolApprovalCard::setProps(Props props)
{
    m_props = std::move(props);
    Request request = requestOf(m_props.approvalInfo);
    m_name->setText(needsApprovalText(request.toolName));
    m_toolCallId = request.toolCallId;
    m_reject->setEnabled(m_toolCallId.has_value());
    m_approve->setEnabled(m_toolCallId.has_value());

    MarkdownWidget::Props view = m_arguments->props();
    // Formatting the arguments again only when they changed.
    if (m_shownArguments != request.arguments) {
        view.data =
            m_props.formatting ? m_props.formatting->formatArgumentsAsMarkdown(request.arguments.json()) : QString();
        m_shownArguments = std::move(request.arguments);
    }
    view.theme = markdownTheme(TextRole::bodySmall, MaterialTheme::color(Role::onSurface));
    view.onTapLink = m_props.onTapLink;
    m_arguments->setProps(std::move(view));
}

void ToolApprovalCard::press(bool approve)
{
    if (m_toolCallId)
        callSafely(approve ? m_props.onApproveTool : m_props.onRejectTool, QString(*m_toolCallId));
}

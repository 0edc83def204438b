/*
 * Builds the expandable tool tiles and what they show when open. ToolTile keeps the props, sets
 * the open state whenever a different message arrives, and reports each toggle along with the
 * message id. Each setProps ends in the subclass's applyProps, which refreshes the title and
 * colours and, only if a body already exists, passes the new props into it. A call tile's body is
 * a ToolCallBody: the message text followed by one reused ToolEntryView per tool. A result tile's
 * body is a ToolResultFormatter that gets the message text in error or normal colours.
 */
#include "tool_tile.h"

#include "call_safely.h"
#include "content_box.h"
#include "plain_text_view.h"
#include "tool_result_formatter.h"
#include "utils/tool_view_markdown.h"

#include <QVBoxLayout>

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

namespace {

// The name used when a tool has none; with formatting set it still goes through formatToolName
// like any other name.
const QString unknownTool = QStringLiteral("unknown");

// A missing name becomes "unknown" first; without formatting the name comes back unchanged.
QString formatted(const MessageFormatting *formatting, const std::optional<QString> &tool)
{
    const QString &name = tool ? *tool : unknownTool;
    return formatting ? formatting->formatToolName(name) : name;
}

// Returns a reference, so a message without ToolInfo needs the function-local static empty list to
// refer to; callers may hold the reference across a loop.
const QList<ToolCall> &toolsOf(const std::optional<ToolInfo> &toolInfo)
{
    static const QList<ToolCall> none;
    return toolInfo ? toolInfo->tools : none;
}

// Entry titles pass bold; tile titles and the message text use the normal weight.
void setLabelSmall(PlainTextView &view, const QColor &color, bool bold = false)
{
    QFont font = MaterialTheme::font(TextRole::labelSmall);
    if (bold)
        font.setWeight(QFont::Bold);
    view.setTextStyle(font, MaterialTheme::lineHeight(TextRole::labelSmall));
    view.setColor(color);
}

} // namespace

// ---- ToolTile ----

ToolTile::ToolTile(QWidget *parent) : ExpansionTile(parent)
{
    setCornerRadius(8);
    // Only messages with an id are reported; a tile for a message without one can still open and
    // close, but nothing records it.
    connect(this, &ExpansionTile::expansionChanged, this, [this](bool expanded) {
        if (_props.message.id)
            callSafely(_props.onToggleToolExpansion, QString(*_props.message.id), expanded);
    });
}

void ToolTile::setProps(Props props)
{
    // True on the first call or when the id differs, including a change from an id to none. Two
    // messages that both lack an id compare equal (nullopt == nullopt), so the tile keeps its
    // current open state between them.
    const bool anotherMessage = !_hasProps || props.message.id != _props.message.id;
    // Replaced before setExpanded and applyProps, because the expansion handler and applyProps
    // both read _props.
    _props = std::move(props);
    _hasProps = true;
    // A tile shown for another message starts as that message's stored state says.
    if (anotherMessage)
        setExpanded(_props.message.id && _props.expansionStates.value(*_props.message.id, false));
    // Runs on every call, even for the same message, so the title and any open body follow
    // streaming text.
    applyProps();
}

QString ToolTile::_formattedName(const std::optional<QString> &tool) const
{
    return formatted(_props.formatting.get(), tool);
}

// ---- ToolCallTile ----

ToolCallTile::ToolCallTile(Props props, QWidget *parent) : ToolTile(parent)
{
    // The call tile always uses surfaceVariant; only the result tile changes its background for
    // errors.
    setBackgroundColor(MaterialTheme::color(Role::surfaceVariant));
    setChildrenPadding(QMargins(12, 0, 12, 12));
    setLabelSmall(*titleView(), MaterialTheme::color(Role::onSurfaceVariant));
    // Called here and not in ToolTile's constructor: while the base constructor runs, a call to
    // the pure virtual applyProps cannot reach this override.
    setProps(std::move(props));
}

// Only the first two names are shown. No tools gives "Using a tool...", one tool "Read File" gives
// "Read File...", two give "(A, B)...", and three or more give "(A, B, ...)...".
QString ToolCallTile::titleText(const std::optional<ToolInfo> &toolInfo, const MessageFormatting *formatting)
{
    const QList<ToolCall> &tools = toolsOf(toolInfo);
    if (tools.isEmpty())
        return QStringLiteral("Using a tool...");
    if (tools.size() == 1)
        return formatted(formatting, tools[0].tool) + QStringLiteral("...");
    QString title = QStringLiteral("(") + formatted(formatting, tools[0].tool) + QStringLiteral(", ")
        + formatted(formatting, tools[1].tool);
    if (tools.size() > 2)
        title += QStringLiteral(", ...");
    return title + QStringLiteral(")...");
}

QWidget *ToolCallTile::createBody()
{
    // The new body gets the props current at this moment; later changes reach it through
    // applyProps.
    auto *body = new ToolCallBody;
    body->setProps(props());
    return body;
}

void ToolCallTile::applyProps()
{
    titleView()->setText(titleText(props().message.toolInfo, props().formatting.get()));
    // The cast assumes any body was made by createBody above; body() is null when none has been
    // created yet, and then only the title changes.
    if (auto *body = static_cast<ToolCallBody *>(this->body()))
        body->setProps(props());
}

// ---- ToolEntryView ----

ToolEntryView::ToolEntryView(QWidget *parent)
    : QWidget(parent), _title(new PlainTextView), _box(new ContentBox(8))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The name keeps to the start of the column even when it reads right to left.
    layout->addWidget(_title, 0, Qt::AlignLeft);
    // A 4-pixel gap between the name and the framed box.
    layout->addSpacing(4);
    layout->addWidget(_box);
    setLabelSmall(*_title, MaterialTheme::color(Role::onSurfaceVariant), true);
}

// Without formatting, the formatter stays default-constructed and toolArgumentsMarkdown receives
// it as it is.
QString ToolEntryView::argumentsMarkdown(const JsonValue &input, const MessageFormatting *formatting)
{
    ArgumentsMarkdownFormatter formatArguments;
    if (formatting)
        formatArguments = [formatting](const Json &arguments) { return formatting->formatArgumentsAsMarkdown(arguments); };
    return toolArgumentsMarkdown(input, formatArguments);
}

// One string per tool, in tool order; empty when the message has no ToolInfo.
QStringList ToolEntryView::argumentsMarkdownOf(const ChatMessage &message, const MessageFormatting *formatting)
{
    QStringList markdown;
    for (const ToolCall &entry : toolsOf(message.toolInfo))
        markdown << argumentsMarkdown(entry.input, formatting);
    return markdown;
}

void ToolEntryView::setEntry(const ToolCall &entry, const ToolTile::Props &props)
{
    _title->setText(formatted(props.formatting.get(), entry.tool));
    _title->setTextDirection(props.textDirection);

    // Arguments are formatted again only when they changed (they grow with every delta).
    if (_markdown.isNull() || entry.input != _input) {
        _markdown = argumentsMarkdown(entry.input, props.formatting.get());
        // A null result is stored as an empty, non-null string; otherwise the check above would
        // format the same input again on every call.
        if (_markdown.isNull())
            _markdown = QLatin1String("");
        // Stored as the cache key for the next comparison.
        _input = entry.input;
    }
    // Runs on every call, even when the markdown is unchanged. The builder gets the box's current
    // content with the markdown, theme and link callback, and its return value becomes the
    // content. Without a builder, the box keeps what it had.
    if (props.buildMarkdown) {
        _box->setContent(props.buildMarkdown(_box->content(), _markdown,
                                              markdownTheme(TextRole::bodySmall, MaterialTheme::color(Role::onSurface)),
                                              props.onTapLink));
    }
}

// ---- ToolCallBody ----

ToolCallBody::ToolCallBody(QWidget *parent)
    : QWidget(parent), _layout(new QVBoxLayout(this)), _textBox(new QWidget), _text(new PlainTextView)
{
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    auto *textLayout = new QVBoxLayout(_textBox);
    // 4 pixels above the text and 8 below, between it and the first entry.
    textLayout->setContentsMargins(0, 4, 0, 8);
    textLayout->addWidget(_text, 0, Qt::AlignLeft);
    // Added first, so it stays above every entry appended later.
    _layout->addWidget(_textBox);
    setLabelSmall(*_text, MaterialTheme::color(Role::onSurfaceVariant));
}

void ToolCallBody::setProps(const ToolTile::Props &props)
{
    const QString &text = props.message.text();
    _text->setText(text);
    _text->setTextDirection(props.textDirection);
    // Hiding the box is also what makes textView() return null.
    _textBox->setHidden(text.isEmpty());

    const QList<ToolCall> &tools = toolsOf(props.message.toolInfo);
    // Existing entries are reused by index, so their cached argument markdown survives updates.
    // Extra entries are deleted from the end and missing ones appended; for example, 3 entries and
    // 2 tools deletes only the third.
    const size_t count = size_t(tools.size());
    while (_entries.size() > count) {
        delete _entries.back();
        _entries.pop_back();
    }
    while (_entries.size() < count) {
        auto *entry = new ToolEntryView;
        _layout->addWidget(entry);
        _entries.push_back(entry);
    }
    // Entry i always shows tool i.
    for (size_t i = 0; i < count; ++i)
        _entries[i]->setEntry(tools[qsizetype(i)], props);
}

// ---- ToolResultTile ----

ToolResultTile::ToolResultTile(Props props, QWidget *parent) : ToolTile(parent)
{
    // The result tile's children start 4 pixels below the title; the call tile's start at 0.
    setChildrenPadding(QMargins(12, 4, 12, 12));
    // Last in the constructor for the same reason as in ToolCallTile: only here does the virtual
    // call reach this class's applyProps.
    setProps(std::move(props));
}

bool ToolResultTile::isError(const std::optional<ToolInfo> &toolInfo)
{
    return toolInfo && toolInfo->isError;
}

// Null until a body exists; the cast relies on createBody being the only source of the body.
ToolResultFormatter *ToolResultTile::formatter() const { return static_cast<ToolResultFormatter *>(body()); }

// Errors use onErrorContainer text; themeData is left empty, and formatting, builder and link
// callback pass through unchanged.
void ToolResultTile::_updateFormatter(ToolResultFormatter &formatter) const
{
    const bool error = isError(props().message.toolInfo);
    formatter.setProps({.content = props().message.text(),
                        .textColor = MaterialTheme::color(error ? Role::onErrorContainer : Role::onSurfaceVariant),
                        .themeData = {},
                        .formatting = props().formatting,
                        .buildMarkdown = props().buildMarkdown,
                        .onTapLink = props().onTapLink});
}

QWidget *ToolResultTile::createBody()
{
    // Built with empty props, then filled at once from the current props.
    auto *formatter = new ToolResultFormatter({});
    _updateFormatter(*formatter);
    return formatter;
}

void ToolResultTile::applyProps()
{
    const bool error = isError(props().message.toolInfo);
    // The background, title colour and title suffix all follow isError, which is false when there
    // is no ToolInfo.
    setBackgroundColor(error ? MaterialTheme::color(Role::errorContainer, 0.3) : MaterialTheme::color(Role::surfaceVariant));
    setLabelSmall(*titleView(), MaterialTheme::color(error ? Role::error : Role::onSurfaceVariant));
    const std::optional<ToolInfo> &toolInfo = props().message.toolInfo;
    // For example, a failed "Read File" reads "Read File (Error)"; a message with no ToolInfo
    // reads "unknown (Success)".
    titleView()->setText(_formattedName(toolInfo ? toolInfo->tool : std::nullopt) + QStringLiteral(" ")
                         + (error ? QStringLiteral("(Error)") : QStringLiteral("(Success)")));
    if (ToolResultFormatter *formatter = this->formatter())
        _updateFormatter(*formatter);
}

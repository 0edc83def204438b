#include "tool_tile.h"

#include "call_safely.h"
#include "content_box.h"
#include "plain_text_view.h"
#include "tool_result_formatter.h"

#include <QVBoxLayout>

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

namespace {

const QString unknownTool = QStringLiteral("unknown");

QString formatted(const MessageFormatting *formatting, const std::optional<QString> &tool)
{
    const QString &name = tool ? *tool : unknownTool;
    return formatting ? formatting->formatToolName(name) : name;
}

const QList<ToolCall> &toolsOf(const std::optional<ToolInfo> &toolInfo)
{
    static const QList<ToolCall> none;
    return toolInfo ? toolInfo->tools : none;
}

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
    connect(this, &ExpansionTile::expansionChanged, this, [this](bool expanded) {
        if (m_props.message.id)
            callSafely(m_props.onToggleToolExpansion, QString(*m_props.message.id), expanded);
    });
}

void ToolTile::setProps(Props props)
{
    const bool anotherMessage = !m_hasProps || props.message.id != m_props.message.id;
    m_props = std::move(props);
    m_hasProps = true;
    // A tile shown for another message starts as that message's stored state says.
    if (anotherMessage)
        setExpanded(m_props.message.id && m_props.expansionStates.value(*m_props.message.id, false));
    applyProps();
}

QString ToolTile::formattedName(const std::optional<QString> &tool) const
{
    return formatted(m_props.formatting.get(), tool);
}

// ---- ToolCallTile ----

ToolCallTile::ToolCallTile(Props props, QWidget *parent) : ToolTile(parent)
{
    setBackgroundColor(MaterialTheme::color(Role::surfaceVariant));
    setChildrenPadding(QMargins(12, 0, 12, 12));
    setLabelSmall(*titleView(), MaterialTheme::color(Role::onSurfaceVariant));
    setProps(std::move(props));
}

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
    auto *body = new ToolCallBody;
    body->setProps(props());
    return body;
}

void ToolCallTile::applyProps()
{
    titleView()->setText(titleText(props().message.toolInfo, props().formatting.get()));
    if (auto *body = static_cast<ToolCallBody *>(this->body()))
        body->setProps(props());
}

// ---- ToolEntryView ----

ToolEntryView::ToolEntryView(QWidget *parent)
    : QWidget(parent), m_title(new PlainTextView), m_box(new ContentBox(8))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The name keeps to the start of the column even when it reads right to left.
    layout->addWidget(m_title, 0, Qt::AlignLeft);
    layout->addSpacing(4);
    layout->addWidget(m_box);
    setLabelSmall(*m_title, MaterialTheme::color(Role::onSurfaceVariant), true);
}

QString ToolEntryView::argumentsMarkdown(const JsonValue &input, const MessageFormatting *formatting)
{
    if (input.isObject())
        return formatting ? formatting->formatArgumentsAsMarkdown(input.json()) : QString();
    // A tool still being built: the argument text received so far, verbatim.
    return QStringLiteral("```\n") + jsonTextForm(input.json()) + QStringLiteral("\n```");
}

QStringList ToolEntryView::argumentsMarkdownOf(const ChatMessage &message, const MessageFormatting *formatting)
{
    QStringList markdown;
    for (const ToolCall &entry : toolsOf(message.toolInfo))
        markdown << argumentsMarkdown(entry.input, formatting);
    return markdown;
}

void ToolEntryView::setEntry(const ToolCall &entry, const ToolTile::Props &props)
{
    m_title->setText(formatted(props.formatting.get(), entry.tool));
    m_title->setTextDirection(props.textDirection);

    // Arguments are formatted again only when they changed (they grow with every delta).
    if (m_markdown.isNull() || entry.input != m_input) {
        m_markdown = argumentsMarkdown(entry.input, props.formatting.get());
        if (m_markdown.isNull())
            m_markdown = QLatin1String("");
        m_input = entry.input;
    }
    if (props.buildMarkdown) {
        m_box->setContent(props.buildMarkdown(m_box->content(), m_markdown,
                                              markdownTheme(TextRole::bodySmall, MaterialTheme::color(Role::onSurface)),
                                              props.onTapLink));
    }
}

// ---- ToolCallBody ----

ToolCallBody::ToolCallBody(QWidget *parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_textBox(new QWidget), m_text(new PlainTextView)
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    auto *textLayout = new QVBoxLayout(m_textBox);
    textLayout->setContentsMargins(0, 4, 0, 8);
    textLayout->addWidget(m_text, 0, Qt::AlignLeft);
    m_layout->addWidget(m_textBox);
    setLabelSmall(*m_text, MaterialTheme::color(Role::onSurfaceVariant));
}

void ToolCallBody::setProps(const ToolTile::Props &props)
{
    const QString &text = props.message.text();
    m_text->setText(text);
    m_text->setTextDirection(props.textDirection);
    m_textBox->setHidden(text.isEmpty());

    const QList<ToolCall> &tools = toolsOf(props.message.toolInfo);
    const size_t count = size_t(tools.size());
    while (m_entries.size() > count) {
        delete m_entries.back();
        m_entries.pop_back();
    }
    while (m_entries.size() < count) {
        auto *entry = new ToolEntryView;
        m_layout->addWidget(entry);
        m_entries.push_back(entry);
    }
    for (size_t i = 0; i < count; ++i)
        m_entries[i]->setEntry(tools[qsizetype(i)], props);
}

// ---- ToolResultTile ----

ToolResultTile::ToolResultTile(Props props, QWidget *parent) : ToolTile(parent)
{
    setChildrenPadding(QMargins(12, 4, 12, 12));
    setProps(std::move(props));
}

bool ToolResultTile::isError(const std::optional<ToolInfo> &toolInfo)
{
    return toolInfo && toolInfo->isError;
}

ToolResultFormatter *ToolResultTile::formatter() const { return static_cast<ToolResultFormatter *>(body()); }

void ToolResultTile::updateFormatter(ToolResultFormatter &formatter) const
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
    auto *formatter = new ToolResultFormatter({});
    updateFormatter(*formatter);
    return formatter;
}

void ToolResultTile::applyProps()
{
    const bool error = isError(props().message.toolInfo);
    setBackgroundColor(error ? MaterialTheme::color(Role::errorContainer, 0.3) : MaterialTheme::color(Role::surfaceVariant));
    setLabelSmall(*titleView(), MaterialTheme::color(error ? Role::error : Role::onSurfaceVariant));
    const std::optional<ToolInfo> &toolInfo = props().message.toolInfo;
    titleView()->setText(formattedName(toolInfo ? toolInfo->tool : std::nullopt) + QStringLiteral(" ")
                         + (error ? QStringLiteral("(Error)") : QStringLiteral("(Success)")));
    if (ToolResultFormatter *formatter = this->formatter())
        updateFormatter(*formatter);
}

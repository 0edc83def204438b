#include "tool_result_formatter.h"

#include "utils/json_fields.h"

#include <exception>

ToolResultFormatter::ToolResultFormatter(Props props, QWidget *parent) : ContentBox(0, parent)
{
    setProps(std::move(props));
}

void ToolResultFormatter::formatContent()
{
    // Results can be long (whole files): decode and format only when the text changed.
    if (m_formattedContent == m_props.content)
        return;
    m_formattedContent = m_props.content;
    m_markdown = markdownOf(m_props.content, m_props.formatting.get(), &m_formattedJson);
}

QString ToolResultFormatter::markdownOf(const QString &content, const MessageFormatting *formatting,
                                        bool *formattedJson)
{
    bool json = false;
    QString markdown;
    try {
        const Json value = Json::parse(toStdString(content));
        QString buffer;
        if (formatting)
            formatting->formatObjectAsMarkdown(value, buffer, 0);
        markdown = buffer.trimmed();
        json = true;
    } catch (const std::exception &) {
        markdown = content;
    }
    if (formattedJson)
        *formattedJson = json;
    return markdown;
}

void ToolResultFormatter::setProps(Props props)
{
    m_props = std::move(props);
    formatContent();
    setPadding(m_formattedJson ? jsonPadding : 0);
    if (m_props.buildMarkdown)
        setContent(m_props.buildMarkdown(content(), m_markdown, markdownTheme(MaterialTheme::TextRole::bodySmall, m_props.textColor), m_props.onTapLink));
}

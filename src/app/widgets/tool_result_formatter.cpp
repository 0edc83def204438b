#include "tool_result_formatter.h"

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
    try {
        const Json value = Json::parse(toStdString(m_props.content));
        QString buffer;
        if (m_props.formatObjectAsMarkdown)
            m_props.formatObjectAsMarkdown(value, buffer, 0);
        m_markdown = buffer.trimmed();
        m_formattedJson = true;
    } catch (const std::exception &) {
        m_markdown = m_props.content;
        m_formattedJson = false;
    }
}

void ToolResultFormatter::setProps(Props props)
{
    m_props = std::move(props);
    formatContent();
    setPadding(m_formattedJson ? jsonPadding : 0);
    if (m_props.buildMarkdown)
        setContent(m_props.buildMarkdown(content(), m_markdown, markdownTheme(MaterialTheme::TextRole::bodySmall, m_props.textColor), m_props.onTapLink));
}

#include "tool_result_formatter.h"

#include "utils/json_fields.h"

#include <exception>

ToolResultFormatter::ToolResultFormatter(Props props, QWidget *parent) : ContentBox(0, parent)
{
    setProps(std::move(props));
}

void ToolResultFormatter::_formatContent()
{
    // Results can be long (whole files): decode and format only when the text changed.
    if (_formattedContent == _props.content)
        return;
    _formattedContent = _props.content;
    _markdown = markdownOf(_props.content, _props.formatting.get(), &_formattedJson);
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
    _props = std::move(props);
    _formatContent();
    setPadding(_formattedJson ? jsonPadding : 0);
    if (_props.buildMarkdown)
        setContent(_props.buildMarkdown(content(), _markdown, markdownTheme(MaterialTheme::TextRole::bodySmall, _props.textColor), _props.onTapLink));
}

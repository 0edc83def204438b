/*
 * Shows a tool result's text in its box. setProps formats the text through markdownOf only when it
 * differs from the last one formatted, pads the box 8 when it was JSON and 0 otherwise, then hands
 * the markdown to the builder in the props, which makes the box's content widget.
 */
#include "tool_result_formatter.h"

#include "utils/tool_view_markdown.h"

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
    ObjectMarkdownFormatter formatObject;
    // Without a formatting object formatObject stays empty when handed to toolResultMarkdown.
    if (formatting)
        formatObject = [formatting](const Json &value, QString &buffer, int depth) {
            formatting->formatObjectAsMarkdown(value, buffer, depth);
        };
    return toolResultMarkdown(content, formatObject, formattedJson);
}

void ToolResultFormatter::setProps(Props props)
{
    _props = std::move(props);
    _formatContent();
    setPadding(_formattedJson ? jsonPadding : 0);
    // The builder gets the current content widget as well; without a builder the content stays as
    // it was.
    if (_props.buildMarkdown)
        setContent(_props.buildMarkdown(content(), _markdown, markdownTheme(MaterialTheme::TextRole::bodySmall, _props.textColor), _props.onTapLink));
}

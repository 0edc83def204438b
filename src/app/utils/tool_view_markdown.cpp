#include "tool_view_markdown.h"

#include "utils/json_fields.h"

#include <exception>

QString toolResultMarkdown(const QString &content, const ObjectMarkdownFormatter &formatObject, bool *formattedJson)
{
    bool json = false;
    QString markdown;
    try {
        // Under the one limit for outside text, like the frame that brought it: the formatting
        // walks the value one call per level.
        const Json value = parseJson(toStdString(content));
        QString buffer;
        if (formatObject)
            formatObject(value, buffer, 0);
        markdown = buffer.trimmed();
        json = true;
    } catch (const std::exception &) {
        markdown = content;
    }
    if (formattedJson)
        *formattedJson = json;
    return markdown;
}

QString toolArgumentsMarkdown(const JsonValue &input, const ArgumentsMarkdownFormatter &formatArguments)
{
    if (input.isObject())
        return formatArguments ? formatArguments(input.json()) : QString();
    // A tool still being built: the argument text received so far, verbatim.
    return QStringLiteral("```\n") + jsonTextForm(input.json()) + QStringLiteral("\n```");
}

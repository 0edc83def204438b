#pragma once

// The markdown the tool views show for a result's text and a tool's arguments, apart from the
// widgets that show it.

#include "utils/json_value.h"

#include <QString>

#include <functional>

// The formatting delegate's formatObjectAsMarkdown and formatArgumentsAsMarkdown.
using ObjectMarkdownFormatter = std::function<void(const Json &value, QString &buffer, int depth)>;
using ArgumentsMarkdownFormatter = std::function<QString(const Json &arguments)>;

// A result's text: its JSON made into markdown by formatObject (empty without one), trimmed; or,
// when the text is no JSON, nests deeper than kMaxJsonDepth or fails to format, the text itself.
// `formattedJson` tells which.
QString toolResultMarkdown(const QString &content, const ObjectMarkdownFormatter &formatObject,
                           bool *formattedJson = nullptr);

// A tool's input: an object made into markdown by formatArguments (empty without one); anything
// else, the argument text of a tool still being built, verbatim in a code block.
QString toolArgumentsMarkdown(const JsonValue &input, const ArgumentsMarkdownFormatter &formatArguments);

#pragma once

#include "../utils/json_value.h"

#include <QList>
#include <QString>

#include <optional>

// One tool of a tool call message.
struct ToolCall
{
    // The tool's id and name, when they are text.
    std::optional<QString> id = {};
    std::optional<QString> tool = {};
    // The arguments: an object once the request is complete, the argument text received so far
    // while the tool is being built; null when absent.
    JsonValue input = {};
    // The entry was not an object: it shows as an unknown tool, and argument text for a later
    // entry stops at it.
    bool malformed = false;

    friend bool operator==(const ToolCall &, const ToolCall &) = default;
};

// What a tool message carries about its tools: the calls of a "tool_request" message, or the
// tool and outcome of a "tool_result" message.
struct ToolInfo
{
    // Empty when "tools" is absent or null.
    QList<ToolCall> tools;
    // "tools" held something other than a list: no tools show, and argument text stops at it.
    bool toolsMalformed = false;
    // The result's tool name, when it is text.
    std::optional<QString> tool;
    // The result is an error: "is_error" is true.
    bool isError = false;

    // Reads a tool info object as the service sends it in history items and "tool_request"
    // frames. Members of other kinds than the views read are kept as not given (or marked
    // malformed where argument text must stop at them); nothing throws.
    static ToolInfo fromJson(const Json &object);

    friend bool operator==(const ToolInfo &, const ToolInfo &) = default;
};

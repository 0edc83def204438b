#pragma once

#include "../utils/json_value.h"

#include <QString>

#include <optional>

// The tool call an approval card asks about. The frame handler fills every member; the card
// falls back on its own for a member left out.
struct ToolApprovalInfo
{
    std::optional<QString> toolCallId = {};
    std::optional<QString> toolName = {};
    // An object; null when not given.
    JsonValue arguments = {};

    friend bool operator==(const ToolApprovalInfo &, const ToolApprovalInfo &) = default;
};

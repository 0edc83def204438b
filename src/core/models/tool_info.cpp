/*
 * Turns a tool info object into ToolInfo: each entry of its "tools" list becomes a ToolCall
 * through the helper, then the result's tool name and error flag are read, and input of the wrong
 * kind yields defaults.
 */
#include "tool_info.h"

#include "../utils/json_fields.h"

namespace {

ToolCall toolCallFromJson(const Json &entry)
{
    ToolCall call;
    // A non-object entry is kept as a malformed call, not dropped, so the list has one call per
    // entry.
    if (!entry.is_object()) {
        call.malformed = true;
        return call;
    }
    call.id = JsonFields::textIfText(entry, "id");
    call.tool = JsonFields::textIfText(entry, "tool");
    // Input of any kind is copied as it is, whether argument text or an object.
    if (const auto input = entry.find("input"); input != entry.end())
        call.input = *input;
    return call;
}

} // namespace

ToolInfo ToolInfo::fromJson(const Json &object)
{
    ToolInfo info;
    if (!object.is_object())
        return info;
    // An absent or null "tools" leaves the list empty and not malformed.
    if (const auto tools = object.find("tools"); tools != object.end() && !tools->is_null()) {
        if (tools->is_array()) {
            info.tools.reserve(qsizetype(tools->size()));
            for (const Json &entry : *tools)
                info.tools.push_back(toolCallFromJson(entry));
        } else {
            info.toolsMalformed = true;
        }
    }
    info.tool = JsonFields::textIfText(object, "tool");
    const auto isError = object.find("is_error");
    // Only a boolean true counts; the text "true" or the number 1 gives false.
    info.isError = isError != object.end() && isError->is_boolean() && isError->get<bool>();
    return info;
}

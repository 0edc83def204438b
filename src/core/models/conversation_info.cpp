/*
 * Reads one conversation from JSON, requiring an integer id and checking the optional fields'
 * types.
 */
#include "conversation_info.h"

#include "../utils/json_fields.h"

ConversationInfo ConversationInfo::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "conversation");
    const Json *id = JsonFields::member(json, "id");
    if (!id)
        throw JsonTypeError("expected an integer for id, got nothing");
    ConversationInfo info;
    info.id = JsonFields::requireInteger(*id, "id");

    const std::optional<QString> name = JsonFields::text(json, "name");
    JsonFields::text(json, "created_at");  // read and not kept, but must be text
    // With no name, id 7 gives "Conversation 7".
    info.name = name ? *name : QStringLiteral("Conversation ") + QString::number(info.id);
    // A missing unread count reads as 0.
    info.unread = JsonFields::integer(json, "unread").value_or(0);
    return info;
}

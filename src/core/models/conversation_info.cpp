#include "conversation_info.h"

namespace {

const Json *member(const Json &json, const char *key)
{
    const auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

qint64 requireInt(const Json &value, const char *key)
{
    if (!value.is_number_integer())
        throw JsonTypeError(std::string("type '") + value.type_name() + "' is not a subtype of type 'int' (" + key + ")");
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        throw JsonTypeError(std::string("integer out of range (") + key + ")");
    return value.get<qint64>();
}

} // namespace

ConversationInfo ConversationInfo::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonTypeError(std::string("type '") + json.type_name() + "' is not a subtype of type 'Map'");

    const Json *id = member(json, "id");
    if (!id)
        throw JsonTypeError("type 'Null' is not a subtype of type 'int' (id)");
    ConversationInfo info;
    info.id = requireInt(*id, "id");

    const Json *name = member(json, "name");
    if (name && !name->is_null() && !name->is_string())
        throw JsonTypeError(std::string("type '") + name->type_name() + "' is not a subtype of type 'String?' (name)");
    const Json *createdAt = member(json, "created_at");
    if (createdAt && !createdAt->is_null() && !createdAt->is_string())
        throw JsonTypeError(std::string("type '") + createdAt->type_name()
                            + "' is not a subtype of type 'String?' (created_at)");
    info.name = name && name->is_string() ? toQString(name->get_ref<const std::string &>())
                                          : QStringLiteral("Conversation ") + QString::number(info.id);

    const Json *unread = member(json, "unread");
    info.unread = unread && !unread->is_null() ? requireInt(*unread, "unread") : 0;
    return info;
}

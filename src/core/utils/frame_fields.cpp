/*
 * Typed reads of a decoded frame's fields. Each reader first checks that the frame is an object,
 * reads an absent or null field as none, and throws FrameFieldError naming the field and the kind
 * it wanted when the value is of another kind.
 */
#include "frame_fields.h"

#include <string>

FrameFieldError::FrameFieldError(const char *key, const char *expected)
    : std::runtime_error(std::string("frame field \"") + key + "\" is not " + expected)
{
}

const Json &frameObject(const Json &frame)
{
    // "(frame)" names the whole frame in the message: frame field "(frame)" is not an object.
    if (!frame.is_object())
        throw FrameFieldError("(frame)", "an object");
    return frame;
}

namespace {

// The field's value, or null when it is absent or null.
const Json *presentField(const Json &frame, const char *key)
{
    const Json &object = frameObject(frame);
    const auto it = object.find(key);
    // Only absence and null read as none; false, 0 and "" are present values.
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

} // namespace

std::optional<qint64> frameInteger(const Json &frame, const char *key)
{
    const Json *value = presentField(frame, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_integer()) {
        // An unsigned value above INT64_MAX, such as 2^63, does not fit qint64 and is refused; a
        // float such as 1.0 is not an integer here and throws too.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            throw FrameFieldError(key, "a 64-bit integer");
        return value->get<qint64>();
    }
    throw FrameFieldError(key, "an integer");
}

std::optional<bool> frameBool(const Json &frame, const char *key)
{
    const Json *value = presentField(frame, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        throw FrameFieldError(key, "a bool");
    return value->get<bool>();
}

std::optional<QString> frameText(const Json &frame, const char *key)
{
    const Json *value = presentField(frame, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw FrameFieldError(key, "text");
    return toQString(value->get_ref<const std::string &>());
}

std::optional<QString> frameTextForm(const Json &frame, const char *key)
{
    const Json *value = presentField(frame, key);
    if (!value)
        return std::nullopt;
    // Any kind of value has a text form, so this reader throws only for a frame that is no object.
    return jsonTextForm(*value);
}

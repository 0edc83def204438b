/*
 * Decodes JSON text from outside with a depth limit and reads typed members of decoded objects.
 * parseJson walks the text only when a cheap bound cannot rule out deep nesting. The JsonFields
 * readers share member and present, so an absent or null member reads as none, and a member of the
 * wrong kind throws JsonTypeError naming the key and the kind found.
 */
#include "json_fields.h"

#include <algorithm>
#include <limits>
#include <string>

Json parseJson(std::string_view text, int maxDepth)
{
    // Nesting cannot go deeper than there are opening brackets, nor than there are characters:
    // most texts need no closer look.
    if (text.size() <= size_t(std::max(maxDepth, 0))
        || std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; }) <= maxDepth)
        return Json::parse(text);
    // Brackets inside strings do not count; the parser checks everything else.
    int depth = 0;
    bool inString = false;
    // With maxDepth 2, "[[[1]]]" is longer than 2 and holds 3 brackets, so it is walked, and it
    // throws at its third bracket before any parse.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote such as \" does not end
            // the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                throw JsonDepthError("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return Json::parse(text);
}

namespace JsonFields {

namespace {

[[noreturn]] void typeError(const Json &value, const char *expected, const char *what)
{
    // For a number under "name" expecting text, the message reads "expected text for name, got
    // number".
    throw JsonTypeError(std::string("expected ") + expected + " for " + what + ", got " + value.type_name());
}

const Json *present(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    // Every reader built on this treats JSON null as absent, unlike member, which returns it.
    return value && !value->is_null() ? value : nullptr;
}

} // namespace

const Json *member(const Json &object, const char *key)
{
    // A holder that is no object throws even when the key would be absent, for example when
    // reading "id" from a list.
    if (!object.is_object())
        throw JsonTypeError(std::string("expected an object holding ") + key + ", got " + object.type_name());
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string_view> utf8Text(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        typeError(*value, "text", key);
    // The view points into the string held inside the Json value, so it stays valid only while
    // that value lives unchanged.
    return value->get_ref<const std::string &>();
}

std::optional<QString> text(const Json &object, const char *key)
{
    const std::optional<std::string_view> utf8 = utf8Text(object, key);
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(utf8->data(), qsizetype(utf8->size()));
}

std::optional<QString> textIfText(const Json &object, const char *key)
{
    // Unlike the other readers, a holder or member of the wrong kind gives none instead of an
    // error.
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return toQString(it->get_ref<const std::string &>());
}

QString requireText(const Json &value, const char *what)
{
    if (!value.is_string())
        typeError(value, "text", what);
    return toQString(value.get_ref<const std::string &>());
}

std::optional<QString> textForm(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    // Any present value has a text form, so the member's kind never causes an error here.
    return jsonTextForm(*value);
}

std::optional<qint64> integer(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    // The range and kind checks are shared with requireInteger, so a member and a bare value are
    // refused alike.
    return requireInteger(*value, key);
}

std::optional<bool> boolean(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        typeError(*value, "true or false", key);
    return value->get<bool>();
}

const Json *object(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    // A present member of another kind throws; a matching one comes back as a pointer into the
    // holder.
    if (value && !value->is_object())
        typeError(*value, "an object", key);
    return value;
}

const Json *list(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (value && !value->is_array())
        typeError(*value, "a list", key);
    return value;
}

const Json &requireObject(const Json &value, const char *what)
{
    if (!value.is_object())
        typeError(value, "an object", what);
    return value;
}

qint64 requireInteger(const Json &value, const char *what)
{
    if (!value.is_number_integer())
        typeError(value, "an integer", what);
    // Unsigned values above the qint64 maximum, such as 18446744073709551615, get an out-of-range
    // message instead of the type error; a float such as 2.0 already failed the check above.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        throw JsonTypeError(std::string("the integer for ") + what + " is out of range");
    return value.get<qint64>();
}

} // namespace JsonFields

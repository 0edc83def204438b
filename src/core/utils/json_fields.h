#pragma once

#include "json_text.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>

// Raised when a member of a decoded JSON value has another kind than the one
// the reader expects. It ends the handling of that one value.
class JsonTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised for JSON nested deeper than parseJson accepts.
class JsonDepthError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Copying, printing and freeing JSON values recurse once per level, so text
// from outside is refused beyond this depth instead of exhausting the stack.
constexpr int kMaxJsonDepth = 512;

// Decodes JSON text: every decode of text from outside goes through here. Throws nlohmann's
// exceptions for invalid JSON and JsonDepthError for nesting beyond maxDepth levels (a text
// decoded inside a value that already holds some levels gets what is left of the limit).
Json parseJson(std::string_view text, int maxDepth = kMaxJsonDepth);

// Readers for members of a JSON object. An absent member and a null member both
// read as none; a member of any other kind than the expected one throws
// JsonTypeError naming the member.
namespace JsonFields {

// The member under key, or null when the object has no such key (a member
// holding JSON null is returned as it is).
const Json *member(const Json &object, const char *key);

std::optional<QString> text(const Json &object, const char *key);
// The same text as the UTF-8 that the value holds.
std::optional<std::string_view> utf8Text(const Json &object, const char *key);
// The member when it is text; none for anything else, never throwing (also when `object` is no
// object): for readers that treat a value of another kind as not given.
std::optional<QString> textIfText(const Json &object, const char *key);
// Any value in its text form (jsonTextForm).
std::optional<QString> textForm(const Json &object, const char *key);
std::optional<qint64> integer(const Json &object, const char *key);
std::optional<bool> boolean(const Json &object, const char *key);
// Null when absent or null.
const Json *object(const Json &object, const char *key);
const Json *list(const Json &object, const char *key);

// The value itself, which must be an object; what names it in the error.
const Json &requireObject(const Json &value, const char *what);
qint64 requireInteger(const Json &value, const char *what);
QString requireText(const Json &value, const char *what);

} // namespace JsonFields

#pragma once

#include "json_text.h"

#include <memory>

// A JSON value kept as it came where its content is free-form (tool arguments and inputs), so
// that its text forms keep the members' order and the numbers' kinds. Copies share one value,
// which never changes; this header needs only the library's declarations.
class JsonValue
{
public:
    // JSON null.
    JsonValue();
    JsonValue(Json value);
    // An object without members.
    static const JsonValue &emptyObject();

    const Json &json() const;
    bool isNull() const;
    bool isObject() const;
    // Null, or an object or list without members.
    bool isEmpty() const;

    friend bool operator==(const JsonValue &a, const JsonValue &b);

private:
    std::shared_ptr<const Json> _value; // null for JSON null
};

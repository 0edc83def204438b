/*
 * Holds a JSON value behind a shared pointer to const, with no pointer standing for JSON null, so
 * copies share one value.
 */
#include "json_value.h"

#include <nlohmann/json.hpp>

JsonValue::JsonValue() = default;

JsonValue::JsonValue(Json value)
{
    if (!value.is_null())
        _value = std::make_shared<const Json>(std::move(value));
}

const JsonValue &JsonValue::emptyObject()
{
    static const JsonValue empty(Json::object());
    return empty;
}

const Json &JsonValue::json() const
{
    static const Json null;
    // A static null stands in when nothing is held, so json() always has a value to refer to.
    return _value ? *_value : null;
}

bool JsonValue::isNull() const { return !_value; }

bool JsonValue::isObject() const { return _value && _value->is_object(); }

bool JsonValue::isEmpty() const { return !_value || _value->empty(); }

bool operator==(const JsonValue &a, const JsonValue &b)
{
    // One shared pointer, or both empty, is equal without comparing content.
    return a._value == b._value || (a._value && b._value && *a._value == *b._value);
}

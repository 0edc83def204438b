#include "token_usage.h"

#include "../utils/json_fields.h"

namespace {

qint64 integerOrZero(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        // Out of range (or not a number at all), the conversion would be undefined.
        const double value = it->get<double>();
        constexpr double limit = 9.2e18;
        return value > -limit && value < limit ? qint64(value) : 0;
    }
    return 0;
}

} // namespace

TokenUsage TokenUsage::fromJson(const Json &object)
{
    if (!object.is_object())
        return {};
    return {integerOrZero(object, "new_tokens"), integerOrZero(object, "cache_read_tokens")};
}

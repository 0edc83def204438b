#pragma once

#include "../utils/json_text.h"

#include <QtGlobal>

// The token counts of a finished reply, as its footer shows them.
struct TokenUsage
{
    qint64 newTokens = 0;
    qint64 cacheReadTokens = 0;

    // Reads "new_tokens" and "cache_read_tokens" of the "token_usage" object of "message_end":
    // an integer as it is, a number with a fraction cut to its integer part, anything else
    // (absent and null included) 0. Nothing throws.
    static TokenUsage fromJson(const Json &object);

    friend bool operator==(const TokenUsage &, const TokenUsage &) = default;
};

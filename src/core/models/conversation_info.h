#pragma once

#include "../utils/json_text.h"

#include <QString>

// Conversation ids and counts are the service's integers, 64 bits wide.
using ConversationId = qint64;

struct ConversationInfo {
    ConversationId id = 0;
    QString name;
    qint64 unread = 0;

    // Throws JsonTypeError when "id" is missing or not an integer, "name" or
    // "created_at" is present and not text, or "unread" is present and not an integer.
    static ConversationInfo fromJson(const Json &json);

    friend bool operator==(const ConversationInfo &, const ConversationInfo &) = default;
};

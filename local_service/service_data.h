#pragma once

#include "utils/json_text.h"

#include <QHash>
#include <QString>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <vector>

// What the local replacement service keeps, all in memory.

struct LocalConversation {
    qint64 id = 0;
    QString name;
    QString createdAt;     // "2026-01-01T12:00:00"
    qint64 unread = 0;
    Json history = Json::array();  // history items as "load_history" sends them, oldest first
};

struct LocalNote {
    QString content;
    QString lastModified;  // ISO 8601
};

struct LocalUser {
    QString name;
    QString password;
    std::vector<LocalConversation> conversations;  // newest first
    // The conversation the user last opened, on any connection; a new one opens it again.
    std::optional<qint64> currentConversationId;
    QString timezone;
    std::map<QString, LocalNote> notes;  // by path, "/"-separated from the root
    std::set<QString> folders;           // every folder path, also empty ones
};

inline LocalConversation *findConversation(LocalUser &user, qint64 id)
{
    for (LocalConversation &conversation : user.conversations)
        if (conversation.id == id)
            return &conversation;
    return nullptr;
}

// Demo user of a service started without --user.
inline const QString kDemoUser = QStringLiteral("demo");
inline const QString kDemoPassword = QStringLiteral("demo");

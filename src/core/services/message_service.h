#pragma once

#include "../chat_message.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

// The bubbles of the current conversation, newest first, with the state of the
// reply being streamed and of the tools being built.
class MessageService {
public:
    // Index 0 is the newest message. A deque keeps insertion at the front cheap
    // for long conversations.
    std::deque<ChatMessage> messages;
    std::function<QString()> uuid = &MessageService::randomUuidV4;
    std::optional<QString> streamingMessageId;
    QString streamingText;
    QHash<QString, bool> expansionStates;
    QHash<QString, QString> toolPlaceholderIds;
    QSet<QString> pendingToolIds;

    void addMessage(ChatMessage message);
    void clearMessages();
    void clearStreamingState();
    void clearToolState();
    void finalizeStreamingMessage();
    bool hasPendingTools() const { return !pendingToolIds.isEmpty(); }

    static QString randomUuidV4();
};

#pragma once

#include "../chat_history.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// The bubbles of the current conversation, newest first, with the state of the
// reply being streamed and of the tools being built. Every change of the list
// goes through the operations below, which say what changed, so a view can
// redraw one row instead of the whole list. The list is persistent: a copy of
// `messages()` is a snapshot that later changes leave as it was.
class MessageService : public QObject {
    Q_OBJECT
public:
    using Messages = ChatHistory;

    explicit MessageService(QObject *parent = nullptr) : QObject(parent) {}

    // Index 0 is the newest message.
    const Messages &messages() const { return _messages; }
    // The list as it is now, shared and unchanging; O(1).
    Messages snapshot() const { return _messages; }

    std::function<QString()> uuid = &MessageService::randomUuidV4;
    std::optional<QString> streamingMessageId;
    QString streamingText;
    QHash<QString, bool> expansionStates;
    QHash<QString, QString> toolPlaceholderIds;
    QSet<QString> pendingToolIds;

    // Adds at the newest end, with a fresh id when the message has none.
    void addMessage(ChatMessage message);
    // Adds at the newest end as it is (the streaming bubble has no id).
    void insertMessage(ChatMessage message);
    void clearMessages();
    // The whole list becomes `oldestFirst`, in reverse.
    void replaceMessages(std::vector<ChatMessage> oldestFirst);
    // Changes the message at `index` in place. The change is reported also when `change` throws
    // part way: what it changed before stays changed.
    template<typename Change>
    void updateMessage(std::size_t index, Change &&change)
    {
        struct Report {
            MessageService *service;
            std::size_t index;
            ~Report() { Q_EMIT service->messageChanged(qsizetype(index)); }
        } report{this, index};
        _messages.update(index, std::forward<Change>(change));
    }
    // Removes every message `matches` accepts; answers how many went.
    std::size_t removeMessagesIf(const std::function<bool(const ChatMessage &)> &matches);
    // The index of the message with this id, if any.
    std::optional<std::size_t> indexOfId(const QString &id) const;

    // Appends a delta (UTF-8) to `streamingText` and shows the whole text on the newest message.
    // The two share one buffer that grows in place: a delta costs its own length, not the
    // reply's.
    void appendToStreamingMessage(std::string_view utf8Delta);
    void clearStreamingState();
    void clearToolState();
    void finalizeStreamingMessage();
    bool hasPendingTools() const { return !pendingToolIds.isEmpty(); }

    static QString randomUuidV4();
    // `uuid` is still randomUuidV4.
    bool makesRandomIds() const;

Q_SIGNALS:
    // The list was emptied or replaced as a whole.
    void messagesReset();
    // One message came at the newest end (index 0).
    void messageAdded();
    // The message at `index` (newest first) changed in place. Counted from the oldest, its row
    // (size - 1 - index) stays the same while messages are only added at the newest end.
    void messageChanged(qsizetype index);
    // Messages were taken out of the list.
    void messagesRemoved();

private:
    Messages _messages;
};

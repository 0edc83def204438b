/*
 * Carries out MessageService's list operations on its ChatHistory, each emitting the one signal
 * that matches its change, and the helpers that grow and close the streaming reply on the newest
 * bubble.
 */
#include "message_service.h"

#include <QUuid>

QString MessageService::randomUuidV4() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool MessageService::makesRandomIds() const
{
    // Compares the function stored in uuid with randomUuidV4. A lambda or any other function gives
    // false, even one that also makes random ids.
    const auto *function = uuid.target<QString (*)()>();
    return function && *function == &MessageService::randomUuidV4;
}

void MessageService::addMessage(ChatMessage message)
{
    // Only a message without an id gets one from uuid; an id that is already set is kept.
    if (!message.id)
        message.id = uuid();
    insertMessage(std::move(message));
}

void MessageService::insertMessage(ChatMessage message)
{
    _messages.append(std::move(message));
    Q_EMIT messageAdded();
}

void MessageService::clearMessages()
{
    _messages.clear();
    Q_EMIT messagesReset();
}

void MessageService::replaceMessages(std::vector<ChatMessage> oldestFirst)
{
    // One messagesReset for the whole new list, instead of one messageAdded per message.
    _messages = ChatHistory(std::move(oldestFirst));
    Q_EMIT messagesReset();
}

std::size_t MessageService::removeMessagesIf(const std::function<bool(const ChatMessage &)> &matches)
{
    const std::size_t removed = _messages.removeIf(matches);
    // Nothing is emitted when no message matched.
    if (removed > 0)
        Q_EMIT messagesRemoved();
    return removed;
}

std::optional<std::size_t> MessageService::indexOfId(const QString &id) const
{
    // Searches from the newest end, so when two messages share an id, the newer one's index is
    // returned.
    for (std::size_t i = 0; i < _messages.size(); ++i)
        if (_messages[i].id == id)
            return i;
    return std::nullopt;
}

void MessageService::appendToStreamingMessage(std::string_view utf8Delta)
{
    // Index 0 is taken to be the streaming bubble; updateMessage reports messageChanged(0).
    updateMessage(0, [&](ChatMessage &streaming) {
        // The message lets go of its share first, so the append does not copy the reply.
        streaming.setText(QString());
        appendUtf8(streamingText, utf8Delta);
        streaming.setText(streamingText);
    });
}

void MessageService::clearStreamingState()
{
    streamingMessageId.reset();
    streamingText.clear();
}

void MessageService::clearToolState()
{
    pendingToolIds.clear();
    toolPlaceholderIds.clear();
}

void MessageService::finalizeStreamingMessage()
{
    // Only a newest bubble still typed "assistant_streaming" is renamed, but the streaming state
    // is cleared in every case, also when the list is empty.
    if (!_messages.empty() && _messages.front().type == QStringLiteral("assistant_streaming"))
        updateMessage(0, [](ChatMessage &message) { message.type = QStringLiteral("assistant"); });
    clearStreamingState();
}

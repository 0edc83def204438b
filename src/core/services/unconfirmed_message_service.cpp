#include "unconfirmed_message_service.h"

#include <algorithm>

void UnconfirmedMessageService::messageSent(ConversationId conversationId, const QString &text)
{
    _messages.push_back({conversationId, text, false});
}

void UnconfirmedMessageService::messageConfirmed(std::optional<ConversationId> conversationId,
                                                 const std::optional<QString> &text,
                                                 const std::optional<QString> &timestamp)
{
    const auto confirmed = std::find_if(_messages.begin(), _messages.end(), [&](const Message &message) {
        return (!conversationId || message.conversationId == *conversationId) && (!text || message.text == *text);
    });
    if (confirmed == _messages.end())
        return;
    _anchors.insert(confirmed->conversationId, Anchor{true, confirmed->text, timestamp.value_or(QString())});
    _messages.erase(confirmed);
}

void UnconfirmedMessageService::connectionEnded()
{
    for (Message &message : _messages)
        message.connectionEnded = true;
}

QStringList UnconfirmedMessageService::historyLoaded(std::optional<ConversationId> conversationId,
                                                     const std::vector<ChatMessage> &history)
{
    if (!conversationId)
        return {};
    const ConversationId id = *conversationId;
    const auto isLost = [id](const Message &message) { return message.conversationId == id && message.connectionEnded; };

    std::vector<const ChatMessage *> userItems;
    for (const ChatMessage &item : history)
        if (item.isUser)
            userItems.push_back(&item);

    QStringList notHeld;
    if (std::any_of(_messages.begin(), _messages.end(), isLost)) {
        // Candidates start after the anchor; without one known, nothing counts as held.
        std::optional<size_t> first;
        const auto anchor = _anchors.constFind(id);
        if (anchor != _anchors.cend() && !anchor->exists) {
            first = 0;
        } else if (anchor != _anchors.cend()) {
            for (size_t i = userItems.size(); i-- > 0;) {
                const ChatMessage &item = *userItems[i];
                // Times are compared where both sides have one.
                if (item.text() == anchor->text
                    && (anchor->timestamp.isNull() || !item.timestamp || *item.timestamp == anchor->timestamp)) {
                    first = i + 1;
                    break;
                }
            }
        }
        size_t next = first.value_or(userItems.size());
        for (const Message &message : _messages) {
            if (!isLost(message))
                continue;
            const auto held = std::find_if(userItems.begin() + qsizetype(next), userItems.end(),
                                           [&](const ChatMessage *item) { return item->text() == message.text; });
            if (held == userItems.end())
                notHeld << message.text;
            else
                next = size_t(held - userItems.begin()) + 1;
        }
        std::erase_if(_messages, isLost);
    }

    if (userItems.empty())
        _anchors.insert(id, Anchor{});
    else
        _anchors.insert(id, Anchor{true, userItems.back()->text(), userItems.back()->timestamp.value_or(QString())});
    return notHeld;
}

void UnconfirmedMessageService::clear()
{
    _messages.clear();
    _anchors.clear();
}

QString UnconfirmedMessageService::restoredInput(const QStringList &texts, const QString &typed)
{
    QStringList parts = texts;
    if (!typed.isEmpty())
        parts << typed;
    return parts.join(QStringLiteral("\n\n"));
}

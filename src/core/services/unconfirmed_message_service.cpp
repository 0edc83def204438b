/*
 * Holds sent chat messages until the service confirms them, and after a reconnect checks a
 * conversation's new history to find those that never arrived. Sending adds to _messages. A
 * confirmation moves the matching text into _known. Ending a connection marks everything waiting
 * as lost. A loaded history settles the lost messages of its conversation through _notHeld and
 * refreshes _known.
 */
#include "unconfirmed_message_service.h"

#include <algorithm>

void UnconfirmedMessageService::messageSent(ConversationId conversationId, const QString &text)
{
    _messages.push_back({conversationId, text, false});
}

void UnconfirmedMessageService::messageConfirmed(std::optional<ConversationId> conversationId,
                                                 const std::optional<QString> &text)
{
    // The search runs oldest first, and an absent id or text matches anything, so a bare
    // confirmation takes the oldest waiting message of any conversation.
    const auto confirmed = std::find_if(_messages.begin(), _messages.end(), [&](const Message &message) {
        return (!conversationId || message.conversationId == *conversationId) && (!text || message.text == *text);
    });
    if (confirmed == _messages.end())
        return;
    // The confirmed text is appended to its conversation's known list, which is created if
    // missing.
    _known[confirmed->conversationId] << confirmed->text;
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
    // Without a conversation nothing is settled or forgotten.
    if (!conversationId)
        return {};
    const ConversationId id = *conversationId;

    QStringList userTexts;
    for (const ChatMessage &item : history)
        if (item.isUser)
            userTexts << item.text();

    const auto isLost = [id](const Message &message) {
        return message.conversationId == id && message.connectionEnded;
    };
    QStringList lost;
    for (const Message &message : _messages)
        if (isLost(message))
            lost << message.text;
    // Messages still on the live connection keep waiting; the lost ones of this conversation are
    // dropped whether held or not.
    std::erase_if(_messages, isLost);
    const QStringList notHeld = lost.isEmpty() ? QStringList() : _notHeld(lost, _known.value(id), userTexts);

    // The new history's user items replace whatever was known of this conversation, including
    // earlier confirmations.
    _known.insert(id, userTexts);
    // Only a conversation with messages waiting needs what was known of it.
    _known.removeIf([this, id](QHash<ConversationId, QStringList>::iterator known) {
        return known.key() != id && std::none_of(_messages.begin(), _messages.end(), [&](const Message &message) {
                   return message.conversationId == known.key();
               });
    });
    return notHeld;
}

QStringList UnconfirmedMessageService::_notHeld(const QStringList &lost, const QStringList &known,
                                                const QStringList &userTexts)
{
    QStringList notHeld;
    qsizetype next = 0;
    // Finds `text` among the user items from `next` on and moves past it.
    const auto takeNext = [&](const QString &text) {
        const qsizetype at = userTexts.indexOf(text, next);
        if (at >= 0)
            next = at + 1;
        return at >= 0;
    };
    // The anchor: the known messages in order, each at its earliest place, so that no message
    // taken after them can lie before it.
    if (std::all_of(known.begin(), known.end(), takeNext)) {
        for (const QString &text : lost)
            if (!takeNext(text))
                notHeld << text;
        return notHeld;
    }

    // Without the anchor only a copy beyond those known can be a lost message.
    QHash<QString, qsizetype> unknownCopies;
    for (const QString &text : userTexts)
        ++unknownCopies[text];
    for (const QString &text : known)
        --unknownCopies[text];
    for (const QString &text : lost) {
        qsizetype &copies = unknownCopies[text];
        if (copies > 0)
            --copies;
        else
            notHeld << text;
    }
    return notHeld;
}

void UnconfirmedMessageService::clear()
{
    _messages.clear();
    _known.clear();
}

QString UnconfirmedMessageService::restoredInput(const QStringList &texts, const QString &typed)
{
    QStringList parts = texts;
    if (!typed.isEmpty())
        parts << typed;
    // For example, ["a"] with "b" typed gives "a\n\nb"; with nothing typed, only the texts are
    // joined.
    return parts.join(QStringLiteral("\n\n"));
}

#pragma once

#include "../chat_message.h"
#include "../models/conversation_info.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The user's messages written to the service that it has not confirmed yet. The input is
// cleared on send, so a message lost with its connection would otherwise be gone: once the
// connection it went out on has ended, the next history of its conversation tells whether the
// service took it, and those the history lacks are handed back for the input. Nothing is sent
// again from here.
//
// Whether a history holds a message: the service keeps a conversation's messages in the order
// it took them, and the client knows which user messages are there already (those of the last
// history, then those confirmed since). Found in that order in the new history, each at its
// earliest place, they end at the anchor, and every message taken since lies after it. The user
// items after the anchor are matched in order against the lost messages, by text; a message
// without a match is handed back. Only the order tells two "ok" sent in one second apart, so
// times are not compared (a history may also give them in another zone than a confirmation).
//
// A history that lacks a message known to be there was cut short or rewritten, and where the
// new items start is unknown: a lost message then counts as held while the history has more
// user items of its text than were known, so one the history shows is not handed back.
class UnconfirmedMessageService {
public:
    // A chat message went out on the current connection.
    void messageSent(ConversationId conversationId, const QString &text);

    // The service confirmed a user message ("user_message_received", of any conversation): the
    // oldest waiting message of that conversation with the same text, or the oldest one when
    // the confirmation names no text, is confirmed, and is known to be on the service.
    void messageConfirmed(std::optional<ConversationId> conversationId, const std::optional<QString> &text);

    // A new connection is being opened: confirmations of what went out on the old one will not
    // come any more.
    void connectionEnded();

    // A history of the conversation arrived, oldest item first. Returns the texts, oldest
    // first, of the messages lost with an ended connection that it does not hold; those of
    // that conversation are then forgotten, held or not.
    QStringList historyLoaded(std::optional<ConversationId> conversationId, const std::vector<ChatMessage> &history);

    // Forgets everything (another user logged in).
    void clear();

    bool isEmpty() const { return _messages.empty(); }

    // The input after handing back `texts` before what the user has typed since, each
    // separated by a blank line.
    static QString restoredInput(const QStringList &texts, const QString &typed);

private:
    struct Message {
        ConversationId conversationId = 0;
        QString text;
        bool connectionEnded = false;
    };
    // The texts of `lost`, oldest first, that `userTexts` (a new history's user items) lacks,
    // given the user messages `known` to be on the service before.
    static QStringList _notHeld(const QStringList &lost, const QStringList &known, const QStringList &userTexts);

    std::vector<Message> _messages;  // oldest first
    // Per conversation, the texts of its user messages known to be on the service, oldest
    // first. Kept for the conversation of the last history and those with messages waiting.
    QHash<ConversationId, QStringList> _known;
};

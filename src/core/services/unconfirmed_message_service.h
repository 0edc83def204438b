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
// Whether a history holds a message: the service takes messages in the order they were sent,
// so every message it took follows, in the history, the newest user message the client knew to
// be there (the anchor: the last confirmed message, else the newest user item of the last
// history). The user items after the anchor are matched in order against the messages, by
// text; a message without a match is handed back. When the anchor cannot be found, nothing is
// taken as held: a message shown twice is easier to undo than one lost.
class UnconfirmedMessageService {
public:
    // A chat message went out on the current connection.
    void messageSent(ConversationId conversationId, const QString &text);

    // The service confirmed a user message ("user_message_received", of any conversation): the
    // oldest waiting message of that conversation with the same text, or the oldest one when
    // the confirmation names no text, is confirmed. Its text and time become the anchor.
    void messageConfirmed(std::optional<ConversationId> conversationId, const std::optional<QString> &text,
                          const std::optional<QString> &timestamp);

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
    // The newest user message known to be on the service, if any.
    struct Anchor {
        bool exists = false;
        QString text;
        QString timestamp;  // null when unknown
    };

    std::vector<Message> _messages;  // oldest first
    // Per conversation whose history was seen.
    QHash<ConversationId, Anchor> _anchors;
};

#pragma once

#include "service_data.h"

#include <QObject>
#include <QPointer>
#include <QWebSocket>

#include <deque>
#include <optional>
#include <vector>

class LocalService;

// One authenticated /ws connection of the local service: sends the history on connect and
// answers the client frames. Chat messages go to the user's assistant (AssistantRunner), whose
// runs outlive the connection.
class WsSession : public QObject {
    Q_OBJECT
public:
    WsSession(LocalService &service, QString userName, QWebSocket *socket, QObject *parent = nullptr);
    ~WsSession() override;

    const QString &userName() const { return _userName; }
    QWebSocket *socket() const { return _socket; }
    std::optional<qint64> currentConversationId() const { return _conversationId; }
    // Whether the user's assistant is busy, in any conversation.
    bool isRunning() const;
    // Every frame text the client sent on this connection, in order (for tests).
    const std::vector<QString> &receivedFrames() const { return _received; }

    // Opens the session: the history of the conversation the user last opened, else of the
    // newest one.
    void start();

    // Sends one frame, or queues it while the session is stalled or its sending is held.
    void send(const Json &frame);
    void sendError(const QString &text);

    // While stalled nothing goes out and nothing incoming is handled; both
    // wait in order until the stall ends.
    void setStalled(bool stalled);
    bool isStalled() const { return _stalled; }
    // Frames for the client that wait for a stall or a hold to end.
    std::size_t heldFrameCount() const { return _heldOutgoing.size(); }
    // While sending is held, frames to the client wait in order; what the client sends is
    // still handled.
    void setSendingHeld(bool held);

    // Ends the connection without a closing handshake, as a broken network would.
    void drop();

    // The text of the plain reply to a chat message.
    static QString replyText(const QString &message);

Q_SIGNALS:
    // The connection is gone; the session deletes itself afterwards.
    void closed();

private:
    void _onTextMessage(const QString &text);
    void _handleFrame(const Json &frame);
    void _handleChatMessage(const Json &frame);
    void _sendHistory(std::optional<qint64> conversationId);
    LocalConversation *_conversation(qint64 id);
    void _flushHeld();

    LocalService &_service;
    QString _userName;
    QWebSocket *_socket;
    std::optional<qint64> _conversationId;

    bool _stalled = false;
    bool _sendingHeld = false;
    std::deque<QString> _heldOutgoing;
    std::deque<QString> _heldIncoming;
    std::vector<QString> _received;
};

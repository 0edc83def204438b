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

    const QString &userName() const { return m_userName; }
    QWebSocket *socket() const { return m_socket; }
    std::optional<qint64> currentConversationId() const { return m_conversationId; }
    // Whether the user's assistant is busy, in any conversation.
    bool isRunning() const;
    // Every frame text the client sent on this connection, in order (for tests).
    const std::vector<QString> &receivedFrames() const { return m_received; }

    // Opens the session: the history of the conversation the user last opened, else of the
    // newest one.
    void start();

    // Sends one frame, or queues it while the session is stalled or its sending is held.
    void send(const Json &frame);
    void sendError(const QString &text);

    // While stalled nothing goes out and nothing incoming is handled; both
    // wait in order until the stall ends.
    void setStalled(bool stalled);
    bool isStalled() const { return m_stalled; }
    // Frames for the client that wait for a stall or a hold to end.
    std::size_t heldFrameCount() const { return m_heldOutgoing.size(); }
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
    void onTextMessage(const QString &text);
    void handleFrame(const Json &frame);
    void handleChatMessage(const Json &frame);
    void sendHistory(std::optional<qint64> conversationId);
    LocalConversation *conversation(qint64 id);
    void flushHeld();

    LocalService &m_service;
    QString m_userName;
    QWebSocket *m_socket;
    std::optional<qint64> m_conversationId;

    bool m_stalled = false;
    bool m_sendingHeld = false;
    std::deque<QString> m_heldOutgoing;
    std::deque<QString> m_heldIncoming;
    std::vector<QString> m_received;
};

// The service's time text for frames and history items: "yyyy-MM-dd HH:mm:ss" in the
// user's time zone when it has sent one, else in the machine's.
QString localServiceTimestamp(const LocalUser *user);

#pragma once

#include "service_data.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class LocalService;

// One authenticated /ws connection of the local service: sends the history on
// connect, answers the client frames and streams replies to chat messages.
//
// A chat message may ask for more than a plain reply by starting with a command:
//   /tool           the reply builds a tool call, streams its arguments, runs it
//   /approval       as /tool, but the call waits for the user's approval
//   /rate-limit [N] a rate-limit retry of N seconds (default 2) before the reply
//   /server-error   a server error instead of a reply
//   /message-error  a reply that breaks off with a message error
//   /credit-error   a reply that breaks off with a credit balance error
class WsSession : public QObject {
    Q_OBJECT
public:
    WsSession(LocalService &service, QString userName, QWebSocket *socket, QObject *parent = nullptr);
    ~WsSession() override;

    const QString &userName() const { return m_userName; }
    QWebSocket *socket() const { return m_socket; }
    std::optional<qint64> currentConversationId() const { return m_conversationId; }
    bool isRunning() const { return !m_steps.empty() || m_awaitingApproval.has_value(); }
    // Every frame text the client sent on this connection, in order (for tests).
    const std::vector<QString> &receivedFrames() const { return m_received; }

    // Opens the session: the history of the user's newest conversation.
    void start();

    // Sends one frame, or queues it while the session is stalled.
    void send(const Json &frame);

    // While stalled nothing goes out and nothing incoming is handled; both
    // wait in order until the stall ends.
    void setStalled(bool stalled);
    bool isStalled() const { return m_stalled; }

    // Ends the connection without a closing handshake, as a broken network would.
    void drop();

    // The text of the plain reply to a chat message.
    static QString replyText(const QString &message);

Q_SIGNALS:
    // The connection is gone; the session deletes itself afterwards.
    void closed();

private:
    struct Step {
        int delayMs = 0;
        std::function<void()> action;
    };
    // A chat message that came in while a run was under way.
    struct QueuedMessage {
        QString text;
        qint64 conversationId = 0;
        QString timestamp;
    };

    void onTextMessage(const QString &text);
    void handleFrame(const Json &frame);
    void handleChatMessage(const Json &frame);
    void startRun(const QueuedMessage &message);
    void recordUserMessage(const QueuedMessage &message);
    void handleApprovalResponse(const Json &frame);
    void cancelRun();

    void sendHistory(std::optional<qint64> conversationId);
    void sendError(const QString &text);
    LocalConversation *conversation(qint64 id);

    void planReply(const QString &message, qint64 conversationId);
    void planStreamedText(qint64 conversationId, const QString &text, bool withEnd);
    void planToolCall(qint64 conversationId, bool needsApproval);
    void endOpenMessage(qint64 conversationId);
    void schedule(int delayMs, std::function<void()> action);
    void runNextStep();
    void finishRun(qint64 conversationId);

    LocalService &m_service;
    QString m_userName;
    QWebSocket *m_socket;
    std::optional<qint64> m_conversationId;

    bool m_stalled = false;
    std::deque<QString> m_heldOutgoing;
    std::deque<QString> m_heldIncoming;
    std::vector<QString> m_received;

    std::deque<Step> m_steps;
    QTimer m_stepTimer;
    std::deque<QueuedMessage> m_queuedMessages;  // answered in order, after the run
    std::optional<QString> m_awaitingApproval;  // tool call id
    std::function<void(bool approved)> m_onApproval;
    std::optional<QString> m_openMessageId;     // the reply being streamed
    QString m_openText;
    qint64 m_runConversation = 0;
    int m_nextId = 1;
};

// The service's time text for frames and history items: "yyyy-MM-dd HH:mm:ss" in the
// user's time zone when it has sent one, else in the machine's.
QString localServiceTimestamp(const LocalUser *user);

#pragma once

#include "service_data.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <string>

class LocalService;
class WsSession;

// The assistant working for one user: answers the chat messages the user's sessions took, one
// run at a time, the others waiting in order. A run belongs to the user, not to a connection:
// it goes on when the connection drops, and its frames go to every session of the user that
// shows the run's conversation, so a session opened meanwhile picks it up (catchUp).
//
// A chat message may ask for more than a plain reply by starting with a command:
//   /tool           the reply builds a tool call, streams its arguments, runs it
//   /approval       as /tool, but the call waits for the user's approval
//   /rate-limit [N] a rate-limit retry of N seconds (default 2) before the reply
//   /server-error   a server error instead of a reply
//   /message-error  a reply that breaks off with a message error
//   /credit-error   a reply that breaks off with a credit balance error
class AssistantRunner : public QObject {
    Q_OBJECT
public:
    AssistantRunner(LocalService &service, QString userName, QObject *parent = nullptr);

    // A chat message the service took (and confirmed): answered now, or after the run.
    void take(const QString &text, qint64 conversationId, const QString &timestamp);
    // The user's answer to an approval request, as `from` sent it.
    void answerApproval(WsSession &from, const Json &frame);
    // The user's stop, as `from` sent it; answered with the conversation's status in any case.
    void cancel(WsSession &from, std::optional<qint64> conversationId);

    bool isRunning() const { return !_steps.empty() || _awaitingApproval.has_value(); }
    // The run has asked for an approval and does nothing more until the answer.
    bool isWaitingForApproval() const { return _steps.empty() && _awaitingApproval.has_value(); }
    bool isProcessing(std::optional<qint64> conversationId) const;

    // The messages of the conversation that wait for the run to end, as history items: taken,
    // so part of the history, though not answered yet.
    Json waitingItems(qint64 conversationId) const;

    // Test hooks: while held the run takes no further step, and released it goes on where it
    // stood; holdAfter holds it as soon as it has sent its next frame of that type.
    void setHeld(bool held);
    void holdAfter(const std::string &frameType) { _holdAfter = frameType; }

    // Brings a session that has just sent the conversation's history up to date: whether a run
    // is under way there, the reply streamed so far and a question still waiting for the user.
    void catchUp(WsSession &session, std::optional<qint64> conversationId);

private:
    struct Step {
        int delayMs = 0;
        std::function<void()> action;
    };
    struct Message {
        QString text;
        qint64 conversationId = 0;
        QString timestamp;
    };

    // To every session of the user that shows the conversation.
    void _send(qint64 conversationId, const Json &frame);
    LocalConversation *_conversation(qint64 id);
    QString timestamp();
    Json _statusFrame(std::optional<qint64> conversationId) const;

    void _startRun(const Message &message);
    void _recordUserMessage(const Message &message);
    void _planReply(const QString &message, qint64 conversationId);
    void _planStreamedText(qint64 conversationId, const QString &text, bool withEnd);
    void _planToolCall(qint64 conversationId, bool needsApproval);
    // Sends a tool call's result and keeps it in the history; the call is no longer open.
    void _sendToolResult(qint64 conversationId, const QString &callId, const std::string &tool, const Json &result,
                         bool isError);
    void _endOpenMessage(qint64 conversationId);
    // Keeps the text streamed so far of a reply that an error cut off.
    void _keepOpenText(qint64 conversationId);
    void _schedule(int delayMs, std::function<void()> action);
    void _startNextStep();
    void _runNextStep();
    void _finishRun(qint64 conversationId);

    LocalService &_service;
    QString _userName;
    std::deque<Step> _steps;
    QTimer _stepTimer;
    bool _held = false;
    std::optional<std::string> _holdAfter;
    std::deque<Message> _waiting;  // answered in order, after the run
    std::optional<Json> _awaitingApproval;  // the request frame, until the user answers
    std::function<void(bool approved)> _onApproval;
    // The tool call announced and not answered yet: its id and tool.
    std::optional<std::pair<QString, std::string>> _openToolCall;
    std::optional<QString> _openMessageId;  // the reply being streamed
    QString _openText;
    QString _openTimestamp;
    qint64 _runConversation = 0;
    int _nextId = 1;
};

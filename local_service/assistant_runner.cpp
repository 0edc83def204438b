/*
 * Plays an assistant for one user by turning each chat message into a queue of timed steps that
 * send frames and write to the conversation's history. take starts a run at once or queues the
 * message; _startRun records it and announces processing, and _planReply reads a leading command
 * to choose which steps to plan. _schedule appends to _steps, and the single-shot timer runs them
 * one at a time, each after its own delay, through _runNextStep. The reply being streamed
 * (_openMessageId, _openText) and the pending approval are kept so that catchUp can replay them
 * and cancel can close them. An approval request ends the queue, and the rest of the run is only
 * scheduled once answerApproval calls the stored continuation; _finishRun then starts the next
 * waiting message.
 */
#include "assistant_runner.h"

#include "local_service.h"
#include "ws_session.h"

#include <QRegularExpression>

#include <utility>

namespace {

// Small pieces, as a model streams them.
QStringList pieces(const QString &text, qsizetype size)
{
    QStringList out;
    qsizetype i = 0;
    while (i < text.size()) {
        // Each piece holds at most `size` code units: "abcdefgh" with size 5 gives "abcde" and
        // "fgh".
        qsizetype n = std::min(size, text.size() - i);
        // Keep surrogate pairs together.
        if (i + n < text.size() && text.at(i + n - 1).isHighSurrogate())
            ++n;
        out << text.mid(i, n);
        i += n;
    }
    return out;
}

Json tokenUsage(const QString &text, qsizetype historySize)
{
    Json usage = Json::object();
    // Made-up figures: 10 streamed code units give 10 / 4 + 1 = 3 new tokens, and a history of 4
    // items gives 48 cache-read tokens.
    usage["new_tokens"] = qint64(text.size() / 4 + 1);
    usage["cache_read_tokens"] = qint64(historySize * 12);
    return usage;
}

Json userItem(const QString &text, const QString &timestamp)
{
    Json item = Json::object();
    item["text"] = toStdString(text);
    item["isUser"] = true;
    item["type"] = "user";
    item["timestamp"] = toStdString(timestamp);
    return item;
}

} // namespace

AssistantRunner::AssistantRunner(LocalService &service, QString userName, QObject *parent)
    : QObject(parent), _service(service), _userName(std::move(userName))
{
    _stepTimer.setSingleShot(true);
    connect(&_stepTimer, &QTimer::timeout, this, &AssistantRunner::_runNextStep);
}

void AssistantRunner::_send(qint64 conversationId, const Json &frame)
{
    // Only sessions that currently show the conversation get the frame; the others learn of the
    // run through catchUp when they open it.
    for (WsSession *session : _service.sessions(_userName))
        if (session->currentConversationId() == conversationId)
            session->send(frame);
    // The hold is checked after sending, so the matching frame still goes out before the queue
    // stops. The hold is one-shot.
    if (_holdAfter && frame.value("type", std::string()) == *_holdAfter) {
        _holdAfter.reset();
        setHeld(true);
    }
}

LocalConversation *AssistantRunner::_conversation(qint64 id)
{
    LocalUser *user = _service.user(_userName);
    return user ? findConversation(*user, id) : nullptr;
}

QString AssistantRunner::timestamp() { return _service.timestamp(_userName); }

bool AssistantRunner::isProcessing(std::optional<qint64> conversationId) const
{
    // Without a conversation id this is always false, as it is while no run is active or the run
    // belongs to another conversation.
    return conversationId && isRunning() && _runConversation == *conversationId;
}

Json AssistantRunner::_statusFrame(std::optional<qint64> conversationId) const
{
    Json status = Json::object();
    status["type"] = "conversation_status";
    status["conversation_id"] = conversationId ? Json(*conversationId) : Json(nullptr);
    status["is_processing"] = isProcessing(conversationId);
    return status;
}

Json AssistantRunner::waitingItems(qint64 conversationId) const
{
    Json items = Json::array();
    for (const Message &message : _waiting)
        if (message.conversationId == conversationId)
            items.push_back(userItem(message.text, message.timestamp));
    return items;
}

void AssistantRunner::catchUp(WsSession &session, std::optional<qint64> conversationId)
{
    session.send(_statusFrame(conversationId));
    if (!isProcessing(conversationId))
        return;
    // The partial reply is replayed as one message_start with the original id and timestamp,
    // followed by a single delta that carries all the text streamed so far.
    if (_openMessageId) {
        Json start = Json::object();
        start["type"] = "message_start";
        start["conversation_id"] = *conversationId;
        start["message_id"] = toStdString(*_openMessageId);
        start["timestamp"] = toStdString(_openTimestamp);
        session.send(start);
        if (!_openText.isEmpty()) {
            Json delta = Json::object();
            delta["type"] = "message_delta";
            delta["conversation_id"] = *conversationId;
            delta["delta"] = toStdString(_openText);
            session.send(delta);
        }
    }
    // A run that is waiting for approval has no open message at that point, so the session only
    // gets the stored request frame again.
    if (_awaitingApproval)
        session.send(*_awaitingApproval);
}

void AssistantRunner::take(const QString &text, qint64 conversationId, const QString &timestamp)
{
    const Message message{text, conversationId, timestamp};
    // A message that comes during a run waits for the run to end, so each question stands
    // before its answer.
    if (isRunning())
        _waiting.push_back(message);
    else
        _startRun(message);
}

void AssistantRunner::_recordUserMessage(const Message &message)
{
    if (LocalConversation *c = _conversation(message.conversationId))
        c->history.push_back(userItem(message.text, message.timestamp));
}

void AssistantRunner::_startRun(const Message &message)
{
    // The user's message goes into the history before any step is planned, so the reply items land
    // after it.
    _recordUserMessage(message);
    _runConversation = message.conversationId;
    Json status = Json::object();
    status["type"] = "conversation_status";
    status["conversation_id"] = message.conversationId;
    status["is_processing"] = true;
    _send(message.conversationId, status);
    _planReply(message.text, message.conversationId);
}

void AssistantRunner::_planReply(const QString &message, qint64 conversationId)
{
    // The command must begin the message: lowercase letters and hyphens after a slash, optionally
    // followed by whitespace and digits. "/rate-limit 5" gives name "rate-limit" and capture 2
    // "5". Unknown names fall through to a plain reply.
    static const QRegularExpression command(QStringLiteral("^/([a-z-]+)(?:\\s+(\\d+))?"));
    const QRegularExpressionMatch match = command.match(message);
    const QString name = match.hasMatch() ? match.captured(1) : QString();
    const int interval = _service.stepInterval();

    if (name == QLatin1String("rate-limit")) {
        const int seconds = match.captured(2).isEmpty() ? 2 : match.captured(2).toInt();
        _schedule(interval, [this, conversationId, seconds] {
            Json frame = Json::object();
            frame["type"] = "rate_limit_retry";
            frame["conversation_id"] = conversationId;
            frame["attempt"] = 1;
            frame["max_attempts"] = 3;
            frame["retry_delay_seconds"] = seconds;
            frame["error_message"] = "Rate limit exceeded";
            _send(conversationId, frame);
        });
        // The service retries by itself once the wait is over.
        _steps.push_back({seconds * 1000, [] {}});
        _planStreamedText(conversationId, WsSession::replyText(message), true);
    } else if (name == QLatin1String("server-error")) {
        _schedule(interval, [this, conversationId] {
            Json frame = Json::object();
            frame["type"] = "server_error_retry";
            frame["conversation_id"] = conversationId;
            frame["error_message"] = "Internal server error";
            // A server error plans no reply text: this frame is followed only by the _finishRun
            // step.
            _send(conversationId, frame);
        });
    } else if (name == QLatin1String("message-error") || name == QLatin1String("credit-error")) {
        const bool credit = name == QLatin1String("credit-error");
        // No end step is planned, so the message stays open until the error step keeps its partial
        // text.
        _planStreamedText(conversationId, QStringLiteral("Let me think about "), false);
        _schedule(interval, [this, conversationId, credit] {
            Json frame = Json::object();
            frame["type"] = credit ? "credit_balance_error" : "message_error";
            frame["conversation_id"] = conversationId;
            frame["error_message"] = credit ? "Your credit balance is too low." : "The assistant could not answer.";
            frame["timestamp"] = toStdString(timestamp());
            _send(conversationId, frame);
            _keepOpenText(conversationId);
        });
    } else if (name == QLatin1String("tool") || name == QLatin1String("approval")) {
        _planStreamedText(conversationId, QStringLiteral("Let me look that up."), true);
        _planToolCall(conversationId, name == QLatin1String("approval"));
        // The _finishRun below is skipped because runTool schedules its own, after the tool's
        // result and reply.
        return;  // the tool call plans the rest
    } else {
        _planStreamedText(conversationId, WsSession::replyText(message), true);
    }
    _schedule(interval, [this, conversationId] { _finishRun(conversationId); });
}

void AssistantRunner::_planStreamedText(qint64 conversationId, const QString &text, bool withEnd)
{
    const int interval = _service.stepInterval();
    _schedule(interval, [this, conversationId] {
        // Each reply gets a fresh id from the counter it shares with tool calls, and the text of
        // any earlier reply is cleared here, when the step runs and not when it is planned.
        _openMessageId = QStringLiteral("msg_%1").arg(_nextId++);
        _openText.clear();
        _openTimestamp = timestamp();
        Json frame = Json::object();
        frame["type"] = "message_start";
        frame["conversation_id"] = conversationId;
        frame["message_id"] = toStdString(*_openMessageId);
        frame["timestamp"] = toStdString(_openTimestamp);
        _send(conversationId, frame);
    });
    // The text is cut up at planning time, and each piece becomes its own delayed step that both
    // appends to _openText and sends the piece.
    for (const QString &piece : pieces(text, 5)) {
        _schedule(interval, [this, conversationId, piece] {
            _openText += piece;
            Json frame = Json::object();
            frame["type"] = "message_delta";
            frame["conversation_id"] = conversationId;
            frame["delta"] = toStdString(piece);
            _send(conversationId, frame);
        });
    }
    if (!withEnd)
        return;
    _schedule(interval, [this, conversationId] { _endOpenMessage(conversationId); });
}

void AssistantRunner::_endOpenMessage(qint64 conversationId)
{
    LocalConversation *c = _conversation(conversationId);
    Json frame = Json::object();
    frame["type"] = "message_end";
    frame["conversation_id"] = conversationId;
    // The usage is computed before _keepOpenText appends the reply, so it counts the history
    // without this reply.
    frame["token_usage"] = tokenUsage(_openText, c ? qsizetype(c->history.size()) : 0);
    _send(conversationId, frame);
    _keepOpenText(conversationId);
}

void AssistantRunner::_keepOpenText(qint64 conversationId)
{
    LocalConversation *c = _conversation(conversationId);
    // An empty reply adds no history item, but the open message is still closed below.
    if (c && !_openText.isEmpty()) {
        Json item = Json::object();
        item["text"] = toStdString(_openText);
        item["isUser"] = false;
        item["type"] = "text";
        item["timestamp"] = toStdString(timestamp());
        c->history.push_back(std::move(item));
    }
    _openMessageId.reset();
    _openText.clear();
}

void AssistantRunner::_planToolCall(qint64 conversationId, bool needsApproval)
{
    const int interval = _service.stepInterval();
    // One counter value names both the build and the call, for example tb_3 and call_3.
    const int n = _nextId++;
    const QString buildId = QStringLiteral("tb_%1").arg(n);
    const QString callId = QStringLiteral("call_%1").arg(n);
    const std::string tool = "search_notes";
    Json arguments = Json::object();
    arguments["query"] = "meeting";
    arguments["limit"] = 3;

    _schedule(interval, [this, conversationId, buildId, callId, tool] {
        Json entry = Json::object();
        entry["id"] = toStdString(callId);
        entry["tool"] = tool;
        entry["arguments"] = "";
        Json frame = Json::object();
        frame["type"] = "tool_build_start";
        frame["conversation_id"] = conversationId;
        frame["message_id"] = toStdString(buildId);
        frame["tools"] = Json::array({entry});
        _send(conversationId, frame);
        // The call counts as open from its announcement, so a cancel from here on answers it with
        // a "stopped" result.
        _openToolCall.emplace(callId, tool);
    });
    // The arguments are streamed as their serialized JSON, in pieces of up to six code units.
    for (const QString &piece : pieces(toQString(arguments.dump()), 6)) {
        _schedule(interval, [this, conversationId, buildId, callId, piece] {
            Json frame = Json::object();
            frame["type"] = "tool_build_delta";
            frame["conversation_id"] = conversationId;
            frame["message_id"] = toStdString(buildId);
            frame["tool_id"] = toStdString(callId);
            frame["arguments_delta"] = toStdString(piece);
            _send(conversationId, frame);
        });
    }
    _schedule(interval, [this, conversationId, buildId, callId, tool, arguments] {
        Json entry = Json::object();
        entry["id"] = toStdString(callId);
        entry["tool"] = tool;
        entry["input"] = arguments;
        Json toolInfo = Json::object();
        toolInfo["tools"] = Json::array({entry});
        const QString time = timestamp();
        Json frame = Json::object();
        frame["type"] = "tool_request";
        frame["conversation_id"] = conversationId;
        frame["message_id"] = "ui_tool_req_" + toStdString(buildId);
        frame["toolInfo"] = toolInfo;
        frame["timestamp"] = toStdString(time);
        _send(conversationId, frame);
        if (LocalConversation *c = _conversation(conversationId)) {
            Json item = Json::object();
            item["text"] = "";
            item["isUser"] = false;
            item["type"] = "tool_request";
            item["toolInfo"] = toolInfo;
            item["timestamp"] = toStdString(time);
            c->history.push_back(std::move(item));
        }
    });

    // Everything after the call is planned inside this lambda, so that with approval it can be
    // scheduled only once the answer arrives. At that point the queue is empty, and _schedule
    // restarts the timer.
    const auto runTool = [this, conversationId, callId, tool, interval](bool approved) {
        // A rejected call skips tool_exec_start and goes straight to an error result.
        if (approved) {
            _schedule(interval, [this, conversationId] {
                Json frame = Json::object();
                frame["type"] = "tool_exec_start";
                frame["conversation_id"] = conversationId;
                _send(conversationId, frame);
            });
        }
        _schedule(interval, [this, conversationId, callId, tool, approved] {
            Json result = Json::object();
            if (approved) {
                result["matches"] = Json::array({"notes/meetings/2026-01-12.md", "notes/team.md"});
                result["count"] = 2;
            } else {
                result["error"] = "The user rejected the tool call.";
            }
            _sendToolResult(conversationId, callId, tool, result, !approved);
        });
        _planStreamedText(conversationId,
                          approved ? QStringLiteral("I found two notes that mention the meeting.")
                                   : QStringLiteral("Understood, I did not run the search."),
                          true);
        _schedule(interval, [this, conversationId] { _finishRun(conversationId); });
    };

    if (!needsApproval) {
        runTool(true);
        return;
    }
    // runTool is copied into this step and stored in _onApproval only when the request is actually
    // sent. After this step the queue is empty, and the run stays alive through _awaitingApproval
    // alone.
    _schedule(interval, [this, conversationId, callId, tool, arguments, runTool] {
        Json frame = Json::object();
        frame["type"] = "tool_approval_request";
        frame["conversation_id"] = conversationId;
        frame["tool_call_id"] = toStdString(callId);
        frame["tool_name"] = tool;
        frame["arguments"] = arguments;
        frame["timestamp"] = toStdString(timestamp());
        _send(conversationId, frame);
        _awaitingApproval = frame;
        _onApproval = runTool;
    });
}

void AssistantRunner::_sendToolResult(qint64 conversationId, const QString &callId, const std::string &tool,
                                      const Json &result, bool isError)
{
    // The call is closed before the frame is sent, so a cancel cannot answer it a second time.
    _openToolCall.reset();
    const std::string resultText = result.dump();
    const QString time = timestamp();
    Json frame = Json::object();
    frame["type"] = "tool_result";
    frame["conversation_id"] = conversationId;
    // The result travels as its serialized text, both in the frame and in the history item.
    frame["result"] = resultText;
    frame["tool_call_id"] = toStdString(callId);
    frame["tool"] = tool;
    frame["is_error"] = isError;
    frame["timestamp"] = toStdString(time);
    _send(conversationId, frame);
    if (LocalConversation *c = _conversation(conversationId)) {
        Json toolInfo = Json::object();
        toolInfo["tool"] = tool;
        toolInfo["is_error"] = isError;
        Json item = Json::object();
        item["text"] = resultText;
        item["isUser"] = false;
        item["type"] = "tool_result";
        item["toolInfo"] = toolInfo;
        item["timestamp"] = toStdString(time);
        c->history.push_back(std::move(item));
    }
}

void AssistantRunner::answerApproval(WsSession &from, const Json &frame)
{
    const auto callId = frame.find("tool_call_id");
    const auto approved = frame.find("approved");
    if (callId == frame.end() || !callId->is_string() || approved == frame.end() || !approved->is_boolean()) {
        from.sendError(QStringLiteral("tool_approval_response needs \"tool_call_id\" and \"approved\""));
        return;
    }
    const std::string id = callId->get<std::string>();
    // An answer to a call that was stopped or already answered (a card still shown in another
    // window) changes nothing; the status says what runs now. An error would stop the client's
    // sending until its user retries.
    if (!_awaitingApproval || (*_awaitingApproval)["tool_call_id"] != id) {
        // The status goes only to the session that answered.
        from.send(_statusFrame(from.currentConversationId()));
        return;
    }
    const bool yes = approved->get<bool>();
    Json confirm = Json::object();
    confirm["type"] = "tool_approval_response";
    confirm["conversation_id"] = _runConversation;
    confirm["tool_call_id"] = id;
    confirm["approved"] = yes;
    // The confirmation goes only to the answering session, not to the others that show the
    // conversation.
    from.send(confirm);

    // The request is cleared before the continuation runs, so a second answer with the same id
    // takes the stale path above.
    _awaitingApproval.reset();
    // The continuation is moved out and then reset explicitly, because a moved-from std::function
    // is left in an unspecified state.
    const auto next = std::move(_onApproval);
    _onApproval = nullptr;
    if (next)
        next(yes);
}

void AssistantRunner::cancel(WsSession &from, std::optional<qint64> conversationId)
{
    // The id is copied because _finishRun and the status test below still need it after the run
    // state has changed.
    const qint64 runConversation = _runConversation;
    // Without a conversation id the stop applies to whatever run is active; with an id it applies
    // only when that id matches the run.
    const bool cancels = isRunning() && (!conversationId || *conversationId == runConversation);
    if (cancels) {
        // The timer is stopped and the queue cleared first, so no planned step can fire between
        // the closing frames below.
        _stepTimer.stop();
        _steps.clear();
        // A call waiting for approval is turned down, and a call announced is answered as
        // stopped: the client would otherwise keep its card or wait for its result.
        if (_awaitingApproval) {
            Json declined = Json::object();
            declined["type"] = "tool_approval_response";
            declined["conversation_id"] = runConversation;
            declined["tool_call_id"] = (*_awaitingApproval)["tool_call_id"];
            declined["approved"] = false;
            _send(runConversation, declined);
        }
        _awaitingApproval.reset();
        _onApproval = nullptr;
        if (_openToolCall) {
            Json stopped = Json::object();
            stopped["error"] = "Stopped by the user.";
            const auto [callId, tool] = *_openToolCall;
            _sendToolResult(runConversation, callId, tool, stopped, true);
        }
        // Waiting messages stay unanswered but are kept.
        for (const Message &waiting : std::exchange(_waiting, {}))
            _recordUserMessage(waiting);
        if (_openMessageId)
            _endOpenMessage(runConversation);
        _finishRun(runConversation);
    }
    // A stop always hears back, also when the run had already ended: the client waits for the
    // status to leave its cancelling state.
    if (!cancels || from.currentConversationId() != runConversation)
        from.send(_statusFrame(conversationId ? conversationId : from.currentConversationId()));
}

void AssistantRunner::_finishRun(qint64 conversationId)
{
    Json status = Json::object();
    status["type"] = "conversation_status";
    status["conversation_id"] = conversationId;
    status["is_processing"] = false;
    // The status goes out before the next waiting run starts, so clients see processing end and
    // then begin again.
    _send(conversationId, status);
    _service.reportActivity(_userName, conversationId);
    if (!_waiting.empty()) {
        const Message next = _waiting.front();
        _waiting.pop_front();
        _startRun(next);
    }
}

void AssistantRunner::setHeld(bool held)
{
    _held = held;
    if (held)
        _stepTimer.stop();
    else
        _startNextStep();
}

void AssistantRunner::_schedule(int delayMs, std::function<void()> action)
{
    _steps.push_back({delayMs, std::move(action)});
    // The timer is started only when the queue was empty; otherwise _runNextStep starts it after
    // the current step.
    if (_steps.size() == 1)
        _startNextStep();
}

void AssistantRunner::_startNextStep()
{
    // Nothing starts while held, with an empty queue, or while a step's delay is already counting
    // down.
    if (!_held && !_steps.empty() && !_stepTimer.isActive())
        _stepTimer.start(_steps.front().delayMs);
}

void AssistantRunner::_runNextStep()
{
    if (_steps.empty())
        return;
    // The step is removed before it runs, so an action that schedules more steps sees the queue
    // without itself. Its _finishRun also sees isRunning false once the queue is empty.
    Step step = std::move(_steps.front());
    _steps.pop_front();
    step.action();
    _startNextStep();
}

#include "ws_session.h"

#include "local_service.h"

#include <QDateTime>
#include <QTimeZone>
#include <QRegularExpression>

#include <utility>

namespace {

const Json *member(const Json &frame, const char *key)
{
    const auto it = frame.find(key);
    return it == frame.end() || it->is_null() ? nullptr : &*it;
}

std::optional<qint64> integerMember(const Json &frame, const char *key)
{
    const Json *value = member(frame, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    return value->get<qint64>();
}

Json conversationIdValue(std::optional<qint64> id) { return id ? Json(*id) : Json(nullptr); }

// Small pieces, as a model streams them.
QStringList pieces(const QString &text, qsizetype size)
{
    QStringList out;
    qsizetype i = 0;
    while (i < text.size()) {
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
    usage["new_tokens"] = qint64(text.size() / 4 + 1);
    usage["cache_read_tokens"] = qint64(historySize * 12);
    return usage;
}

} // namespace

QString localServiceTimestamp(const LocalUser *user)
{
    QDateTime now = QDateTime::currentDateTime();
    if (user && !user->timezone.isEmpty()) {
        const QTimeZone zone(user->timezone.toUtf8());
        if (zone.isValid())
            now = now.toTimeZone(zone);
    }
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString WsSession::replyText(const QString &message)
{
    return QStringLiteral("You wrote:\n\n> ") + message
        + QStringLiteral("\n\nThis reply comes from the **local service**, streamed in small pieces.");
}

WsSession::WsSession(LocalService &service, QString userName, QWebSocket *socket, QObject *parent)
    : QObject(parent), m_service(service), m_userName(std::move(userName)), m_socket(socket)
{
    m_socket->setParent(this);
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, &WsSession::runNextStep);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &WsSession::onTextMessage);
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        m_stepTimer.stop();
        m_steps.clear();
        Q_EMIT closed();
        deleteLater();
    });
}

WsSession::~WsSession() = default;

void WsSession::start()
{
    const LocalUser *user = m_service.user(m_userName);
    std::optional<qint64> id;
    if (user && !user->conversations.empty())
        id = user->conversations.front().id;
    sendHistory(id);
}

void WsSession::send(const Json &frame)
{
    const QString text = toQString(frame.dump());
    if (m_stalled)
        m_heldOutgoing.push_back(text);
    else
        m_socket->sendTextMessage(text);
}

void WsSession::setStalled(bool stalled)
{
    m_stalled = stalled;
    if (stalled)
        return;
    while (!m_heldOutgoing.empty() && !m_stalled) {
        m_socket->sendTextMessage(m_heldOutgoing.front());
        m_heldOutgoing.pop_front();
    }
    while (!m_heldIncoming.empty() && !m_stalled) {
        const QString text = m_heldIncoming.front();
        m_heldIncoming.pop_front();
        onTextMessage(text);
    }
}

void WsSession::drop() { m_socket->abort(); }

LocalConversation *WsSession::conversation(qint64 id)
{
    LocalUser *user = m_service.user(m_userName);
    if (!user)
        return nullptr;
    for (LocalConversation &c : user->conversations)
        if (c.id == id)
            return &c;
    return nullptr;
}

void WsSession::sendHistory(std::optional<qint64> conversationId)
{
    m_conversationId = conversationId;
    Json history = Json::array();
    if (conversationId) {
        if (LocalConversation *c = conversation(*conversationId)) {
            c->unread = 0;
            history = c->history;
        }
    }
    Json frame = Json::object();
    frame["type"] = "load_history";
    frame["conversation_id"] = conversationIdValue(conversationId);
    frame["history"] = std::move(history);
    send(frame);
}

void WsSession::sendError(const QString &text)
{
    Json frame = Json::object();
    frame["type"] = "error";
    frame["error"] = toStdString(text);
    frame["timestamp"] = toStdString(localServiceTimestamp(m_service.user(m_userName)));
    send(frame);
}

void WsSession::onTextMessage(const QString &text)
{
    if (m_stalled) {
        m_heldIncoming.push_back(text);
        return;
    }
    m_received.push_back(text);
    Json frame;
    try {
        frame = Json::parse(text.toStdString());
    } catch (const std::exception &) {
        sendError(QStringLiteral("Invalid JSON"));
        return;
    }
    if (!frame.is_object()) {
        sendError(QStringLiteral("Invalid frame"));
        return;
    }
    handleFrame(frame);
}

void WsSession::handleFrame(const Json &frame)
{
    const Json *type = member(frame, "type");
    if (!type) {
        if (frame.contains("message"))
            handleChatMessage(frame);
        else
            sendError(QStringLiteral("Invalid frame"));
        return;
    }
    const std::string kind = type->is_string() ? type->get<std::string>() : std::string();
    if (kind == "switch_conversation") {
        const std::optional<qint64> id = integerMember(frame, "conversation_id");
        if (!id || !conversation(*id)) {
            sendError(QStringLiteral("Conversation not found"));
            return;
        }
        sendHistory(id);
    } else if (kind == "reload_conversation") {
        const std::optional<qint64> id = integerMember(frame, "conversation_id");
        sendHistory(id && conversation(*id) ? id : m_conversationId);
    } else if (kind == "tool_approval_response") {
        handleApprovalResponse(frame);
    } else if (kind == "cancel_conversation_run") {
        cancelRun();
    } else {
        sendError(QStringLiteral("Unknown frame type: ") + toQString(kind));
    }
}

void WsSession::handleChatMessage(const Json &frame)
{
    const Json *message = member(frame, "message");
    const std::optional<qint64> id = integerMember(frame, "conversation_id");
    if (!message || !message->is_string() || !id) {
        sendError(QStringLiteral("A chat message needs \"message\" and \"conversation_id\""));
        return;
    }
    LocalConversation *c = conversation(*id);
    if (!c) {
        sendError(QStringLiteral("Conversation not found"));
        return;
    }
    const QString text = toQString(message->get<std::string>());
    const QString timestamp = localServiceTimestamp(m_service.user(m_userName));

    Json received = Json::object();
    received["type"] = "user_message_received";
    received["conversation_id"] = *id;
    received["timestamp"] = toStdString(timestamp);
    received["message"] = toStdString(text);
    send(received);

    const QueuedMessage queued{text, *id, timestamp};
    // A message that comes during a run waits for the run to end, so each
    // question stands before its answer.
    if (isRunning())
        m_queuedMessages.push_back(queued);
    else
        startRun(queued);
}

void WsSession::recordUserMessage(const QueuedMessage &message)
{
    LocalConversation *c = conversation(message.conversationId);
    if (!c)
        return;
    Json item = Json::object();
    item["text"] = toStdString(message.text);
    item["isUser"] = true;
    item["type"] = "user";
    item["timestamp"] = toStdString(message.timestamp);
    c->history.push_back(std::move(item));
}

void WsSession::startRun(const QueuedMessage &message)
{
    recordUserMessage(message);

    Json status = Json::object();
    status["type"] = "conversation_status";
    status["conversation_id"] = message.conversationId;
    status["is_processing"] = true;
    send(status);

    m_runConversation = message.conversationId;
    planReply(message.text, message.conversationId);
}

void WsSession::planReply(const QString &message, qint64 conversationId)
{
    static const QRegularExpression command(QStringLiteral("^/([a-z-]+)(?:\\s+(\\d+))?"));
    const QRegularExpressionMatch match = command.match(message);
    const QString name = match.hasMatch() ? match.captured(1) : QString();
    const int interval = m_service.stepInterval();

    if (name == QLatin1String("rate-limit")) {
        const int seconds = match.captured(2).isEmpty() ? 2 : match.captured(2).toInt();
        schedule(interval, [this, conversationId, seconds] {
            Json frame = Json::object();
            frame["type"] = "rate_limit_retry";
            frame["conversation_id"] = conversationId;
            frame["attempt"] = 1;
            frame["max_attempts"] = 3;
            frame["retry_delay_seconds"] = seconds;
            frame["error_message"] = "Rate limit exceeded";
            send(frame);
        });
        // The service retries by itself once the wait is over.
        m_steps.push_back({seconds * 1000, [] {}});
        planStreamedText(conversationId, replyText(message), true);
    } else if (name == QLatin1String("server-error")) {
        schedule(interval, [this, conversationId] {
            Json frame = Json::object();
            frame["type"] = "server_error_retry";
            frame["conversation_id"] = conversationId;
            frame["error_message"] = "Internal server error";
            send(frame);
        });
    } else if (name == QLatin1String("message-error") || name == QLatin1String("credit-error")) {
        const bool credit = name == QLatin1String("credit-error");
        planStreamedText(conversationId, QStringLiteral("Let me think about "), false);
        schedule(interval, [this, conversationId, credit] {
            Json frame = Json::object();
            frame["type"] = credit ? "credit_balance_error" : "message_error";
            frame["conversation_id"] = conversationId;
            frame["error_message"] = credit ? "Your credit balance is too low." : "The assistant could not answer.";
            frame["timestamp"] = toStdString(localServiceTimestamp(m_service.user(m_userName)));
            send(frame);
            m_openMessageId.reset();
        });
    } else if (name == QLatin1String("tool") || name == QLatin1String("approval")) {
        planStreamedText(conversationId, QStringLiteral("Let me look that up."), true);
        planToolCall(conversationId, name == QLatin1String("approval"));
        return;  // the tool call plans the rest
    } else {
        planStreamedText(conversationId, replyText(message), true);
    }
    schedule(interval, [this, conversationId] { finishRun(conversationId); });
}

void WsSession::planStreamedText(qint64 conversationId, const QString &text, bool withEnd)
{
    const int interval = m_service.stepInterval();
    schedule(interval, [this, conversationId] {
        m_openMessageId = QStringLiteral("msg_%1").arg(m_nextId++);
        m_openText.clear();
        Json frame = Json::object();
        frame["type"] = "message_start";
        frame["conversation_id"] = conversationId;
        frame["message_id"] = toStdString(*m_openMessageId);
        frame["timestamp"] = toStdString(localServiceTimestamp(m_service.user(m_userName)));
        send(frame);
    });
    for (const QString &piece : pieces(text, 5)) {
        schedule(interval, [this, conversationId, piece] {
            m_openText += piece;
            Json frame = Json::object();
            frame["type"] = "message_delta";
            frame["conversation_id"] = conversationId;
            frame["delta"] = toStdString(piece);
            send(frame);
        });
    }
    if (!withEnd)
        return;
    schedule(interval, [this, conversationId] { endOpenMessage(conversationId); });
}

void WsSession::endOpenMessage(qint64 conversationId)
{
    LocalConversation *c = conversation(conversationId);
    Json frame = Json::object();
    frame["type"] = "message_end";
    frame["conversation_id"] = conversationId;
    frame["token_usage"] = tokenUsage(m_openText, c ? qsizetype(c->history.size()) : 0);
    send(frame);
    if (c && !m_openText.isEmpty()) {
        Json item = Json::object();
        item["text"] = toStdString(m_openText);
        item["isUser"] = false;
        item["type"] = "text";
        item["timestamp"] = toStdString(localServiceTimestamp(m_service.user(m_userName)));
        c->history.push_back(std::move(item));
    }
    m_openMessageId.reset();
    m_openText.clear();
}

void WsSession::planToolCall(qint64 conversationId, bool needsApproval)
{
    const int interval = m_service.stepInterval();
    const int n = m_nextId++;
    const QString buildId = QStringLiteral("tb_%1").arg(n);
    const QString callId = QStringLiteral("call_%1").arg(n);
    const std::string tool = "search_notes";
    Json arguments = Json::object();
    arguments["query"] = "meeting";
    arguments["limit"] = 3;

    schedule(interval, [this, conversationId, buildId, callId, tool] {
        Json entry = Json::object();
        entry["id"] = toStdString(callId);
        entry["tool"] = tool;
        entry["arguments"] = "";
        Json frame = Json::object();
        frame["type"] = "tool_build_start";
        frame["conversation_id"] = conversationId;
        frame["message_id"] = toStdString(buildId);
        frame["tools"] = Json::array({entry});
        send(frame);
    });
    for (const QString &piece : pieces(toQString(arguments.dump()), 6)) {
        schedule(interval, [this, conversationId, buildId, callId, piece] {
            Json frame = Json::object();
            frame["type"] = "tool_build_delta";
            frame["conversation_id"] = conversationId;
            frame["message_id"] = toStdString(buildId);
            frame["tool_id"] = toStdString(callId);
            frame["arguments_delta"] = toStdString(piece);
            send(frame);
        });
    }
    schedule(interval, [this, conversationId, buildId, callId, tool, arguments] {
        Json entry = Json::object();
        entry["id"] = toStdString(callId);
        entry["tool"] = tool;
        entry["input"] = arguments;
        Json toolInfo = Json::object();
        toolInfo["tools"] = Json::array({entry});
        const QString timestamp = localServiceTimestamp(m_service.user(m_userName));
        Json frame = Json::object();
        frame["type"] = "tool_request";
        frame["conversation_id"] = conversationId;
        frame["message_id"] = "ui_tool_req_" + toStdString(buildId);
        frame["toolInfo"] = toolInfo;
        frame["timestamp"] = toStdString(timestamp);
        send(frame);
        if (LocalConversation *c = conversation(conversationId)) {
            Json item = Json::object();
            item["text"] = "";
            item["isUser"] = false;
            item["type"] = "tool_request";
            item["toolInfo"] = toolInfo;
            item["timestamp"] = toStdString(timestamp);
            c->history.push_back(std::move(item));
        }
    });

    const auto runTool = [this, conversationId, callId, tool, interval](bool approved) {
        if (approved) {
            schedule(interval, [this, conversationId] {
                Json frame = Json::object();
                frame["type"] = "tool_exec_start";
                frame["conversation_id"] = conversationId;
                send(frame);
            });
        }
        schedule(interval, [this, conversationId, callId, tool, approved] {
            Json result = Json::object();
            if (approved) {
                result["matches"] = Json::array({"notes/meetings/2026-01-12.md", "notes/team.md"});
                result["count"] = 2;
            } else {
                result["error"] = "The user rejected the tool call.";
            }
            const std::string resultText = result.dump();
            const QString timestamp = localServiceTimestamp(m_service.user(m_userName));
            Json frame = Json::object();
            frame["type"] = "tool_result";
            frame["conversation_id"] = conversationId;
            frame["result"] = resultText;
            frame["tool_call_id"] = toStdString(callId);
            frame["tool"] = tool;
            frame["is_error"] = !approved;
            frame["timestamp"] = toStdString(timestamp);
            send(frame);
            if (LocalConversation *c = conversation(conversationId)) {
                Json toolInfo = Json::object();
                toolInfo["tool"] = tool;
                toolInfo["is_error"] = !approved;
                Json item = Json::object();
                item["text"] = resultText;
                item["isUser"] = false;
                item["type"] = "tool_result";
                item["toolInfo"] = toolInfo;
                item["timestamp"] = toStdString(timestamp);
                c->history.push_back(std::move(item));
            }
        });
        planStreamedText(conversationId,
                         approved ? QStringLiteral("I found two notes that mention the meeting.")
                                  : QStringLiteral("Understood, I did not run the search."),
                         true);
        schedule(interval, [this, conversationId] { finishRun(conversationId); });
    };

    if (!needsApproval) {
        runTool(true);
        return;
    }
    schedule(interval, [this, conversationId, callId, tool, arguments, runTool] {
        Json frame = Json::object();
        frame["type"] = "tool_approval_request";
        frame["conversation_id"] = conversationId;
        frame["tool_call_id"] = toStdString(callId);
        frame["tool_name"] = tool;
        frame["arguments"] = arguments;
        frame["timestamp"] = toStdString(localServiceTimestamp(m_service.user(m_userName)));
        send(frame);
        m_awaitingApproval = callId;
        m_onApproval = runTool;
    });
}

void WsSession::handleApprovalResponse(const Json &frame)
{
    const Json *callId = member(frame, "tool_call_id");
    const Json *approved = member(frame, "approved");
    if (!callId || !callId->is_string() || !approved || !approved->is_boolean()) {
        sendError(QStringLiteral("tool_approval_response needs \"tool_call_id\" and \"approved\""));
        return;
    }
    const QString id = toQString(callId->get<std::string>());
    if (!m_awaitingApproval || *m_awaitingApproval != id) {
        sendError(QStringLiteral("No tool call waits for approval: ") + id);
        return;
    }
    const bool yes = approved->get<bool>();
    Json confirm = Json::object();
    confirm["type"] = "tool_approval_response";
    confirm["conversation_id"] = m_runConversation;
    confirm["tool_call_id"] = toStdString(id);
    confirm["approved"] = yes;
    send(confirm);

    m_awaitingApproval.reset();
    const auto next = std::move(m_onApproval);
    m_onApproval = nullptr;
    if (next)
        next(yes);
}

void WsSession::cancelRun()
{
    if (!isRunning())
        return;
    m_stepTimer.stop();
    m_steps.clear();
    m_awaitingApproval.reset();
    m_onApproval = nullptr;
    // Waiting messages stay unanswered but are kept.
    for (const QueuedMessage &queued : std::exchange(m_queuedMessages, {}))
        recordUserMessage(queued);
    const qint64 conversationId = m_runConversation;
    if (m_openMessageId)
        endOpenMessage(conversationId);
    finishRun(conversationId);
}

void WsSession::finishRun(qint64 conversationId)
{
    Json status = Json::object();
    status["type"] = "conversation_status";
    status["conversation_id"] = conversationId;
    status["is_processing"] = false;
    send(status);
    m_service.reportActivity(m_userName, conversationId);
    if (!m_queuedMessages.empty()) {
        const QueuedMessage next = m_queuedMessages.front();
        m_queuedMessages.pop_front();
        startRun(next);
    }
}

void WsSession::schedule(int delayMs, std::function<void()> action)
{
    m_steps.push_back({delayMs, std::move(action)});
    if (!m_stepTimer.isActive() && m_steps.size() == 1)
        m_stepTimer.start(m_steps.front().delayMs);
}

void WsSession::runNextStep()
{
    if (m_steps.empty())
        return;
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    step.action();
    if (!m_steps.empty() && !m_stepTimer.isActive())
        m_stepTimer.start(m_steps.front().delayMs);
}

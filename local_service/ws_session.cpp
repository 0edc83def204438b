#include "ws_session.h"

#include "assistant_runner.h"
#include "local_service.h"

#include <QDateTime>
#include <QTimeZone>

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
    connect(m_socket, &QWebSocket::textMessageReceived, this, &WsSession::onTextMessage);
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        Q_EMIT closed();
        deleteLater();
    });
}

WsSession::~WsSession() = default;

bool WsSession::isRunning() const { return m_service.assistant(m_userName).isRunning(); }

void WsSession::start()
{
    LocalUser *user = m_service.user(m_userName);
    std::optional<qint64> id;
    if (user && user->currentConversationId && findConversation(*user, *user->currentConversationId))
        id = user->currentConversationId;
    else if (user && !user->conversations.empty())
        id = user->conversations.front().id;
    sendHistory(id);
}

void WsSession::send(const Json &frame)
{
    const QString text = toQString(frame.dump());
    if (m_stalled || m_sendingHeld)
        m_heldOutgoing.push_back(text);
    else
        m_socket->sendTextMessage(text);
}

void WsSession::setStalled(bool stalled)
{
    m_stalled = stalled;
    flushHeld();
}

void WsSession::setSendingHeld(bool held)
{
    m_sendingHeld = held;
    flushHeld();
}

void WsSession::flushHeld()
{
    while (!m_heldOutgoing.empty() && !m_stalled && !m_sendingHeld) {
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
    return user ? findConversation(*user, id) : nullptr;
}

void WsSession::sendHistory(std::optional<qint64> conversationId)
{
    m_conversationId = conversationId;
    AssistantRunner &assistant = m_service.assistant(m_userName);
    Json history = Json::array();
    if (conversationId) {
        if (LocalConversation *c = conversation(*conversationId)) {
            c->unread = 0;
            history = c->history;
            for (Json &waiting : assistant.waitingItems(*conversationId))
                history.push_back(std::move(waiting));
            m_service.user(m_userName)->currentConversationId = conversationId;
        }
    }
    Json frame = Json::object();
    frame["type"] = "load_history";
    frame["conversation_id"] = conversationIdValue(conversationId);
    frame["history"] = std::move(history);
    send(frame);
    assistant.catchUp(*this, conversationId);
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
        m_service.assistant(m_userName).answerApproval(*this, frame);
    } else if (kind == "cancel_conversation_run") {
        m_service.assistant(m_userName).cancel(*this, integerMember(frame, "conversation_id"));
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
    if (!conversation(*id)) {
        sendError(QStringLiteral("Conversation not found"));
        return;
    }
    const QString text = toQString(message->get<std::string>());
    const QString timestamp = localServiceTimestamp(m_service.user(m_userName));

    // The sender hears first; the user's other sessions on this conversation see it too.
    Json received = Json::object();
    received["type"] = "user_message_received";
    received["conversation_id"] = *id;
    received["timestamp"] = toStdString(timestamp);
    received["message"] = toStdString(text);
    send(received);
    for (WsSession *other : m_service.sessions(m_userName))
        if (other != this && other->currentConversationId() == id)
            other->send(received);

    m_service.assistant(m_userName).take(text, *id, timestamp);
}

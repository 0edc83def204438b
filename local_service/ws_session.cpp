/*
 * Serves one websocket connection of the in-memory local service for one user. start picks a
 * conversation and sends its history; each incoming text frame is parsed and dispatched by its
 * "type". A chat message is echoed to the sender and to the user's other sessions on that
 * conversation, then handed to the user's AssistantRunner. Every outgoing frame passes through
 * send, which queues it while the session is stalled or its sending is held. Incoming texts queue
 * while stalled, and _flushHeld replays both queues in order once the flags allow it.
 */
#include "ws_session.h"

#include "assistant_runner.h"
#include "local_service.h"
#include "utils/json_fields.h"

namespace {

// An absent key and a JSON null are treated alike: both give null, so callers test one case.
const Json *member(const Json &frame, const char *key)
{
    const auto it = frame.find(key);
    return it == frame.end() || it->is_null() ? nullptr : &*it;
}

// Only integer-typed values count: a string "5" or a float 5.0 gives nullopt, not a converted
// number.
std::optional<qint64> integerMember(const Json &frame, const char *key)
{
    const Json *value = member(frame, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    return value->get<qint64>();
}

// Keeps "conversation_id" present in every frame, as JSON null when there is no conversation.
Json conversationIdValue(std::optional<qint64> id) { return id ? Json(*id) : Json(nullptr); }

} // namespace

QString WsSession::replyText(const QString &message)
{
    return QStringLiteral("You wrote:\n\n> ") + message
        + QStringLiteral("\n\nThis reply comes from the **local service**, streamed in small pieces.");
}

WsSession::WsSession(LocalService &service, QString userName, QWebSocket *socket, QObject *parent)
    : QObject(parent), _service(service), _userName(std::move(userName)), _socket(socket)
{
    // The socket now dies with the session, and the disconnected handler schedules the session's
    // deletion, so both go together.
    _socket->setParent(this);
    connect(_socket, &QWebSocket::textMessageReceived, this, &WsSession::_onTextMessage);
    connect(_socket, &QWebSocket::disconnected, this, [this] {
        Q_EMIT closed();
        deleteLater();
    });
}

WsSession::~WsSession() = default;

bool WsSession::isRunning() const { return _service.assistant(_userName).isRunning(); }

// The remembered conversation is used only if it still exists; otherwise the front entry, which
// the user data keeps newest first. An unknown user or one without conversations gets a
// load_history with null id and empty history.
void WsSession::start()
{
    LocalUser *user = _service.user(_userName);
    std::optional<qint64> id;
    if (user && user->currentConversationId && findConversation(*user, *user->currentConversationId))
        id = user->currentConversationId;
    else if (user && !user->conversations.empty())
        id = user->conversations.front().id;
    _sendHistory(id);
}

void WsSession::send(const Json &frame)
{
    // Serialized now, so a queued frame keeps the content it had when sent.
    const QString text = toQString(frame.dump());
    if (_stalled || _sendingHeld)
        _heldOutgoing.push_back(text);
    else
        _socket->sendTextMessage(text);
}

void WsSession::setStalled(bool stalled)
{
    _stalled = stalled;
    _flushHeld();
}

void WsSession::setSendingHeld(bool held)
{
    _sendingHeld = held;
    _flushHeld();
}

void WsSession::_flushHeld()
{
    // Outgoing frames need both flags clear; incoming ones need only the stall to end, so a held
    // send still lets client frames be handled. Each loop rechecks its flags, so a replayed frame
    // that stalls again stops the replay.
    while (!_heldOutgoing.empty() && !_stalled && !_sendingHeld) {
        _socket->sendTextMessage(_heldOutgoing.front());
        _heldOutgoing.pop_front();
    }
    while (!_heldIncoming.empty() && !_stalled) {
        const QString text = _heldIncoming.front();
        _heldIncoming.pop_front();
        // Replies produced here come after all earlier held outgoing frames, since the outgoing
        // loop ran first.
        _onTextMessage(text);
    }
}

void WsSession::drop() { _socket->abort(); }

LocalConversation *WsSession::_conversation(qint64 id)
{
    LocalUser *user = _service.user(_userName);
    return user ? findConversation(*user, id) : nullptr;
}

void WsSession::_sendHistory(std::optional<qint64> conversationId)
{
    // Set even when the id names no conversation; the history then stays empty and the user's
    // remembered conversation is left as it was.
    _conversationId = conversationId;
    AssistantRunner &assistant = _service.assistant(_userName);
    Json history = Json::array();
    if (conversationId) {
        if (LocalConversation *c = _conversation(*conversationId)) {
            // Opening clears the unread count and makes this the remembered conversation that
            // start uses on any later connection.
            c->unread = 0;
            history = c->history;
            // The assistant's waiting items for this conversation follow the stored history in the
            // same array.
            for (Json &waiting : assistant.waitingItems(*conversationId))
                history.push_back(std::move(waiting));
            _service.user(_userName)->currentConversationId = conversationId;
        }
    }
    Json frame = Json::object();
    frame["type"] = "load_history";
    frame["conversation_id"] = conversationIdValue(conversationId);
    frame["history"] = std::move(history);
    send(frame);
    // Called after load_history is sent or queued, so whatever catchUp sends reaches the client
    // after the history; it also gets a null id.
    assistant.catchUp(*this, conversationId);
}

void WsSession::sendError(const QString &text)
{
    Json frame = Json::object();
    frame["type"] = "error";
    frame["error"] = toStdString(text);
    frame["timestamp"] = toStdString(_service.timestamp(_userName));
    send(frame);
}

void WsSession::_onTextMessage(const QString &text)
{
    // Kept raw and unrecorded; it enters receivedFrames only when replayed.
    if (_stalled) {
        _heldIncoming.push_back(text);
        return;
    }
    // Recorded before parsing, so frames with invalid JSON are listed too.
    _received.push_back(text);
    Json frame;
    try {
        // Any exception from parsing ends handling with a single "Invalid JSON" error.
        frame = parseJson(text.toStdString());
    } catch (const std::exception &) {
        sendError(QStringLiteral("Invalid JSON"));
        return;
    }
    if (!frame.is_object()) {
        sendError(QStringLiteral("Invalid frame"));
        return;
    }
    _handleFrame(frame);
}

void WsSession::_handleFrame(const Json &frame)
{
    // A frame without a type, or with a null one, counts as a chat message if it has a "message"
    // key at all; a null message then fails validation in _handleChatMessage.
    const Json *type = member(frame, "type");
    if (!type) {
        if (frame.contains("message"))
            _handleChatMessage(frame);
        else
            sendError(QStringLiteral("Invalid frame"));
        return;
    }
    // A non-string type becomes the empty kind and ends in "Unknown frame type: " with nothing
    // after it.
    const std::string kind = type->is_string() ? type->get<std::string>() : std::string();
    if (kind == "switch_conversation") {
        const std::optional<qint64> id = integerMember(frame, "conversation_id");
        if (!id || !_conversation(*id)) {
            sendError(QStringLiteral("Conversation not found"));
            return;
        }
        _sendHistory(id);
    } else if (kind == "reload_conversation") {
        const std::optional<qint64> id = integerMember(frame, "conversation_id");
        // A missing or unknown id reloads the session's current conversation instead of failing;
        // if that is unset too, an empty history with null id is sent.
        _sendHistory(id && _conversation(*id) ? id : _conversationId);
    } else if (kind == "tool_approval_response") {
        _service.assistant(_userName).answerApproval(*this, frame);
    } else if (kind == "cancel_conversation_run") {
        // A missing or non-integer id reaches cancel as nullopt.
        _service.assistant(_userName).cancel(*this, integerMember(frame, "conversation_id"));
    } else {
        sendError(QStringLiteral("Unknown frame type: ") + toQString(kind));
    }
}

void WsSession::_handleChatMessage(const Json &frame)
{
    const Json *message = member(frame, "message");
    const std::optional<qint64> id = integerMember(frame, "conversation_id");
    // message must be a string and conversation_id an integer; either missing gives the same
    // error.
    if (!message || !message->is_string() || !id) {
        sendError(QStringLiteral("A chat message needs \"message\" and \"conversation_id\""));
        return;
    }
    if (!_conversation(*id)) {
        sendError(QStringLiteral("Conversation not found"));
        return;
    }
    const QString text = toQString(message->get<std::string>());
    const QString timestamp = _service.timestamp(_userName);

    // The sender hears first; the user's other sessions on this conversation see it too.
    Json received = Json::object();
    received["type"] = "user_message_received";
    received["conversation_id"] = *id;
    received["timestamp"] = toStdString(timestamp);
    received["message"] = toStdString(text);
    send(received);
    // Only sessions whose own current conversation equals this id get the echo; a session with
    // none never matches.
    for (WsSession *other : _service.sessions(_userName))
        if (other != this && other->currentConversationId() == id)
            other->send(received);

    // The assistant gets the same timestamp the echoed frame carried.
    _service.assistant(_userName).take(text, *id, timestamp);
}

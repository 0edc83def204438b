/*
 * Runs a local assistant service on one loopback port: a Qt HTTP server passes /ws upgrades to
 * per-user WsSession objects and sends every other request to the REST handler. Users live in an
 * in-memory map keyed by name; addUser seeds their conversations and notes, and both the WebSocket
 * handshake and the REST side check credentials through authenticate. Open sessions are kept in a
 * list, oldest first, and each one leaves the list when it emits closed; pushToUser,
 * reportActivity and the test hooks reach sessions through that list. Assistant runners are made
 * on first use, one per user name, and are Qt children of the service.
 */
#include "local_service.h"

#include "assistant_runner.h"
#include "ws_session.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUrlQuery>
#include <QWebSocket>

LocalService::LocalService(QObject *parent) : QObject(parent)
{
    // The handler drains every pending socket, so one signal may deliver several connections.
    connect(&_server, &QHttpServer::newWebSocketConnection, this, &LocalService::_onNewWebSocketConnection);
    // The server hands an upgrade over to the WebSocket side only when a route
    // takes the request; a plain request to /ws is refused.
    _server.route(QStringLiteral("/ws"), [](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        // The Upgrade value is compared without regard to case, so "WebSocket" passes as well.
        if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) != 0)
            responder.write(QHttpServerResponder::StatusCode::BadRequest);
    });
    // Every path without its own route, which is all REST traffic, reaches _onRestRequest; the
    // responder is moved along so that an answer can be held and written later.
    _server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        _onRestRequest(request, std::move(responder));
    });
}

LocalService::~LocalService() = default;

LocalUser &LocalService::addUser(const QString &name, const QString &password)
{
    // operator[] creates the user when absent; calling again with an existing name only replaces
    // the password, because seeding runs only on empty lists.
    LocalUser &user = _users[name];
    user.name = name;
    user.password = password;
    if (user.conversations.empty()) {
        // Each title goes to the front, so the list ends newest first: a first user gets ids 1 and
        // 2, listed as 2 then 1. The counter is shared with POST /conversations, so ids never
        // repeat across users.
        for (const char *title : {"Welcome", "Project notes"}) {
            LocalConversation conversation;
            conversation.id = _nextConversationId++;
            conversation.name = QString::fromUtf8(title);
            conversation.createdAt = QStringLiteral("2026-01-01T12:00:00");
            user.conversations.insert(user.conversations.begin(), std::move(conversation));
        }
    }
    // Notes are seeded only for a user who has neither notes nor folders.
    if (user.notes.empty() && user.folders.empty())
        _seedNotes(user);
    return user;
}

LocalUser *LocalService::user(const QString &name)
{
    const auto it = _users.find(name);
    // The pointer stays valid while the user remains in the map, since std::map does not move its
    // nodes on insertion.
    return it == _users.end() ? nullptr : &it->second;
}

LocalUser *LocalService::authenticate(const QString &name, const QString &password)
{
    LocalUser *found = user(name);
    // An unknown name and a wrong password both give null.
    return found && found->password == password ? found : nullptr;
}

bool LocalService::listen(quint16 port)
{
    // listen returns the bound port, or 0 on failure; with port 0 the system picks one, and _port
    // records it for baseUrl.
    _port = _server.listen(QHostAddress::LocalHost, port);
    return _port != 0;
}

QString LocalService::timestamp(const QString &userName) const
{
    // A frozen time replaces the clock. An unknown user, an empty zone or a zone name that
    // QTimeZone rejects leaves the machine's local time.
    QDateTime now = _frozenTime.value_or(QDateTime::currentDateTime());
    const auto user = _users.find(userName);
    if (user != _users.end() && !user->second.timezone.isEmpty()) {
        const QTimeZone zone(user->second.timezone.toUtf8());
        if (zone.isValid())
            now = now.toTimeZone(zone);
    }
    // Fractions and the zone are dropped, so 14:05:09.731 prints its time part as 14:05:09.
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Before listen succeeds, the port in this URL reads 0.
QUrl LocalService::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port)); }

void LocalService::_onNewWebSocketConnection()
{
    while (_server.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = _server.nextPendingWebSocketConnection();
        const QUrl url = socket->requestUrl();
        const QUrlQuery query(url);
        const QString name = query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
        const QString password = query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
        // A refused socket is closed with GoingAway; release hands it to deleteLater, so the
        // unique_ptr does not destroy it at the end of this iteration.
        if (!_accepting) {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Unavailable"));
            socket.release()->deleteLater();
            continue;
        }
        // Only the /ws path together with a matching username and password query passes; anything
        // else is closed as a policy violation.
        if (url.path() != QLatin1String("/ws") || !authenticate(name, password)) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Unauthorized"));
            socket.release()->deleteLater();
            continue;
        }
        auto *session = new WsSession(*this, name, socket.release(), this);
        _sessions.push_back(session);
        // Once closed, a session leaves the list, so sessions() and pushToUser stop reaching it;
        // it stays a child of the service.
        connect(session, &WsSession::closed, this, [this, session] { std::erase(_sessions, session); });
        // start runs before the signal, so listeners receive a session that has already started.
        session->start();
        Q_EMIT sessionOpened(session);
    }
}

void LocalService::pushToUser(const QString &user, const Json &frame)
{
    // A user without an open session receives nothing; the frame is not queued.
    for (WsSession *session : _sessions)
        if (session->userName() == user)
            session->send(frame);
}

std::vector<WsSession *> LocalService::sessions(const QString &user) const
{
    std::vector<WsSession *> out;
    // A null name, the default, selects every session; an empty but non-null name matches only
    // sessions whose user name is empty.
    for (WsSession *session : _sessions)
        if (user.isNull() || session->userName() == user)
            out.push_back(session);
    return out;
}

AssistantRunner &LocalService::assistant(const QString &user)
{
    // The reference into the map lets the first call store a new runner in place; later calls
    // return the same one.
    AssistantRunner *&runner = _assistants[user];
    if (!runner)
        runner = new AssistantRunner(*this, user, this);
    return *runner;
}

void LocalService::dropConnections(const QString &user)
{
    // Loops over the copy returned by sessions(), so a session leaving _sessions meanwhile does
    // not disturb the iteration.
    for (WsSession *session : sessions(user))
        session->drop();
}

void LocalService::setStalled(const QString &user, bool stalled)
{
    for (WsSession *session : sessions(user))
        session->setStalled(stalled);
}

void LocalService::reportActivity(const QString &user, qint64 conversationId)
{
    // seen records whether any session of the user has this conversation open; those sessions get
    // no frame.
    bool seen = false;
    for (WsSession *session : sessions(user)) {
        if (session->currentConversationId() == conversationId) {
            seen = true;
            continue;
        }
        Json frame = Json::object();
        frame["type"] = "conversation_activity";
        frame["conversation_id"] = conversationId;
        session->send(frame);
    }
    // The unread count rises only when no session shows the conversation. Example: sessions on
    // conversations 3 and 5 with activity in 5: the one on 3 gets a frame and the count stays.
    if (seen)
        return;
    // this-> is needed because the parameter named user hides the member function.
    if (LocalUser *owner = this->user(user))
        for (LocalConversation &conversation : owner->conversations)
            if (conversation.id == conversationId)
                ++conversation.unread;
}

#include "local_service.h"

#include <QUrlQuery>
#include <QWebSocket>

LocalService::LocalService(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QHttpServer::newWebSocketConnection, this, &LocalService::onNewWebSocketConnection);
}

LocalService::~LocalService() = default;

LocalUser &LocalService::addUser(const QString &name, const QString &password)
{
    LocalUser &user = m_users[name];
    user.name = name;
    user.password = password;
    if (user.conversations.empty()) {
        for (const char *title : {"Welcome", "Project notes"}) {
            LocalConversation conversation;
            conversation.id = m_nextConversationId++;
            conversation.name = QString::fromUtf8(title);
            conversation.createdAt = QStringLiteral("2026-01-01T12:00:00");
            user.conversations.insert(user.conversations.begin(), std::move(conversation));
        }
    }
    return user;
}

LocalUser *LocalService::user(const QString &name)
{
    const auto it = m_users.find(name);
    return it == m_users.end() ? nullptr : &it->second;
}

LocalUser *LocalService::authenticate(const QString &name, const QString &password)
{
    LocalUser *found = user(name);
    return found && found->password == password ? found : nullptr;
}

bool LocalService::listen(quint16 port)
{
    m_port = m_server.listen(QHostAddress::LocalHost, port);
    return m_port != 0;
}

QUrl LocalService::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

void LocalService::onNewWebSocketConnection()
{
    while (m_server.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = m_server.nextPendingWebSocketConnection();
        const QUrl url = socket->requestUrl();
        const QUrlQuery query(url);
        const QString name = query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
        const QString password = query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
        if (url.path() != QLatin1String("/ws") || !authenticate(name, password)) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Unauthorized"));
            socket.release()->deleteLater();
            continue;
        }
        QWebSocket *raw = socket.release();
        raw->setParent(this);
        m_sessions.push_back({name, raw});
        connect(raw, &QWebSocket::disconnected, this, [this, raw] {
            std::erase_if(m_sessions, [raw](const Session &s) { return s.socket == raw; });
            raw->deleteLater();
        });
    }
}

void LocalService::pushToUser(const QString &user, const Json &frame)
{
    const QString text = toQString(frame.dump());
    for (const Session &session : m_sessions)
        if (session.user == user)
            session.socket->sendTextMessage(text);
}

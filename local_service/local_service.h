#pragma once

#include "service_data.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QUrl>

#include <map>
#include <memory>

class QWebSocket;

// The replacement assistant service: REST routes and the /ws session on one
// port of 127.0.0.1, for the README's run command and for tests.
class LocalService : public QObject {
    Q_OBJECT
public:
    explicit LocalService(QObject *parent = nullptr);
    ~LocalService() override;

    // Adds a user with a couple of seeded conversations.
    LocalUser &addUser(const QString &name, const QString &password);
    LocalUser *user(const QString &name);
    // The user whose name and password match, or null.
    LocalUser *authenticate(const QString &name, const QString &password);

    // Listens on 127.0.0.1 only; port 0 picks a free one. False when the port is taken.
    bool listen(quint16 port = 0);
    quint16 port() const { return m_port; }
    QUrl baseUrl() const;

    QHttpServer &httpServer() { return m_server; }

    // Sends a frame to every open session of the user.
    void pushToUser(const QString &user, const Json &frame);

private:
    struct Session {
        QString user;
        QWebSocket *socket = nullptr;  // owned: deleted when it disconnects
    };

    void onNewWebSocketConnection();

    std::vector<Session> m_sessions;
    QHttpServer m_server;
    quint16 m_port = 0;
    std::map<QString, LocalUser> m_users;
    qint64 m_nextConversationId = 1;
};

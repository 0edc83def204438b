#pragma once

#include "service_data.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>

class AssistantRunner;
class QWebSocket;
class WsSession;

// A REST request as the service received it.
struct RestRequest {
    QByteArray method;
    QByteArray rawPath;  // as sent, percent-encoding kept
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
};

// What one REST request is answered with.
struct RestAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QByteArray location = {};  // sent as "Location" when set (a redirect's target)
};

// A test's choice for one route: wait first, then answer as chosen or as usual.
struct RestOverride {
    std::optional<RestAnswer> answer = std::nullopt;  // none: the route answers as usual
    int delayMs = 0;
    // No answer until releaseHeldAnswers(); the request takes effect then, as if it had only
    // arrived at that moment. restAnswerHeld tells when one is held.
    bool stall = false;
    // The route runs first: the request takes effect, and `answer` (if any) replaces only what
    // it answers.
    bool takeEffect = false;
    // No answer: the connection breaks instead (after the request took effect, with takeEffect).
    bool dropAnswer = false;
    // Serves one request only, then the route answers as usual again.
    bool once = false;
    // With `stall`: on release the request takes effect even when the client has hung up
    // meanwhile, as a service that received it carries it out late.
    bool evenIfClientLeft = false;

    // Held until releaseHeldAnswers(), then answered with `answer` (none: as usual).
    static RestOverride held(std::optional<RestAnswer> answer = std::nullopt)
    {
        return {.answer = std::move(answer), .stall = true};
    }
    // Held until releaseHeldAnswers(), then carried out (and answered when the client is still
    // there).
    static RestOverride late() { return {.stall = true, .evenIfClientLeft = true}; }
    // Takes effect, then breaks the connection without answering.
    static RestOverride dropped(bool once = false)
    {
        return {.answer = std::nullopt, .takeEffect = true, .dropAnswer = true, .once = once};
    }
};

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
    quint16 port() const { return _port; }
    QUrl baseUrl() const;

    QHttpServer &httpServer() { return _server; }

    // Sends a frame to every open session of the user.
    void pushToUser(const QString &user, const Json &frame);

    // The open /ws sessions, oldest first; of one user when a name is given.
    std::vector<WsSession *> sessions(const QString &user = QString()) const;

    // The assistant answering the user's chat messages, on whichever connection they come.
    AssistantRunner &assistant(const QString &user);

    // Test hooks: break every connection of the user without a closing
    // handshake; hold (or release) everything that goes over them.
    void dropConnections(const QString &user);
    void setStalled(const QString &user, bool stalled);
    // While not accepting, a /ws upgrade is closed right after the handshake.
    void setAcceptingConnections(bool accepting) { _accepting = accepting; }

    // The service's time text for frames and history items: "yyyy-MM-dd HH:mm:ss", whole
    // seconds as the real service's, in the user's time zone when they have sent one, else in
    // the machine's.
    QString timestamp(const QString &user) const;
    // Test hook: every time is `at` instead of the clock's (none: the clock again).
    void setFrozenTime(std::optional<QDateTime> at) { _frozenTime = std::move(at); }

    // Pause between two frames of a streamed reply.
    int stepInterval() const { return _stepInterval; }
    void setStepInterval(int milliseconds) { _stepInterval = milliseconds; }

    // A run in the conversation ended: sessions of the user that show another
    // conversation hear of it; when none shows it, it counts as unread.
    void reportActivity(const QString &user, qint64 conversationId);

    // REST test hooks. A route is a method and a decoded path ("/notes/a b.md");
    // the path "*" stands for every path of that method.
    void setRestOverride(const QByteArray &method, const QString &path, RestOverride override);
    void clearRestOverrides() { _overrides.clear(); }
    // Answers the requests held by a `stall` override, oldest first; gives how many there were.
    int releaseHeldAnswers();
    // Every REST request received so far, oldest first.
    const std::vector<RestRequest> &restRequests() const { return _restRequests; }
    // The last zone sent without authorization.
    const QString &anonymousTimezone() const { return _anonymousTimezone; }

Q_SIGNALS:
    void sessionOpened(WsSession *session);
    // A request was received and is held by a `stall` override; `path` is decoded.
    void restAnswerHeld(const QByteArray &method, const QString &path);

private:
    void _onNewWebSocketConnection();

    // REST side (rest_routes.cpp).
    void _onRestRequest(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    RestAnswer _answerRest(const RestRequest &request);
    void _sendHeldAnswer(quint64 ticket);
    RestAnswer _conversationsRoute(LocalUser &user, const RestRequest &request, const QStringList &segments);
    RestAnswer _notesRoute(LocalUser &user, const RestRequest &request, const QStringList &segments);
    RestAnswer _timezoneRoute(const RestRequest &request);
    void _pushConversationUpdate(const QString &user, const char *action, const LocalConversation &conversation);
    void _seedNotes(LocalUser &user);

    std::vector<WsSession *> _sessions;  // children of this service
    std::map<QString, AssistantRunner *> _assistants;  // children of this service, by user
    bool _accepting = true;
    std::optional<QDateTime> _frozenTime;
    int _stepInterval = 25;
    QHttpServer _server;
    quint16 _port = 0;
    std::map<QString, LocalUser> _users;
    qint64 _nextConversationId = 1;

    std::map<std::pair<QByteArray, QString>, RestOverride> _overrides;
    std::vector<RestRequest> _restRequests;
    QString _anonymousTimezone;
    // Answers held back by a delay or a stall, by ticket; they go before the server.
    struct HeldAnswer {
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket;  // gone when the client hung up meanwhile
        RestRequest request;
        std::optional<RestAnswer> answer = std::nullopt;  // none: the route answers as usual
        bool untilReleased = false;
        bool evenIfClientLeft = false;
    };
    std::map<quint64, HeldAnswer> _heldAnswers;
    quint64 _nextTicket = 0;
};

// The real WebSocket transport against the local service over loopback, driven
// by a small controller that wires the connection state the way the chat
// screen does: first frame, loss reports, scheduled and quiet reconnection.
#include "../support/log_capture.h"
#include "local_service.h"
#include "services/app_state_service.h"
#include "services/message_service.h"
#include "services/websocket_service.h"

#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString userName = QStringLiteral("ann");
const QString userPassword = QStringLiteral("p&ss #1+%=x");

// Everything a channel's stream delivered, in order.
struct StreamLog {
    QStringList events;  // "data", "error", "done"
    std::vector<Json> frames;
    QStringList errors;

    void attach(WebSocketChannel &channel)
    {
        channel.listen(
            [this](const QString &text) {
                events << "data";
                frames.push_back(Json::parse(text.toStdString()));
            },
            [this](const WebSocketChannelException &error) {
                events << "error";
                errors << error.text();
            },
            [this] { events << "done"; });
    }
};

// The screen's side of the session, reduced to what the connection needs.
class Controller {
public:
    explicit Controller(QString baseUrl) : baseUrl(std::move(baseUrl))
    {
        app.connection.timing.backoff = {80ms, 160ms, 240ms};
        app.connection.timing.tickInterval = 20ms;
    }
    ~Controller()
    {
        *alive = false;
        app.dispose();
        if (ws)
            ws->dispose();
    }

    // Streams outlive the controller; their listeners check this first.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    QString baseUrl;
    QString password = userPassword;
    MessageService messages;
    bool mounted = true;
    bool historyLoading = true;
    int redraws = 0;
    int generation = 0;
    std::vector<Json> frames;
    bool rateLimitedOnFrame = false;
    std::unique_ptr<WebSocketService> ws;
    AppStateService app{[] { return true; }, messages, [this] { silentReconnect(); },
                        [this] { return ws && ws->isConnected(); }};

    ConnectionStateService &state() { return app.connection; }

    void connectWebSocket()
    {
        state().isIntentionalDisconnect = false;
        if (ws)
            ws->disconnect();
        ws = std::make_unique<WebSocketService>(baseUrl);
        const int mine = ++generation;
        try {
            const auto channel = ws->connect(userName, password);
            channel->listen(
                [this, alive = alive](const QString &text) {
                    if (*alive)
                        onData(text);
                },
                [this, mine, alive = alive](const WebSocketChannelException &error) {
                    if (*alive)
                        loss(QStringLiteral("Connection Error: ") + error.text(), mine);
                },
                [this, mine, alive = alive] {
                    if (*alive)
                        loss(QStringLiteral("Connection closed"), mine);
                });
        } catch (const std::exception &error) {
            loss(QStringLiteral("Connection Error: ") + QString::fromUtf8(error.what()), mine);
        }
    }

    void onData(const QString &text)
    {
        ConnectionStateService &s = state();
        const bool completes = s.isReconnecting || (s.reconnectAttempts > 0 && !s.isInitialConnect) ||
                               s.isResumingFromBackground;
        if (completes) {
            s.isReconnecting = false;
            s.nextReconnectTime.reset();
            s.isResumingFromBackground = false;
            app.timers.cancelTimer(ConnectionStateService::reconnectionTimer);
            app.timers.cancelTimer(ConnectionStateService::countdownTimer);
            if (s.reconnectAttempts > 0)
                messages.addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("Reconnected successfully!")));
            s.reconnectAttempts = 0;
        }
        s.isInitialConnect = false;
        const Json frame = Json::parse(text.toStdString());
        frames.push_back(frame);
        const std::string type = frame.value("type", std::string());
        if (type == "load_history")
            historyLoading = false;
        else if (type == "rate_limit_retry") {
            s.handleRateLimitRetry(frame, [this] { return mounted; }, [this] { ++redraws; }, app.timers);
            rateLimitedOnFrame = s.isRateLimited;
        }
    }

    void loss(const QString &reason, int reportingGeneration)
    {
        state().handleConnectionLoss(
            reason, {
                        .isMounted = [this] { return mounted; },
                        .isIntentionalDisconnect = [this] { return state().isIntentionalDisconnect; },
                        .disconnectWebSocket = [this] { if (ws) ws->disconnect(); },
                        .isAppInBackground = [this] { return app.lifecycle.isInBackground; },
                        .markHistoryReload = [this] { historyLoading = true; },
                        .onStateChanged = [this] { ++redraws; },
                        .scheduleReconnection = [this] { scheduleReconnection(); },
                        .isCurrentConnection = [this, reportingGeneration] { return reportingGeneration == generation; },
                    });
    }

    void scheduleReconnection()
    {
        state().scheduleReconnection({.connect = [this] { connectWebSocket(); },
                                      .isConnected = [this] { return ws && ws->isConnected(); },
                                      .isMounted = [this] { return mounted; },
                                      .onStateChanged = [this] { ++redraws; }},
                                     app.timers);
    }

    void silentReconnect()
    {
        state().silentReconnect([this] { connectWebSocket(); }, [this] { ++redraws; }, app.timers);
    }

    int historiesReceived() const
    {
        return int(std::count_if(frames.begin(), frames.end(),
                                 [](const Json &f) { return f.value("type", std::string()) == "load_history"; }));
    }
    bool hasFrame(const std::string &type) const
    {
        return std::any_of(frames.begin(), frames.end(),
                           [&](const Json &f) { return f.value("type", std::string()) == type; });
    }
    int bubblesWithText(const QString &text) const
    {
        return int(std::count_if(messages.messages.begin(), messages.messages.end(),
                                 [&](const ChatMessage &m) { return m.text() == text; }));
    }
    void send(const QString &text)
    {
        Json frame = Json::object();
        frame["message"] = toStdString(text);
        frame["conversation_id"] = frames.front()["conversation_id"];
        ws->channel->add(toQString(frame.dump()));
    }
};

} // namespace

class TestWebSocketConnection : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;
    QString baseUrl() const { return service->baseUrl().toString(); }

    // A controller whose first connection has delivered its history.
    std::unique_ptr<Controller> loggedIn()
    {
        auto controller = std::make_unique<Controller>(baseUrl());
        controller->state().isInitialConnect = true;
        controller->connectWebSocket();
        if (!QTest::qWaitFor([&] { return controller->historiesReceived() == 1; }, 5000))
            return nullptr;
        return controller;
    }

private Q_SLOTS:
    void init()
    {
        service = std::make_unique<LocalService>();
        service->addUser(userName, userPassword);
        service->setStepInterval(0);
        QVERIFY(service->listen(0));
    }
    void cleanup() { service.reset(); }

    void urlCarriesEncodedCredentials_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("address");
        QTest::newRow("https without port") << "https://chat.example.org" << "U" << "P"
                                            << "wss://chat.example.org/ws?username=U&password=P"
                                            << "wss://chat.example.org/ws";
        QTest::newRow("http with port, path dropped") << "http://h:8080/api/" << "U" << "P"
                                                      << "ws://h:8080/ws?username=U&password=P" << "ws://h:8080/ws";
        QTest::newRow("reserved characters") << "http://h" << "a&b#c" << "p&s #1+%/?="
                                             << "ws://h/ws?username=a%26b%23c&password=p%26s%20%231%2B%25%2F%3F%3D"
                                             << "ws://h/ws";
        QTest::newRow("non-ASCII as UTF-8") << "http://h" << QString::fromUtf8("zoë") << "~ok-._"
                                            << "ws://h/ws?username=zo%C3%AB&password=~ok-._" << "ws://h/ws";
    }
    void urlCarriesEncodedCredentials()
    {
        QFETCH(QString, base);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, url);
        QFETCH(QString, address);
        QCOMPARE(QString::fromUtf8(WebSocketService::_webSocketUrl(base, user, password).toEncoded()), url);
        QCOMPARE(WebSocketService::_webSocketAddress(base), address);
    }

    void unusableServerUrlIsLoggedAndThrown()
    {
        LogCapture log;
        WebSocketService ws(QStringLiteral("not a url"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ws.connect(userName, userPassword));
        QVERIFY(!ws.isConnected());
        QVERIFY(log.contains(QStringLiteral("Error initializing WebSocket connection")));
    }

    // Reserved characters in the password reach the service intact, and the
    // credentials never reach the log.
    void connectsAndStreamsAReply()
    {
        LogCapture log;
        const auto controller = loggedIn();
        QVERIFY(controller);
        QVERIFY(log.contains(QStringLiteral("[WS] Connecting to WebSocket: ") +
                             WebSocketService::_webSocketAddress(baseUrl())));
        QVERIFY(!log.anyContains(QStringLiteral("p&ss")) && !log.anyContains(QStringLiteral("p%26ss")));
        QVERIFY(!log.anyContains(QStringLiteral("username=")));

        controller->send(QStringLiteral("Hello there"));
        QTRY_VERIFY(controller->hasFrame("message_end"));
        QVERIFY(controller->hasFrame("user_message_received"));
        QVERIFY(controller->hasFrame("message_delta"));
        QVERIFY(!controller->state().isReconnecting);
        QCOMPARE(controller->state().reconnectAttempts, 0);
        QCOMPARE(controller->bubblesWithText(QStringLiteral("Reconnected successfully!")), 0);
    }

    void streamEvents_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("wrong password: closed without frames") << "nope" << true << QStringList{"done"};
        QTest::newRow("nothing listening: error, then end") << userPassword << false << QStringList{"error", "done"};
    }
    void streamEvents()
    {
        QFETCH(QString, password);
        QFETCH(bool, listening);
        QFETCH(QStringList, events);
        QString base = baseUrl();
        if (!listening) {
            QTcpServer probe;  // a port that was free a moment ago
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            base = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        }
        WebSocketService ws(base);
        StreamLog stream;
        std::weak_ptr<WebSocketChannel> channel = ws.connect(userName, password);
        QVERIFY(ws.isConnected());
        stream.attach(*channel.lock());
        QTRY_VERIFY(stream.events.contains("done"));
        QTest::qWait(20);
        QCOMPARE(stream.events, events);
        QVERIFY(channel.lock()->isClosed());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, channel.lock()->add(QStringLiteral("{}")));
    }

    // A channel nobody holds any more still ends its stream, then goes away.
    void disconnectEndsTheStream_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::newRow("open") << true;
        QTest::newRow("still opening") << false;
    }
    void disconnectEndsTheStream()
    {
        QFETCH(bool, opened);
        WebSocketService ws(baseUrl());
        StreamLog stream;
        std::weak_ptr<WebSocketChannel> channel = ws.connect(userName, userPassword);
        stream.attach(*channel.lock());
        if (opened)
            QTRY_VERIFY(!stream.frames.empty());
        ws.disconnect();
        QVERIFY(!ws.isConnected());
        ws.disconnect();  // nothing to do twice
        QTRY_VERIFY(stream.events.contains(QStringLiteral("done")));
        QCOMPARE(stream.events.last(), QStringLiteral("done"));
        QVERIFY(!stream.events.contains(QStringLiteral("error")));
        QTRY_VERIFY(channel.expired());
    }

    void framesAddedWhileOpeningGoOutOnceOpen()
    {
        WebSocketService ws(baseUrl());
        StreamLog stream;
        const auto channel = ws.connect(userName, userPassword);
        stream.attach(*channel);
        const qint64 conversation = service->user(userName)->conversations.front().id;
        Json frame = Json::object();
        frame["message"] = "early bird";
        frame["conversation_id"] = conversation;
        channel->add(toQString(frame.dump()));
        QTRY_VERIFY(std::any_of(stream.frames.begin(), stream.frames.end(), [](const Json &f) {
            return f.value("type", std::string()) == "user_message_received";
        }));
        ws.disconnect();
        QTRY_VERIFY(stream.events.contains("done"));
    }

    void droppedConnectionReconnectsOnSchedule()
    {
        LogCapture log;
        const auto controller = loggedIn();
        QVERIFY(controller);
        service->dropConnections(userName);
        QTRY_VERIFY(controller->state().isReconnecting);
        QCOMPARE(controller->state().reconnectAttempts, 1);
        QVERIFY(controller->state().nextReconnectTime);
        QVERIFY(controller->historyLoading);
        QVERIFY(controller->app.timers.isTimerActive(QStringLiteral("countdown")));

        QTRY_COMPARE(controller->historiesReceived(), 2);
        QVERIFY(!controller->state().isReconnecting);
        QCOMPARE(controller->state().reconnectAttempts, 0);
        QVERIFY(!controller->state().nextReconnectTime);
        QVERIFY(!controller->app.timers.isTimerActive(QStringLiteral("reconnection")));
        QVERIFY(!controller->app.timers.isTimerActive(QStringLiteral("countdown")));
        QCOMPARE(controller->bubblesWithText(QStringLiteral("Reconnected successfully!")), 1);
        QVERIFY(log.contains(QStringLiteral("[WS] Scheduling reconnection attempt 1 in 0:00:00.080000")));
        QVERIFY(log.contains(QStringLiteral("[WS] Timer fired: Attempting connection...")));
    }

    // While the service turns connections away each failed attempt waits
    // longer; the first one that gets through shows the bubble once.
    void failedAttemptsMoveAlongTheSchedule()
    {
        LogCapture log;
        const auto controller = loggedIn();
        QVERIFY(controller);
        service->setAcceptingConnections(false);
        service->dropConnections(userName);
        QTRY_VERIFY(controller->state().reconnectAttempts >= 3);
        QVERIFY(log.contains(QStringLiteral("[WS] Scheduling reconnection attempt 2 in 0:00:00.160000")));
        QVERIFY(log.contains(QStringLiteral("[WS] Scheduling reconnection attempt 3 in 0:00:00.240000")));
        QCOMPARE(controller->historiesReceived(), 1);
        service->setAcceptingConnections(true);
        QTRY_COMPARE(controller->historiesReceived(), 2);
        QCOMPARE(controller->state().reconnectAttempts, 0);
        QCOMPARE(controller->bubblesWithText(QStringLiteral("Reconnected successfully!")), 1);
    }

    // Opening a new connection while the old one is still closing: the old
    // one's end must not close the new connection.
    void endOfAReplacedConnectionIsIgnored()
    {
        LogCapture log;
        const auto controller = loggedIn();
        QVERIFY(controller);
        std::weak_ptr<WebSocketChannel> old = controller->ws->channel;
        controller->connectWebSocket();
        QTRY_VERIFY(old.expired());
        QTRY_COMPARE(controller->historiesReceived(), 2);
        QVERIFY(controller->ws->isConnected());
        QVERIFY(!controller->state().isReconnecting);
        QCOMPARE(controller->state().reconnectAttempts, 0);
        QVERIFY(!controller->app.timers.isTimerActive(QStringLiteral("reconnection")));
        QCOMPARE(service->sessions(userName).size(), size_t(1));
        QCOMPARE(controller->bubblesWithText(QStringLiteral("Reconnected successfully!")), 0);
        QCOMPARE(log.messages.filter(QStringLiteral("[WS] Connecting to WebSocket")).size(), 2);
        QVERIFY(log.contains(QStringLiteral("[WS] Ignoring connection loss of a replaced connection: Connection closed")));
    }

    void lossInBackgroundWaitsForResume()
    {
        LogCapture log;
        const auto controller = loggedIn();
        QVERIFY(controller);
        controller->app.lifecycle.didChangeAppLifecycleState(AppLifecycleState::paused);
        service->dropConnections(userName);
        QTRY_VERIFY(log.contains(QStringLiteral("[WS] Connection lost while app in background - will reconnect on resume")));
        QVERIFY(!controller->ws->isConnected());
        QVERIFY(!controller->state().isReconnecting);
        QVERIFY(controller->historyLoading);
        QVERIFY(controller->app.timers.names().isEmpty());

        controller->app.lifecycle.didChangeAppLifecycleState(AppLifecycleState::resumed);
        QVERIFY(controller->state().isResumingFromBackground);
        QTRY_COMPARE(controller->historiesReceived(), 2);
        QVERIFY(!controller->state().isResumingFromBackground);
        QCOMPARE(controller->bubblesWithText(QStringLiteral("Reconnected successfully!")), 0);
    }

    void rateLimitCountdownEndsByItself()
    {
        const auto controller = loggedIn();
        QVERIFY(controller);
        controller->send(QStringLiteral("/rate-limit 0 please"));
        QTRY_VERIFY(controller->hasFrame("rate_limit_retry"));
        QVERIFY(controller->rateLimitedOnFrame);
        QTRY_VERIFY(!controller->state().isRateLimited);
        QVERIFY(!controller->state().rateLimitRetryTime);
        QCOMPARE(controller->state().rateLimitAttempt, 1);
        QCOMPARE(controller->state().rateLimitMaxAttempts, 3);
        QCOMPARE(controller->state().rateLimitMessage, QStringLiteral("Rate limit exceeded"));
        QVERIFY(!controller->app.timers.isTimerActive(QStringLiteral("rateLimitCountdown")));
        QTRY_VERIFY(controller->hasFrame("message_end"));
    }
};

QTEST_GUILESS_MAIN(TestWebSocketConnection)
#include "test_websocket_connection.moc"

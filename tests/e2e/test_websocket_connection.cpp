// The real WebSocket transport against the local service over loopback: on its own (events,
// frames sent while opening, closing), and inside a real ChatSession (first frame, loss
// reports, scheduled, replaced and quiet reconnection, a send on a connection that has ended).
#include "../support/log_capture.h"
#include "chat_session.h"
#include "local_service.h"
#include "session_fixture.h"
#include "ws_session.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;

namespace {

// The user that init creates on each fresh service and that loggedIn signs in with.
const QString userName = QStringLiteral("ann");
// Holds &, a space, #, + and %, so signing in only works if the URL encoding is right;
// connectsAndStreamsAReply also checks that neither this raw form nor its encoded form shows up in
// the log.
const QString userPassword = QStringLiteral("p&ss #1+%=x");

// What a connection reported, in order.
struct EventLog {
    // Each textReceived adds "data" here and also parses its text into frames, so the index of a
    // "data" entry and the index of its frame differ whenever an error comes first.
    QStringList events;  // "data", "error", "closed"
    std::vector<Json> frames;
    // Keeps only the first argument of errorOccurred; the second is dropped.
    QStringList errors;

    // The tests call this before connect, so signals that come early in the opening are still
    // recorded.
    void attach(WebSocketService &service)
    {
        QObject::connect(&service, &WebSocketService::textReceived, [this](const QString &text) {
            events << "data";
            frames.push_back(Json::parse(text.toStdString()));
        });
        QObject::connect(&service, &WebSocketService::errorOccurred, [this](const QString &message, const QString &) {
            events << "error";
            errors << message;
        });
        QObject::connect(&service, &WebSocketService::closed, [this] { events << "closed"; });
    }
};

// Runs the event loop until every event posted before now has been handled.
void drainPostedEvents()
{
    bool reached = false;
    // A zero-delay timer runs only once the events already queued ahead of it have been handled,
    // so reached turning true marks the point this function waits for.
    QTimer::singleShot(0, [&] { reached = true; });
    QTRY_VERIFY(reached);
}

} // namespace

// init gives each test function, and each data row, a fresh LocalService that holds the user, and
// cleanup drops it again.
class TestWebSocketConnection : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;
    // Only valid between init and cleanup, while service is set.
    QString baseUrl() const { return service->baseUrl().toString(); }

    // A session whose first connection has delivered its history, with short reconnection
    // delays; `histories` counts the histories it has shown, `reconnectedBubbles` the
    // "Reconnected successfully!" bubbles it added (the history that follows takes them away).
    struct Session {
        ChatSession session;
        int histories = 0;
        int reconnectedBubbles = 0;
        // Timing and counters are set up before any connection, so the first history of the login
        // is counted too.
        Session()
        {
            ConnectionTiming &timing = session.connectionState().timing;
            // Attempt n waits for entry n: 80 ms, then 160 ms, then 240 ms, which is what the
            // scheduling log lines in the tests check.
            timing.backoff = {80ms, 160ms, 240ms};
            // At 20 ms the countdown ticks several times before the first 80 ms attempt, so the
            // sampler in droppedConnectionReconnectsOnSchedule gets a tick while the attempt is
            // still pending.
            timing.tickInterval = 20ms;
            QObject::connect(&session, &ChatSession::messagesReset, [this] { ++histories; });
            QObject::connect(&session, &ChatSession::messageAdded, [this] {
                // The newest message sits at the front of the list, so this looks only at the
                // message just added.
                if (session.messageService().messages().front().text() == QLatin1String("Reconnected successfully!"))
                    ++reconnectedBubbles;
            });
        }
        ConnectionStateService &state() { return session.connectionState(); }
        TimerService &timers() { return session.appStateService().timers; }
        // Counts messages whose text is exactly this text, which is how the tests see a bubble
        // appear and then go when the next history replaces the list.
        int bubblesWithText(const QString &text) const { return SessionFixture::messagesWithText(session, text); }
    };

    // Returns nullptr when login fails, so each caller checks the result with QVERIFY before using
    // it.
    std::unique_ptr<Session> loggedIn()
    {
        auto s = std::make_unique<Session>();
        if (!SessionFixture::logIn(s->session, userName, userPassword))
            return nullptr;
        return s;
    }

private Q_SLOTS:
    void init()
    {
        service = SessionFixture::serviceWithUser(userName, userPassword);
        // A failed QVERIFY in init skips the test function, so no test body runs without a
        // service.
        QVERIFY(service);
    }
    // Each test's local session is destroyed when its function returns, which comes before this
    // reset.
    void cleanup() { service.reset(); }

    // Each row gives the base URL, the credentials, the expected full WebSocket URL and the
    // address without its query, which is what the log may show.
    void urlCarriesEncodedCredentials_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("address");
        // https maps to wss and http to ws; any path of the base is replaced by /ws and any port
        // is kept.
        QTest::newRow("https without port") << "https://chat.example.org" << "U" << "P"
                                            << "wss://chat.example.org/ws?username=U&password=P"
                                            << "wss://chat.example.org/ws";
        QTest::newRow("http with port, path dropped") << "http://h:8080/api/" << "U" << "P"
                                                      << "ws://h:8080/ws?username=U&password=P" << "ws://h:8080/ws";
        // Each reserved character is percent-encoded: & as %26, # as %23, a space as %20, + as
        // %2B, % as %25, / as %2F, ? as %3F and = as %3D.
        QTest::newRow("reserved characters") << "http://h" << "a&b#c" << "p&s #1+%/?="
                                             << "ws://h/ws?username=a%26b%23c&password=p%26s%20%231%2B%25%2F%3F%3D"
                                             << "ws://h/ws";
        // ë is encoded as its two UTF-8 bytes %C3%AB, while the unreserved ~, -, . and _ stay as
        // they are.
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
        // toEncoded gives the percent-encoded form, so the comparison checks the exact bytes that
        // go on the wire.
        QCOMPARE(QString::fromUtf8(WebSocketService::_webSocketUrl(base, user, password).toEncoded()), url);
        QCOMPARE(WebSocketService::_webSocketAddress(base), address);
    }

    void unusableServerUrlIsLoggedAndThrown()
    {
        LogCapture log;
        // Building the service from a bad URL does not throw; the failure only comes with connect.
        WebSocketService ws(QStringLiteral("not a url"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ws.connect(userName, userPassword));
        QVERIFY(!ws.isConnected());
        QVERIFY(log.contains(QStringLiteral("Error initializing WebSocket connection")));
    }

    // Reserved characters in the password reach the service intact, and the credentials never
    // reach the log.
    void connectsAndStreamsAReply()
    {
        // Set up before login so the capture holds every line written while connecting.
        LogCapture log;
        const auto s = loggedIn();
        QVERIFY(s);
        // Only the address without its query is logged, and the query is where the credentials
        // are.
        QVERIFY(log.contains(QStringLiteral("[WS] Connecting to WebSocket: ") +
                             WebSocketService::_webSocketAddress(baseUrl())));
        QVERIFY(!log.anyContains(QStringLiteral("p&ss")) && !log.anyContains(QStringLiteral("p%26ss")));
        QVERIFY(!log.anyContains(QStringLiteral("username=")));
        QVERIFY(!s->session.appStateService().progressState.isConnecting);

        QSignalSpy sent(&s->session, &ChatSession::messageSent);
        // messageSent is emitted before sendMessage returns, so the spy holds it without waiting.
        QVERIFY(s->session.sendMessage(QStringLiteral("Hello there")));
        QCOMPARE(sent.size(), 1);
        // The reply text the service sends back for this message.
        const QString reply = WsSession::replyText(QStringLiteral("Hello there"));
        QTRY_COMPARE(s->bubblesWithText(reply), 1);
        const auto &messages = s->session.messageService().messages();
        // The reply goes to the front as the newest message, with the user's message right behind
        // it at index 1.
        QTRY_COMPARE(messages.front().type, QStringLiteral("assistant"));
        QVERIFY(messages[1].isUser && messages[1].timestamp);  // stamped by user_message_received
        QVERIFY(!s->state().isReconnecting);
        QCOMPARE(s->state().reconnectAttempts, 0);
        QCOMPARE(s->bubblesWithText(QStringLiteral("Reconnected successfully!")), 0);
    }

    void connectionEvents_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QStringList>("events");
        // A wrong password makes the service close the connection with no frames and no error, so
        // "closed" is the only event.
        QTest::newRow("wrong password: closed without frames") << "nope" << true << QStringList{"closed"};
        QTest::newRow("nothing listening: error, then end") << userPassword << false << QStringList{"error", "closed"};
    }
    void connectionEvents()
    {
        QFETCH(QString, password);
        QFETCH(bool, listening);
        QFETCH(QStringList, events);
        QString base = baseUrl();
        if (!listening) {
            // The probe stops listening when this block ends, so the port it got is free, with
            // nothing listening, when the connection is tried.
            QTcpServer probe;  // a port that was free a moment ago
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            base = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        }
        WebSocketService ws(base);
        EventLog log;
        log.attach(ws);
        ws.connect(userName, password);
        // connect returns at once and the opening goes on in the background, so the service
        // already counts as connected here.
        QVERIFY(ws.isConnected());
        QTRY_VERIFY(log.events.contains("closed"));
        // Events posted after "closed", such as a late error, are handled first, so the exact
        // comparison below would catch them.
        drainPostedEvents();
        QCOMPARE(log.events, events);
        QVERIFY(ws.isClosed() && ws.hasEnded());
        // Held until disconnected, but nothing can be sent any more.
        QVERIFY(ws.isConnected());
        // send returns no value on success and an error text on failure.
        QCOMPARE(ws.send(QStringLiteral("{}")), std::optional(QStringLiteral("the connection is closed")));
        ws.disconnect();
        QVERIFY(!ws.isConnected());
    }

    void disconnectEndsTheConnection_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::newRow("open") << true;
        QTest::newRow("still opening") << false;
    }
    void disconnectEndsTheConnection()
    {
        QFETCH(bool, opened);
        WebSocketService ws(baseUrl());
        EventLog log;
        log.attach(ws);
        ws.connect(userName, userPassword);
        // The first frame shows that the connection is open; without this wait the row disconnects
        // while the connection is still opening.
        if (opened)
            QTRY_VERIFY(!log.frames.empty());
        ws.disconnect();
        QVERIFY(!ws.isConnected());
        QVERIFY(ws.isClosed());
        ws.disconnect();  // nothing to do twice
        // After disconnect, send reports the connection as closed, not as "not open" as it does
        // before connect.
        QCOMPARE(ws.send(QStringLiteral("{}")), std::optional(QStringLiteral("the connection is closed")));
        // closed still comes asynchronously after disconnect, and it is the last event even when
        // the opening was cut off.
        QTRY_VERIFY(log.events.contains(QStringLiteral("closed")));
        QCOMPARE(log.events.last(), QStringLiteral("closed"));
        QVERIFY(!log.events.contains(QStringLiteral("error")));
        // A service that was disconnected cannot be used again: a second connect throws
        // logic_error.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, ws.connect(userName, userPassword));
    }

    void framesSentWhileOpeningGoOutOnceOpen()
    {
        WebSocketService ws(baseUrl());
        // Before connect, send fails with "the connection is not open".
        QCOMPARE(ws.send(QStringLiteral("{}")), std::optional(QStringLiteral("the connection is not open")));
        EventLog log;
        log.attach(ws);
        ws.connect(userName, userPassword);
        // The id of the user's first conversation on the service, which the frame must carry for
        // the service to accept the message.
        const qint64 conversation = service->user(userName)->conversations.front().id;
        Json frame = Json::object();
        frame["message"] = "early bird";
        frame["conversation_id"] = conversation;
        // Sent while the connection is still opening, this returns no error, because the frame is
        // held until the connection is open.
        QVERIFY(!ws.send(toQString(frame.dump())));
        // The service answers with a user_message_received frame, which shows the early frame went
        // out once the connection was open.
        QTRY_VERIFY(std::any_of(log.frames.begin(), log.frames.end(), [](const Json &f) {
            return f.value("type", std::string()) == "user_message_received";
        }));
        ws.disconnect();
        QTRY_VERIFY(log.events.contains("closed"));
    }

    void droppedConnectionReconnectsOnSchedule()
    {
        LogCapture log;
        const auto s = loggedIn();
        QVERIFY(s);
        // The attempt can be over before a poll would see the wait for it, so the state is
        // taken at the countdown's first tick, which comes before the attempt is due.
        struct Waiting {
            bool isReconnecting = false;
            int attempts = 0;
            bool hasTarget = false;
            bool isLoadingHistory = false;
            bool isConnected = true;
        };
        std::optional<Waiting> waiting;
        const QMetaObject::Connection sampler
            = QObject::connect(&s->session, &ChatSession::connectionStateChanged, [&] {
                  // Takes the state once, at the first state change while the countdown timer is
                  // running; later changes leave the sample as it is.
                  if (waiting || !s->timers().isTimerActive(QStringLiteral("countdown")))
                      return;
                  waiting = Waiting{s->state().isReconnecting, s->state().reconnectAttempts,
                                    s->state().nextReconnectTime.has_value(),
                                    s->session.conversationService().isLoadingHistory, s->session.isConnected()};
              });
        // Declared after s, so the guard runs first at scope exit and the lambda, which holds
        // references to waiting and s, is disconnected before they go.
        const auto disconnectSampler = qScopeGuard([sampler] { QObject::disconnect(sampler); });
        // The service closes the connection from its side, which the session must treat as a loss.
        service->dropConnections(userName);
        QTRY_VERIFY(waiting);
        QVERIFY(waiting->isReconnecting);
        QCOMPARE(waiting->attempts, 1);
        QVERIFY(waiting->hasTarget);
        QVERIFY(waiting->isLoadingHistory);
        QVERIFY(!waiting->isConnected);

        // A second history means the reconnection went through and loaded the conversation again.
        QTRY_COMPARE(s->histories, 2);
        QVERIFY(!s->state().isReconnecting);
        QCOMPARE(s->state().reconnectAttempts, 0);
        QVERIFY(!s->state().nextReconnectTime);
        QVERIFY(!s->timers().isTimerActive(QStringLiteral("reconnection")));
        QVERIFY(!s->timers().isTimerActive(QStringLiteral("countdown")));
        // The "Reconnected successfully!" bubble was added once and then taken away by the history
        // that followed.
        QCOMPARE(s->reconnectedBubbles, 1);
        QCOMPARE(s->bubblesWithText(QStringLiteral("Reconnected successfully!")), 0);
        QVERIFY(log.contains(QStringLiteral("[WS] WebSocket connection closed")));
        // 80 ms is the first backoff entry, written in the log as hours:minutes:seconds with
        // microseconds.
        QVERIFY(log.contains(QStringLiteral("[WS] Scheduling reconnection attempt 1 in 0:00:00.080000")));
        QVERIFY(log.contains(QStringLiteral("[WS] Timer fired: Attempting connection...")));
    }

    // While the service turns connections away each failed attempt waits longer; the first one
    // that gets through shows the bubble once.
    void failedAttemptsMoveAlongTheSchedule()
    {
        LogCapture log;
        const auto s = loggedIn();
        QVERIFY(s);
        // From here the service turns away new connections, so each attempt fails and moves one
        // step along the backoff list.
        service->setAcceptingConnections(false);
        service->dropConnections(userName);
        // At least three attempts means the delays for attempts 2 and 3 have been logged, and
        // their values are checked below.
        QTRY_VERIFY(s->state().reconnectAttempts >= 3);
        QVERIFY(log.contains(QStringLiteral("[WS] Scheduling reconnection attempt 2 in 0:00:00.160000")));
        QVERIFY(log.contains(QStringLiteral("[WS] Scheduling reconnection attempt 3 in 0:00:00.240000")));
        // No history can come while every connection is turned away.
        QCOMPARE(s->histories, 1);
        service->setAcceptingConnections(true);
        QTRY_COMPARE(s->histories, 2);
        QCOMPARE(s->state().reconnectAttempts, 0);
        QCOMPARE(s->reconnectedBubbles, 1);
        QCOMPARE(s->bubblesWithText(QStringLiteral("Reconnected successfully!")), 0);
    }

    // Opening a new connection while the old one is still closing: the old one's end must not
    // close the new connection, and the old one goes once it has ended.
    void endOfAReplacedConnectionIsIgnored()
    {
        LogCapture log;
        const auto s = loggedIn();
        QVERIFY(s);
        // QPointer becomes null once the old service object is deleted, which the test waits for
        // below.
        QPointer<WebSocketService> old = s->session.webSocketService();
        // Called while the first connection is still open, so it replaces that connection with a
        // new one.
        s->session.connectWebSocket();
        QVERIFY(s->session.webSocketService() != old);
        QTRY_VERIFY(!old);
        QTRY_COMPARE(s->histories, 2);
        QVERIFY(s->session.isConnected());
        QVERIFY(!s->state().isReconnecting);
        QCOMPARE(s->state().reconnectAttempts, 0);
        QVERIFY(!s->timers().isTimerActive(QStringLiteral("reconnection")));
        // Only one session is left on the service, so the old connection was closed and the new
        // one was not.
        QCOMPARE(service->sessions(userName).size(), size_t(1));
        // A replacement is no loss, so no reconnection bubble is shown.
        QCOMPARE(s->reconnectedBubbles, 0);
        // Two connecting lines: one for the login and one for the replacement.
        QCOMPARE(log.messages.filter(QStringLiteral("[WS] Connecting to WebSocket")).size(), 2);
        QVERIFY(log.contains(QStringLiteral("[WS] Ignoring connection loss of a replaced connection: Connection closed")));
    }

    void lossInBackgroundWaitsForResume()
    {
        LogCapture log;
        const auto s = loggedIn();
        QVERIFY(s);
        AppLifecycleService &lifecycle = s->session.appStateService().lifecycle;
        // From here on the app counts as in the background.
        lifecycle.didChangeAppLifecycleState(AppLifecycleState::paused);
        service->dropConnections(userName);
        QTRY_VERIFY(log.contains(QStringLiteral("[WS] Connection lost while app in background - will reconnect on resume")));
        QVERIFY(!s->session.isConnected());
        QVERIFY(!s->state().isReconnecting);
        QVERIFY(s->session.conversationService().isLoadingHistory);
        // Nothing is scheduled while the app is in the background; the reconnection waits for the
        // resume.
        QVERIFY(s->timers().names().isEmpty());

        // The resume flag is set before this call returns, while the reconnection itself goes on
        // asynchronously.
        lifecycle.didChangeAppLifecycleState(AppLifecycleState::resumed);
        QVERIFY(s->state().isResumingFromBackground);
        QTRY_COMPARE(s->histories, 2);
        QVERIFY(!s->state().isResumingFromBackground);
        // A reconnection after a resume shows no "Reconnected successfully!" bubble.
        QCOMPARE(s->reconnectedBubbles, 0);
        QVERIFY(log.contains(QStringLiteral("[WS] Syncing conversations after background resume")));
        QTRY_VERIFY(!s->session.conversationService().isLoadingConversations);
    }

    // A loss report that is ignored (the user was disconnecting) leaves an ended connection in
    // place: sending on it fails, says so, and counts as a loss.
    void sendOnAnEndedConnectionIsALoss()
    {
        LogCapture log;
        const auto s = loggedIn();
        QVERIFY(s);
        // Set directly, so that the loss the drop causes is ignored as if the user were
        // disconnecting.
        s->state().isIntentionalDisconnect = true;
        service->dropConnections(userName);
        QTRY_VERIFY(log.contains(
            QStringLiteral("[WS] Ignoring connection loss during intentional disconnect: Connection closed")));
        // The ended connection is still in place, so the session still counts as connected.
        QVERIFY(s->session.isConnected());

        QSignalSpy sent(&s->session, &ChatSession::messageSent);
        // sendMessage returns false and emits no messageSent.
        QVERIFY(!s->session.sendMessage(QStringLiteral("anyone there?")));
        QCOMPARE(sent.size(), 0);
        // The error bubble carries the error text that send returned.
        QCOMPARE(s->bubblesWithText(QStringLiteral("Error sending message: the connection is closed")), 1);
        QCOMPARE(s->bubblesWithText(QStringLiteral("anyone there?")), 0);
        // The failed send is treated as a loss and starts a reconnection before sendMessage
        // returns.
        QVERIFY(s->state().isReconnecting);
        QTRY_COMPARE(s->histories, 2);
        QCOMPARE(s->reconnectedBubbles, 1);
        QCOMPARE(s->bubblesWithText(QStringLiteral("Reconnected successfully!")), 0);
    }

    // The end of the session closes its connection on purpose: the close is no loss, and a
    // reconnection that was already scheduled never starts.
    void disposalReconnectsNothing()
    {
        LogCapture log;
        const auto s = loggedIn();
        QVERIFY(s);
        // Scheduled before dispose so the test can show that dispose cancels it.
        s->session.scheduleReconnection();
        QVERIFY(s->timers().isTimerActive(QStringLiteral("reconnection")));
        QSignalSpy closed(s->session.webSocketService(), &WebSocketService::closed);
        // Counts every session the service opens from here on; after dispose none may be opened.
        QSignalSpy opened(service.get(), &LocalService::sessionOpened);
        // dispose unmounts the session, stops every timer and drops the connection before it
        // returns, as the checks below show.
        s->session.dispose();
        QVERIFY(!s->session.isMounted());
        QVERIFY(s->timers().names().isEmpty());
        QVERIFY(!s->session.isConnected());
        // The close still comes asynchronously; waits at most 5000 ms for it.
        QVERIFY(closed.wait(5000));
        QVERIFY(!s->state().isReconnecting);
        QVERIFY(s->timers().names().isEmpty());
        // The service sees the session go once the close has reached it.
        QTRY_VERIFY(service->sessions(userName).empty());
        QCOMPARE(opened.size(), 0);
        // Nothing the session does after its end adds anything.
        s->session.connectWebSocket();
        QVERIFY(!s->session.isConnected());
        s->session.addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("late")));
        QCOMPARE(s->bubblesWithText(QStringLiteral("late")), 0);
    }
};

// Runs the tests with a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestWebSocketConnection)
#include "test_websocket_connection.moc"

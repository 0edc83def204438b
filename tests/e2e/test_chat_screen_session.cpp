// The chat screen driven through its operations against the local service over loopback: login,
// history, a streamed reply, the time zone, a dropped and a replaced connection, a message or a
// run cut off by a drop, stop and retry, and the end of the screen while requests and timers are
// still under way.
#include "../support/log_capture.h"
#include "../support/rest_replies.h"
#include "assistant_runner.h"
#include "chat_screen.h"
#include "chat_screen_fixture.h"
#include "local_service.h"
#include "server_url.h"
#include "services/timezone_service.h"
#include "widgets/chat_status_bar.h"
#include "widgets/message_bar_host.h"
#include "widgets/reconnect_status_widget.h"
#include "ws_session.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString annName = QStringLiteral("ann");
const QString annPassword = QStringLiteral("p&ss #1+%=x");
const QString bobName = QStringLiteral("bob");
const QString bobPassword = QStringLiteral("hunter2");

using ChatScreenFixture::bubblesWithText;

int userBubbles(const ChatScreen &screen)
{
    const auto &messages = screen.session().messageService().messages();
    return int(std::count_if(messages.begin(), messages.end(), [](const ChatMessage &m) { return m.isUser; }));
}

} // namespace

class TestChatScreenSession : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;
    QString zone = QStringLiteral("Europe/Berlin");

    std::unique_ptr<ChatScreen> newScreen()
    {
        auto screen = std::make_unique<ChatScreen>();
        ConnectionTiming &timing = screen->session().connectionState().timing;
        timing.backoff = {40ms, 80ms, 120ms};
        timing.tickInterval = 10ms;
        return screen;
    }

    bool logIn(ChatScreen &screen, const QString &name, const QString &password)
    {
        return ChatScreenFixture::logIn(screen, name, password,
                                        [&] { return !screen.session().conversationService().isLoadingConversations; });
    }

    std::unique_ptr<ChatScreen> loggedIn()
    {
        auto screen = newScreen();
        if (!logIn(*screen, annName, annPassword))
            return nullptr;
        return screen;
    }

    std::vector<const RestRequest *> timezoneRequests(bool authenticated) const
    {
        std::vector<const RestRequest *> found;
        for (const RestRequest &request : service->restRequests())
            if (request.method == "PUT" && request.rawPath == "/user/timezone"
                && !request.header("Authorization").isEmpty() == authenticated)
                found.push_back(&request);
        return found;
    }

    // Sends `text` and waits for the reply to end.
    bool sendAndAwaitReply(ChatScreen &screen, const QString &text)
    {
        if (!ChatScreenFixture::send(screen, text))
            return false;
        return QTest::qWaitFor(
            [&] {
                const auto &messages = screen.session().messageService().messages();
                return !messages.empty() && messages.front().type == QLatin1String("assistant")
                       && messages.front().text() == WsSession::replyText(text);
            },
            5000);
    }

private Q_SLOTS:
    void init()
    {
        service = std::make_unique<LocalService>();
        LocalUser &ann = service->addUser(annName, annPassword);
        ann.conversations.front().history = Json::parse(R"([
            {"text": "Hi", "isUser": true, "type": "user", "timestamp": "2026-01-01T12:00:00"},
            {"text": "Hello, Ann!", "isUser": false, "type": "assistant", "timestamp": "2026-01-01T12:00:01"}
        ])");
        service->addUser(bobName, bobPassword);
        QVERIFY(ChatScreenFixture::startService(*service));
        zone = QStringLiteral("Europe/Berlin");
        TimezoneService::localTimezoneProvider = [this] { return zone; };
    }
    void cleanup() { ChatScreenFixture::stopService(service); }

    void loginBringsListHistoryAndZone()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        const LocalUser &ann = *service->user(annName);
        QCOMPARE(screen->session().conversationService().conversations.size(), ann.conversations.size());
        QCOMPARE(screen->session().conversationService().currentConversationId, ann.conversations.front().id);
        // History, newest first.
        QCOMPARE(screen->session().messageService().messages().size(), std::size_t(2));
        QCOMPARE(screen->session().messageService().messages().front().text(), QStringLiteral("Hello, Ann!"));
        QVERIFY(screen->session().messageService().messages().back().isUser);
        // The first connection of a login is not a reconnection.
        QVERIFY(!screen->session().connectionState().isInitialConnect);
        QCOMPARE(bubblesWithText(*screen, QStringLiteral("Reconnected successfully!")), 0);
        QVERIFY(!screen->session().appStateService().progressState.isConnecting);
        // The zone goes out once at login, without the credentials.
        QTRY_COMPARE(timezoneRequests(false).size(), std::size_t(1));
        QCOMPARE(service->anonymousTimezone(), zone);
        QCOMPARE(timezoneRequests(true).size(), std::size_t(0));
    }

    void wrongPasswordKeepsTheForm()
    {
        auto screen = newScreen();
        // The refusal is held until the form has shown that it is loading.
        service->setRestOverride("GET", QStringLiteral("/conversations"), RestOverride::held());
        QSignalSpy probes(service.get(), &LocalService::restAnswerHeld);
        QVERIFY(ChatScreenFixture::submitLogin(*screen, annName, QStringLiteral("wrong")));
        QVERIFY(screen->session().isLoggingIn());
        QTRY_VERIFY(screen->loginForm()->props().isLoading);
        QTRY_COMPARE(probes.size(), 1);
        service->clearRestOverrides();
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(!screen->session().isLoggingIn());
        QVERIFY(!screen->session().isLoggedIn());
        QVERIFY(!screen->session().username());
        QTRY_VERIFY(!screen->loginForm()->props().isLoading);
        QCOMPARE(screen->loginForm()->props().passwordController->text(), QStringLiteral("wrong"));
        QVERIFY(!screen->session().webSocketService());
    }

    void sendStreamsTheReplyIntoTheStore()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        // Spaces only are sent as they are.
        const QString text = QStringLiteral("  hello there ");
        QVERIFY(ChatScreenFixture::send(*screen, text));
        QCOMPARE(screen->session().messageService().messages().front().text(), text);
        QVERIFY(screen->session().messageService().messages().front().isUser);
        QVERIFY(screen->messageController().text().isEmpty());
        QTRY_VERIFY(screen->session().messageService().messages().front().type == QLatin1String("assistant")
                    && screen->session().messageService().messages().front().text() == WsSession::replyText(text));
        const ChatMessage &reply = screen->session().messageService().messages().front();
        QVERIFY(reply.tokenUsage);
        QVERIFY(screen->session().messageService().messages().at(1).timestamp);
        QVERIFY(!screen->session().appStateService().progressState.isProcessing);
        const Json &stored = service->user(annName)->conversations.front().history;
        QVERIFY(std::any_of(stored.begin(), stored.end(),
                            [&](const Json &item) { return item.value("text", std::string()) == toStdString(text); }));
    }

    // A zone that changed since the service last accepted one is sent with the credentials, once.
    void changedZoneIsSentOnceWithTheFirstMessage()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        QTRY_COMPARE(TimezoneService::lastSentTimezone, zone);
        zone = QStringLiteral("Asia/Tokyo");
        QVERIFY(sendAndAwaitReply(*screen, QStringLiteral("first")));
        QTRY_COMPARE(service->user(annName)->timezone, zone);
        QVERIFY(sendAndAwaitReply(*screen, QStringLiteral("second")));
        QTRY_COMPARE(TimezoneService::lastSentTimezone, zone);
        const auto sent = timezoneRequests(true);
        QCOMPARE(sent.size(), std::size_t(1));
        QVERIFY(sent.front()->body.contains("Asia/Tokyo"));
    }

    void expiredCredentialsOnZoneUpdateLogOut()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        QTRY_COMPARE(TimezoneService::lastSentTimezone, zone);
        zone = QStringLiteral("Asia/Tokyo");
        RestOverride refused;
        refused.answer = RestAnswer{401, R"({"detail":"expired"})", "application/json"};
        service->setRestOverride("PUT", QStringLiteral("/user/timezone"), refused);
        QVERIFY(ChatScreenFixture::send(*screen, QStringLiteral("hello")));
        QTRY_VERIFY(!screen->session().isLoggedIn());
        QVERIFY(screen->session().messageService().messages().empty());
        QVERIFY(!screen->session().username());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, screen->session().getAuthHeaders());
        QTRY_VERIFY(service->sessions(annName).empty());
    }

    void droppedConnectionIsRestored()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        LogCapture log;
        // The schedule is short enough that reconnection and history can both be over before a
        // poll would see the reconnecting state, so it is sampled when the attempt is scheduled.
        bool sampled = false;
        bool reconnectingWhenScheduled = false;
        bool reloadingWhenScheduled = false;
        const int listener = Logger::addRecordListener([&](const LogRecord &record) {
            if (sampled || !record.message.startsWith(QLatin1String("[WS] Scheduling reconnection attempt")))
                return;
            sampled = true;
            reconnectingWhenScheduled = screen->session().connectionState().isReconnecting;
            reloadingWhenScheduled = screen->session().conversationService().isLoadingHistory;
        });
        const auto removeListener = qScopeGuard([listener] { Logger::removeRecordListener(listener); });
        service->dropConnections(annName);
        QTRY_VERIFY(sampled);
        QVERIFY(reconnectingWhenScheduled);
        QVERIFY(reloadingWhenScheduled);
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        const ConnectionStateService &state = screen->session().connectionState();
        QVERIFY(!state.isReconnecting);
        QCOMPARE(state.reconnectAttempts, 0);
        QVERIFY(!state.nextReconnectTime);
        QVERIFY(!screen->session().appStateService().timers.isTimerActive(ConnectionStateService::countdownTimer));
        QCOMPARE(service->sessions(annName).size(), std::size_t(1));
        // The service's first frame is the history, which removes the status bubble at once.
        QCOMPARE(bubblesWithText(*screen, QStringLiteral("Reconnected successfully!")), 0);
        QCOMPARE(screen->session().messageService().messages().front().text(), QStringLiteral("Hello, Ann!"));
        QVERIFY(sendAndAwaitReply(*screen, QStringLiteral("after the drop")));
    }

    // Reconnecting while the old connection is still open: its end arrives after the new one
    // was made and must not close it.
    void reconnectNowIgnoresTheReplacedConnection()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        LogCapture log;
        screen->session().reconnectNow();
        QTRY_VERIFY(log.anyContains(QStringLiteral("Ignoring connection loss of a replaced connection")));
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        QVERIFY(screen->session().webSocketService()->isConnected());
        QVERIFY(!screen->session().connectionState().isReconnecting);
        QVERIFY(!screen->session().appStateService().timers.isTimerActive(ConnectionStateService::reconnectionTimer));
        QTRY_COMPARE(service->sessions(annName).size(), std::size_t(1));
        QVERIFY(sendAndAwaitReply(*screen, QStringLiteral("still here")));
    }

    // A write that fails (the connection ended while its loss report was ignored): the bubble
    // says why, the input keeps its text, and the connection is restored.
    void sendFailureRestoresTheConnection()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        screen->session().connectionState().isIntentionalDisconnect = true;
        service->dropConnections(annName);
        QTRY_VERIFY(screen->session().webSocketService()->hasEnded());
        QVERIFY(ChatScreenFixture::send(*screen, QStringLiteral("lost words")));
        const ChatMessage &bubble = screen->session().messageService().messages().front();
        QCOMPARE(bubble.type, QStringLiteral("error"));
        QCOMPARE(bubble.text(), QStringLiteral("Error sending message: the connection is closed"));
        QCOMPARE(screen->messageController().text(), QStringLiteral("lost words"));
        QVERIFY(screen->session().connectionState().isReconnecting);
        QVERIFY(screen->session().conversationService().isLoadingHistory);
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        QTRY_COMPARE(screen->session().connectionState().reconnectAttempts, 0);
        QVERIFY(!screen->session().connectionState().isReconnecting);
        QVERIFY(sendAndAwaitReply(*screen, QStringLiteral("lost words")));
    }

    // A message sent just before the connection drops. The next history of its conversation
    // tells whether the service took it: one it lacks goes back into the input, before what was
    // typed since, with an error bar; one it holds, or one it confirmed, stays sent. Nothing is
    // sent again by itself.
    void messageCutOffByADrop_data()
    {
        QTest::addColumn<QString>("drop");
        QTest::addColumn<bool>("otherConversation");
        QTest::addColumn<bool>("restored");
        QTest::newRow("before the service took it") << "before taken" << false << true;
        QTest::newRow("before taken, in a conversation switched to") << "before taken" << true << true;
        QTest::newRow("taken, its confirmation lost") << "taken" << false << false;
        QTest::newRow("after the confirmation") << "confirmed" << false << false;
    }
    void messageCutOffByADrop()
    {
        QFETCH(QString, drop);
        QFETCH(bool, otherConversation);
        QFETCH(bool, restored);
        auto screen = loggedIn();
        QVERIFY(screen);
        LocalUser &ann = *service->user(annName);
        if (otherConversation) {
            screen->session().switchConversation(ann.conversations.back().id);
            QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        }
        const ConversationId conversation = *screen->session().conversationService().currentConversationId;
        QCOMPARE(service->sessions(annName).size(), std::size_t(1));
        WsSession *session = service->sessions(annName).front();
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy reopened(service.get(), &LocalService::sessionOpened);

        const QString text = QStringLiteral("words in flight");
        if (drop == QLatin1String("before taken"))
            session->setStalled(true);
        else if (drop == QLatin1String("taken"))
            session->setSendingHeld(true);
        const std::size_t framesBefore = session->receivedFrames().size();
        QVERIFY(ChatScreenFixture::send(*screen, text));
        QVERIFY(screen->messageController().text().isEmpty());
        if (drop == QLatin1String("taken"))
            QTRY_COMPARE(session->receivedFrames().size(), framesBefore + 1);
        else if (drop == QLatin1String("confirmed"))
            QTRY_VERIFY(screen->session().unconfirmedMessages().isEmpty());
        screen->messageController().setText(QStringLiteral("typed since"));
        service->dropConnections(annName);

        QVERIFY(reopened.wait(5000));
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        QCOMPARE(screen->session().conversationService().currentConversationId, conversation);
        const Json &history = findConversation(ann, conversation)->history;
        const auto copies = std::count_if(history.begin(), history.end(), [&](const Json &item) {
            return item.value("text", std::string()) == toStdString(text);
        });
        if (restored) {
            QCOMPARE(screen->messageController().text(), text + QStringLiteral("\n\ntyped since"));
            QCOMPARE(bars.size(), 1);
            QCOMPARE(bars.at(0).at(0).toString(), QStringLiteral("Message not sent: connection lost"));
            QCOMPARE(bubblesWithText(*screen, text), 0);
            QCOMPARE(copies, 0);
        } else {
            QCOMPARE(screen->messageController().text(), QStringLiteral("typed since"));
            QCOMPARE(bars.size(), 0);
            QCOMPARE(bubblesWithText(*screen, text), 1);
            QCOMPARE(copies, 1);
        }
        // Nothing went out again on the new connection.
        QCOMPARE(service->sessions(annName).size(), std::size_t(1));
        QVERIFY(service->sessions(annName).front()->receivedFrames().empty());
        QVERIFY(screen->session().unconfirmedMessages().isEmpty());
    }

    // The service's times have whole seconds. "ok" confirmed, "ok" again in the same second,
    // and the drop before its confirmation: the history holds both, so nothing comes back.
    void sameTextInTheSameSecondStaysSent()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        service->setFrozenTime(QDateTime::currentDateTime());
        WsSession *session = service->sessions(annName).front();
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy reopened(service.get(), &LocalService::sessionOpened);

        const QString text = QStringLiteral("ok");
        QVERIFY(ChatScreenFixture::send(*screen, text));
        QTRY_VERIFY(screen->session().unconfirmedMessages().isEmpty());
        session->setSendingHeld(true);
        const std::size_t framesBefore = session->receivedFrames().size();
        QVERIFY(ChatScreenFixture::send(*screen, text));
        QTRY_COMPARE(session->receivedFrames().size(), framesBefore + 1);
        QVERIFY(!screen->session().unconfirmedMessages().isEmpty());
        service->dropConnections(annName);

        QVERIFY(reopened.wait(5000));
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        std::vector<std::optional<QString>> times;
        for (const ChatMessage &message : screen->session().messageService().messages())
            if (message.isUser && message.text() == text)
                times.push_back(message.timestamp);
        QCOMPARE(times.size(), std::size_t(2));
        QVERIFY(times.front());
        QCOMPARE(times.front(), times.back());
        QVERIFY(screen->messageController().text().isEmpty());
        QCOMPARE(bars.size(), 0);
        QCOMPARE(service->sessions(annName).size(), std::size_t(1));
        QVERIFY(service->sessions(annName).front()->receivedFrames().empty());
        QVERIFY(screen->session().unconfirmedMessages().isEmpty());
    }

    // A run the drop interrupted goes on at the service: the new connection shows it still
    // processing and brings back the question waiting for the user; the answer finishes it.
    void runGoesOnAfterADrop()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        QVERIFY(ChatScreenFixture::send(*screen, QStringLiteral("/approval find the meeting")));
        const auto approvalCards = [&] {
            const auto &messages = screen->session().messageService().messages();
            return std::count_if(messages.begin(), messages.end(), [](const ChatMessage &m) {
                return m.type == QLatin1String("tool_approval_request");
            });
        };
        QTRY_COMPARE(approvalCards(), 1);
        QSignalSpy reopened(service.get(), &LocalService::sessionOpened);
        service->dropConnections(annName);
        QVERIFY(reopened.wait(5000));
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory && approvalCards() == 1);
        QVERIFY(screen->session().appStateService().progressState.isProcessing);
        const auto card = std::find_if(screen->session().messageService().messages().begin(), screen->session().messageService().messages().end(),
                                       [](const ChatMessage &m) { return m.type == QLatin1String("tool_approval_request"); });
        // What the card's Approve button does.
        screen->chatBody()->props().onApproveTool(*card->approvalInfo->toolCallId);
        QTRY_VERIFY(!screen->session().appStateService().progressState.isProcessing);
        QCOMPARE(screen->session().messageService().messages().front().text(), QStringLiteral("I found two notes that mention the meeting."));
        QVERIFY(!screen->session().connectionState().hasServerError);
    }

    // A run that ended while the client was away does not stay shown as running: the new
    // connection says it is over, and its history holds the whole reply.
    void runEndedWhileAwayIsOver()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        // The run waits after its first piece of text until the client is gone.
        AssistantRunner &assistant = service->assistant(annName);
        assistant.holdAfter("message_delta");
        const QString text = QStringLiteral("a long answer please");
        QVERIFY(ChatScreenFixture::send(*screen, text));
        QTRY_VERIFY(screen->session().messageService().streamingMessageId);
        QVERIFY(screen->session().appStateService().progressState.isProcessing);
        service->setAcceptingConnections(false);
        service->dropConnections(annName);
        assistant.setHeld(false);
        QTRY_VERIFY(!assistant.isRunning());
        QSignalSpy reopened(service.get(), &LocalService::sessionOpened);
        service->setAcceptingConnections(true);
        QVERIFY(reopened.wait(5000));
        QTRY_VERIFY(!screen->session().appStateService().progressState.isProcessing);
        QVERIFY(!screen->session().conversationService().isLoadingHistory);
        QCOMPARE(screen->session().messageService().messages().front().text(), WsSession::replyText(text));
        QCOMPARE(screen->session().messageService().messages().front().type, QStringLiteral("assistant"));
    }

    // A loss in the background schedules nothing; the resume reconnects quietly and fetches the
    // conversation list again after the first frame.
    void resumeFromBackgroundReconnectsQuietly()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        AppStateService &app = screen->session().appStateService();
        app.lifecycle.didChangeAppLifecycleState(AppLifecycleState::paused);
        service->dropConnections(annName);
        QTRY_VERIFY(!screen->session().webSocketService()->isConnected());
        QVERIFY(screen->session().conversationService().isLoadingHistory);
        QVERIFY(!screen->session().connectionState().isReconnecting);
        QVERIFY(!app.timers.isTimerActive(ConnectionStateService::reconnectionTimer));

        LogCapture log;
        const std::size_t listFetches = std::count_if(
            service->restRequests().begin(), service->restRequests().end(),
            [](const RestRequest &r) { return r.method == "GET" && r.rawPath == "/conversations"; });
        app.lifecycle.didChangeAppLifecycleState(AppLifecycleState::resumed);
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        QVERIFY(log.contains(QStringLiteral("[WS] Syncing conversations after background resume")));
        QVERIFY(!screen->session().connectionState().isResumingFromBackground);
        QCOMPARE(bubblesWithText(*screen, QStringLiteral("Reconnected successfully!")), 0);
        QTRY_COMPARE(std::size_t(std::count_if(
                         service->restRequests().begin(), service->restRequests().end(),
                         [](const RestRequest &r) { return r.method == "GET" && r.rawPath == "/conversations"; })),
                     listFetches + 1);
    }

    void stopEndsTheRun()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        // The run waits after its first piece of text, so the stop comes while it is under way.
        service->assistant(annName).holdAfter("message_delta");
        QVERIFY(ChatScreenFixture::send(*screen, QStringLiteral("a long answer please")));
        QTRY_VERIFY(screen->session().appStateService().progressState.isProcessing);
        QTRY_VERIFY(screen->session().messageService().streamingMessageId);
        // The stop button.
        QTRY_VERIFY(screen->chatBody()->props().onStop);
        screen->chatBody()->props().onStop();
        QVERIFY(screen->session().appStateService().progressState.isCancelling);
        QTRY_VERIFY(!screen->session().appStateService().progressState.isProcessing);
        QVERIFY(!screen->session().appStateService().progressState.isCancelling);
        QVERIFY(!service->sessions(annName).front()->isRunning());
        QVERIFY(!screen->session().messageService().streamingMessageId);
        // The reply was cut short.
        QVERIFY(screen->session().messageService().messages().front().text() != WsSession::replyText(QStringLiteral("a long answer please")));
    }

    void retryAfterServerErrorSendsTheLastMessageAgain()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        const int before = userBubbles(*screen);
        QVERIFY(ChatScreenFixture::send(*screen, QStringLiteral("/server-error")));
        QTRY_VERIFY(screen->session().connectionState().hasServerError);
        // While the error is pending nothing is sent.
        QVERIFY(ChatScreenFixture::send(*screen, QStringLiteral("blocked")));
        QCOMPARE(bubblesWithText(*screen, QStringLiteral("Server error occurred. Please use the retry button...")), 1);
        QCOMPARE(screen->messageController().text(), QStringLiteral("blocked"));
        screen->messageController().clear();

        // The server-error banner's "Retry".
        QTRY_VERIFY(screen->chatBody()->props().onRetryAfterServerError);
        screen->chatBody()->props().onRetryAfterServerError();
        QVERIFY(!screen->session().connectionState().hasServerError);
        QCOMPARE(userBubbles(*screen), before + 2);
        QCOMPARE(bubblesWithText(*screen, QStringLiteral("/server-error")), 2);
        QVERIFY(screen->messageController().text().isEmpty());
        QTRY_VERIFY(screen->session().connectionState().hasServerError);
    }

    // The end of the screen takes its session along, with the timers of a reconnection that was
    // already scheduled and the connection, which the service sees closed.
    void endWhileConnectedReconnectsNothing()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        screen->session().scheduleReconnection();
        QVERIFY(screen->session().appStateService().timers.isTimerActive(ConnectionStateService::reconnectionTimer));
        QPointer<ChatSession> session = &screen->session();
        QPointer<WebSocketService> connection = screen->session().webSocketService();
        screen.reset();
        QVERIFY(!session && !connection);
        QTRY_VERIFY(service->sessions(annName).empty());
    }

    // A login whose answer comes after the screen has gone does nothing.
    void lateLoginAnswerAfterEnd()
    {
        service->setRestOverride("GET", QStringLiteral("/conversations"), RestOverride::held());
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        auto screen = newScreen();
        QVERIFY(ChatScreenFixture::submitLogin(*screen, annName, annPassword));
        QVERIFY(held.wait(5000));
        screen.reset();
        LogCapture log;
        QCOMPARE(service->releaseHeldAnswers(), 1);
        // The client has heard the answer: nothing follows from it. A request or a connection
        // made on it would be under way now (a connection logs its start as it opens).
        QVERIFY(RestReplies::waitUntilFinished());
        QVERIFY(RestReplies::open().empty());
        QVERIFY(!log.anyContains(QStringLiteral("Connecting to WebSocket")));
        QCOMPARE(service->restRequests().size(), std::size_t(1));
    }

    // Another user's login starts without the previous user's unread counts, notes location,
    // chat input and quote overlay; the same user keeps them.
    void loginAsAnotherUserClearsThePreviousUsersState_data()
    {
        QTest::addColumn<QString>("secondUser");
        QTest::addColumn<QString>("secondPassword");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same user") << annName << annPassword << true;
        QTest::newRow("another user") << bobName << bobPassword << false;
    }
    void loginAsAnotherUserClearsThePreviousUsersState()
    {
        QFETCH(QString, secondUser);
        QFETCH(QString, secondPassword);
        QFETCH(bool, kept);
        auto screen = loggedIn();
        QVERIFY(screen);
        screen->session().conversationService().unreadCounts.insert(424242, 3);
        screen->messageController().setText(QStringLiteral("draft"));
        // Into the notes folder "projects", from the panel's list.
        screen->appBar()->props().onToggleNotesPanel();
        QTRY_VERIFY(!screen->notesPanelProps().currentItems->empty());
        const NoteListing items = screen->notesPanelProps().currentItems;
        const auto projects = std::find_if(items->begin(), items->end(),
                                           [](const NoteNode &node) { return node.path == QLatin1String("projects"); });
        QVERIFY(projects != items->end());
        screen->notesPanelProps().onItemTap(*projects);
        QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("projects"));
        QVERIFY(screen->notesNavigationStack().isNotEmpty());
        // A selection in a bubble offers to quote it.
        screen->chatBody()->props().onTextSelectedWithContext(QStringLiteral("quoted words"), 0, screen.get());
        QVERIFY(screen->selectionOverlay());
        screen->appBar()->props().onLogout();
        QVERIFY(!screen->session().isLoggedIn());
        QVERIFY(screen->loginForm()->props().usernameController->text().isEmpty());
        QCOMPARE(screen->messageController().text(), QStringLiteral("draft"));
        QTRY_VERIFY(service->sessions(annName).empty());

        QVERIFY(logIn(*screen, secondUser, secondPassword));
        QCOMPARE(screen->session().conversationService().unreadCounts.contains(424242), kept);
        QCOMPARE(screen->messageController().text(), kept ? QStringLiteral("draft") : QString());
        QCOMPARE(screen->notesPanelProps().currentPath, kept ? QStringLiteral("projects") : QStringLiteral("."));
        QCOMPARE(screen->notesNavigationStack().isNotEmpty(), kept);
        // The previous user's selection is not offered to quote.
        QCOMPARE(bool(screen->selectionOverlay()), kept);
    }

    // The chat page shows the status line with the reconnection banner while one is pending.
    void chatPageShowsTheReconnectionBanner()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        screen->session().connectionState().timing.backoff = {1h};
        screen->resize(800, 600);
        screen->show();
        service->setAcceptingConnections(false);
        service->dropConnections(annName);
        QTRY_VERIFY(screen->session().connectionState().nextReconnectTime);
        auto *status = screen->findChild<ChatStatusBar *>();
        QVERIFY(status);
        QTRY_VERIFY(status->reconnectBanner() && status->reconnectBanner()->isVisible());
        // The banner spans the chat body above the input and is drawn in its colour.
        ReconnectStatusWidget *banner = status->reconnectBanner();
        QTRY_VERIFY(banner->width() > 0 && banner->height() > 0);
        ChatBody *body = screen->chatBody();
        const QRect inBody(banner->mapTo(body, QPoint(0, 0)), banner->size());
        QVERIFY(body->rect().contains(inBody));
        QCOMPARE(inBody.width(), body->width());
        const QImage shown = screen->grab().toImage();
        const QPoint inScreen = banner->mapTo(screen.get(), QPoint(4, banner->height() / 2));
        QCOMPARE(shown.pixelColor(inScreen).rgb(), banner->backgroundColor().rgb());
        // Reconnect now from the banner: the service is back and the banner goes.
        service->setAcceptingConnections(true);
        QVERIFY(screen->chatBody()->props().onReconnectNow);
        screen->chatBody()->props().onReconnectNow();
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        QTRY_VERIFY(!status->reconnectBanner()->isVisible());
    }
};

QTEST_MAIN(TestChatScreenSession)
#include "test_chat_screen_session.moc"

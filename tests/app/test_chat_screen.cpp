// The chat screen and its session without a service: the redraw model, the tick, the Enter key,
// the refusals of a send and the first frame of a connection.
#include "../support/log_capture.h"
#include "chat_screen.h"
#include "widgets/login_form.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Makes screens with the given tick and restores the default afterwards.
struct TickScope {
    // Sets a static interval, so it applies to every ChatScreen built while the scope lives; it
    // must be built before the screen. The destructor always puts back 600ms, not whatever was set
    // before. One hour keeps the tick out of a test, and 15ms makes it fire often.
    explicit TickScope(std::chrono::milliseconds interval) { ChatScreen::tickInterval = interval; }
    ~TickScope() { ChatScreen::tickInterval = 600ms; }
};

// Counts the session's messages whose text equals the given text exactly. Used to find the refusal
// and reconnection bubbles; it gives 0 when none match.
int bubblesWithText(const ChatScreen &screen, const QString &text)
{
    const auto &messages = screen.session().messageService().messages();
    return int(std::count_if(messages.begin(), messages.end(), [&](const ChatMessage &m) { return m.text() == text; }));
}

// A text field as the input's focus node sees it: counts the keys that reach it.
class KeyField : public QWidget
{
public:
    // A press and a release each count once, so one key event that gets through leaves 1.
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent *) override { ++keys; }
    void keyReleaseEvent(QKeyEvent *) override { ++keys; }
};

} // namespace

class TestChatScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first build is not done inside the constructor: the count is 0 right after construction
    // and becomes 1 only once the event loop runs, which QTRY_COMPARE lets it do. The form must
    // get two distinct text controllers, must not be loading, and must have a login callback.
    void firstBuildShowsTheLoginForm()
    {
        TickScope tick(1h);
        ChatScreen screen;
        QCOMPARE(screen.buildCount(), 0);
        QTRY_COMPARE(screen.buildCount(), 1);
        auto *form = screen.findChild<LoginForm *>();
        QVERIFY(form);
        QCOMPARE(screen.loginForm(), form);
        QVERIFY(form->isVisibleTo(&screen));
        QVERIFY(form->props().usernameController && form->props().passwordController);
        QVERIFY(form->props().usernameController != form->props().passwordController);
        QVERIFY(!form->props().isLoading);
        QVERIFY(form->props().onLogin);
    }

    // Several requests while one event is handled become one build at the next flush, and each
    // change is applied at once, before that build.
    void redrawRequestsCoalesceIntoOneBuild()
    {
        TickScope tick(1h);
        ChatScreen screen;
        // Waits for the first build and for no flush pending, so the counts below start from a
        // known idle state.
        QTRY_COMPARE(screen.buildCount(), 1);
        QTRY_VERIFY(!screen.isFlushPending());
        // Counts flushes; exactly one is expected for all the requests below.
        QSignalSpy flushed(&screen, &ChatScreen::flushed);

        screen.redraw();
        // The callback runs at once, so the new text is visible before any build happens.
        screen.redraw([&] { screen.messageController().setText(QStringLiteral("a")); });
        QCOMPARE(screen.messageController().text(), QStringLiteral("a"));
        // What the session reports joins the same build.
        screen.session().addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("x")));
        // An empty retry text clears the server error, which is one more change that joins the
        // pending flush.
        screen.session().connectionState().hasServerError = true;
        screen.session().retryAfterServerError(QString());
        screen.redraw();
        // Still 1: none of these requests built synchronously.
        QCOMPARE(screen.buildCount(), 1);
        QVERIFY(screen.isFlushPending());
        // wait() spins the event loop until the flush is emitted.
        QVERIFY(flushed.wait());
        QCOMPARE(flushed.size(), 1);
        QCOMPARE(screen.buildCount(), 2);

        // Nothing more is pending, and a later request builds again.
        QVERIFY(!screen.isFlushPending());
        // After a flush the set of pending areas is back to the empty, default-constructed value.
        QCOMPARE(screen.pendingAreas(), ChatScreen::Areas());
        screen.redraw();
        QVERIFY(flushed.wait());
        QCOMPARE(screen.buildCount(), 3);
    }

    // The session's signals mark only the areas they change; a plain redraw marks every one.
    void sessionSignalsMarkTheirAreas_data()
    {
        // signal selects a case of the switch in the test; areas is the flag value that must be
        // pending afterwards.
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("areas");
        using Area = ChatScreen::Area;
        // A single added or changed message marks only the rows, while a reset or a removal marks
        // the whole message area; a tool tile toggle also marks only the rows.
        QTest::newRow("message added") << 0 << int(Area::rows);
        QTest::newRow("message changed") << 1 << int(Area::rows);
        QTest::newRow("messages reset") << 2 << int(Area::messages);
        QTest::newRow("messages removed") << 3 << int(Area::messages);
        QTest::newRow("tool tile toggled") << 4 << int(Area::rows);
        QTest::newRow("conversations") << 5 << int(Area::conversations);
        QTest::newRow("connection") << 6 << int(Area::connection);
        QTest::newRow("progress") << 7 << int(Area::progress);
        QTest::newRow("login") << 8 << int(Area::login);
        QTest::newRow("tick") << 9 << int(Area::ellipsis);
        // allAreas.toInt() is the value with every area flag set.
        QTest::newRow("plain redraw") << 10 << int(ChatScreen::allAreas.toInt());
    }
    void sessionSignalsMarkTheirAreas()
    {
        QFETCH(int, signal);
        QFETCH(int, areas);
        TickScope tick(1h);
        ChatScreen screen;
        // Starts idle, so pendingAreas holds only what the emission below marks.
        QTRY_VERIFY(screen.buildCount() == 1 && !screen.isFlushPending());
        ChatSession &session = screen.session();
        switch (signal) {
        case 0: Q_EMIT session.messageAdded(); break;
        case 1: Q_EMIT session.messageChanged(0); break;
        case 2: Q_EMIT session.messagesReset(); break;
        case 3: Q_EMIT session.messagesRemoved(); break;
        case 4: Q_EMIT session.toolExpansionChanged(QStringLiteral("m1")); break;
        case 5: Q_EMIT session.conversationsChanged(); break;
        case 6: Q_EMIT session.connectionStateChanged(); break;
        case 7: Q_EMIT session.progressChanged(); break;
        case 8: Q_EMIT session.loginStateChanged(); break;
        case 9: {
            // Within one minute: a tick in a new one also marks the times shown.
            const QDateTime clock = QDateTime::currentDateTime();
            // Freezes the session clock. The first tick is flushed, so the second one, within the
            // same frozen minute, is the only one measured.
            session.connectionState().timing.now = [clock] { return clock; };
            Q_EMIT session.ellipsisTicked();
            QTRY_VERIFY(!screen.isFlushPending());
            Q_EMIT session.ellipsisTicked();
            break;
        }
        default: screen.redraw(); break;
        }
        // Compares the raw flag values, so an extra marked area also fails.
        QCOMPARE(screen.pendingAreas().toInt(), areas);
        QVERIFY(screen.isFlushPending());
    }

    // The tick rebuilds the screen without any change and steps the typing dots, also while
    // logged out.
    void tickRedrawsAndStepsTheEllipsis()
    {
        // With a 15ms tick and a 5000ms limit, the screen must reach at least 6 builds and show at
        // least two different ellipsis strings.
        TickScope tick(15ms);
        ChatScreen screen;
        const AppStateService &app = screen.session().appStateService();
        // The animation runs from construction, with no login needed.
        QVERIFY(app.ellipsisAnimation.isRunning());
        QSet<QString> ellipses;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                ellipses.insert(app.ellipsis());
                return screen.buildCount() >= 6 && ellipses.size() >= 2;
            }(),
            5000);
        QVERIFY(!screen.session().isLoggedIn());
    }

    void enterKey_data()
    {
        // type is a QEvent type; key and modifiers are Qt values passed as ints; sends tells
        // whether the screen treats the event as a send.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("sends");
        // Plain Enter and Enter with Control send. Shift+Enter, an auto-repeated Enter, a release,
        // keypad Enter and any other key do not send.
        QTest::newRow("Enter") << int(QEvent::KeyPress) << int(Qt::Key_Return) << int(Qt::NoModifier) << false << true;
        QTest::newRow("Enter with Control") << int(QEvent::KeyPress) << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                            << false << true;
        QTest::newRow("Shift+Enter") << int(QEvent::KeyPress) << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false
                                     << false;
        QTest::newRow("held Enter repeats") << int(QEvent::KeyPress) << int(Qt::Key_Return) << int(Qt::NoModifier)
                                            << true << false;
        QTest::newRow("Enter released") << int(QEvent::KeyRelease) << int(Qt::Key_Return) << int(Qt::NoModifier)
                                        << false << false;
        QTest::newRow("keypad Enter") << int(QEvent::KeyPress) << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false
                                      << false;
        QTest::newRow("other key") << int(QEvent::KeyPress) << int(Qt::Key_A) << int(Qt::NoModifier) << false << false;
    }
    void enterKey()
    {
        QFETCH(int, type);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, sends);
        TickScope tick(1h);
        ChatScreen screen;
        screen.messageController().setText(QStringLiteral("hello"));
        KeyField field;
        // Attaching lets the screen see keys sent to the field; a key it handles as a send is
        // taken before the field gets it. It is detached before the field goes out of scope.
        screen.focusNode().attach(&field);
        // An empty text and the autoRepeat flag from the row make the event.
        QKeyEvent event(QEvent::Type(type), key, Qt::KeyboardModifiers(modifiers), QString(), autoRepeat);
        QCoreApplication::sendEvent(&field, &event);
        // A key the screen handles never reaches the field.
        QCOMPARE(field.keys, sends ? 0 : 1);
        // Without a connection a send ends in the refusal bubble.
        QCOMPARE(bubblesWithText(screen, QStringLiteral("Not connected. Please wait...")), sends ? 1 : 0);
        // The input keeps its text after a refused send.
        QCOMPARE(screen.messageController().text(), QStringLiteral("hello"));
        screen.focusNode().detach(&field);
    }

    // Without a socket a send is refused with a bubble and, when nothing is pending, a
    // reconnection is scheduled; an empty text is no exception.
    void sendWithoutConnectionSchedulesReconnection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("alreadyPending");
        QTest::newRow("empty input") << QString() << false;
        QTest::newRow("text") << QStringLiteral("hi") << false;
        QTest::newRow("reconnection pending") << QStringLiteral("hi") << true;
    }
    void sendWithoutConnectionSchedulesReconnection()
    {
        QFETCH(QString, text);
        QFETCH(bool, alreadyPending);
        TickScope tick(1h);
        ChatScreen screen;
        ChatSession &session = screen.session();
        AppStateService &app = session.appStateService();
        // A one-hour backoff keeps the scheduled reconnection timer active without ever firing
        // during the test.
        app.connection.timing.backoff = {1h};
        if (alreadyPending)
            session.scheduleReconnection();
        // Read after any earlier scheduling, so only the scheduling done by this send is counted.
        const int attempts = app.connection.reconnectAttempts;
        screen.messageController().setText(text);
        QVERIFY(!session.sendMessage(text));
        QCOMPARE(bubblesWithText(screen, QStringLiteral("Not connected. Please wait...")), 1);
        // The refusal is the only message on a fresh screen, so front() is that bubble: an
        // error-typed message not from the user.
        QCOMPARE(session.messageService().messages().front().type, QStringLiteral("error"));
        QVERIFY(!session.messageService().messages().front().isUser);
        // Active in every row, either from the earlier schedule or from the send itself.
        QVERIFY(app.timers.isTimerActive(ConnectionStateService::reconnectionTimer));
        // A pending reconnection is not scheduled again.
        QCOMPARE(app.connection.reconnectAttempts, alreadyPending ? attempts : attempts + 1);
        QCOMPARE(screen.messageController().text(), text);
    }

    void toolTileToggleIsStoredAndRedrawn()
    {
        TickScope tick(1h);
        ChatScreen screen;
        QTRY_COMPARE(screen.buildCount(), 1);
        const MessageService &messages = screen.session().messageService();
        // The stored state changes at once; the redraw follows on a later event-loop pass.
        screen.session().setToolExpansion(QStringLiteral("m1"), true);
        QCOMPARE(messages.expansionStates.value(QStringLiteral("m1")), true);
        QTRY_COMPARE(screen.buildCount(), 2);
        screen.session().setToolExpansion(QStringLiteral("m1"), false);
        // The default of true means a missing key would fail, so this proves false was stored.
        QCOMPARE(messages.expansionStates.value(QStringLiteral("m1"), true), false);
    }

    // Frames sent without a channel are only logged; a stop still marks the run as cancelling.
    void stopWithoutConnection()
    {
        TickScope tick(1h);
        // Built before the screen so that it catches what the stop logs.
        LogCapture log;
        ChatScreen screen;
        screen.session().stopRun();
        QVERIFY(screen.session().appStateService().progressState.isCancelling);
        QVERIFY(log.contains(QStringLiteral("Cannot send WebSocket message: channel is null")));
    }

    void retryClearsTheServerError_data()
    {
        QTest::addColumn<bool>("withUserMessage");
        QTest::newRow("newest user text sent again") << true;
        QTest::newRow("no user message") << false;
    }
    void retryClearsTheServerError()
    {
        QFETCH(bool, withUserMessage);
        TickScope tick(1h);
        ChatScreen screen;
        ChatSession &session = screen.session();
        // Keeps any reconnection scheduled by the refused resend from firing.
        session.connectionState().timing.backoff = {1h};
        if (withUserMessage) {
            // Two user messages show that the newest one is picked, not the older one.
            session.addMessage(ChatMessage(true, QStringLiteral("user"), QStringLiteral("older")));
            session.addMessage(ChatMessage(true, QStringLiteral("user"), QStringLiteral("newest")));
        }
        // The error is the newest message overall; the retry passes over it to find the newest
        // user message.
        session.addMessage(ChatMessage(false, QStringLiteral("error"), QStringLiteral("boom")));
        session.connectionState().hasServerError = true;
        session.connectionState().serverErrorMessage = QStringLiteral("Internal server error");

        // What the server-error banner's "Retry" does, with the input empty.
        session.retryAfterServerError(screen.messageController().text());
        QVERIFY(!session.connectionState().hasServerError);
        QVERIFY(session.connectionState().serverErrorMessage.isEmpty());
        // The text goes into the input and a send is tried (refused here: no connection).
        QCOMPARE(screen.messageController().text(), withUserMessage ? QStringLiteral("newest") : QString());
        QCOMPARE(bubblesWithText(screen, QStringLiteral("Not connected. Please wait...")), withUserMessage ? 1 : 0);
    }

    // The first frame of a connection ends a reconnection; only a counted one says so in a bubble,
    // and a resume from the background fetches the conversation list again.
    void firstFrameAfterReconnection_data()
    {
        // reconnecting, attempts, initialConnect and resuming seed the connection state; completes
        // means the reconnection counters and countdown are cleared; bubble means the success
        // message appears.
        QTest::addColumn<bool>("reconnecting");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("initialConnect");
        QTest::addColumn<bool>("resuming");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<bool>("bubble");
        // The first connection of a login completes nothing. A flagged reconnection, or a counted
        // one with the flag already cleared, completes with a bubble. A resume with no attempts
        // completes silently and logs a conversation sync. A plain frame changes nothing.
        QTest::newRow("first connection of a login") << false << 0 << true << false << false << false;
        QTest::newRow("scheduled reconnection") << true << 2 << false << false << true << true;
        QTest::newRow("attempts counted, flag cleared") << false << 1 << false << false << true << true;
        QTest::newRow("silent reconnection") << false << 0 << false << true << true << false;
        QTest::newRow("plain frame") << false << 0 << false << false << false << false;
    }
    void firstFrameAfterReconnection()
    {
        QFETCH(bool, reconnecting);
        QFETCH(int, attempts);
        QFETCH(bool, initialConnect);
        QFETCH(bool, resuming);
        QFETCH(bool, completes);
        QFETCH(bool, bubble);
        TickScope tick(1h);
        LogCapture log;
        ChatScreen screen;
        AppStateService &app = screen.session().appStateService();
        ConnectionStateService &state = app.connection;
        state.isReconnecting = reconnecting;
        state.reconnectAttempts = attempts;
        state.isInitialConnect = initialConnect;
        state.isResumingFromBackground = resuming;
        // A pending reconnect time and a countdown timer are set up so that completion can be seen
        // when both are cleared.
        state.nextReconnectTime = QDateTime::currentDateTime().addSecs(5);
        // A periodic one-hour timer with an empty body stands in for the countdown so that its
        // removal is visible.
        app.timers.setTimer(ConnectionStateService::countdownTimer, TimerService::periodic(1h, [] {}));
        // Set so the test can show that any first frame clears the connecting flag.
        app.progressState.isConnecting = true;

        // A ping is enough to count as the first frame of the connection.
        screen.session().onWebSocketData(QStringLiteral(R"({"type": "ping"})"));
        QVERIFY(!app.progressState.isConnecting);
        QVERIFY(!state.isInitialConnect);
        QCOMPARE(bubblesWithText(screen, QStringLiteral("Reconnected successfully!")), bubble ? 1 : 0);
        // Ends up false in every row, including the rows that do not complete.
        QCOMPARE(state.isReconnecting, false);
        QCOMPARE(state.reconnectAttempts, completes ? 0 : attempts);
        QCOMPARE(state.nextReconnectTime.has_value(), !completes);
        QCOMPARE(app.timers.isTimerActive(ConnectionStateService::countdownTimer), !completes);
        QCOMPARE(log.contains(QStringLiteral("[WS] Syncing conversations after background resume")), resuming);

        // Later frames change nothing more.
        screen.session().onWebSocketData(QStringLiteral(R"({"type": "ping"})"));
        QCOMPARE(bubblesWithText(screen, QStringLiteral("Reconnected successfully!")), bubble ? 1 : 0);
    }

    // A frame that cannot be handled is lost; the next one is handled.
    void malformedFrameIsLost()
    {
        TickScope tick(1h);
        ChatScreen screen;
        // Text that is not JSON is dropped, and the frame after it is still handled.
        screen.session().onWebSocketData(QStringLiteral("not json"));
        // A processing status frame sets the session's processing flag.
        screen.session().onWebSocketData(QStringLiteral(R"({"type": "conversation_status", "is_processing": true})"));
        QVERIFY(screen.session().appStateService().progressState.isProcessing);
    }

    void connectWhileLoggedOutDoesNothing()
    {
        TickScope tick(1h);
        ChatScreen screen;
        // While logged out, no WebSocket service is created and the connecting flag stays false.
        screen.session().connectWebSocket();
        QVERIFY(!screen.session().webSocketService());
        QVERIFY(!screen.session().appStateService().progressState.isConnecting);
    }
};

// Generates the test program's main function for this class.
QTEST_MAIN(TestChatScreen)
#include "test_chat_screen.moc"

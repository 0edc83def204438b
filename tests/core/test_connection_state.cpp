// The connection state machine: loss handling, the reconnection schedule and
// its countdown, quiet reconnection, rate limits and error frames.
#include "../support/log_capture.h"
#include "../support/timer_ticks.h"
#include "services/app_state_service.h"
#include "services/connection_state_service.h"
#include "utils/json_fields.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Parses the frame text into the Json value the handlers read.
Json frameOf(const char *text) { return Json::parse(text); }

// Callbacks that record what was called, in order, with switchable answers.
struct Probe {
    // Names of the callbacks with side effects, in call order, so tests can check both which ran
    // and their order.
    QStringList calls;
    // Answers returned by the predicate callbacks; the defaults describe a mounted screen, the
    // current connection, no intentional disconnect, foreground and not yet connected.
    bool mounted = true;
    bool intentional = false;
    bool background = false;
    bool connected = false;
    bool current = true;
    // Messages passed to addMessage, kept so a test can inspect the bubble that was added.
    std::vector<ChatMessage> added;

    // Predicates read the Probe's fields at call time, so a test may change a field after handing
    // over the callbacks.
    ConnectionStateService::LossCallbacks loss()
    {
        return {
            .isMounted = [this] { return mounted; },
            .isIntentionalDisconnect = [this] { return intentional; },
            .disconnectWebSocket = [this] { calls << "disconnect"; },
            .isAppInBackground = [this] { return background; },
            .markHistoryReload = [this] { calls << "markHistoryReload"; },
            .onStateChanged = [this] { calls << "redraw"; },
            .scheduleReconnection = [this] { calls << "schedule"; },
            .isCurrentConnection = [this] { return current; },
        };
    }
    ConnectionStateService::ReconnectCallbacks reconnect()
    {
        return {
            .connect = [this] { calls << "connect"; },
            .isConnected = [this] { return connected; },
            .isMounted = [this] { return mounted; },
            .onStateChanged = [this] { calls << "redraw"; },
        };
    }
    ConnectionStateService::ErrorMessageCallbacks errors()
    {
        return {
            .addMessage = [this](ChatMessage m) { calls << "add"; added.push_back(std::move(m)); },
            .clearStreamingId = [this] { calls << "clearStreamingId"; },
            .clearPendingTools = [this] { calls << "clearPendingTools"; },
            .onStateChanged = [this] { calls << "redraw"; },
            .finalizeStreamingMessage = [this] { calls << "finalize"; },
        };
    }
};

// Fixed start for the controlled clock; expected times are written as offsets from it.
const QDateTime t0 = QDateTime(QDate(2024, 3, 5), QTime(14, 0, 0));

} // namespace

class TestConnectionState : public QObject {
    Q_OBJECT

    // A controllable clock shared by the cases that need one.
    QDateTime clock;
    // Replaces the service's time source with the test's clock, reset to t0, so scheduled times
    // are exact; must run before anything is scheduled, and a test can move the clock later.
    void useClock(ConnectionStateService &state)
    {
        clock = t0;
        state.timing.now = [this] { return clock; };
    }

private Q_SLOTS:
    void lossReport_data()
    {
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("intentional");
        QTest::addColumn<bool>("background");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("reconnecting");
        QTest::addColumn<bool>("intentionalAfter");
        QTest::addColumn<QString>("logged");

        // Foreground loss disconnects, marks history for reload, redraws and schedules, leaving
        // the service reconnecting.
        QTest::newRow("foreground") << true << true << false << false
                                    << QStringList{"disconnect", "markHistoryReload", "redraw", "schedule"} << true
                                    << false << QString();
        // In the background everything but the scheduling runs, and the service is not marked
        // reconnecting.
        QTest::newRow("background: nothing scheduled")
            << true << true << false << true << QStringList{"disconnect", "markHistoryReload", "redraw"} << false
            << false << "[WS] Connection lost while app in background - will reconnect on resume";
        // An intentional disconnect swallows the report and clears the flag.
        QTest::newRow("intentional disconnect consumed")
            << true << true << true << false << QStringList{} << false << false
            << "[WS] Ignoring connection loss during intentional disconnect: Connection closed";
        // With the screen gone nothing runs and the intentional flag stays set, so that check
        // comes before the flag is consumed.
        QTest::newRow("screen gone") << false << true << true << false << QStringList{} << false << true
                                     << QString();
        // A report from a replaced connection is ignored without consuming the intentional flag,
        // which belongs to the newer connection.
        QTest::newRow("replaced connection leaves the new one alone")
            << true << false << true << false << QStringList{} << false << true
            << "[WS] Ignoring connection loss of a replaced connection: Connection closed";
    }
    void lossReport()
    {
        QFETCH(bool, mounted);
        QFETCH(bool, current);
        QFETCH(bool, intentional);
        QFETCH(bool, background);
        QFETCH(QStringList, calls);
        QFETCH(bool, reconnecting);
        QFETCH(bool, intentionalAfter);
        QFETCH(QString, logged);

        LogCapture log;
        ConnectionStateService state;
        // The service's flag and the probe's answer are set alike so either source gives the same
        // result.
        state.isIntentionalDisconnect = intentional;
        Probe probe;
        probe.mounted = mounted;
        probe.current = current;
        probe.intentional = intentional;
        probe.background = background;
        state.handleConnectionLoss(QStringLiteral("Connection closed"), probe.loss());
        QCOMPARE(probe.calls, calls);
        QCOMPARE(state.isReconnecting, reconnecting);
        QCOMPARE(state.isIntentionalDisconnect, intentionalAfter);
        // Only rows with a log line check the log.
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged), qPrintable(log.messages.join('\n')));
    }

    void intentionalDisconnectIgnoresOneReportOnly()
    {
        ConnectionStateService state;
        Probe probe;
        state.isIntentionalDisconnect = true;
        auto callbacks = probe.loss();
        // The callback reads the service's own flag, so once the first report clears it the second
        // is treated as an ordinary loss.
        callbacks.isIntentionalDisconnect = [&state] { return state.isIntentionalDisconnect; };
        state.handleConnectionLoss(QStringLiteral("Connection closed"), callbacks);
        QVERIFY(probe.calls.isEmpty());
        state.handleConnectionLoss(QStringLiteral("Connection closed"), callbacks);
        QCOMPARE(probe.calls.last(), QStringLiteral("schedule"));
        QVERIFY(state.isReconnecting);
    }

    void backoffByAttempt_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("written");
        // Delays by attempt are 1, 5, 10, 30 and 60 seconds, and every later attempt stays at 60;
        // the log writes the delay as hours:minutes:seconds.microseconds.
        QTest::newRow("1") << 1 << 1 << "0:00:01.000000";
        QTest::newRow("2") << 2 << 5 << "0:00:05.000000";
        QTest::newRow("3") << 3 << 10 << "0:00:10.000000";
        QTest::newRow("4") << 4 << 30 << "0:00:30.000000";
        QTest::newRow("5") << 5 << 60 << "0:01:00.000000";
        QTest::newRow("6") << 6 << 60 << "0:01:00.000000";
        QTest::newRow("7") << 7 << 60 << "0:01:00.000000";
        QTest::newRow("uncapped") << 250 << 60 << "0:01:00.000000";
    }
    void backoffByAttempt()
    {
        QFETCH(int, attempt);
        QFETCH(int, seconds);
        QFETCH(QString, written);
        LogCapture log;
        ConnectionStateService state;
        useClock(state);
        TimerService timers;
        Probe probe;
        // scheduleReconnection increments the count before picking the delay: attempt 3 starts
        // from 2, becomes 3 and waits 10 s, so nextReconnectTime is t0 + 10 s.
        state.reconnectAttempts = attempt - 1;
        state.scheduleReconnection(probe.reconnect(), timers);
        QCOMPARE(state.reconnectAttempts, attempt);
        QCOMPARE(state.nextReconnectTime, t0.addSecs(seconds));
        // Scheduling only redraws; the connect waits for the reconnection timer.
        QCOMPARE(probe.calls, QStringList{"redraw"});
        QVERIFY(timers.isTimerActive(QStringLiteral("reconnection")));
        QVERIFY(timers.isTimerActive(QStringLiteral("countdown")));
        QVERIFY(log.contains(QStringLiteral("[WS] Scheduling reconnection attempt %1 in %2").arg(attempt).arg(written)));
    }

    void formatDelay_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("written");
        QTest::newRow("zero") << qint64(0) << "0:00:00.000000";
        QTest::newRow("fraction") << qint64(1500) << "0:00:01.500000";
        // 3723004 ms is 1 h, 2 min, 3 s and 4 ms, written with microseconds as 1:02:03.004000.
        QTest::newRow("hours") << qint64(3723004) << "1:02:03.004000";
    }
    void formatDelay()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, written);
        QCOMPARE(ConnectionStateService::formatDelay(std::chrono::milliseconds(ms)), written);
    }

    void scheduleWhileUnmountedOnlyCancels()
    {
        ConnectionStateService state;
        TimerService timers;
        Probe probe;
        state.scheduleReconnection(probe.reconnect(), timers);
        QVERIFY(timers.isTimerActive(QStringLiteral("reconnection")));
        probe.mounted = false;
        probe.calls.clear();
        // Scheduling while unmounted stops both timers and returns without counting an attempt or
        // redrawing, so the count stays at the first call's 1.
        state.scheduleReconnection(probe.reconnect(), timers);
        QVERIFY(!timers.isTimerActive(QStringLiteral("reconnection")));
        QVERIFY(!timers.isTimerActive(QStringLiteral("countdown")));
        QCOMPARE(state.reconnectAttempts, 1);
        QVERIFY(probe.calls.isEmpty());
    }

    void secondLossMovesToNextDelay()
    {
        ConnectionStateService state;
        useClock(state);
        TimerService timers;
        Probe probe;
        auto loss = probe.loss();
        // Routes the loss's scheduling into the real scheduler so both reports go through it.
        loss.scheduleReconnection = [&] { state.scheduleReconnection(probe.reconnect(), timers); };
        state.handleConnectionLoss(QStringLiteral("Connection Error: refused"), loss);
        state.handleConnectionLoss(QStringLiteral("Connection closed"), loss);
        QCOMPARE(state.reconnectAttempts, 2);
        // The clock never moved, so the second attempt's 5 s delay is measured from t0.
        QCOMPARE(state.nextReconnectTime, t0.addSecs(5));
        QVERIFY(timers.isTimerActive(QStringLiteral("reconnection")));
    }

    // With short delays: the countdown redraws every tick and stops itself once
    // the target time has passed; the reconnection timer connects once.
    void countdownTicksThenReconnects()
    {
        LogCapture log;
        ConnectionStateService state;
        // A single 120 ms delay with 20 ms ticks gives several ticks before the target time.
        state.timing.backoff = {120ms};
        state.timing.tickInterval = 20ms;
        TimerService timers;
        Probe probe;
        state.scheduleReconnection(probe.reconnect(), timers);
        // QTRY_COMPARE runs the event loop until the value matches or the default timeout ends.
        QTRY_COMPARE(probe.calls.count("connect"), 1);
        QVERIFY(probe.calls.count("redraw") >= 3);
        QTRY_VERIFY(!timers.isTimerActive(QStringLiteral("countdown")));
        QVERIFY(!timers.isTimerActive(QStringLiteral("reconnection")));
        QVERIFY(log.contains(QStringLiteral("[WS] Timer fired: Attempting connection...")));
        // No timer the service created may still run once the reconnection has fired.
        for (const QString &name : timers.names())
            QVERIFY2(!timers.isTimerActive(name), qPrintable(name));
        // Four ticks' time later the stopped countdown has redrawn no more.
        const int redraws = probe.calls.count("redraw");
        // Waits four tick intervals; a countdown still running would have added redraws.
        QVERIFY(waitForTicks(state.timing.tickInterval, 4));
        QCOMPARE(probe.calls.count("redraw"), redraws);
        QCOMPARE(probe.calls.count("connect"), 1);
    }

    // With the real one-second ticks, a countdown whose target is one second
    // away ends at its first tick, and the reconnection does not start before
    // its target time. Many countdowns started at different moments of the
    // second, since a timer that rounds its ticks is early only at some.
    void oneSecondCountdownsEndAtTheFirstTick_data()
    {
        QTest::addColumn<bool>("rateLimit");
        QTest::newRow("rate limit") << true;
        QTest::newRow("reconnection") << false;
    }
    void oneSecondCountdownsEndAtTheFirstTick()
    {
        QFETCH(bool, rateLimit);
        // A monotonic clock: ticks are compared with it, not with wall time.
        QElapsedTimer elapsed;
        elapsed.start();
        struct Run {
            ConnectionStateService state;
            TimerService timers;
            Probe probe;
            std::optional<QDateTime> connectedAt;
        };
        // 24 runs 41 ms apart start over about 984 ms, spreading their start moments across one
        // second.
        constexpr int runs = 24;
        std::vector<std::unique_ptr<Run>> all;
        // One run every 41 ms, started by a timer, so their start moments spread over the second.
        QTimer starter;
        starter.setTimerType(Qt::PreciseTimer);
        starter.setInterval(41ms);
        connect(&starter, &QTimer::timeout, this, [&] {
            auto run = std::make_unique<Run>();
            // Each run's time is t0 plus the monotonic elapsed milliseconds, so every run uses the
            // same steady clock.
            run->state.timing.now = [&elapsed] { return t0.addMSecs(elapsed.nsecsElapsed() / 1000000); };
            run->state.timing.backoff = {1s};
            Run *r = run.get();
            if (rateLimit) {
                // A one-second retry delay, with the screen reported mounted.
                r->state.handleRateLimitRetry(frameOf("{\"retry_delay_seconds\":1}"), [] { return true; },
                                              [r] { r->probe.calls << "redraw"; }, r->timers);
            } else {
                auto callbacks = r->probe.reconnect();
                // Records when the reconnection actually fires, to compare with its scheduled
                // time.
                callbacks.connect = [r] { r->connectedAt = r->state.timing.now(); };
                r->state.scheduleReconnection(callbacks, r->timers);
            }
            all.push_back(std::move(run));
            // The lambda holds all by reference; the starter stops itself once the last run is
            // created.
            if (all.size() == runs)
                starter.stop();
        });
        starter.start();
        QTRY_VERIFY_WITH_TIMEOUT(!starter.isActive(), 10000);
        const QString timer = rateLimit ? QStringLiteral("rateLimitCountdown") : QStringLiteral("countdown");
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(all.begin(), all.end(),
                                              [&](const auto &r) { return r->timers.isTimerActive(timer); }),
                                 10000);
        for (const auto &r : all) {
            if (rateLimit) {
                QVERIFY(!r->state.isRateLimited);
                // The frame's redraw, the first tick's and the end's.
                QCOMPARE(r->probe.calls.count("redraw"), 3);
            } else {
                QTRY_VERIFY(r->connectedAt);
                // The reconnection must never fire before its target time.
                QVERIFY(*r->connectedAt >= *r->state.nextReconnectTime);
                // The schedule's redraw and the first tick's.
                QCOMPARE(r->probe.calls.count("redraw"), 2);
            }
        }
    }

    void reconnectionTimerSkipsWhenConnectedOrGone_data()
    {
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("logged");
        QTest::newRow("connected") << true << true << "[WS] Timer fired but skipped: mounted=true, connected=true";
        QTest::newRow("unmounted") << false << false << "[WS] Timer fired but skipped: mounted=false, connected=false";
    }
    void reconnectionTimerSkipsWhenConnectedOrGone()
    {
        QFETCH(bool, mounted);
        QFETCH(bool, connected);
        QFETCH(QString, logged);
        LogCapture log;
        ConnectionStateService state;
        state.timing.backoff = {30ms};
        // An hour-long tick keeps the countdown silent, so only the 30 ms reconnection timer
        // fires.
        state.timing.tickInterval = 1h;
        TimerService timers;
        Probe probe;
        state.scheduleReconnection(probe.reconnect(), timers);
        // Changed after scheduling, so the skip depends on the answers when the timer fires, not
        // when it was set.
        probe.mounted = mounted;
        probe.connected = connected;
        QTRY_VERIFY(log.contains(logged));
        QCOMPARE(probe.calls.count("connect"), 0);
        QVERIFY(!timers.isTimerActive(QStringLiteral("reconnection")));
    }

    void countdownStopsWhenScreenGone()
    {
        ConnectionStateService state;
        // An hour's delay keeps the reconnection from firing while 10 ms ticks notice the screen
        // is gone.
        state.timing.backoff = {1h};
        state.timing.tickInterval = 10ms;
        TimerService timers;
        Probe probe;
        state.scheduleReconnection(probe.reconnect(), timers);
        probe.mounted = false;
        probe.calls.clear();
        QTRY_VERIFY(!timers.isTimerActive(QStringLiteral("countdown")));
        // The countdown stops itself without a redraw while the reconnection timer keeps running.
        QVERIFY(probe.calls.isEmpty());
        QVERIFY(timers.isTimerActive(QStringLiteral("reconnection")));
    }

    void silentReconnectClearsScheduleAndConnects()
    {
        LogCapture log;
        ConnectionStateService state;
        TimerService timers;
        Probe probe;
        state.isReconnecting = true;
        state.reconnectAttempts = 3;
        // Sets up a reconnection in progress, with its count and both timers running, for the
        // silent reconnect to clear.
        state.scheduleReconnection(probe.reconnect(), timers);
        probe.calls.clear();
        state.silentReconnect([&] { probe.calls << "connect"; }, [&] { probe.calls << "redraw"; }, timers);
        // The redraw comes before the connect.
        QCOMPARE(probe.calls, (QStringList{"redraw", "connect"}));
        QVERIFY(!state.isReconnecting);
        QCOMPARE(state.reconnectAttempts, 0);
        QVERIFY(!state.nextReconnectTime);
        QVERIFY(state.isResumingFromBackground);
        QVERIFY(!timers.isTimerActive(QStringLiteral("reconnection")));
        QVERIFY(!timers.isTimerActive(QStringLiteral("countdown")));
        QVERIFY(log.contains(
            QStringLiteral("[WS] Marked as resuming from background - will sync conversations after reconnect")));
    }

    void rateLimitReadsFrame_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<qint64>("attempt");
        QTest::addColumn<qint64>("maxAttempts");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("message");
        // A missing field falls back to its default: attempt 0, max 0, 60 s delay and "Rate limit
        // exceeded"; the rows below show null is read as missing.
        QTest::newRow("defaults") << "{\"type\":\"rate_limit_retry\"}" << qint64(0) << qint64(0) << 60
                                  << "Rate limit exceeded";
        QTest::newRow("nulls are defaults")
            << "{\"attempt\":null,\"max_attempts\":null,\"retry_delay_seconds\":null,\"error_message\":null}"
            << qint64(0) << qint64(0) << 60 << "Rate limit exceeded";
        QTest::newRow("given") << "{\"attempt\":2,\"max_attempts\":5,\"retry_delay_seconds\":7,\"error_message\":\"slow\"}"
                               << qint64(2) << qint64(5) << 7 << "slow";
    }
    void rateLimitReadsFrame()
    {
        QFETCH(QString, frame);
        QFETCH(qint64, attempt);
        QFETCH(qint64, maxAttempts);
        QFETCH(int, seconds);
        QFETCH(QString, message);
        ConnectionStateService state;
        useClock(state);
        TimerService timers;
        int redraws = 0;
        state.handleRateLimitRetry(frameOf(frame.toUtf8().constData()), [] { return true; }, [&] { ++redraws; },
                                   timers);
        QVERIFY(state.isRateLimited);
        QCOMPARE(state.rateLimitAttempt, attempt);
        QCOMPARE(state.rateLimitMaxAttempts, maxAttempts);
        QCOMPARE(state.rateLimitMessage, message);
        // The retry time is now plus the delay read from the frame.
        QCOMPARE(state.rateLimitRetryTime, t0.addSecs(seconds));
        QCOMPARE(redraws, 1);
        QVERIFY(timers.isTimerActive(QStringLiteral("rateLimitCountdown")));
    }

    void malformedRateLimitChangesNothing_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("text attempt") << "{\"attempt\":\"2\"}";
        QTest::newRow("double delay") << "{\"retry_delay_seconds\":1.5}";
        QTest::newRow("numeric message") << "{\"attempt\":1,\"error_message\":3}";
        QTest::newRow("list max") << "{\"max_attempts\":[1]}";
    }
    void malformedRateLimitChangesNothing()
    {
        QFETCH(QString, frame);
        ConnectionStateService state;
        TimerService timers;
        int redraws = 0;
        // A field of the wrong JSON type throws JsonTypeError before any state, redraw or timer
        // changes, as the checks below show.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 state.handleRateLimitRetry(frameOf(frame.toUtf8().constData()), [] { return true; },
                                                            [&] { ++redraws; }, timers));
        QVERIFY(!state.isRateLimited);
        QCOMPARE(state.rateLimitAttempt, 0);
        QVERIFY(!state.rateLimitRetryTime);
        QCOMPARE(redraws, 0);
        QVERIFY(timers.names().isEmpty());
    }

    void rateLimitIgnoredWhenScreenGone()
    {
        ConnectionStateService state;
        TimerService timers;
        // With the screen gone the frame is not read at all, so even a bad attempt field throws
        // nothing and no timer is created.
        state.handleRateLimitRetry(frameOf("{\"attempt\":\"bad\"}"), [] { return false; }, [] {}, timers);
        QVERIFY(!state.isRateLimited);
        QVERIFY(timers.names().isEmpty());
    }

    // The limit ends at the first tick after the retry time, keeping the
    // attempt numbers and the message.
    void rateLimitEndsByItself()
    {
        ConnectionStateService state;
        useClock(state);
        // The clock stays at t0, so every 10 ms tick finds the retry time not yet reached and
        // redraws.
        state.timing.tickInterval = 10ms;
        TimerService timers;
        int redraws = 0;
        state.handleRateLimitRetry(frameOf("{\"attempt\":1,\"max_attempts\":3,\"retry_delay_seconds\":2}"),
                                   [] { return true; }, [&] { ++redraws; }, timers);
        QTRY_VERIFY(redraws >= 4);  // ticks redraw while the time has not passed
        QVERIFY(state.isRateLimited);
        // One millisecond past the 2 s retry time, so the next tick ends the limit.
        clock = t0.addMSecs(2001);
        QTRY_VERIFY(!state.isRateLimited);
        QVERIFY(!state.rateLimitRetryTime);
        QCOMPARE(state.rateLimitAttempt, 1);
        QCOMPARE(state.rateLimitMaxAttempts, 3);
        // The frame gave no message, so the default remains.
        QCOMPARE(state.rateLimitMessage, QStringLiteral("Rate limit exceeded"));
        QVERIFY(!timers.isTimerActive(QStringLiteral("rateLimitCountdown")));
    }

    void secondRateLimitRestartsCountdown()
    {
        ConnectionStateService state;
        useClock(state);
        TimerService timers;
        state.handleRateLimitRetry(frameOf("{\"attempt\":1,\"retry_delay_seconds\":5}"), [] { return true; }, [] {},
                                   timers);
        clock = t0.addSecs(3);
        // At t0 + 3 s a second 5 s delay moves the retry time to t0 + 8 s; the countdown is
        // restarted under the same name, not added beside it.
        state.handleRateLimitRetry(frameOf("{\"attempt\":2,\"retry_delay_seconds\":5}"), [] { return true; }, [] {},
                                   timers);
        QCOMPARE(state.rateLimitAttempt, 2);
        QCOMPARE(state.rateLimitRetryTime, t0.addSecs(8));
        QCOMPARE(timers.names(), QStringList{"rateLimitCountdown"});
        QVERIFY(timers.isTimerActive(QStringLiteral("rateLimitCountdown")));
    }

    void serverErrorRetry_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("message");
        // Without error_message the message falls back to "Internal server error".
        QTest::newRow("default") << "{\"type\":\"server_error_retry\"}" << "Internal server error";
        QTest::newRow("given") << "{\"error_message\":\"Upstream down\"}" << "Upstream down";
    }
    void serverErrorRetry()
    {
        QFETCH(QString, frame);
        QFETCH(QString, message);
        ConnectionStateService state;
        int redraws = 0;
        state.handleServerErrorRetry(frameOf(frame.toUtf8().constData()), [&] { ++redraws; });
        QVERIFY(state.hasServerError);
        QCOMPARE(state.serverErrorMessage, message);
        QCOMPARE(redraws, 1);
    }

    void malformedServerErrorChangesNothing()
    {
        ConnectionStateService state;
        int redraws = 0;
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 state.handleServerErrorRetry(frameOf("{\"error_message\":{\"a\":1}}"), [&] { ++redraws; }));
        QVERIFY(!state.hasServerError);
        QCOMPARE(redraws, 0);
    }

    void errorFrames_data()
    {
        QTest::addColumn<bool>("credit");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("timestamp");
        // A number is written as its text, a credit error treats null like a missing message, and
        // an object is written in the brace form shown.
        QTest::newRow("message error default") << false << "{\"type\":\"message_error\"}" << "An error occurred."
                                               << QString();
        QTest::newRow("message error number") << false << "{\"error_message\":42,\"timestamp\":\"2024-03-05T10:00:00\"}"
                                              << "42" << "2024-03-05T10:00:00";
        QTest::newRow("credit default") << true << "{\"error_message\":null}" << "Credit balance error" << QString();
        QTest::newRow("credit object") << true << "{\"error_message\":{\"code\":7,\"why\":\"empty\"}}"
                                       << "{code: 7, why: empty}" << QString();
    }
    void errorFrames()
    {
        QFETCH(bool, credit);
        QFETCH(QString, frame);
        QFETCH(QString, text);
        QFETCH(QString, timestamp);
        ConnectionStateService state;
        Probe probe;
        const Json decoded = frameOf(frame.toUtf8().constData());
        if (credit)
            state.handleCreditBalanceError(decoded, probe.errors());
        else
            state.handleMessageError(decoded, probe.errors());
        QVERIFY(state.hasServerError);
        QCOMPARE(state.serverErrorMessage, text);
        // The streaming state is cleared and the screen redrawn before the streaming message is
        // finalized and the error bubble added last.
        QCOMPARE(probe.calls,
                 (QStringList{"clearStreamingId", "clearPendingTools", "redraw", "finalize", "add"}));
        QCOMPARE(probe.added.size(), size_t(1));
        const ChatMessage &bubble = probe.added.front();
        QVERIFY(!bubble.isUser);
        QCOMPARE(bubble.type, QStringLiteral("error"));
        QCOMPARE(bubble.text(), text);
        QCOMPARE(bubble.timestamp.value_or(QString()), timestamp);
        // The error bubble is not from the user, has type "error" and no id.
        QVERIFY(!bubble.id);
    }

    // A timestamp of the wrong kind ends the frame after the state changed and
    // before a bubble is added.
    void errorFrameWithBadTimestampStopsBeforeBubble()
    {
        ConnectionStateService state;
        Probe probe;
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 state.handleMessageError(frameOf("{\"error_message\":\"x\",\"timestamp\":5}"),
                                                          probe.errors()));
        // The server error flag was already set when the timestamp failed to read, and finalize
        // was the last call to run.
        QVERIFY(state.hasServerError);
        QVERIFY(probe.added.empty());
        QCOMPARE(probe.calls.last(), QStringLiteral("finalize"));
    }

    void resetRestoresInitialValuesAndLeavesTimers()
    {
        ConnectionStateService state;
        TimerService timers;
        Probe probe;
        state.scheduleReconnection(probe.reconnect(), timers);
        state.isReconnecting = true;
        state.isRateLimited = true;
        state.rateLimitRetryTime = t0;
        state.rateLimitAttempt = 3;
        state.rateLimitMaxAttempts = 4;
        state.rateLimitMessage = QStringLiteral("m");
        state.hasServerError = true;
        state.serverErrorMessage = QStringLiteral("e");
        state.isResumingFromBackground = true;
        state.isInitialConnect = true;
        state.isIntentionalDisconnect = true;
        // reset restores the state fields but leaves the timers running.
        state.reset();

        // Compares with a freshly built service, so the test follows whatever the defaults are.
        const ConnectionStateService fresh;
        QCOMPARE(state.isReconnecting, fresh.isReconnecting);
        QCOMPARE(state.reconnectAttempts, fresh.reconnectAttempts);
        QCOMPARE(state.nextReconnectTime, fresh.nextReconnectTime);
        QCOMPARE(state.isRateLimited, fresh.isRateLimited);
        QCOMPARE(state.rateLimitRetryTime, fresh.rateLimitRetryTime);
        QCOMPARE(state.rateLimitAttempt, fresh.rateLimitAttempt);
        QCOMPARE(state.rateLimitMaxAttempts, fresh.rateLimitMaxAttempts);
        QCOMPARE(state.rateLimitMessage, fresh.rateLimitMessage);
        QCOMPARE(state.hasServerError, fresh.hasServerError);
        QCOMPARE(state.serverErrorMessage, fresh.serverErrorMessage);
        QCOMPARE(state.isResumingFromBackground, fresh.isResumingFromBackground);
        QCOMPARE(state.isInitialConnect, fresh.isInitialConnect);
        QCOMPARE(state.isIntentionalDisconnect, fresh.isIntentionalDisconnect);
        QVERIFY(timers.isTimerActive(QStringLiteral("reconnection")));
        QVERIFY(timers.isTimerActive(QStringLiteral("countdown")));
    }
};

QTEST_GUILESS_MAIN(TestConnectionState)
#include "test_connection_state.moc"

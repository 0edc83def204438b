// Named timers, the progress rule, the typing dots, the lifecycle observer and
// the aggregate that owns them.
#include "../support/log_capture.h"
#include "../support/timer_ticks.h"
#include "services/app_state_service.h"
#include "services/message_service.h"

#include <QTest>

using namespace std::chrono_literals;

// Tests for the timer registry, the bottom-progress rule, the typing-dots cycle, the lifecycle
// observer and the AppStateService aggregate that wires them together. The timing tests use
// intervals of a few milliseconds and QTRY_ checks, which keep running the event loop until the
// condition holds or the check times out. The lifecycle observer reads probes for login,
// reconnection and connection, and calls a silent-reconnect action. The aggregate test shows that
// the observer reads the aggregate's own connection flags, and that dispose tears down every part.
// The metatype declaration lets a list of lifecycle states be a data column.
Q_DECLARE_METATYPE(AppLifecycleState)

class TestAppState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both timers are set before the event loop runs, so the first one never ticks: setting a name
    // again drops the earlier timer. names() still lists the name once.
    void settingANameTwiceKeepsOneLiveTimer()
    {
        TimerService timers;
        int first = 0, second = 0;
        timers.setTimer("t", TimerService::periodic(5ms, [&] { ++first; }));
        timers.setTimer("t", TimerService::periodic(5ms, [&] { ++second; }));
        QTRY_VERIFY(second >= 3);
        QCOMPARE(first, 0);
        QCOMPARE(timers.names(), QStringList{"t"});
    }

    // Each row ends the one-shot timer in a different way, and every row expects it to be inactive
    // afterwards.
    void isTimerActive_data()
    {
        QTest::addColumn<QString>("after");
        QTest::newRow("fired") << "fired";
        QTest::newRow("cancelTimer") << "cancel";
        QTest::newRow("cancelAll") << "cancelAll";
    }
    void isTimerActive()
    {
        QFETCH(QString, after);
        TimerService timers;
        bool fired = false;
        // Only the "fired" row waits for the timer, so it gets 10 ms. The other rows use an hour,
        // so the timer is surely still pending when they cancel it.
        timers.setTimer("reconnection", TimerService::oneShot(after == "fired" ? 10ms : 1h, [&] { fired = true; }));
        QVERIFY(timers.isTimerActive("reconnection"));
        if (after == "fired")
            QTRY_VERIFY(fired);
        else if (after == "cancel")
            timers.cancelTimer("reconnection");
        else
            timers.cancelAll();
        QVERIFY(!timers.isTimerActive("reconnection"));
        // A name that was never set also reads as inactive.
        QVERIFY(!timers.isTimerActive("never used"));
    }

    // Cancelling a name that was never set still adds it to names(), though it is not active.
    // cancelAll clears the whole list.
    void cancelRecordsNameAndCancelAllEmpties()
    {
        TimerService timers;
        timers.cancelTimer("never used");
        QCOMPARE(timers.names(), QStringList{"never used"});
        QVERIFY(!timers.isTimerActive("never used"));
        timers.cancelAll();
        QVERIFY(timers.names().isEmpty());
    }

    // A tick may cancel its own timer, and no tick follows.
    void timerCancelsItselfFromItsTick()
    {
        TimerService timers;
        int ticks = 0;
        // The tick captures the service by reference and cancels its own name on the second tick,
        // while that tick is still running.
        std::unique_ptr<QTimer> timer = TimerService::periodic(5ms, [&] {
            if (++ticks == 2)
                timers.cancelTimer("countdown");
        });
        // The QPointer turns null once the QTimer is destroyed. The test can still watch the timer
        // after the service takes ownership of it.
        const QPointer<QTimer> held = timer.get();
        timers.setTimer("countdown", std::move(timer));
        QTRY_VERIFY(!timers.isTimerActive("countdown"));
        // Right after the cancel, the timer may still exist, but if it does, it must be stopped.
        QVERIFY(!held || !held->isActive());
        // Gone, so no tick can follow.
        QTRY_VERIFY(!held);
        // Exactly two ticks: the one that cancelled was the last.
        QCOMPARE(ticks, 2);
    }

    // Rows show that any one of reconnecting, rate-limited or server error hides the bar even
    // while something is active. Each of connecting, streaming, pending tools and processing shows
    // it on its own, and cancelling alone does not.
    void bottomProgress_data()
    {
        QTest::addColumn<bool>("reconnecting");
        QTest::addColumn<bool>("rateLimited");
        QTest::addColumn<bool>("serverError");
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<bool>("pendingTools");
        QTest::addColumn<bool>("processing");
        QTest::addColumn<bool>("cancelling");
        QTest::addColumn<bool>("shown");
        QTest::newRow("idle") << false << false << false << false << false << false << false << false << false;
        QTest::newRow("connecting") << false << false << false << true << false << false << false << false << true;
        QTest::newRow("connecting while reconnecting")
            << true << false << false << true << false << false << false << false << false;
        QTest::newRow("streaming while rate-limited")
            << false << true << false << false << true << false << false << false << false;
        QTest::newRow("processing with server error")
            << false << false << true << false << false << false << true << false << false;
        QTest::newRow("streaming") << false << false << false << false << true << false << false << false << true;
        QTest::newRow("pending tools, not processing")
            << false << false << false << false << false << true << false << false << true;
        QTest::newRow("processing") << false << false << false << false << false << false << true << false << true;
        QTest::newRow("only cancelling") << false << false << false << false << false << false << false << true
                                         << false;
    }
    void bottomProgress()
    {
        QFETCH(bool, reconnecting);
        QFETCH(bool, rateLimited);
        QFETCH(bool, serverError);
        QFETCH(bool, connecting);
        QFETCH(bool, streaming);
        QFETCH(bool, pendingTools);
        QFETCH(bool, processing);
        QFETCH(bool, cancelling);
        QFETCH(bool, shown);
        // Through the aggregate, so the probes are bound as the screen binds them.
        MessageService messages;
        // The arguments are, in order: a logged-in probe, the message service, the
        // silent-reconnect action and a connected probe. Here the user is logged in, reconnecting
        // does nothing and the connection reads as down.
        AppStateService app([] { return true; }, messages, [] {}, [] { return false; });
        app.connection.isReconnecting = reconnecting;
        app.connection.isRateLimited = rateLimited;
        app.connection.hasServerError = serverError;
        app.progressState.isConnecting = connecting;
        if (streaming)
            messages.streamingMessageId = QStringLiteral("m1");
        if (pendingTools)
            messages.pendingToolIds.insert(QStringLiteral("t1"));
        app.progressState.isProcessing = processing;
        app.progressState.isCancelling = cancelling;
        QCOMPARE(app.shouldShowBottomProgress(), shown);
    }

    void ellipsisSteps()
    {
        EllipsisAnimationService dots;
        dots.interval = 5ms;
        QStringList seen;
        // Before any tick the text is one dot.
        seen << dots.ellipsis();
        // Each tick advances one step and then calls back, so the callback records the new text.
        // The steps cycle through one, two and three dots.
        dots.start([&] {
            seen << dots.ellipsis();
            if (seen.size() == 4)
                dots.stop();
        });
        QTRY_COMPARE(seen.size(), 4);
        // The first entry is the starting text, and the next three are ticks: two dots, three
        // dots, then a wrap back to one.
        QCOMPARE(seen, (QStringList{".", "..", "...", "."}));
        QVERIFY(!dots.isRunning());
        // Restarting goes on from where it stopped: the fourth step.
        QString afterRestart;
        dots.start([&] {
            afterRestart = dots.ellipsis();
            dots.stop();
        });
        QTRY_VERIFY(!afterRestart.isEmpty());
        // One tick after the restart, the text advances from the single dot it stopped on to two
        // dots. Neither stop nor start resets the step.
        QCOMPARE(afterRestart, QStringLiteral(".."));
    }

    // A start while running is ignored. The second callback never runs, and the first one keeps
    // ticking.
    void ellipsisStartTwiceKeepsFirst()
    {
        EllipsisAnimationService dots;
        dots.interval = 5ms;
        int first = 0, second = 0;
        dots.start([&] { ++first; });
        dots.start([&] { ++second; });
        QTRY_VERIFY(first >= 3);
        QCOMPARE(second, 0);
        dots.stop();
    }

    // Rows show that a silent reconnect happens only when the user is logged in, has been in the
    // background (paused or detached), then resumes while neither connected nor reconnecting.
    // Inactive and hidden neither log nor change the background flag, a repeated pause logs each
    // time, and a logged-out user gets no logs at all.
    void lifecycle_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("reconnecting");
        QTest::addColumn<QList<AppLifecycleState>>("states");
        QTest::addColumn<int>("silentReconnects");
        QTest::addColumn<bool>("inBackground");
        QTest::addColumn<QStringList>("logs");
        using S = AppLifecycleState;
        const QString away = "[LIFECYCLE] App going to background";
        const QString back = "[LIFECYCLE] App coming to foreground";
        const QString silent = "[WS] Silent reconnect on app resume";
        QTest::newRow("paused, resumed while connected")
            << true << true << false << QList<S>{S::paused, S::resumed} << 0 << false << QStringList{away, back};
        QTest::newRow("lost while paused, then resumed")
            << true << false << false << QList<S>{S::paused, S::resumed} << 1 << false
            << QStringList{away, back, silent};
        QTest::newRow("detached counts as background")
            << true << false << false << QList<S>{S::detached, S::resumed} << 1 << false
            << QStringList{away, back, silent};
        QTest::newRow("resumed while a reconnection is pending")
            << true << false << true << QList<S>{S::paused, S::resumed} << 0 << false << QStringList{away, back};
        QTest::newRow("resumed without pause") << true << false << false << QList<S>{S::resumed} << 0 << false
                                               << QStringList{back};
        QTest::newRow("paused twice logs twice")
            << true << false << false << QList<S>{S::paused, S::paused} << 0 << true << QStringList{away, away};
        QTest::newRow("inactive and hidden ignored")
            << true << false << false << QList<S>{S::inactive, S::hidden, S::resumed} << 0 << false
            << QStringList{back};
        QTest::newRow("logged out: nothing") << false << false << false << QList<S>{S::paused, S::resumed} << 0
                                             << false << QStringList{};
    }
    void lifecycle()
    {
        QFETCH(bool, loggedIn);
        QFETCH(bool, connected);
        QFETCH(bool, reconnecting);
        QFETCH(QList<AppLifecycleState>, states);
        QFETCH(int, silentReconnects);
        QFETCH(bool, inBackground);
        QFETCH(QStringList, logs);
        LogCapture log;
        int silent = 0;
        // The constructor takes the logged-in, reconnecting and connected probes, then the
        // silent-reconnect action. The probes read the fetched row values by reference.
        AppLifecycleService lifecycle([&] { return loggedIn; }, [&] { return reconnecting; }, [&] { return connected; },
                                      [&] { ++silent; });
        for (AppLifecycleState state : states)
            lifecycle.didChangeAppLifecycleState(state);
        QCOMPARE(silent, silentReconnects);
        QCOMPARE(lifecycle.isInBackground, inBackground);
        QCOMPARE(log.messages, logs);
    }

    void desktopMapping()
    {
        using S = AppLifecycleState;
        // Qt's active, inactive and hidden application states map one to one onto resumed,
        // inactive and hidden.
        QCOMPARE(AppLifecycleService::stateForApplicationState(Qt::ApplicationActive), S::resumed);
        QCOMPARE(AppLifecycleService::stateForApplicationState(Qt::ApplicationInactive), S::inactive);
        QCOMPARE(AppLifecycleService::stateForApplicationState(Qt::ApplicationHidden), S::hidden);
        // The prepare-for-sleep flag maps true to paused and false to resumed.
        QCOMPARE(AppLifecycleService::stateForPrepareForSleep(true), S::paused);
        QCOMPARE(AppLifecycleService::stateForPrepareForSleep(false), S::resumed);
    }

    // The observer follows the platform's notifications once registered, and
    // no longer after; a machine without a system bus does not stop it.
    void observerFollowsPlatformNotifications()
    {
        int silent = 0;
        AppLifecycleService lifecycle([] { return true; }, [] { return false; }, [] { return false; },
                                      [&] { ++silent; });
        PlatformLifecycle &platform = PlatformLifecycle::instance();
        // This notification comes before registration and is ignored.
        platform.notify(AppLifecycleState::paused);
        QVERIFY(!lifecycle.isInBackground);
        lifecycle.registerObserver();
        QVERIFY(lifecycle.isRegistered());
        // The sleep handler is called directly and moves the observer to the background, as a
        // pause would.
        lifecycle.onPrepareForSleep(true);
        QVERIFY(lifecycle.isInBackground);
        platform.notify(AppLifecycleState::resumed);
        QVERIFY(!lifecycle.isInBackground);
        // One silent reconnect, because the probes say logged in, not reconnecting and not
        // connected.
        QCOMPARE(silent, 1);
        platform.notify(AppLifecycleState::paused);
        QVERIFY(lifecycle.isInBackground);
        lifecycle.unregisterObserver();
        platform.notify(AppLifecycleState::resumed);
        // After unregistering, the platform's resume no longer reaches the observer. It stays in
        // the background and no second reconnect happens.
        QVERIFY(lifecycle.isInBackground);
        QCOMPARE(silent, 1);
    }

    void aggregateInitializeAndDispose()
    {
        MessageService messages;
        bool loggedIn = true;
        bool connected = false;
        int silent = 0;
        // The aggregate passes its own probes and action to the lifecycle observer. The lambdas
        // here read local flags by reference.
        AppStateService app([&] { return loggedIn; }, messages, [&] { ++silent; }, [&] { return connected; });
        app.ellipsisAnimation.interval = 5ms;
        int ticks = 0;
        // initialize registers the observer and starts the typing dots, which call back on each
        // tick.
        app.initialize([&] { ++ticks; });
        QVERIFY(app.lifecycle.isRegistered());
        QTRY_VERIFY(ticks >= 2);
        // The aggregate's ellipsis() reads the animation's current text.
        QCOMPARE(app.ellipsis(), app.ellipsisAnimation.ellipsis());

        // The lifecycle asks the connection state of the aggregate.
        app.connection.isReconnecting = true;
        app.lifecycle.didChangeAppLifecycleState(AppLifecycleState::paused);
        app.lifecycle.didChangeAppLifecycleState(AppLifecycleState::resumed);
        QCOMPARE(silent, 0);
        app.connection.isReconnecting = false;
        app.lifecycle.didChangeAppLifecycleState(AppLifecycleState::paused);
        app.lifecycle.didChangeAppLifecycleState(AppLifecycleState::resumed);
        QCOMPARE(silent, 1);

        // A one-hour periodic timer is still active when dispose runs, so if it is inactive
        // afterwards, dispose cancelled it.
        app.timers.setTimer("countdown", TimerService::periodic(1h, [] {}));
        app.dispose();
        QVERIFY(!app.timers.isTimerActive("countdown"));
        QVERIFY(app.timers.names().isEmpty());
        QVERIFY(!app.ellipsisAnimation.isRunning());
        QVERIFY(!app.lifecycle.isRegistered());
        // The typing dots' timer, had it survived, would tick before a timer of its interval
        // started now has ticked three times.
        const int after = ticks;
        // waitForTicks runs a fresh timer with the dots' interval for three ticks. If the tick
        // count is unchanged after that, the dots stopped for good.
        QVERIFY(waitForTicks(app.ellipsisAnimation.interval, 3));
        QCOMPARE(ticks, after);
    }
};

QTEST_MAIN(TestAppState)
#include "test_app_state.moc"

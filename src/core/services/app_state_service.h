#pragma once

#include "connection_state_service.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class MessageService;

// Named timers: a name holds at most one timer, and setting a name cancels
// the timer it held.
class TimerService {
public:
    TimerService();
    ~TimerService();
    TimerService(const TimerService &) = delete;
    TimerService &operator=(const TimerService &) = delete;

    // Takes the timer, started or not, as its creator made it.
    void setTimer(const QString &name, std::unique_ptr<QTimer> timer);
    void cancelTimer(const QString &name);
    bool isTimerActive(const QString &name) const;
    void cancelAll();

    // The names held, with or without a timer.
    QStringList names() const { return _timers.keys(); }

    // Started timers for setTimer.
    static std::unique_ptr<QTimer> periodic(std::chrono::milliseconds interval, std::function<void()> onTick);
    static std::unique_ptr<QTimer> oneShot(std::chrono::milliseconds delay, std::function<void()> onFire);

private:
    static void _cancel(QTimer *timer);

    // Parent of the held timers, so they go with the registry.
    QObject _owner;
    QHash<QString, QPointer<QTimer>> _timers;
};

// The run-progress flags and the rule for the progress line under the chat.
class ProgressStateService {
public:
    ProgressStateService(std::function<bool()> isReconnecting, std::function<bool()> isRateLimited,
                         std::function<bool()> hasServerError, std::function<bool()> isStreaming,
                         std::function<bool()> hasPendingTools);

    bool isConnecting = false;
    bool isProcessing = false;
    bool isCancelling = false;

    std::function<bool()> isReconnecting;
    std::function<bool()> isRateLimited;
    std::function<bool()> hasServerError;
    std::function<bool()> isStreaming;
    std::function<bool()> hasPendingTools;

    bool shouldShowBottomProgress() const;
};

// The typing dots: one step every 600 ms from start to stop.
class EllipsisAnimationService {
public:
    // Tests shorten it.
    std::chrono::milliseconds interval = std::chrono::milliseconds(600);

    void start(std::function<void()> onTick);
    void stop();
    QString ellipsis() const;
    bool isRunning() const { return _isRunning; }

private:
    std::unique_ptr<QTimer> _timer;
    int _counter = 0;
    bool _isRunning = false;
};

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// The platform's lifecycle notifications as lifecycle states. The hooks that need the GUI (the
// application state) live in the application and feed them here; every registered observer
// follows them.
class PlatformLifecycle : public QObject {
    Q_OBJECT
public:
    static PlatformLifecycle &instance();
    void notify(AppLifecycleState state) { Q_EMIT stateChanged(state); }

Q_SIGNALS:
    void stateChanged(AppLifecycleState state);
};

// Follows the application's lifecycle: going to the background while logged
// in is remembered, and coming back reconnects quietly when the connection is
// gone. On the desktop the application state (fed through PlatformLifecycle)
// and the machine's sleep and wake are mapped onto the lifecycle states.
class AppLifecycleService : public QObject {
    Q_OBJECT
public:
    AppLifecycleService(std::function<bool()> isLoggedIn, std::function<bool()> isReconnecting,
                        std::function<bool()> isConnected, std::function<void()> silentReconnect);

    bool isInBackground = false;
    std::function<bool()> isLoggedIn;
    std::function<bool()> isReconnecting;
    std::function<bool()> isConnected;
    std::function<void()> silentReconnect;

    void didChangeAppLifecycleState(AppLifecycleState state);

    // Starts and stops following the platform's notifications. Without a
    // system bus the machine's sleep and wake are skipped quietly.
    void registerObserver();
    void unregisterObserver();
    bool isRegistered() const { return _registered; }

    // The desktop mapping; none for states the lifecycle does not know.
    static std::optional<AppLifecycleState> stateForApplicationState(Qt::ApplicationState state);
    static AppLifecycleState stateForPrepareForSleep(bool goingToSleep);

public Q_SLOTS:
    void onPrepareForSleep(bool goingToSleep);

private:
    bool _registered = false;
    bool _sleepWatched = false;
    QMetaObject::Connection _platformConnection;
};

// The chat screen's non-visual application state.
class AppStateService {
public:
    AppStateService(std::function<bool()> isLoggedIn, MessageService &messageService,
                    std::function<void()> silentReconnect, std::function<bool()> isConnected);

    ConnectionStateService connection;
    ProgressStateService progressState;
    EllipsisAnimationService ellipsisAnimation;
    AppLifecycleService lifecycle;
    TimerService timers;

    AppStateService(const AppStateService &) = delete;
    AppStateService &operator=(const AppStateService &) = delete;

    void initialize(std::function<void()> onTick);
    void dispose();

    QString ellipsis() const { return ellipsisAnimation.ellipsis(); }
    bool shouldShowBottomProgress() const { return progressState.shouldShowBottomProgress(); }
};

/*
 * Holds the chat screen's background machinery: a registry of named Qt timers, the rule for the
 * progress line under the chat, the typing-dots animation and a lifecycle follower that reconnects
 * quietly after the app comes back from the background. AppStateService ties them together, and
 * its progress and lifecycle parts read the connection state and the message service through
 * lambdas, so each query sees the current values. initialize registers the lifecycle observer and
 * starts the dots; dispose cancels the named timers, stops the dots and unregisters the observer.
 */
#include "app_state_service.h"

#include "../logger.h"
#include "message_service.h"

#include <QDBusConnection>

// ---- TimerService ----

TimerService::TimerService() = default;

TimerService::~TimerService() { cancelAll(); }

// Stops at once but deletes later, so a timer whose own timeout handler cancels it is not
// destroyed while that handler runs.
void TimerService::_cancel(QTimer *timer)
{
    if (!timer)
        return;
    timer->stop();
    // The timer may be cancelling itself from its own tick.
    timer->deleteLater();
}

void TimerService::setTimer(const QString &name, std::unique_ptr<QTimer> timer)
{
    // Any timer already under this name is cancelled first, so a name never holds two live timers.
    cancelTimer(name);
    // Parenting to _owner makes the registry's destruction take every held timer with it; the hash
    // keeps only a QPointer, which turns null once the timer is gone.
    timer->setParent(&_owner);
    _timers.insert(name, timer.release());
}

void TimerService::cancelTimer(const QString &name)
{
    // A missing name gives a null pointer, which _cancel ignores.
    _cancel(_timers.value(name));
    // The name stays in the hash with a null timer instead of being removed, so names() still
    // lists it.
    _timers.insert(name, nullptr);
}

bool TimerService::isTimerActive(const QString &name) const
{
    // The QPointer is null if the timer was already deleted, which counts as not active.
    const QPointer<QTimer> timer = _timers.value(name);
    return timer && timer->isActive();
}

void TimerService::cancelAll()
{
    for (const QPointer<QTimer> &timer : std::as_const(_timers))
        _cancel(timer);
    // Names are dropped too, unlike cancelTimer.
    _timers.clear();
}

std::unique_ptr<QTimer> TimerService::periodic(std::chrono::milliseconds interval, std::function<void()> onTick)
{
    auto timer = std::make_unique<QTimer>();
    // Countdowns compare their ticks with target times; a coarse timer may
    // tick early and end them a whole tick late.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(interval);
    // The timer itself is the connection's context, so the callback is disconnected when the timer
    // is deleted.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(onTick));
    timer->start();
    return timer;
}

std::unique_ptr<QTimer> TimerService::oneShot(std::chrono::milliseconds delay, std::function<void()> onFire)
{
    auto timer = std::make_unique<QTimer>();
    // Never before the delay: the countdown shows when the attempt starts.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    timer->setInterval(delay);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(onFire));
    timer->start();
    return timer;
}

// ---- ProgressStateService ----

ProgressStateService::ProgressStateService(std::function<bool()> isReconnecting, std::function<bool()> isRateLimited,
                                           std::function<bool()> hasServerError, std::function<bool()> isStreaming,
                                           std::function<bool()> hasPendingTools)
    : isReconnecting(std::move(isReconnecting)), isRateLimited(std::move(isRateLimited)),
      hasServerError(std::move(hasServerError)), isStreaming(std::move(isStreaming)),
      hasPendingTools(std::move(hasPendingTools))
{
}

bool ProgressStateService::shouldShowBottomProgress() const
{
    // The banners of these states say enough; no progress line under them.
    if (isReconnecting() || isRateLimited() || hasServerError())
        return false;
    // The flags checked first win: while reconnecting, rate-limited or after a server error the
    // line is hidden even if a stream is running.
    return isConnecting || isStreaming() || hasPendingTools() || isProcessing;
}

// ---- EllipsisAnimationService ----

void EllipsisAnimationService::start(std::function<void()> onTick)
{
    // A second start while running is ignored, and its callback is dropped.
    if (_isRunning)
        return;
    _isRunning = true;
    // The lambda captures this, so the service must outlive the timer or stop() must run first.
    _timer = TimerService::periodic(interval, [this, onTick = std::move(onTick)] {
        ++_counter;
        onTick();
    });
}

void EllipsisAnimationService::stop()
{
    if (_timer) {
        _timer->stop();
        // Released and deleted later rather than destroyed here, so stop() can be called from
        // inside the tick callback.
        _timer.release()->deleteLater();
    }
    _isRunning = false;
}

// One to three dots cycling with the counter: 0 gives ".", 1 gives "..", 2 gives "..." and 3 gives
// "." again. The counter is not reset by stop, so a restart continues the cycle.
QString EllipsisAnimationService::ellipsis() const { return QString(_counter % 3 + 1, QLatin1Char('.')); }

// ---- PlatformLifecycle ----

PlatformLifecycle &PlatformLifecycle::instance()
{
    // A function-local static, created on first use and shared by every observer.
    static PlatformLifecycle lifecycle;
    return lifecycle;
}

// ---- AppLifecycleService ----

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString prepareForSleep = QStringLiteral("PrepareForSleep");

} // namespace

AppLifecycleService::AppLifecycleService(std::function<bool()> isLoggedIn, std::function<bool()> isReconnecting,
                                         std::function<bool()> isConnected, std::function<void()> silentReconnect)
    : isLoggedIn(std::move(isLoggedIn)), isReconnecting(std::move(isReconnecting)),
      isConnected(std::move(isConnected)), silentReconnect(std::move(silentReconnect))
{
}

void AppLifecycleService::didChangeAppLifecycleState(AppLifecycleState state)
{
    // Nothing is tracked while logged out; a resume then also leaves isInBackground as it was.
    if (!isLoggedIn())
        return;
    switch (state) {
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
        AppLogger::lifecycle(QStringLiteral("App going to background"));
        isInBackground = true;
        return;
    case AppLifecycleState::resumed:
        AppLogger::lifecycle(QStringLiteral("App coming to foreground"));
        // A resume without an earlier background state, such as returning from inactive, does
        // nothing further.
        if (!isInBackground)
            return;
        isInBackground = false;
        // The reconnect runs only when no connection exists and no scheduled reconnection is
        // already underway, so two attempts do not overlap.
        if (!isConnected() && !isReconnecting()) {
            AppLogger::websocket(QStringLiteral("Silent reconnect on app resume"));
            silentReconnect();
        }
        return;
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
        return;
    }
}

std::optional<AppLifecycleState> AppLifecycleService::stateForApplicationState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    // Reached for values outside the four listed cases.
    return std::nullopt;
}

AppLifecycleState AppLifecycleService::stateForPrepareForSleep(bool goingToSleep)
{
    return goingToSleep ? AppLifecycleState::paused : AppLifecycleState::resumed;
}

void AppLifecycleService::onPrepareForSleep(bool goingToSleep)
{
    didChangeAppLifecycleState(stateForPrepareForSleep(goingToSleep));
}

void AppLifecycleService::registerObserver()
{
    // Repeated registration is ignored so the signals are not connected twice.
    if (_registered)
        return;
    _registered = true;

    _platformConnection = connect(&PlatformLifecycle::instance(), &PlatformLifecycle::stateChanged, this,
                                  &AppLifecycleService::didChangeAppLifecycleState);

    // Sleep and wake of the machine, from logind on the system bus.
    QDBusConnection bus = QDBusConnection::systemBus();
    // _sleepWatched records whether the bus connection succeeded, so unregisterObserver only
    // disconnects what was connected.
    if (bus.isConnected())
        _sleepWatched = bus.connect(login1Service, login1Path, login1Manager, prepareForSleep, this,
                                    SLOT(onPrepareForSleep(bool)));
}

void AppLifecycleService::unregisterObserver()
{
    if (!_registered)
        return;
    _registered = false;
    QObject::disconnect(_platformConnection);
    _platformConnection = {};
    if (_sleepWatched)
        QDBusConnection::systemBus().disconnect(login1Service, login1Path, login1Manager, prepareForSleep, this,
                                                SLOT(onPrepareForSleep(bool)));
    _sleepWatched = false;
}

// ---- AppStateService ----

AppStateService::AppStateService(std::function<bool()> isLoggedIn, MessageService &messageService,
                                 std::function<void()> silentReconnect, std::function<bool()> isConnected)
    : progressState([this] { return connection.isReconnecting; }, [this] { return connection.isRateLimited; },
                    [this] { return connection.hasServerError; },
                    [&messageService] { return messageService.streamingMessageId.has_value(); },
                    [&messageService] { return messageService.hasPendingTools(); }),
      lifecycle(std::move(isLoggedIn), [this] { return connection.isReconnecting; }, std::move(isConnected),
                std::move(silentReconnect))
{
}

void AppStateService::initialize(std::function<void()> onTick)
{
    lifecycle.registerObserver();
    ellipsisAnimation.start(std::move(onTick));
}

void AppStateService::dispose()
{
    // Timers go first so no reconnection or countdown tick fires while the rest is torn down.
    timers.cancelAll();
    ellipsisAnimation.stop();
    lifecycle.unregisterObserver();
}

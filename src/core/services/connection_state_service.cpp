/*
 * Implements the connection-health state machine: reacting to a lost connection, scheduling
 * reconnection with growing delays, quiet reconnection on resume, and the rate-limit and
 * server-error reports that arrive as frames. Every effect on the screen goes through the
 * callbacks passed in; the named timers live in the TimerService passed in, and their lambdas hold
 * references to it and to this object, so both must outlive the timers. A reconnection sets a
 * countdown timer that redraws the remaining time each tick and a one-shot timer that makes the
 * attempt.
 */
#include "connection_state_service.h"

#include "../logger.h"
#include "../utils/json_fields.h"
#include "app_state_service.h"

#include <algorithm>

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The clock counts whole milliseconds and a tick never comes early, so a tick
// that reads the target's own millisecond is already past it.
bool hasPassed(const QDateTime &now, const QDateTime &target) { return now >= target; }

} // namespace

void ConnectionStateService::handleConnectionLoss(const QString &reason, const LossCallbacks &callbacks)
{
    // The checks run in order: unmounted screens, reports from a replaced connection and
    // intentional disconnects are all dropped before anything is torn down.
    if (!callbacks.isMounted())
        return;
    if (!callbacks.isCurrentConnection()) {
        AppLogger::websocket(QStringLiteral("Ignoring connection loss of a replaced connection: ") + reason);
        return;
    }
    if (callbacks.isIntentionalDisconnect()) {
        AppLogger::websocket(QStringLiteral("Ignoring connection loss during intentional disconnect: ") + reason);
        // The member flag is cleared so the next, unintended loss is handled normally.
        isIntentionalDisconnect = false;
        return;
    }
    callbacks.disconnectWebSocket();
    // In the background no reconnection is scheduled; the lifecycle's quiet reconnect on resume
    // takes over, and the history is marked to reload then.
    if (callbacks.isAppInBackground()) {
        AppLogger::websocket(QStringLiteral("Connection lost while app in background - will reconnect on resume"));
        callbacks.markHistoryReload();
        callbacks.onStateChanged();
        return;
    }
    // Set before onStateChanged so the screen shows the reconnecting banner in the same redraw.
    isReconnecting = true;
    callbacks.markHistoryReload();
    callbacks.onStateChanged();
    callbacks.scheduleReconnection();
}

void ConnectionStateService::scheduleReconnection(const ReconnectCallbacks &callbacks, TimerService &timers)
{
    // Both timers are cancelled first, so a new schedule replaces any pending attempt and
    // countdown, even when the screen is unmounted.
    timers.cancelTimer(reconnectionTimer);
    timers.cancelTimer(countdownTimer);
    if (!callbacks.isMounted())
        return;

    ++reconnectAttempts;
    const auto &table = timing.backoff;
    // Attempts count from one; past the table's end the last delay repeats. With the default table
    // attempt 1 waits 1 s, attempt 3 waits 10 s and attempt 7 is clamped to index 4, 60 s.
    const std::size_t index = std::clamp<std::size_t>(std::size_t(reconnectAttempts - 1), 0, table.size() - 1);
    const std::chrono::milliseconds delay = table[index];
    AppLogger::websocket(QStringLiteral("Scheduling reconnection attempt %1 in %2")
                             .arg(reconnectAttempts)
                             .arg(formatDelay(delay)));

    // The target time the countdown compares with, taken from the same clock the ticks read.
    nextReconnectTime = timing.now().addMSecs(delay.count());
    callbacks.onStateChanged();

    timers.setTimer(countdownTimer, TimerService::periodic(timing.tickInterval, [this, callbacks, &timers] {
        if (!callbacks.isMounted()) {
            timers.cancelTimer(countdownTimer);
            return;
        }
        callbacks.onStateChanged();
        // The countdown stops itself once the target time is reached; the attempt itself is made
        // by the one-shot timer.
        if (nextReconnectTime && hasPassed(timing.now(), *nextReconnectTime))
            timers.cancelTimer(countdownTimer);
    }));
    timers.setTimer(reconnectionTimer, TimerService::oneShot(delay, [callbacks] {
        const bool mounted = callbacks.isMounted();
        const bool connected = callbacks.isConnected();
        // If the connection came back another way in the meantime, the attempt is skipped and only
        // logged.
        if (mounted && !connected) {
            AppLogger::websocket(QStringLiteral("Timer fired: Attempting connection..."));
            callbacks.connect();
        } else {
            AppLogger::websocket(QStringLiteral("Timer fired but skipped: mounted=%1, connected=%2")
                                     .arg(boolText(mounted), boolText(connected)));
        }
    }));
}

void ConnectionStateService::silentReconnect(const std::function<void()> &connect,
                                             const std::function<void()> &onStateChanged, TimerService &timers)
{
    timers.cancelTimer(reconnectionTimer);
    timers.cancelTimer(countdownTimer);
    isReconnecting = false;
    // Resetting the attempts makes the next loss start again from the first backoff delay.
    reconnectAttempts = 0;
    nextReconnectTime.reset();
    // Left set for the code that syncs conversations after the new connection is up; reset()
    // clears it.
    isResumingFromBackground = true;
    onStateChanged();
    AppLogger::websocket(
        QStringLiteral("Marked as resuming from background - will sync conversations after reconnect"));
    connect();
}

void ConnectionStateService::handleRateLimitRetry(const Json &frame, const std::function<bool()> &isMounted,
                                                  const std::function<void()> &onStateChanged, TimerService &timers)
{
    if (!isMounted())
        return;
    // All fields are read before any state changes. Missing fields default to attempt 0 of 0, a
    // 60-second delay and a generic message.
    const qint64 attempt = JsonFields::integer(frame, "attempt").value_or(0);
    const qint64 maxAttempts = JsonFields::integer(frame, "max_attempts").value_or(0);
    const qint64 delaySeconds = JsonFields::integer(frame, "retry_delay_seconds").value_or(60);
    const QString message = JsonFields::text(frame, "error_message").value_or(QStringLiteral("Rate limit exceeded"));

    isRateLimited = true;
    rateLimitAttempt = attempt;
    rateLimitMaxAttempts = maxAttempts;
    rateLimitMessage = message;
    // For a retry_delay_seconds of 30 the retry time is 30 seconds after now, and the countdown
    // ends on the first tick reading that time or later.
    rateLimitRetryTime = timing.now().addSecs(delaySeconds);

    onStateChanged();
    timers.cancelTimer(rateLimitCountdownTimer);
    timers.setTimer(rateLimitCountdownTimer,
                    TimerService::periodic(timing.tickInterval, [this, isMounted, onStateChanged, &timers] {
                        if (!isMounted()) {
                            timers.cancelTimer(rateLimitCountdownTimer);
                            return;
                        }
                        onStateChanged();
                        if (rateLimitRetryTime && hasPassed(timing.now(), *rateLimitRetryTime)) {
                            timers.cancelTimer(rateLimitCountdownTimer);
                            // The rate limit clears itself when the countdown ends, followed by a
                            // second state change so the banner disappears.
                            isRateLimited = false;
                            rateLimitRetryTime.reset();
                            onStateChanged();
                        }
                    }));
}

void ConnectionStateService::handleServerErrorRetry(const Json &frame, const std::function<void()> &onStateChanged)
{
    const QString message = JsonFields::text(frame, "error_message").value_or(QStringLiteral("Internal server error"));
    // Unlike the rate limit there is no timer here; the flag stays until reset().
    hasServerError = true;
    serverErrorMessage = message;
    onStateChanged();
}

void ConnectionStateService::handleMessageError(const Json &frame, const ErrorMessageCallbacks &callbacks)
{
    _handleErrorMessage(frame, QStringLiteral("An error occurred."), callbacks);
}

void ConnectionStateService::handleCreditBalanceError(const Json &frame, const ErrorMessageCallbacks &callbacks)
{
    _handleErrorMessage(frame, QStringLiteral("Credit balance error"), callbacks);
}

void ConnectionStateService::_handleErrorMessage(const Json &frame, const QString &defaultText,
                                                 const ErrorMessageCallbacks &callbacks)
{
    const QString text = JsonFields::textForm(frame, "error_message").value_or(defaultText);
    hasServerError = true;
    serverErrorMessage = text;
    // The streaming id and pending tools are cleared before the state change, so the redraw
    // already shows the run as stopped; then the streaming message is finalized and the error
    // message appended after it.
    callbacks.clearStreamingId();
    callbacks.clearPendingTools();
    callbacks.onStateChanged();
    callbacks.finalizeStreamingMessage();
    // The frame's timestamp, if any, is passed on to the error message.
    const std::optional<QString> timestamp = JsonFields::text(frame, "timestamp");
    callbacks.addMessage(ChatMessage(false, QStringLiteral("error"), text, std::nullopt, std::nullopt,
                                     std::nullopt, timestamp));
}

void ConnectionStateService::reset()
{
    isReconnecting = false;
    reconnectAttempts = 0;
    nextReconnectTime.reset();
    isRateLimited = false;
    rateLimitRetryTime.reset();
    rateLimitAttempt = 0;
    rateLimitMaxAttempts = 0;
    rateLimitMessage.clear();
    hasServerError = false;
    serverErrorMessage.clear();
    isResumingFromBackground = false;
    isInitialConnect = false;
    isIntentionalDisconnect = false;
}

QString ConnectionStateService::formatDelay(std::chrono::milliseconds delay)
{
    // Works in microseconds so the six decimals are exact. For 90500 ms: 90 whole seconds and a
    // remainder of 500000 µs, written "0:01:30.500000".
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
    const qint64 totalSeconds = micros / 1000000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(totalSeconds / 3600)
        .arg((totalSeconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(totalSeconds % 60, 2, 10, QLatin1Char('0'))
        .arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

#pragma once

#include "../chat_message.h"
#include "../utils/json_text.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class TimerService;

// How long the connection state waits; tests shorten these.
struct ConnectionTiming {
    // Reconnection delays by attempt; the last one repeats without limit.
    std::vector<std::chrono::milliseconds> backoff{std::chrono::seconds(1), std::chrono::seconds(5),
                                                   std::chrono::seconds(10), std::chrono::seconds(30),
                                                   std::chrono::seconds(60)};
    // Period of the reconnection and rate-limit countdown ticks.
    std::chrono::milliseconds tickInterval = std::chrono::seconds(1);
    // The local clock the target times are taken from.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};

// The health of the connection: reconnection after a loss, rate limits and
// server errors reported by the service. Plain state; the screen is reached
// only through the callbacks each operation receives.
class ConnectionStateService {
public:
    bool isReconnecting = false;
    int reconnectAttempts = 0;
    std::optional<QDateTime> nextReconnectTime;
    bool isRateLimited = false;
    std::optional<QDateTime> rateLimitRetryTime;
    qint64 rateLimitAttempt = 0;
    qint64 rateLimitMaxAttempts = 0;
    QString rateLimitMessage;
    bool hasServerError = false;
    QString serverErrorMessage;
    bool isResumingFromBackground = false;
    bool isInitialConnect = false;
    bool isIntentionalDisconnect = false;

    ConnectionTiming timing;

    struct LossCallbacks {
        std::function<bool()> isMounted;
        std::function<bool()> isIntentionalDisconnect;
        std::function<void()> disconnectWebSocket;
        std::function<bool()> isAppInBackground;
        std::function<void()> markHistoryReload;
        std::function<void()> onStateChanged;
        std::function<void()> scheduleReconnection;
        // Whether the report comes from the connection that is current now.
        // A report of a replaced connection must not close the newer one.
        std::function<bool()> isCurrentConnection = [] { return true; };
    };

    struct ReconnectCallbacks {
        std::function<void()> connect;
        std::function<bool()> isConnected;
        std::function<bool()> isMounted;
        std::function<void()> onStateChanged;
    };

    struct ErrorMessageCallbacks {
        std::function<void(ChatMessage)> addMessage;
        std::function<void()> clearStreamingId;
        std::function<void()> clearPendingTools;
        std::function<void()> onStateChanged;
        std::function<void()> finalizeStreamingMessage;
    };

    void handleConnectionLoss(const QString &reason, const LossCallbacks &callbacks);
    void scheduleReconnection(const ReconnectCallbacks &callbacks, TimerService &timers);
    void silentReconnect(const std::function<void()> &connect, const std::function<void()> &onStateChanged,
                         TimerService &timers);

    // Frame operations. A field of the wrong kind throws JsonTypeError
    // (the first two throw before anything changes).
    void handleRateLimitRetry(const Json &frame, const std::function<bool()> &isMounted,
                              const std::function<void()> &onStateChanged, TimerService &timers);
    void handleServerErrorRetry(const Json &frame, const std::function<void()> &onStateChanged);
    void handleMessageError(const Json &frame, const ErrorMessageCallbacks &callbacks);
    void handleCreditBalanceError(const Json &frame, const ErrorMessageCallbacks &callbacks);

    // All state fields back to their initial values; timers and timing are left alone.
    void reset();

    // The delay written as hours:minutes:seconds with six decimals ("0:00:05.000000").
    static QString formatDelay(std::chrono::milliseconds delay);

    static inline const QString reconnectionTimer = QStringLiteral("reconnection");
    static inline const QString countdownTimer = QStringLiteral("countdown");
    static inline const QString rateLimitCountdownTimer = QStringLiteral("rateLimitCountdown");

private:
    void _handleErrorMessage(const Json &frame, const QString &defaultText, const ErrorMessageCallbacks &callbacks);
};

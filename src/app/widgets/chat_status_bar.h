#pragma once

// The status line between the message list and the input: whichever of the history spinner, the
// three connection banners and the typing dots currently apply, top to bottom in that order.
// Takes no height when nothing applies.

#include "rate_limit_status_widget.h"
#include "reconnect_status_widget.h"
#include "server_error_status_widget.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;
class CircularProgressIndicator;

class ChatStatusBar : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        bool isLoadingHistory = false;
        bool isReconnecting = false;
        std::optional<QDateTime> nextReconnectTime;
        std::function<void()> onReconnectNow; // set only while reconnecting
        bool isRateLimited = false;
        std::optional<QDateTime> rateLimitRetryTime;
        qint64 rateLimitAttempt = 0;
        qint64 rateLimitMaxAttempts = 0;
        QString rateLimitMessage;
        bool hasServerError = false;
        QString serverErrorMessage;
        std::function<void()> onRetryAfterServerError; // set only while a server error is pending
        bool showBottomProgress = false;
        QString ellipsis;
    };

    explicit ChatStatusBar(const Props &props, QWidget *parent = nullptr, const QDateTime &now = QDateTime::currentDateTime());

    // Takes the inputs of a new build; countdowns are measured from `now`.
    void setProps(const Props &props, const QDateTime &now = QDateTime::currentDateTime());

    // The item views, made on first need and kept; null until then.
    QWidget *historySpinner() const { return _spinnerBox; }
    ReconnectStatusWidget *reconnectBanner() const { return _reconnect; }
    RateLimitStatusWidget *rateLimitBanner() const { return _rateLimit; }
    ServerErrorStatusWidget *serverErrorBanner() const { return _serverError; }
    QLabel *ellipsisLine() const { return _ellipsis; }

private:
    // Shows or hides an item, making it first when it is to be shown.
    template <typename W, typename Make>
    void _place(W *&item, int order, bool shown, Make make);

    QVBoxLayout *_column;
    QWidget *_spinnerBox = nullptr;
    ReconnectStatusWidget *_reconnect = nullptr;
    RateLimitStatusWidget *_rateLimit = nullptr;
    ServerErrorStatusWidget *_serverError = nullptr;
    QLabel *_ellipsis = nullptr;
};

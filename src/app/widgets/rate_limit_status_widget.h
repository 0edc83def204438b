#pragma once

// The rate-limit banner: the countdown to the service's next retry with its attempt counter, and
// the service's own text below it. No button: the service retries by itself.

#include "status_banner.h"

class QLabel;
class MaxLinesLabel;

class RateLimitStatusWidget : public StatusBanner
{
    Q_OBJECT

public:
    struct Props
    {
        std::optional<QDateTime> rateLimitRetryTime;
        qint64 rateLimitAttempt = 0;
        qint64 rateLimitMaxAttempts = 0;
        QString rateLimitMessage;
    };

    explicit RateLimitStatusWidget(Props props, QWidget *parent = nullptr,
                                   const QDateTime &now = QDateTime::currentDateTime());

    // Takes the inputs of a new build; the countdown is measured from `now`.
    void setProps(Props props, const QDateTime &now = QDateTime::currentDateTime());

    static QString headlineText(const Props &props, const QDateTime &now);

    QString headline() const;
    // The service's text line; hidden when the text is empty.
    MaxLinesLabel *messageLabel() const { return _message; }

private:
    QLabel *_headline;
    MaxLinesLabel *_message;
};

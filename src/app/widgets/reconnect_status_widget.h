#pragma once

// The lost-connection banner: the countdown to the next attempt and a "Reconnect Now" button.

#include "status_banner.h"

#include <functional>

class QLabel;
class MaterialButton;

class ReconnectStatusWidget : public StatusBanner
{
    Q_OBJECT

public:
    struct Props
    {
        std::optional<QDateTime> nextReconnectTime;
        std::function<void()> onReconnectNow;
    };

    explicit ReconnectStatusWidget(Props props, QWidget *parent = nullptr,
                                   const QDateTime &now = QDateTime::currentDateTime());

    // Takes the inputs of a new build; the countdown is measured from `now`.
    void setProps(Props props, const QDateTime &now = QDateTime::currentDateTime());

    static QString statusText(const std::optional<QDateTime> &nextReconnectTime, const QDateTime &now);

    QString text() const;
    MaterialButton *reconnectButton() const { return _button; }

private:
    void _reconnectPressed();

    Props _props;
    QLabel *_label;
    MaterialButton *_button;
};

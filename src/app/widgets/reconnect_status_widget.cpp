/*
 * Builds the lost-connection banner on the tertiary-container StatusBanner: a word-wrapped status
 * label that takes the row's spare width, a 10-pixel gap, and the reconnect button. setProps keeps
 * the props, because the button reads its callback later, and renews the label from statusText
 * against the given `now`. A press logs the event and then calls onReconnectNow.
 */
#include "reconnect_status_widget.h"

#include "logger.h"
#include "material_button.h"

#include <QHBoxLayout>
#include <QLabel>

ReconnectStatusWidget::ReconnectStatusWidget(Props props, QWidget *parent, const QDateTime &now)
    : StatusBanner(MaterialTheme::ColorRole::tertiaryContainer, parent),
      _label(new QLabel(this)),
      _button(new MaterialButton(MaterialButton::Kind::elevated, QStringLiteral("Reconnect Now"), this))
{
    _label->setFont(MaterialTheme::font(MaterialTheme::TextRole::labelLarge));
    setTextColor(_label, MaterialTheme::color(MaterialTheme::ColorRole::onTertiaryContainer));
    // AlignAbsolute keeps the text on the left even in a right-to-left layout.
    _label->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    _label->setWordWrap(true);
    _rowLayout()->addWidget(_label, 1);
    _rowLayout()->addSpacing(10);
    _rowLayout()->addWidget(_button, 0, Qt::AlignVCenter);
    connect(_button, &QPushButton::clicked, this, &ReconnectStatusWidget::_reconnectPressed);
    setProps(std::move(props), now);
}

QString ReconnectStatusWidget::statusText(const std::optional<QDateTime> &nextReconnectTime, const QDateTime &now)
{
    QString text = QStringLiteral("Connection lost.");
    if (!nextReconnectTime)
        return text;
    const qint64 seconds = secondsUntil(*nextReconnectTime, now);
    // Thirty seconds ahead reads "Connection lost. Retrying in 30 seconds..."; a time that is due
    // or past reads "Retrying now...".
    if (seconds > 0)
        return text + QStringLiteral(" Retrying in ") + QString::number(seconds) + QStringLiteral(" seconds...");
    return text + QStringLiteral(" Retrying now...");
}

void ReconnectStatusWidget::setProps(Props props, const QDateTime &now)
{
    // The props are kept because _reconnectPressed reads onReconnectNow when the button is
    // pressed, not when the props are set.
    _props = std::move(props);
    const QString text = statusText(_props.nextReconnectTime, now);
    if (_label->text() != text)
        _label->setText(text);
}

QString ReconnectStatusWidget::text() const { return _label->text(); }

void ReconnectStatusWidget::_reconnectPressed()
{
    AppLogger::websocket(QStringLiteral("User pressed 'Reconnect Now' button"));
    // Copied: the callback may rebuild this banner with new props while it runs.
    const auto onReconnectNow = _props.onReconnectNow;
    // With no callback set, a press is only logged.
    if (onReconnectNow)
        onReconnectNow();
}

#include "reconnect_status_widget.h"

#include "logger.h"
#include "material_button.h"

#include <QHBoxLayout>
#include <QLabel>

ReconnectStatusWidget::ReconnectStatusWidget(Props props, QWidget *parent, const QDateTime &now)
    : StatusBanner(MaterialTheme::ColorRole::tertiaryContainer, parent),
      m_label(new QLabel(this)),
      m_button(new MaterialButton(MaterialButton::Kind::elevated, QStringLiteral("Reconnect Now"), this))
{
    m_label->setFont(MaterialTheme::font(MaterialTheme::TextRole::labelLarge));
    setTextColor(m_label, MaterialTheme::color(MaterialTheme::ColorRole::onTertiaryContainer));
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    m_label->setWordWrap(true);
    row()->addWidget(m_label, 1);
    row()->addSpacing(10);
    row()->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QPushButton::clicked, this, &ReconnectStatusWidget::reconnectPressed);
    setProps(std::move(props), now);
}

QString ReconnectStatusWidget::statusText(const std::optional<QDateTime> &nextReconnectTime, const QDateTime &now)
{
    QString text = QStringLiteral("Connection lost.");
    if (!nextReconnectTime)
        return text;
    const qint64 seconds = secondsUntil(*nextReconnectTime, now);
    if (seconds > 0)
        return text + QStringLiteral(" Retrying in ") + QString::number(seconds) + QStringLiteral(" seconds...");
    return text + QStringLiteral(" Retrying now...");
}

void ReconnectStatusWidget::setProps(Props props, const QDateTime &now)
{
    m_props = std::move(props);
    const QString text = statusText(m_props.nextReconnectTime, now);
    if (m_label->text() != text)
        m_label->setText(text);
}

QString ReconnectStatusWidget::text() const { return m_label->text(); }

void ReconnectStatusWidget::reconnectPressed()
{
    AppLogger::websocket(QStringLiteral("User pressed 'Reconnect Now' button"));
    // Copied: the callback may rebuild this banner with new props while it runs.
    const auto onReconnectNow = m_props.onReconnectNow;
    if (onReconnectNow)
        onReconnectNow();
}

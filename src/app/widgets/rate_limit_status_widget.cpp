#include "rate_limit_status_widget.h"

#include "max_lines_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

RateLimitStatusWidget::RateLimitStatusWidget(Props props, QWidget *parent, const QDateTime &now)
    : StatusBanner(MaterialTheme::ColorRole::errorContainer, parent), m_headline(new QLabel), m_message(new MaxLinesLabel(2))
{
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_headline->setFont(MaterialTheme::font(MaterialTheme::TextRole::labelLarge));
    setTextColor(m_headline, MaterialTheme::color(MaterialTheme::ColorRole::onErrorContainer));
    m_headline->setWordWrap(true);
    QFont messageFont = MaterialTheme::font(MaterialTheme::TextRole::labelSmall);
    messageFont.setItalic(true);
    m_message->setFont(messageFont);
    m_message->setColor(MaterialTheme::color(MaterialTheme::ColorRole::onErrorContainer, 0.8));
    column->addWidget(m_headline);
    column->addWidget(m_message);
    row()->addLayout(column, 1);
    setProps(std::move(props), now);
}

QString RateLimitStatusWidget::headlineText(const Props &props, const QDateTime &now)
{
    QString text = QStringLiteral("Rate limit exceeded.");
    if (!props.rateLimitRetryTime)
        return text;
    const qint64 seconds = secondsUntil(*props.rateLimitRetryTime, now);
    if (seconds <= 0)
        return text + QStringLiteral(" Retrying now...");
    const qint64 minutes = seconds / 60;
    const QString time = minutes > 0
        ? QString::number(minutes) + QStringLiteral("m ") + QString::number(seconds % 60) + QStringLiteral("s")
        : QString::number(seconds) + QStringLiteral("s");
    return text + QStringLiteral(" Retrying in ") + time + QStringLiteral("... (Attempt ")
        + QString::number(props.rateLimitAttempt) + QLatin1Char('/') + QString::number(props.rateLimitMaxAttempts)
        + QLatin1Char(')');
}

void RateLimitStatusWidget::setProps(Props props, const QDateTime &now)
{
    const QString headline = headlineText(props, now);
    if (m_headline->text() != headline)
        m_headline->setText(headline);
    m_message->setText(props.rateLimitMessage);
    const bool showMessage = !props.rateLimitMessage.isEmpty();
    if (m_message->isVisibleTo(this) != showMessage)
        m_message->setVisible(showMessage);
}

QString RateLimitStatusWidget::headline() const { return m_headline->text(); }

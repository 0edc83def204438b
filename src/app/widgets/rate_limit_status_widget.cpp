/*
 * Builds the rate-limit banner on the error-container StatusBanner: a word-wrapped headline above
 * an italic MaxLinesLabel, stacked in a column that takes the row's spare width. setProps turns
 * the retry time and attempt numbers into the headline through headlineText, measured against the
 * given `now`, and shows the message label only when the service sent text.
 */
#include "rate_limit_status_widget.h"

#include "max_lines_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

RateLimitStatusWidget::RateLimitStatusWidget(Props props, QWidget *parent, const QDateTime &now)
    : StatusBanner(MaterialTheme::ColorRole::errorContainer, parent), _headline(new QLabel), _message(new MaxLinesLabel(2))
{
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _headline->setFont(MaterialTheme::font(MaterialTheme::TextRole::labelLarge));
    setTextColor(_headline, MaterialTheme::color(MaterialTheme::ColorRole::onErrorContainer));
    _headline->setWordWrap(true);
    QFont messageFont = MaterialTheme::font(MaterialTheme::TextRole::labelSmall);
    messageFont.setItalic(true);
    _message->setFont(messageFont);
    _message->setColor(MaterialTheme::color(MaterialTheme::ColorRole::onErrorContainer, 0.8));
    column->addWidget(_headline);
    column->addWidget(_message);
    // A stretch of 1 gives the column the row's free width.
    _rowLayout()->addLayout(column, 1);
    setProps(std::move(props), now);
}

QString RateLimitStatusWidget::headlineText(const Props &props, const QDateTime &now)
{
    QString text = QStringLiteral("Rate limit exceeded.");
    if (!props.rateLimitRetryTime)
        return text;
    const qint64 seconds = secondsUntil(*props.rateLimitRetryTime, now);
    // A retry time that is due or past reads "Retrying now..." and shows no attempt counter.
    if (seconds <= 0)
        return text + QStringLiteral(" Retrying now...");
    // Minutes appear only from 60 seconds on: 125 seconds gives "2m 5s", and 45 gives "45s".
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
    if (_headline->text() != headline)
        _headline->setText(headline);
    _message->setText(props.rateLimitMessage);
    const bool showMessage = !props.rateLimitMessage.isEmpty();
    // isVisibleTo(this) reads the label's own visibility, so the check holds even while the banner
    // itself is hidden.
    if (_message->isVisibleTo(this) != showMessage)
        _message->setVisible(showMessage);
}

QString RateLimitStatusWidget::headline() const { return _headline->text(); }

/*
 * Holds what the banners share: one background colour resolved from a theme role when the banner
 * is built, painted over the whole widget, and a single horizontal row with 16 and 8 px margins
 * for the subclasses to fill; plus the countdown's seconds helper.
 */
#include "status_banner.h"

#include <QHBoxLayout>
#include <QPainter>

qint64 secondsUntil(const QDateTime &target, const QDateTime &now)
{
    // Integer division truncates toward zero, as the countdown wants.
    return now.msecsTo(target) / 1000;
}

StatusBanner::StatusBanner(MaterialTheme::ColorRole background, QWidget *parent)
    : QWidget(parent), _background(MaterialTheme::color(background)), _row(new QHBoxLayout(this))
{
    _row->setContentsMargins(16, 8, 16, 8);
    _row->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void StatusBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _background);
}

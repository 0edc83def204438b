#include "status_banner.h"

#include <QHBoxLayout>
#include <QPainter>

qint64 secondsUntil(const QDateTime &target, const QDateTime &now)
{
    // Integer division truncates toward zero, as the countdown wants.
    return now.msecsTo(target) / 1000;
}

StatusBanner::StatusBanner(MaterialTheme::ColorRole background, QWidget *parent)
    : QWidget(parent), m_background(MaterialTheme::color(background)), m_row(new QHBoxLayout(this))
{
    m_row->setContentsMargins(16, 8, 16, 8);
    m_row->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void StatusBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
}

/*
 * Covers a window with a tinted child widget under an overlay and ends its own life with the
 * overlay. It watches the window to keep its size and the overlay to notice hiding; a press
 * outside the overlay calls onDismiss.
 */
#include "modal_barrier.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

ModalBarrier::ModalBarrier(QWidget *window, QWidget *overlay, const QColor &color, std::function<void()> onDismiss)
    : QWidget(window), _overlay(overlay), _color(color), _onDismiss(std::move(onDismiss))
{
    setGeometry(window->rect());
    window->installEventFilter(this);
    overlay->installEventFilter(this);
    connect(overlay, &QObject::destroyed, this, &QObject::deleteLater);
    show();
    // Order matters: the barrier is raised above the window's other children first, then the
    // overlay above the barrier.
    raise();
    overlay->raise();
}

bool ModalBarrier::eventFilter(QObject *watched, QEvent *event)
{
    // A Hide event whose overlay is not hidden comes from a minimised window.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    else if (watched == _overlay && event->type() == QEvent::Hide && _overlay->isHidden())
        deleteLater(); // closed, not just gone from view with a minimised window

    return QWidget::eventFilter(watched, event);
}

void ModalBarrier::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // A press after the overlay was deleted only swallows the click.
    if (_overlay && _onDismiss)
        _onDismiss();
}

void ModalBarrier::paintEvent(QPaintEvent *)
{
    if (_color.alpha() == 0)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), _color);
}

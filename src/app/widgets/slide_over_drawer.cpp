/*
 * Slides a content widget over its parent and dims the rest. The drawer covers the parent's whole
 * rect, follows its resizes through an event filter, and places the content by _position, 0 closed
 * to 1 open. open and close flip _open at once, move focus and hand the slide to _animateTo, whose
 * animation feeds _setPosition each frame; the drawer hides when a close ends. paintEvent darkens
 * in step with _position, and a press outside the content or Escape calls close.
 */
#include "slide_over_drawer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

SlideOverDrawer::SlideOverDrawer(Side side, QWidget *area) : QWidget(area), _side(side)
{
    Q_ASSERT(area);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(area->rect());
    // Filtering the parent's events lets its resizes reach eventFilter, so the drawer keeps
    // covering it.
    area->installEventFilter(this);
    hide();

    _animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _setPosition(value.toReal()); });
    connect(&_animation, &QVariantAnimation::finished, this, [this] {
        // Only a closing animation hides the drawer; if open() came during a close, _open is true
        // again and it stays shown.
        if (!_open)
            hide();
    });
}

void SlideOverDrawer::setContent(QWidget *content)
{
    if (_content == content)
        return;
    if (_content) {
        _content->removeEventFilter(this);
        _content->hide();
        // The old content is deleted after the current event returns, not at once.
        _content->deleteLater();
    }
    _content = content;
    if (_content) {
        _content->setParent(this);
        // The filter catches the content's LayoutRequest, so a change in its size hint re-lays it.
        _content->installEventFilter(this);
        _content->show();
        _layoutContent();
    }
}

void SlideOverDrawer::open()
{
    if (_open)
        return;
    _open = true;
    // Remembered to hand focus back on close; the QPointer turns null if that widget is destroyed
    // meanwhile.
    _focusBeforeOpen = QApplication::focusWidget();
    setGeometry(parentWidget()->rect());
    // raise puts the drawer above its siblings so the scrim covers all of the parent.
    raise();
    show();
    // Keys go to the drawer now (Escape closes it, Tab moves into the content); no child is
    // focused for the user, so nothing shows a keyboard highlight after a pointer opened it.
    setFocus(Qt::PopupFocusReason);
    _animateTo(1);
    Q_EMIT openChanged(true);
}

void SlideOverDrawer::close()
{
    if (!_open)
        return;
    _open = false;
    // Focus goes back where it was if that widget is still visible; otherwise focus held inside
    // the closing drawer is cleared so a hidden widget keeps no keys.
    if (_focusBeforeOpen && _focusBeforeOpen->isVisible())
        _focusBeforeOpen->setFocus(Qt::PopupFocusReason);
    else if (isAncestorOf(QApplication::focusWidget()))
        QApplication::focusWidget()->clearFocus();
    _animateTo(0);
    Q_EMIT openChanged(false);
}

void SlideOverDrawer::_animateTo(qreal target)
{
    _animation.stop();
    // A reversal mid-way takes only the time of the distance left.
    const qreal distance = std::abs(target - _position);
    _animation.setStartValue(_position);
    _animation.setEndValue(target);
    _animation.setDuration(std::max(1, int(slideDurationMs * distance)));
    // Nothing to travel (e.g. close before the first frame of an open, at position 0): the end
    // state is applied directly, hiding the drawer on a close.
    if (distance == 0) {
        _setPosition(target);
        if (!_open)
            hide();
        return;
    }
    _animation.start();
}

void SlideOverDrawer::_setPosition(qreal position)
{
    _position = position;
    _layoutContent();
    update();
}

void SlideOverDrawer::_layoutContent()
{
    if (!_content)
        return;
    // The content is as wide as its size hint, clamped between 0 and the drawer's width.
    const int w = std::min(width(), std::max(0, _content->sizeHint().width()));
    const int shown = qRound(w * _position);
    // True for the start side in left-to-right or the end side in right-to-left. Example: w 300 at
    // position 0.5 shows 150, so x is -150 from the left or width() - 150 from the right.
    const bool fromLeft = (_side == Side::start) == (layoutDirection() == Qt::LeftToRight);
    const int x = fromLeft ? shown - w : width() - shown;
    _content->setGeometry(x, 0, w, height());
}

bool SlideOverDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        _layoutContent();
    } else if (watched == _content && event->type() == QEvent::LayoutRequest) {
        _layoutContent();
    }
    // The filter only watches; events go on to their target.
    return QWidget::eventFilter(watched, event);
}

void SlideOverDrawer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A direction change swaps the edge the content slides in from.
    if (event->type() == QEvent::LayoutDirectionChange)
        _layoutContent();
}

void SlideOverDrawer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Alpha follows the slide: fully open gives qRound(255 * 0.54) = 138, closed gives 0.
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * scrimOpacity * _position)));
}

void SlideOverDrawer::mousePressEvent(QMouseEvent *event)
{
    // A press the content left unhandled stays in the drawer; one on the scrim closes it.
    event->accept();
    if (_content && _content->geometry().contains(event->position().toPoint()))
        return;
    close();
}

void SlideOverDrawer::keyPressEvent(QKeyEvent *event)
{
    // Escape closes only while open; other keys, or Escape when closed, go to the base class.
    if (event->key() == Qt::Key_Escape && _open) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QPainterPath SlideOverDrawer::surfacePath(const QRectF &r, Side side, Qt::LayoutDirection direction, Qt::Edges edges)
{
    // The corners facing the covered widget are rounded: an end drawer in left-to-right sits on
    // the right, so its left corners round.
    const bool roundLeft = (side == Side::end) == (direction == Qt::LeftToRight);
    // A corner gets the radius only if it is on the rounded side and its top or bottom edge is
    // named in `edges`.
    const auto radius = [&](bool left, Qt::Edge edge) { return left == roundLeft && (edges & edge) ? cornerRadius : 0; };
    const qreal tl = radius(true, Qt::TopEdge);
    const qreal tr = radius(false, Qt::TopEdge);
    const qreal br = radius(false, Qt::BottomEdge);
    const qreal bl = radius(true, Qt::BottomEdge);
    QPainterPath path;
    // The outline runs clockwise from the top-left corner; each arc sweeps -90 degrees (clockwise
    // in Qt) from one straight side into the next.
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    if (tr > 0)
        path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0)
        path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0)
        path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

/*
 * A header, made of a wrapping title view and an arrow, sits above a body that createBody makes on
 * demand and that exists only while the tile is open or is animating. A single openness value from
 * 0 to 1, eased with InQuad, drives the tile's height, the arrow's rotation and the arrow's
 * colour. toggle animates that value and emits expansionChanged, while setExpanded jumps straight
 * to the end state without emitting. Children are placed by hand in _relayout, which runs on
 * resizes, on openness changes and whenever a child asks for a new layout.
 */
#include "expansion_tile.h"

#include "focus_visibility.h"
#include "list_tile.h"
#include "material_theme.h"
#include "plain_text_view.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

using Role = MaterialTheme::ColorRole;

// Height depends on width because the title wraps; TabFocus means only keyboard focus moves land
// on the tile, while clicks toggle it without focusing it.
ExpansionTile::ExpansionTile(QWidget *parent) : QWidget(parent), _title(new PlainTextView(this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::TabFocus);
    // Mouse tracking delivers moves without a button held, so the hover state can follow the
    // pointer over the header alone.
    setMouseTracking(true);
    // The title is painted by the tile's header; clicks on it belong to the header.
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Each step of the animation feeds _setOpenness, and when it finishes a closed tile drops its
    // body.
    _animation.setDuration(animationDuration);
    connect(&_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _setOpenness(value.toReal()); });
    connect(&_animation, &QVariantAnimation::finished, this, &ExpansionTile::_animationFinished);
}

void ExpansionTile::setBackgroundColor(const QColor &color)
{
    if (color == _background)
        return;
    _background = color;
    update();
}

void ExpansionTile::setCornerRadius(qreal radius)
{
    if (radius == _cornerRadius)
        return;
    _cornerRadius = radius;
    update();
}

void ExpansionTile::setChildrenPadding(const QMargins &padding)
{
    if (padding == _childrenPadding)
        return;
    _childrenPadding = padding;
    // updateGeometry makes the parent ask for the height again, and _relayout moves the body to
    // the new insets.
    updateGeometry();
    _relayout();
}

void ExpansionTile::setExpanded(bool expanded)
{
    // Any running animation is stopped first so its later steps cannot override the jump. The
    // early return needs both the flag and the openness already at the target; with the flag true
    // and the openness at 0.4 mid-animation, setExpanded(true) still snaps the openness to 1.
    _animation.stop();
    if (expanded == _expanded && _openness == (expanded ? 1.0 : 0.0))
        return;
    _expanded = expanded;
    // The body is made before the openness is set so the new height already includes it, and it is
    // dropped only after the openness has reached 0.
    if (expanded)
        _makeBody();
    _setOpenness(expanded ? 1 : 0);
    if (!expanded)
        _dropBody();
}

void ExpansionTile::toggle()
{
    _expanded = !_expanded;
    // Opening shows the children at once, growing into view; closing keeps them until the tile
    // has shrunk back to its header.
    if (_expanded)
        _makeBody();
    _animation.stop();
    // The animation starts from the current openness, so toggling again mid-way reverses from
    // wherever the tile is.
    _animation.setStartValue(_openness);
    _animation.setEndValue(_expanded ? 1.0 : 0.0);
    _animation.start();
    Q_EMIT expansionChanged(_expanded);
}

void ExpansionTile::_makeBody()
{
    if (_body)
        return;
    // createBody may return null; the tile then opens to its header alone.
    _body = createBody();
    if (_body) {
        _body->setParent(this);
        _relayout();
        _body->show();
    }
}

void ExpansionTile::_dropBody()
{
    if (!_body)
        return;
    // Closed tiles keep no children (a selection in them goes with them).
    _body->hide();
    _body->setParent(nullptr);
    // The body is detached and hidden at once, while its deletion is deferred to the event loop.
    _body->deleteLater();
    _body = nullptr;
    updateGeometry();
}

void ExpansionTile::_setOpenness(qreal openness)
{
    _openness = openness;
    updateGeometry();
    _relayout();
    update();
}

void ExpansionTile::_animationFinished()
{
    if (!_expanded)
        _dropBody();
}

// With InQuad an openness of 0.5 gives 0.25, so height, rotation and colour change slowly at first
// and fast near the open end.
qreal ExpansionTile::_easedOpenness() const { return QEasingCurve(QEasingCurve::InQuad).valueForProgress(_openness); }

int ExpansionTile::_titleWidth(int width) const
{
    // The title gets the width minus the padding on both sides, the gap and the arrow icon, never
    // less than 0.
    return std::max(0, width - 2 * tilePadding - titleGap - iconSize);
}

int ExpansionTile::_headerHeight(int width) const
{
    const int title = _title->heightForWidth(_titleWidth(width));
    // The header is never lower than minHeaderHeight, even for a single short title line.
    return std::max(minHeaderHeight, title + 2 * titleVerticalPadding);
}

QRect ExpansionTile::headerRect() const { return {0, 0, width(), _headerHeight(width())}; }

QColor ExpansionTile::arrowColor() const
{
    // From the closed colour to the open one as the tile opens.
    const QColor closed = MaterialTheme::color(Role::onSurfaceVariant);
    const QColor open = MaterialTheme::color(Role::primary);
    const qreal t = _easedOpenness();
    // Each channel moves linearly with the eased openness; alpha is not interpolated and keeps
    // fromRgbF's default of fully opaque.
    return QColor::fromRgbF(float(closed.redF() + (open.redF() - closed.redF()) * t),
                            float(closed.greenF() + (open.greenF() - closed.greenF()) * t),
                            float(closed.blueF() + (open.blueF() - closed.blueF()) * t));
}

int ExpansionTile::heightForWidth(int width) const
{
    int height = _headerHeight(width);
    if (_body) {
        const QMargins p = _childrenPadding;
        const int bodyWidth = std::max(0, width - p.left() - p.right());
        const int body = _body->hasHeightForWidth() ? _body->heightForWidth(bodyWidth) : _body->sizeHint().height();
        // While opening or closing only part of the children shows.
        height += qRound((p.top() + body + p.bottom()) * _easedOpenness());
    }
    return height;
}

QSize ExpansionTile::sizeHint() const
{
    // Until the tile has a width above 1, the hint is computed for a width of 400.
    const int width = this->width() > 1 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

// Only the header's minimum height is required, so the layout may squeeze the tile to zero width
// and shut it to its header.
QSize ExpansionTile::minimumSizeHint() const { return {0, minHeaderHeight}; }

void ExpansionTile::_relayout()
{
    const int w = width();
    const int header = _headerHeight(w);
    const int titleHeight = _title->heightForWidth(_titleWidth(w));
    // In right-to-left the arrow sits at the left, so the title starts after the padding, the icon
    // and the gap.
    const int titleX = layoutDirection() == Qt::RightToLeft ? tilePadding + iconSize + titleGap : tilePadding;
    _title->setGeometry(titleX, (header - titleHeight) / 2, _titleWidth(w), titleHeight);
    if (_body) {
        const QMargins p = _childrenPadding;
        const int bodyWidth = std::max(0, w - p.left() - p.right());
        const int bodyHeight =
            _body->hasHeightForWidth() ? _body->heightForWidth(bodyWidth) : _body->sizeHint().height();
        // The body always gets its full height below the header; while opening or closing, the
        // tile's own smaller height clips it.
        _body->setGeometry(p.left(), header + p.top(), bodyWidth, bodyHeight);
    }
}

bool ExpansionTile::event(QEvent *event)
{
    // A child's size changed (a title that wraps anew, arguments that grew).
    if (event->type() == QEvent::LayoutRequest) {
        // The request is handled here and true is returned, so the base class never processes it.
        _relayout();
        updateGeometry();
        return true;
    }
    return QWidget::event(event);
}

void ExpansionTile::resizeEvent(QResizeEvent *) { _relayout(); }

void ExpansionTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), _cornerRadius, _cornerRadius);
    painter.fillPath(shape, _background);

    const QRect header = headerRect();
    // The header's hover, focus and press layers, as on every list tile.
    painter.save();
    // Clipping to the rounded shape keeps the header's state layers out of the rounded corners.
    painter.setClipPath(shape);
    ListTile::paintStates(painter, header, _hovered, hasFocus() && _focusVisible, _pressed);
    painter.restore();

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The arrow sits at the end side: at the right in left-to-right, at the left in right-to-left.
    const QRectF arrow(rtl ? tilePadding : width() - tilePadding - iconSize, (header.height() - iconSize) / 2.0,
                       iconSize, iconSize);
    painter.save();
    if (_openness > 0) {
        // The arrow turns to point up as the tile opens.
        painter.translate(arrow.center());
        // The arrow rotates about its own centre, reaching 180 degrees when the tile is fully
        // open.
        painter.rotate(180 * _easedOpenness());
        painter.translate(-arrow.center());
    }
    MaterialTheme::paintIcon(painter, arrow, u"expand_more", iconSize, arrowColor());
    painter.restore();
}

void ExpansionTile::mousePressEvent(QMouseEvent *event)
{
    // Only left presses inside the header are taken; all others go to the base class.
    if (event->button() == Qt::LeftButton && headerRect().contains(event->position().toPoint())) {
        _pressed = true;
        update();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ExpansionTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && _pressed) {
        _pressed = false;
        update();
        // The tile toggles only if the release is still inside the header, so dragging out before
        // releasing cancels the toggle.
        if (headerRect().contains(event->position().toPoint()))
            toggle();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ExpansionTile::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        toggle();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ExpansionTile::_setHovered(bool hovered)
{
    if (hovered == _hovered)
        return;
    _hovered = hovered;
    // The hand cursor shows only while the pointer is over the header, not over the body.
    setCursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update(headerRect());
}

void ExpansionTile::enterEvent(QEnterEvent *event)
{
    _setHovered(headerRect().contains(event->position().toPoint()));
    QWidget::enterEvent(event);
}

void ExpansionTile::mouseMoveEvent(QMouseEvent *event)
{
    _setHovered(headerRect().contains(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void ExpansionTile::focusInEvent(QFocusEvent *event)
{
    // showsFocus decides from the focus reason and the current flag whether the focus layer should
    // show.
    _focusVisible = showsFocus(event->reason(), _focusVisible);
    QWidget::focusInEvent(event);
}

void ExpansionTile::focusOutEvent(QFocusEvent *event)
{
    // Focus that leaves because the window was deactivated keeps the flag, so the focus layer
    // shows again when the window comes back.
    if (event->reason() != Qt::ActiveWindowFocusReason)
        _focusVisible = false;
    QWidget::focusOutEvent(event);
}

void ExpansionTile::leaveEvent(QEvent *event)
{
    _setHovered(false);
    // Leaving the tile clears both the hover and any press that is still pending.
    _pressed = false;
    QWidget::leaveEvent(event);
}

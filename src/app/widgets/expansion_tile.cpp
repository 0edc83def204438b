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

ExpansionTile::ExpansionTile(QWidget *parent) : QWidget(parent), m_title(new PlainTextView(this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    // The title is painted by the tile's header; clicks on it belong to the header.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation.setDuration(animationDuration);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setOpenness(value.toReal()); });
    connect(&m_animation, &QVariantAnimation::finished, this, &ExpansionTile::animationFinished);
}

void ExpansionTile::setBackgroundColor(const QColor &color)
{
    if (color == m_background)
        return;
    m_background = color;
    update();
}

void ExpansionTile::setCornerRadius(qreal radius)
{
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    update();
}

void ExpansionTile::setChildrenPadding(const QMargins &padding)
{
    if (padding == m_childrenPadding)
        return;
    m_childrenPadding = padding;
    updateGeometry();
    relayout();
}

void ExpansionTile::setExpanded(bool expanded)
{
    m_animation.stop();
    if (expanded == m_expanded && m_openness == (expanded ? 1.0 : 0.0))
        return;
    m_expanded = expanded;
    if (expanded)
        makeBody();
    setOpenness(expanded ? 1 : 0);
    if (!expanded)
        dropBody();
}

void ExpansionTile::toggle()
{
    m_expanded = !m_expanded;
    // Opening shows the children at once, growing into view; closing keeps them until the tile
    // has shrunk back to its header.
    if (m_expanded)
        makeBody();
    m_animation.stop();
    m_animation.setStartValue(m_openness);
    m_animation.setEndValue(m_expanded ? 1.0 : 0.0);
    m_animation.start();
    Q_EMIT expansionChanged(m_expanded);
}

void ExpansionTile::makeBody()
{
    if (m_body)
        return;
    m_body = createBody();
    if (m_body) {
        m_body->setParent(this);
        relayout();
        m_body->show();
    }
}

void ExpansionTile::dropBody()
{
    if (!m_body)
        return;
    // Closed tiles keep no children (a selection in them goes with them).
    m_body->hide();
    m_body->setParent(nullptr);
    m_body->deleteLater();
    m_body = nullptr;
    updateGeometry();
}

void ExpansionTile::setOpenness(qreal openness)
{
    m_openness = openness;
    updateGeometry();
    relayout();
    update();
}

void ExpansionTile::animationFinished()
{
    if (!m_expanded)
        dropBody();
}

qreal ExpansionTile::easedOpenness() const { return QEasingCurve(QEasingCurve::InQuad).valueForProgress(m_openness); }

int ExpansionTile::titleWidth(int width) const
{
    return std::max(0, width - 2 * tilePadding - titleGap - iconSize);
}

int ExpansionTile::headerHeight(int width) const
{
    const int title = m_title->heightForWidth(titleWidth(width));
    return std::max(minHeaderHeight, title + 2 * titleVerticalPadding);
}

QRect ExpansionTile::headerRect() const { return {0, 0, width(), headerHeight(width())}; }

QColor ExpansionTile::arrowColor() const
{
    // From the closed colour to the open one as the tile opens.
    const QColor closed = MaterialTheme::color(Role::onSurfaceVariant);
    const QColor open = MaterialTheme::color(Role::primary);
    const qreal t = easedOpenness();
    return QColor::fromRgbF(float(closed.redF() + (open.redF() - closed.redF()) * t),
                            float(closed.greenF() + (open.greenF() - closed.greenF()) * t),
                            float(closed.blueF() + (open.blueF() - closed.blueF()) * t));
}

int ExpansionTile::heightForWidth(int width) const
{
    int height = headerHeight(width);
    if (m_body) {
        const QMargins p = m_childrenPadding;
        const int bodyWidth = std::max(0, width - p.left() - p.right());
        const int body = m_body->hasHeightForWidth() ? m_body->heightForWidth(bodyWidth) : m_body->sizeHint().height();
        // While opening or closing only part of the children shows.
        height += qRound((p.top() + body + p.bottom()) * easedOpenness());
    }
    return height;
}

QSize ExpansionTile::sizeHint() const
{
    const int width = this->width() > 1 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

QSize ExpansionTile::minimumSizeHint() const { return {0, minHeaderHeight}; }

void ExpansionTile::relayout()
{
    const int w = width();
    const int header = headerHeight(w);
    const int titleHeight = m_title->heightForWidth(titleWidth(w));
    const int titleX = layoutDirection() == Qt::RightToLeft ? tilePadding + iconSize + titleGap : tilePadding;
    m_title->setGeometry(titleX, (header - titleHeight) / 2, titleWidth(w), titleHeight);
    if (m_body) {
        const QMargins p = m_childrenPadding;
        const int bodyWidth = std::max(0, w - p.left() - p.right());
        const int bodyHeight =
            m_body->hasHeightForWidth() ? m_body->heightForWidth(bodyWidth) : m_body->sizeHint().height();
        m_body->setGeometry(p.left(), header + p.top(), bodyWidth, bodyHeight);
    }
}

bool ExpansionTile::event(QEvent *event)
{
    // A child's size changed (a title that wraps anew, arguments that grew).
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
        updateGeometry();
        return true;
    }
    return QWidget::event(event);
}

void ExpansionTile::resizeEvent(QResizeEvent *) { relayout(); }

void ExpansionTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(shape, m_background);

    const QRect header = headerRect();
    // The header's hover, focus and press layers, as on every list tile.
    painter.save();
    painter.setClipPath(shape);
    ListTile::paintStates(painter, header, m_hovered, hasFocus() && m_focusVisible, m_pressed);
    painter.restore();

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF arrow(rtl ? tilePadding : width() - tilePadding - iconSize, (header.height() - iconSize) / 2.0,
                       iconSize, iconSize);
    painter.save();
    if (m_openness > 0) {
        // The arrow turns to point up as the tile opens.
        painter.translate(arrow.center());
        painter.rotate(180 * easedOpenness());
        painter.translate(-arrow.center());
    }
    MaterialTheme::paintIcon(painter, arrow, u"expand_more", iconSize, arrowColor());
    painter.restore();
}

void ExpansionTile::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && headerRect().contains(event->position().toPoint())) {
        m_pressed = true;
        update();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ExpansionTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        update();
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

void ExpansionTile::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    setCursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update(headerRect());
}

void ExpansionTile::enterEvent(QEnterEvent *event)
{
    setHovered(headerRect().contains(event->position().toPoint()));
    QWidget::enterEvent(event);
}

void ExpansionTile::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(headerRect().contains(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void ExpansionTile::focusInEvent(QFocusEvent *event)
{
    m_focusVisible = showsFocus(event->reason(), m_focusVisible);
    QWidget::focusInEvent(event);
}

void ExpansionTile::focusOutEvent(QFocusEvent *event)
{
    if (event->reason() != Qt::ActiveWindowFocusReason)
        m_focusVisible = false;
    QWidget::focusOutEvent(event);
}

void ExpansionTile::leaveEvent(QEvent *event)
{
    setHovered(false);
    m_pressed = false;
    QWidget::leaveEvent(event);
}

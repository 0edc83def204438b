#include "slide_over_drawer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

SlideOverDrawer::SlideOverDrawer(Side side, QWidget *area) : QWidget(area), m_side(side)
{
    Q_ASSERT(area);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(area->rect());
    area->installEventFilter(this);
    hide();

    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setPosition(value.toReal()); });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        if (!m_open)
            hide();
    });
}

void SlideOverDrawer::setContent(QWidget *content)
{
    if (m_content == content)
        return;
    if (m_content) {
        m_content->removeEventFilter(this);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (m_content) {
        m_content->setParent(this);
        m_content->installEventFilter(this);
        m_content->show();
        layoutContent();
    }
}

void SlideOverDrawer::open()
{
    if (m_open)
        return;
    m_open = true;
    m_focusBeforeOpen = QApplication::focusWidget();
    setGeometry(parentWidget()->rect());
    raise();
    show();
    // Keys go to the drawer now (Escape closes it, Tab moves into the content); no child is
    // focused for the user, so nothing shows a keyboard highlight after a pointer opened it.
    setFocus(Qt::PopupFocusReason);
    animateTo(1);
    Q_EMIT openChanged(true);
}

void SlideOverDrawer::close()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_focusBeforeOpen && m_focusBeforeOpen->isVisible())
        m_focusBeforeOpen->setFocus(Qt::PopupFocusReason);
    else if (isAncestorOf(QApplication::focusWidget()))
        QApplication::focusWidget()->clearFocus();
    animateTo(0);
    Q_EMIT openChanged(false);
}

void SlideOverDrawer::animateTo(qreal target)
{
    m_animation.stop();
    // A reversal mid-way takes only the time of the distance left.
    const qreal distance = std::abs(target - m_position);
    m_animation.setStartValue(m_position);
    m_animation.setEndValue(target);
    m_animation.setDuration(std::max(1, int(slideDurationMs * distance)));
    if (distance == 0) {
        setPosition(target);
        if (!m_open)
            hide();
        return;
    }
    m_animation.start();
}

void SlideOverDrawer::setPosition(qreal position)
{
    m_position = position;
    layoutContent();
    update();
}

void SlideOverDrawer::layoutContent()
{
    if (!m_content)
        return;
    const int w = std::min(width(), std::max(0, m_content->sizeHint().width()));
    const int shown = qRound(w * m_position);
    const bool fromLeft = (m_side == Side::start) == (layoutDirection() == Qt::LeftToRight);
    const int x = fromLeft ? shown - w : width() - shown;
    m_content->setGeometry(x, 0, w, height());
}

bool SlideOverDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutContent();
    } else if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        layoutContent();
    }
    return QWidget::eventFilter(watched, event);
}

void SlideOverDrawer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        layoutContent();
}

void SlideOverDrawer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * scrimOpacity * m_position)));
}

void SlideOverDrawer::mousePressEvent(QMouseEvent *event)
{
    // A press the content left unhandled stays in the drawer; one on the scrim closes it.
    event->accept();
    if (m_content && m_content->geometry().contains(event->position().toPoint()))
        return;
    close();
}

void SlideOverDrawer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_open) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QPainterPath SlideOverDrawer::surfacePath(const QRectF &r, Side side, Qt::LayoutDirection direction, Qt::Edges edges)
{
    const bool roundLeft = (side == Side::end) == (direction == Qt::LeftToRight);
    const auto radius = [&](bool left, Qt::Edge edge) { return left == roundLeft && (edges & edge) ? cornerRadius : 0; };
    const qreal tl = radius(true, Qt::TopEdge);
    const qreal tr = radius(false, Qt::TopEdge);
    const qreal br = radius(false, Qt::BottomEdge);
    const qreal bl = radius(true, Qt::BottomEdge);
    QPainterPath path;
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

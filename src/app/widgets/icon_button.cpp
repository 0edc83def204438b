#include "icon_button.h"

#include "focus_visibility.h"
#include "material_theme.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QPainter>

IconButton::IconButton(const QString &iconName, const QString &tooltip, const QColor &color, QWidget *parent)
    : QAbstractButton(parent), m_color(color)
{
    setIcon(iconName, tooltip);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(targetSize, targetSize);
    setCursor(Qt::PointingHandCursor);
}

void IconButton::setIcon(const QString &iconName, const QString &tooltip)
{
    if (m_iconName == iconName && toolTip() == tooltip)
        return;
    m_iconName = iconName;
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    update();
}

void IconButton::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        MaterialTheme::paintIcon(painter, QRectF(rect()), m_iconName, iconSize,
                                 MaterialTheme::color(MaterialTheme::ColorRole::onSurface, 0.38), layoutDirection());
        return;
    }
    const qreal layer = isDown() || (hasFocus() && m_keyboardFocus) ? 0.1 : m_hovered ? 0.08 : 0;
    if (layer > 0) {
        QColor state = m_color;
        state.setAlphaF(float(layer));
        painter.setPen(Qt::NoPen);
        painter.setBrush(state);
        painter.drawEllipse(QRectF(rect()));
    }
    MaterialTheme::paintIcon(painter, QRectF(rect()), m_iconName, iconSize, m_color, layoutDirection());
}

void IconButton::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = showsFocus(event->reason(), m_keyboardFocus);
    QAbstractButton::focusInEvent(event);
}

void IconButton::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    update();
}

bool IconButton::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // While a popup is open the pointer belongs to it.
        if (!m_popup)
            setHovered(true);
        break;
    case QEvent::HoverLeave:
        setHovered(false);
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void IconButton::mouseReleaseEvent(QMouseEvent *event)
{
    QAbstractButton::mouseReleaseEvent(event);
    followPopup();
}

void IconButton::keyReleaseEvent(QKeyEvent *event)
{
    QAbstractButton::keyReleaseEvent(event);
    followPopup();
}

void IconButton::followPopup()
{
    QWidget *popup = QApplication::activePopupWidget();
    if (!popup || popup == m_popup || popup->isAncestorOf(this))
        return;
    if (m_popup)
        m_popup->removeEventFilter(this);
    m_popup = popup;
    popup->installEventFilter(this);
    setHovered(false);
}

bool IconButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_popup && event->type() == QEvent::Hide) {
        m_popup->removeEventFilter(this);
        m_popup = nullptr;
        // No leave or enter comes for the time the popup had the pointer: ask where it is.
        setHovered(isVisible() && rect().contains(mapFromGlobal(QCursor::pos())));
    }
    return QAbstractButton::eventFilter(watched, event);
}

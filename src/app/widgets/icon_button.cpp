#include "icon_button.h"

#include "focus_visibility.h"
#include "material_theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>

IconButton::IconButton(const QString &iconName, const QString &tooltip, const QColor &color, QWidget *parent)
    : QAbstractButton(parent), _color(color)
{
    setIcon(iconName, tooltip);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(targetSize, targetSize);
    setCursor(Qt::PointingHandCursor);
}

void IconButton::setIcon(const QString &iconName, const QString &tooltip)
{
    if (_iconName == iconName && toolTip() == tooltip)
        return;
    _iconName = iconName;
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    update();
}

void IconButton::setColor(const QColor &color)
{
    if (_color == color)
        return;
    _color = color;
    update();
}

bool IconButton::event(QEvent *event)
{
    // The hover layer follows entering and leaving. Hover events alone would not do: while a
    // popup is open (the menu this button opened under the pointer) the leave comes without one,
    // and the layer stayed lit once the menu had gone.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
        update();
    return QAbstractButton::event(event);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        MaterialTheme::paintIcon(painter, QRectF(rect()), _iconName, iconSize,
                                 MaterialTheme::color(MaterialTheme::ColorRole::onSurface, 0.38), layoutDirection());
        return;
    }
    const qreal layer = isDown() || (hasFocus() && _keyboardFocus) ? 0.1 : underMouse() ? 0.08 : 0;
    if (layer > 0) {
        QColor state = _color;
        state.setAlphaF(float(layer));
        painter.setPen(Qt::NoPen);
        painter.setBrush(state);
        painter.drawEllipse(QRectF(rect()));
    }
    MaterialTheme::paintIcon(painter, QRectF(rect()), _iconName, iconSize, _color, layoutDirection());
}

void IconButton::focusInEvent(QFocusEvent *event)
{
    _keyboardFocus = showsFocus(event->reason(), _keyboardFocus);
    QAbstractButton::focusInEvent(event);
}

#include "material_button.h"

#include "material_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

constexpr int kHeight = 40;
constexpr int kMinWidth = 64;
// A raised button's shape leaves its box this much room for the shadow below and beside it.
constexpr qreal kShadowSide = 1;
constexpr qreal kShadowBelow = 1.5;

} // namespace

MaterialButton::MaterialButton(Kind kind, const QString &text, QWidget *parent)
    : QPushButton(text, parent), _kind(kind), _foreground(MaterialTheme::color(MaterialTheme::ColorRole::primary))
{
    setFont(MaterialTheme::font(MaterialTheme::TextRole::labelLarge));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // Focus (and its highlight) comes from the keyboard only, not from a click.
    setFocusPolicy(Qt::TabFocus);
    // Enter in a dialog presses no button unless the user has focused one.
    setAutoDefault(false);
}

void MaterialButton::setForegroundColor(const QColor &color)
{
    if (color == _foreground)
        return;
    _foreground = color;
    update();
}

QColor MaterialButton::foregroundColor() const { return _foreground; }

int MaterialButton::_horizontalPadding() const { return _kind == Kind::elevated ? 24 : 12; }

QSize MaterialButton::sizeHint() const
{
    const int textWidth = qCeil(QFontMetricsF(font()).horizontalAdvance(text()));
    const int width = std::max(kMinWidth, textWidth + 2 * _horizontalPadding());
    return QSize(width, kHeight);
}

QSize MaterialButton::minimumSizeHint() const { return sizeHint(); }

void MaterialButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void MaterialButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void MaterialButton::paintEvent(QPaintEvent *)
{
    using Role = MaterialTheme::ColorRole;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const bool raised = _kind == Kind::elevated;
    const QRectF shape = raised ? QRectF(rect()).adjusted(kShadowSide, kShadowBelow / 3, -kShadowSide, -kShadowBelow)
                                : QRectF(rect());
    const qreal radius = shape.height() / 2;
    const bool enabled = isEnabled();

    if (raised) {
        if (enabled) {
            // Elevation 1: a faint key shadow one pixel below and an ambient halo.
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 18));
            painter.drawRoundedRect(shape.adjusted(-kShadowSide, 0, kShadowSide, kShadowBelow), radius + 1, radius + 1);
            painter.setBrush(QColor(0, 0, 0, 30));
            painter.drawRoundedRect(shape.translated(0, 1), radius, radius);
        }
        painter.setBrush(enabled ? MaterialTheme::color(Role::surface) : MaterialTheme::color(Role::onSurface, 0.12));
        painter.drawRoundedRect(shape, radius, radius);
    }

    if (enabled) {
        // State layer: hover, focus and press tint the button with its label colour.
        qreal overlay = 0;
        if (isDown() || hasFocus())
            overlay = 0.10;
        else if (_hovered)
            overlay = 0.08;
        if (overlay > 0) {
            QColor tint = _foreground;
            tint.setAlphaF(float(overlay));
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
            painter.drawRoundedRect(shape, radius, radius);
        }
    }

    painter.setPen(enabled ? _foreground : MaterialTheme::color(Role::onSurface, 0.38));
    painter.setFont(font());
    painter.drawText(shape, Qt::AlignCenter | Qt::TextSingleLine, text());
}

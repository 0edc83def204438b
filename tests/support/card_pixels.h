#pragma once

// Pixel checks of a rounded card (a dialog, a menu) drawn inside its window.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <algorithm>

// Empty when, on `shot` (a picture of the whole window), the card at `card` is drawn in its
// `fill` inside and its four corners show what lies `beside` pixels left or right of the card
// (within `tolerance` per channel, for a card with a shadow); else what is wrong.
inline QString roundedCardFault(const QImage &shot, const QRect &card, const QColor &fill, int tolerance = 0,
                                int beside = 2)
{
    const auto rgb = [&](const QPoint &p) { return shot.pixelColor(p).rgb(); };
    const auto text = [](const QPoint &p) { return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()); };
    const QPoint inside(card.center().x(), card.top() + 2);
    if (rgb(inside) != fill.rgb())
        return QStringLiteral("no card drawn in the window at ") + text(inside);
    const struct
    {
        QPoint corner;
        QPoint outside;
    } corners[] = {
        {card.topLeft(), card.topLeft() + QPoint(-beside, 0)},
        {card.topRight(), card.topRight() + QPoint(beside, 0)},
        {card.bottomLeft(), card.bottomLeft() + QPoint(-beside, 0)},
        {card.bottomRight(), card.bottomRight() + QPoint(beside, 0)},
    };
    for (const auto &[corner, outside] : corners) {
        if (rgb(outside) == fill.rgb())
            return QStringLiteral("the window beside the card at %1 has the card's colour").arg(text(outside));
        const QColor a = shot.pixelColor(corner);
        const QColor b = shot.pixelColor(outside);
        const int difference = std::max({qAbs(a.red() - b.red()), qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())});
        if (difference > tolerance)
            return QStringLiteral("corner %1 is %2, beside the card %3")
                .arg(text(corner), a.name(), b.name());
    }
    return {};
}

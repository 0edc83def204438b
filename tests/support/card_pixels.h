#pragma once

// Pixel checks of a rounded card (a dialog, a menu) drawn inside its window.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

// Empty when, on `shot` (a picture of the whole window), the card at `card` is drawn in its
// `fill` inside and its four corners show just what lies beside the card; else what is wrong.
inline QString roundedCardFault(const QImage &shot, const QRect &card, const QColor &fill)
{
    const auto rgb = [&](const QPoint &p) { return shot.pixelColor(p).rgb(); };
    const auto text = [](const QPoint &p) { return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()); };
    const QPoint inside(card.center().x(), card.top() + 2);
    if (rgb(inside) != fill.rgb())
        return QStringLiteral("no card drawn in the window at ") + text(inside);
    const struct
    {
        QPoint corner;
        QPoint beside;
    } corners[] = {
        {card.topLeft(), card.topLeft() + QPoint(-2, 0)},
        {card.topRight(), card.topRight() + QPoint(2, 0)},
        {card.bottomLeft(), card.bottomLeft() + QPoint(-2, 0)},
        {card.bottomRight(), card.bottomRight() + QPoint(2, 0)},
    };
    for (const auto &[corner, beside] : corners) {
        if (rgb(beside) == fill.rgb())
            return QStringLiteral("the window beside the card at %1 has the card's colour").arg(text(beside));
        if (rgb(corner) != rgb(beside))
            return QStringLiteral("corner %1 is %2, beside the card %3")
                .arg(text(corner), QColor(rgb(corner)).name(), QColor(rgb(beside)).name());
    }
    return {};
}

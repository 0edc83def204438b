#pragma once

// Pictures that widget tests check: where their ink lies, and a copy for a person to look at.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QString>

// The smallest rectangle around the pixels of `area` that differ from `background`; empty when
// there are none.
inline QRect inkBounds(const QImage &image, const QRect &area, const QColor &background)
{
    const QRect inside = area.intersected(image.rect());
    const QRgb plain = background.rgba();
    QRect bounds;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (image.pixel(x, y) != plain)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// `top` painted over the opaque `bottom`.
inline QColor paintedOver(const QColor &top, const QColor &bottom)
{
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

// Equal but for rounding in the painting: at most `tolerance` apart in every channel.
inline bool nearColor(const QColor &a, const QColor &b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

// Writes the picture into the directory named by TAVRIN_PICTURE_DIR (scripts/screenshots sets
// it); without it, as under ctest, nothing is written.
inline bool keepPicture(const QImage &image, const QString &name)
{
    const QString directory = qEnvironmentVariable("TAVRIN_PICTURE_DIR");
    if (directory.isEmpty())
        return true;
    return QDir().mkpath(directory) && image.save(QDir(directory).filePath(name));
}

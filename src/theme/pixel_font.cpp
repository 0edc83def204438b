/*
 * Converts between logical pixel sizes and fractional point sizes through the primary screen's
 * vertical logical DPI, assuming 96 when no screen exists.
 */
#include "pixel_font.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

qreal screenDpi()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInchY();
    return 96.0;
}

} // namespace

QFont fontWithPixelSize(const QString &family, qreal pixelSize, int weight)
{
    QFont f(family);
    // Example: 14.4 px at 96 dpi gives 14.4 × 72 / 96 = 10.8 pt.
    f.setPointSizeF(pixelSize * 72.0 / screenDpi());
    f.setWeight(QFont::Weight(weight));
    return f;
}

qreal pixelSizeOf(const QFont &font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * screenDpi() / 72.0;
}

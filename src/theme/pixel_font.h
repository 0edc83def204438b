#pragma once

// Fonts sized in logical pixels on the primary screen, sizes that may be fractional (a point size
// is kept, since QFont's pixel size is whole).

#include <QFont>
#include <QString>

QFont fontWithPixelSize(const QString &family, qreal pixelSize, int weight = 400);
qreal pixelSizeOf(const QFont &font);

/*
 * Turns markdown text styles into fonts and line heights. A style is laid over the ambient body
 * text with merged, which keeps each value the overriding style leaves unset. fromApplication
 * fills that ambient text and the colour roles from the application's current font and palette.
 * font and lineHeight resolve the style first and then dereference the result, so they need the
 * ambient text to have its family, size, weight, italic and height set.
 */
#include "markdown_theme.h"

#include "pixel_font.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>

MarkdownTextStyle MarkdownTextStyle::merged(const MarkdownTextStyle &over) const
{
    MarkdownTextStyle s = *this;
    // std::optional tests presence, not value: a set italic of false or a set size of 0 still
    // replaces this style's value.
    if (over.color)
        s.color = over.color;
    if (over.fontFamily)
        s.fontFamily = over.fontFamily;
    if (over.fontSize)
        s.fontSize = over.fontSize;
    if (over.fontWeight)
        s.fontWeight = over.fontWeight;
    if (over.italic)
        s.italic = over.italic;
    if (over.height)
        s.height = over.height;
    if (over.background)
        s.background = over.background;
    return s;
}

MarkdownAmbient MarkdownAmbient::fromApplication()
{
    const QFont font = QGuiApplication::font();
    const QPalette palette = QGuiApplication::palette();
    const qreal pixelSize = pixelSizeOf(font);
    MarkdownAmbient ambient;
    ambient.text.color = palette.color(QPalette::Text);
    ambient.text.fontFamily = font.family();
    ambient.text.fontSize = pixelSize;
    ambient.text.fontWeight = font.weight();
    ambient.text.italic = false;
    // Stored as a multiple of the size: a line spacing of 20 at 14 pixels gives about 1.43.
    ambient.text.height = QFontMetricsF(font).lineSpacing() / pixelSize;
    ambient.monospaceFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // Qt's highlight is its accent; only the selection keeps its transparency.
    ambient.primary = withAlpha(palette.color(QPalette::Highlight), 1);
    ambient.onPrimary = palette.color(QPalette::HighlightedText);
    ambient.onSurface = palette.color(QPalette::Text);
    ambient.onSurfaceVariant = palette.color(QPalette::PlaceholderText);
    ambient.surfaceVariant = palette.color(QPalette::AlternateBase);
    ambient.outline = palette.color(QPalette::Mid);
    return ambient;
}

QFont MarkdownAmbient::font(const MarkdownTextStyle &style) const
{
    const MarkdownTextStyle s = resolved(style);
    QString family = *s.fontFamily;
    // Only the exact family name "monospace" is swapped for the ambient fixed family and given the
    // monospace hint.
    const bool monospace = family == QLatin1String("monospace");
    if (monospace)
        family = monospaceFamily;
    // Only the size is scaled: 14 at a text scale of 1.25 asks for 17.5 pixels.
    QFont f = fontWithPixelSize(family, *s.fontSize * textScale, *s.fontWeight);
    f.setItalic(*s.italic);
    if (monospace)
        f.setStyleHint(QFont::Monospace);
    return f;
}

qreal MarkdownAmbient::lineHeight(const MarkdownTextStyle &style) const
{
    const MarkdownTextStyle s = resolved(style);
    // Scaled the same way as font: size 14, scale 1.25 and height 1.43 give about 25.
    return *s.fontSize * textScale * *s.height;
}

QColor MarkdownAmbient::withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

#include "markdown_theme.h"

#include "material_theme.h"

#include <QGuiApplication>

MarkdownTextStyle MarkdownTextStyle::merged(const MarkdownTextStyle &over) const
{
    MarkdownTextStyle s = *this;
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

MarkdownTextStyle MarkdownTextStyle::ambient()
{
    const MaterialTheme::TypeScaleEntry body = MaterialTheme::typeScale(MaterialTheme::TextRole::bodyMedium);
    MarkdownTextStyle s;
    s.color = MaterialTheme::color(MaterialTheme::ColorRole::onSurface);
    s.fontFamily = QGuiApplication::font().family();
    s.fontSize = body.fontSize;
    s.fontWeight = body.weight;
    s.italic = false;
    s.height = body.lineHeight / body.fontSize;
    return s;
}

qreal MarkdownTextStyle::textScale()
{
    return MaterialTheme::textScale;
}

QFont MarkdownTextStyle::font() const
{
    const MarkdownTextStyle s = ambient().merged(*this);
    QString family = *s.fontFamily;
    const bool monospace = family == QLatin1String("monospace");
    if (monospace)
        family = MaterialTheme::monospaceFamily();
    QFont f = MaterialTheme::fontWithPixelSize(family, *s.fontSize * textScale(), *s.fontWeight);
    f.setItalic(*s.italic);
    if (monospace)
        f.setStyleHint(QFont::Monospace);
    return f;
}

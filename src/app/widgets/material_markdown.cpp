/*
 * Builds the markdown views' base look from the application theme. The ambient gathers body-medium
 * type, the application font family, the monospace family, the text scale and a set of colour
 * roles. The theme wraps that ambient in the markdown theme's fallback.
 */
#include "material_markdown.h"

#include "material_theme.h"

#include <QGuiApplication>

MarkdownAmbient materialMarkdownAmbient()
{
    using Role = MaterialTheme::ColorRole;
    const MaterialTheme::TypeScaleEntry body = MaterialTheme::typeScale(MaterialTheme::TextRole::bodyMedium);
    MarkdownAmbient ambient;
    ambient.text.color = MaterialTheme::color(Role::onSurface);
    ambient.text.fontFamily = QGuiApplication::font().family();
    ambient.text.fontSize = body.fontSize;
    ambient.text.fontWeight = body.weight;
    ambient.text.italic = false;
    // The line height is stored as a ratio of line height to font size, not in pixels.
    ambient.text.height = body.lineHeight / body.fontSize;
    ambient.textScale = MaterialTheme::textScale;
    ambient.monospaceFamily = MaterialTheme::monospaceFamily();
    ambient.primary = MaterialTheme::color(Role::primary);
    ambient.onPrimary = MaterialTheme::color(Role::onPrimary);
    ambient.onSurface = MaterialTheme::color(Role::onSurface);
    ambient.onSurfaceVariant = MaterialTheme::color(Role::onSurfaceVariant);
    ambient.surfaceVariant = MaterialTheme::color(Role::surfaceVariant);
    ambient.outline = MaterialTheme::color(Role::outline);
    return ambient;
}

MarkdownTheme materialMarkdownTheme()
{
    // The theme adds nothing of its own; every value comes from the ambient built above.
    return MarkdownTheme::fallback(materialMarkdownAmbient());
}

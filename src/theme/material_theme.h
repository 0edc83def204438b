#pragma once

// The application's one Material 3 theme: colour roles, the type scale (with the shell's fixed
// text scale applied), the fixed-width font and the icon font. Views ask it by role and never
// spell out colours or sizes of their own for these roles.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QStringView>

class QApplication;
class QPainter;
class QRectF;

class MaterialTheme
{
public:
    enum class ColorRole {
        primary,
        onPrimary,
        primaryContainer,
        onPrimaryContainer,
        secondaryContainer,
        onSecondaryContainer,
        tertiaryContainer,
        onTertiaryContainer,
        error,
        errorContainer,
        onErrorContainer,
        surface,
        onSurface,
        surfaceVariant,
        onSurfaceVariant,
        outline,
        inversePrimary,
    };

    enum class TextRole {
        bodyMedium,
        bodySmall,
        labelLarge,
        labelMedium,
        labelSmall,
        titleSmall,
        titleLarge,
        headlineSmall,
    };

    // One entry of the type scale, in logical pixels before the text scale.
    struct TypeScaleEntry
    {
        qreal fontSize;
        qreal lineHeight;
        int weight; // 400 regular, 500 medium
    };

    // Every text of the application is scaled by this factor.
    static constexpr qreal textScale = 1.2;

    static QColor color(ColorRole role);
    // The role's colour with its alpha channel set to `alpha` (0..1).
    static QColor color(ColorRole role, qreal alpha);

    static TypeScaleEntry typeScale(TextRole role);
    // The role's font (system sans) at its scaled size and weight.
    static QFont font(TextRole role);
    // The role's scaled line height in pixels.
    static qreal lineHeight(TextRole role);
    // Like font(role) in the fixed-width family ("monospace").
    static QFont monospaceFont(TextRole role);
    // The system's fixed-width family when its glyphs really are all one width, else the first
    // common monospace family installed whose glyphs are.
    static QString monospaceFamily();
    // Whether `family` is installed and its glyphs, regular and bold, all advance alike.
    static bool hasEqualAdvances(const QString &family);
    // The first of `candidates` with equal advances; empty when none has.
    static QString firstFixedWidthFamily(const QStringList &candidates);

    // A font of `family` whose glyphs are `pixelSize` pixels high on the primary screen; the
    // size may be fractional.
    static QFont fontWithPixelSize(const QString &family, qreal pixelSize, int weight = 400);
    static qreal pixelSize(const QFont &font);

    // ---- Icons (the Material Icons font, glyphs chosen by name) ----

    // The icon font's family; loads the font on first use. Empty when the font is missing.
    static QString iconFontFamily();
    static QFont iconFont(qreal pixelSize);
    // The glyph of a named icon ("format_quote", "send", ...); empty for an unknown name.
    static QString iconGlyph(QStringView name);
    // The name of the icon that the code point of the application's icon table stands for
    // (0xE2BC -> "format_quote"), empty when the table has none.
    static QString iconNameForCodePoint(char32_t codePoint);
    // Whether the icon is drawn mirrored when the text runs right to left.
    static bool isMirroredInRtl(QStringView name);
    // Paints the icon centred in `rect`, `size` pixels high, mirrored in right-to-left when the
    // icon is one that mirrors.
    static void paintIcon(QPainter &painter, const QRectF &rect, QStringView name, qreal size,
                          const QColor &color, Qt::LayoutDirection direction = Qt::LeftToRight);
    // The icon as a QIcon of `size` pixels (normal and disabled looks).
    static QIcon icon(QStringView name, qreal size, const QColor &color,
                      Qt::LayoutDirection direction = Qt::LeftToRight);

    // The palette that maps the colour roles onto Qt's roles for plain Qt widgets.
    static QPalette palette();
    // Makes the theme the application's ambient look: body medium as the default font and the
    // palette above.
    static void install(QApplication &app);
};

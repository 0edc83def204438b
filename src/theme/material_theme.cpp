/*
 * Provides a fixed light colour scheme, a small type scale, discovery of a fixed-width font, and
 * named icons drawn as glyphs of an icon font. One table ties each code point used by the views to
 * a glyph name and to the font's own code point. paintIcon draws that glyph, and GlyphIconEngine
 * wraps paintIcon so a QIcon can be painted at any size. palette turns the colour roles into a
 * QPalette, and install sets it on the application together with the bodyMedium font. The
 * monospace and icon families are each worked out only once per process.
 */
#include "material_theme.h"

#include "pixel_font.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRectF>
#include <QScreen>
#include <QStandardPaths>

#include <array>

namespace {

using ColorRole = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

// Light scheme from the seed 0xFF673AB7 (tonal spot) with the shell's two container overrides.
QRgb roleArgb(ColorRole role)
{
    // Each enumerator has its own case; a value outside the enum falls through to opaque black.
    switch (role) {
    case ColorRole::primary: return 0xFF68548E;
    case ColorRole::onPrimary: return 0xFFFFFFFF;
    case ColorRole::primaryContainer: return 0xFFBBDEFB;
    case ColorRole::onPrimaryContainer: return 0xFF230F46;
    case ColorRole::secondaryContainer: return 0xFFEEEEEE;
    case ColorRole::onSecondaryContainer: return 0xFF1F182B;
    case ColorRole::tertiaryContainer: return 0xFFFFD9E1;
    case ColorRole::onTertiaryContainer: return 0xFF31101B;
    case ColorRole::error: return 0xFFBA1A1A;
    case ColorRole::errorContainer: return 0xFFFFDAD6;
    case ColorRole::onErrorContainer: return 0xFF410002;
    case ColorRole::surface: return 0xFFFEF7FF;
    case ColorRole::onSurface: return 0xFF1D1B20;
    case ColorRole::surfaceVariant: return 0xFFE7E0EB;
    case ColorRole::onSurfaceVariant: return 0xFF49454E;
    case ColorRole::outline: return 0xFF7A757F;
    case ColorRole::inversePrimary: return 0xFFD3BCFD;
    }
    return 0xFF000000;
}

struct IconEntry
{
    char32_t codePoint;  // the code point the application's views name
    const char *name;    // the glyph's name in the icon font
    char16_t fontGlyph;  // the font's code point for that name
    bool mirroredInRtl;
};

// Lookups scan this table in order and take the first match.
constexpr std::array<IconEntry, 24> iconTable{{
    {0xE153, "chat", 0xE0B7, false},
    {0xE047, "add", 0xE145, false},
    {0xE514, "refresh", 0xE5D5, false},
    {0xE3B3, "logout", 0xE9BA, false},
    {0xE404, "more_vert", 0xE5D4, false},
    {0xE402, "more_horiz", 0xE5D3, false},
    {0xE190, "content_copy", 0xE14D, false},
    {0xE571, "send", 0xE163, true},
    {0xE606, "stop", 0xE047, false},
    {0xE092, "arrow_back", 0xE5C4, true},
    {0xE16A, "close", 0xE5CD, false},
    {0xE21A, "edit", 0xE3C9, false},
    {0xE550, "save", 0xE161, false},
    {0xE15E, "chevron_left", 0xE5CB, true},
    {0xE15F, "chevron_right", 0xE5CC, true},
    {0xE491, "person", 0xE7FD, false},
    {0xE3AE, "lock", 0xE897, false},
    {0xE2BC, "format_quote", 0xE244, false},
    {0xF091, "folder", 0xE2C7, false},
    {0xEE93, "article", 0xEF42, false},
    {0xEF04, "bug_report", 0xE868, false},
    {0xF22F, "notes", 0xE26C, true},
    // The expansion tiles' default arrow.
    {0xE246, "expand_more", 0xE5CF, false},
    // The title bar's drawer button.
    {0xE5D2, "menu", 0xE5D2, false},
}};

const IconEntry *findIcon(QStringView name)
{
    // Names must match exactly, case included. An unknown name yields null, which iconGlyph turns
    // into an empty string.
    for (const IconEntry &entry : iconTable) {
        if (name == QLatin1StringView(entry.name))
            return &entry;
    }
    return nullptr;
}

class GlyphIconEngine final : public QIconEngine
{
public:
    GlyphIconEngine(QString name, qreal size, QColor color, Qt::LayoutDirection direction)
        : _name(std::move(name)), _size(size), _color(color), _direction(direction) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor c = _color;
        // A disabled icon keeps 38% of its colour's alpha, so an opaque colour drops to 0.38.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.38f);
        // The glyph is never taller than the rect it is painted into: a size-24 icon in a 16-high
        // rect is drawn at 16.
        MaterialTheme::paintIcon(*painter, QRectF(rect), _name, std::min<qreal>(_size, rect.height()), c,
                                 _direction);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The pixmap has size × scale device pixels but is painted in logical coordinates, so
        // 24×24 at scale 2 is a 48×48 pixmap.
        QPixmap pm(size * scale);
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    // Copies all four fields, so a cloned icon draws the same glyph, size, colour and direction.
    QIconEngine *clone() const override { return new GlyphIconEngine(_name, _size, _color, _direction); }

private:
    QString _name;
    qreal _size;
    QColor _color;
    Qt::LayoutDirection _direction;
};

} // namespace

QColor MaterialTheme::color(ColorRole role)
{
    return QColor::fromRgba(roleArgb(role));
}

QColor MaterialTheme::color(ColorRole role, qreal alpha)
{
    // The alpha replaces the role's own alpha rather than multiplying it: color(primary, 0.4) is
    // primary at 40% opacity.
    QColor c = color(role);
    c.setAlphaF(float(alpha));
    return c;
}

MaterialTheme::TypeScaleEntry MaterialTheme::typeScale(TextRole role)
{
    switch (role) {
    case TextRole::bodyMedium: return {14, 20, 400};
    case TextRole::bodySmall: return {12, 16, 400};
    case TextRole::labelLarge: return {14, 20, 500};
    case TextRole::labelMedium: return {12, 16, 500};
    case TextRole::labelSmall: return {11, 16, 500};
    case TextRole::titleSmall: return {14, 20, 500};
    case TextRole::titleLarge: return {22, 28, 400};
    case TextRole::headlineSmall: return {24, 32, 400};
    }
    // A role without a case gets the bodyMedium values.
    return {14, 20, 400};
}

QFont MaterialTheme::font(TextRole role)
{
    const TypeScaleEntry entry = typeScale(role);
    // Reads the family from the application's current font on every call; only the size is scaled,
    // so 14 at a text scale of 1.25 becomes 17.5 pixels.
    return fontWithPixelSize(QGuiApplication::font().family(), entry.fontSize * textScale, entry.weight);
}

qreal MaterialTheme::lineHeight(TextRole role)
{
    // Only the table value is scaled; font metrics are not consulted.
    return typeScale(role).lineHeight * textScale;
}

bool MaterialTheme::hasEqualAdvances(const QString &family)
{
    if (family.isEmpty())
        return false;
    QFont font(family);
    // Measured at a fixed 20 pixels, whatever size the family is later used at.
    font.setPixelSize(20);
    // A family that is not installed is replaced by whatever fontconfig matches.
    if (QFontInfo(font).family().compare(family, Qt::CaseInsensitive) != 0)
        return false;
    // Narrow, wide and punctuation glyphs: where a proportional font differs first. The fixed-pitch
    // flag is no guide: fonts with equal advances may be flagged dual-width for glyphs outside
    // this range.
    static const QString sample = QStringLiteral("iIl1j.,:;'|!MWmw@#%0O_-=+{}[]() aZ");
    // Both regular and bold must pass, so a family whose bold face has unequal advances is
    // rejected.
    for (const int weight : {int(QFont::Normal), int(QFont::Bold)}) {
        font.setWeight(QFont::Weight(weight));
        const QFontMetricsF metrics(font);
        const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
        // Without a measurable M there is nothing to compare against.
        if (advance <= 0)
            return false;
        for (const QChar c : sample) {
            // Every sample glyph, the space included, must match M's advance to within 0.01 pixel.
            if (qAbs(metrics.horizontalAdvance(c) - advance) > 0.01)
                return false;
        }
    }
    return true;
}

QString MaterialTheme::firstFixedWidthFamily(const QStringList &candidates)
{
    // Candidates are tried in order and the first that passes wins. An empty list or no match
    // gives an empty string.
    for (const QString &family : candidates) {
        if (hasEqualAdvances(family))
            return family;
    }
    return {};
}

QString MaterialTheme::monospaceFamily()
{
    // Worked out once, on the first call; fonts installed after that are not considered.
    static const QString family = [] {
        const QFont systemFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const QString system = systemFont.family();
        // The system may name an alias ("monospace"): the family it stands for is the same choice.
        const QString fixed = firstFixedWidthFamily(
            {system, QFontInfo(systemFont).family(), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
             QStringLiteral("Noto Sans Mono"), QStringLiteral("Noto Mono"), QStringLiteral("Ubuntu Mono"),
             QStringLiteral("Cascadia Mono"), QStringLiteral("Menlo"), QStringLiteral("SF Mono"),
             QStringLiteral("Monaco"), QStringLiteral("Consolas"), QStringLiteral("Courier New"),
             QStringLiteral("Nimbus Mono PS"), QStringLiteral("FreeMono"), QStringLiteral("Courier")});
        // No fixed-width family installed at all: the system's choice is the best there is.
        return fixed.isEmpty() ? system : fixed;
    }();
    return family;
}

QFont MaterialTheme::monospaceFont(TextRole role)
{
    const TypeScaleEntry entry = typeScale(role);
    // Same scaled size and weight as font(role), but in the detected fixed family and with the
    // monospace hint.
    QFont f = fontWithPixelSize(monospaceFamily(), entry.fontSize * textScale, entry.weight);
    f.setStyleHint(QFont::Monospace);
    return f;
}

QFont MaterialTheme::fontWithPixelSize(const QString &family, qreal pixelSize, int weight)
{
    // Forwards to the global function of the same name rather than calling itself.
    return ::fontWithPixelSize(family, pixelSize, weight);
}

qreal MaterialTheme::pixelSize(const QFont &font)
{
    return pixelSizeOf(font);
}

QString MaterialTheme::iconFontFamily()
{
    static const QString family = [] {
        // Searches each generic data directory for the font file. An empty path skips registration
        // and leaves id at -1.
        const QString path = QStandardPaths::locate(
            QStandardPaths::GenericDataLocation,
            QStringLiteral("fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        const int id = path.isEmpty() ? -1 : QFontDatabase::addApplicationFont(path);
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            // A registered file that declares no family also falls back to the fontconfig name
            // below.
            if (!families.isEmpty())
                return families.first();
        }
        // Installed under a fontconfig name only (another packaging of the same font).
        return QStringLiteral("Material Icons");
    }();
    return family;
}

QFont MaterialTheme::iconFont(qreal pixelSize)
{
    QFont f(iconFontFamily());
    // Rounded to whole pixels and kept at least 1: 0.4 becomes 1 and 23.6 becomes 24.
    f.setPixelSize(std::max(1, qRound(pixelSize)));
    // Without font merging, a code point the icon font lacks stays blank instead of being drawn
    // from another font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QString MaterialTheme::iconGlyph(QStringView name)
{
    if (const IconEntry *entry = findIcon(name))
        return QString(QChar(entry->fontGlyph));
    return {};
}

QString MaterialTheme::iconNameForCodePoint(char32_t codePoint)
{
    // Turns a code point used by the views into its name. An unlisted code point gives an empty
    // string, which paintIcon draws as nothing.
    for (const IconEntry &entry : iconTable) {
        if (entry.codePoint == codePoint)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

bool MaterialTheme::isMirroredInRtl(QStringView name)
{
    const IconEntry *entry = findIcon(name);
    // An unknown name is never mirrored.
    return entry && entry->mirroredInRtl;
}

void MaterialTheme::paintIcon(QPainter &painter, const QRectF &rect, QStringView name, qreal size,
                              const QColor &color, Qt::LayoutDirection direction)
{
    const QString glyph = iconGlyph(name);
    // An unknown name draws nothing and leaves the painter untouched.
    if (glyph.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(iconFont(size));
    painter.setPen(color);
    QRectF box = rect;
    if (direction == Qt::RightToLeft && isMirroredInRtl(name)) {
        // Translating by twice the centre and then flipping maps x to 2·cx − x, which mirrors the
        // glyph about the rect's centre: with cx = 50, x = 40 lands at 60.
        painter.translate(rect.center().x() * 2, 0);
        painter.scale(-1, 1);
    }
    painter.drawText(box, Qt::AlignCenter, glyph);
    // Restores the font, pen, hints and the mirroring transform for the caller.
    painter.restore();
}

QIcon MaterialTheme::icon(QStringView name, qreal size, const QColor &color, Qt::LayoutDirection direction)
{
    // The engine draws on demand at whatever size and scale the QIcon is asked for.
    return QIcon(new GlyphIconEngine(name.toString(), size, color, direction));
}

QPalette MaterialTheme::palette()
{
    QPalette p;
    p.setColor(QPalette::Window, color(ColorRole::surface));
    p.setColor(QPalette::WindowText, color(ColorRole::onSurface));
    p.setColor(QPalette::Base, color(ColorRole::surface));
    p.setColor(QPalette::AlternateBase, color(ColorRole::surfaceVariant));
    p.setColor(QPalette::Text, color(ColorRole::onSurface));
    p.setColor(QPalette::PlaceholderText, color(ColorRole::onSurfaceVariant));
    p.setColor(QPalette::Button, color(ColorRole::surface));
    p.setColor(QPalette::ButtonText, color(ColorRole::primary));
    // The selection is primary at 40% alpha; MarkdownAmbient::fromApplication makes it opaque
    // again to use it as its accent.
    p.setColor(QPalette::Highlight, color(ColorRole::primary, 0.4));
    p.setColor(QPalette::HighlightedText, color(ColorRole::onSurface));
    p.setColor(QPalette::ToolTipBase, color(ColorRole::onSurfaceVariant));
    p.setColor(QPalette::ToolTipText, color(ColorRole::surface));
    p.setColor(QPalette::Link, color(ColorRole::primary));
    p.setColor(QPalette::Mid, color(ColorRole::outline));
    // The roles set above apply to every colour group. Only these three then get a disabled colour
    // of their own: their active colour at 0.38 alpha.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QColor disabled = p.color(QPalette::Active, role);
        disabled.setAlphaF(0.38f);
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

void MaterialTheme::install(QApplication &app)
{
    Q_UNUSED(app);
    // Sets the application-wide font and palette, which widgets created afterwards pick up.
    QApplication::setFont(font(TextRole::bodyMedium));
    QApplication::setPalette(palette());
}

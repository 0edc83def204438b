#pragma once

// Styles that a caller hands to a markdown view. A MarkdownTextStyle sets only what it names;
// the rest comes from the style it is laid over (finally the ambient body text that the
// application hands in with MarkdownAmbient). Font sizes are logical pixels before the
// application's text scale.

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

struct MarkdownTextStyle
{
    std::optional<QColor> color;
    std::optional<QString> fontFamily;
    std::optional<qreal> fontSize;
    std::optional<int> fontWeight; // 400 regular, 700 bold
    std::optional<bool> italic;
    std::optional<qreal> height;   // line height as a multiple of the font size
    std::optional<QColor> background;

    // This style with every value that `over` sets replaced by that value.
    MarkdownTextStyle merged(const MarkdownTextStyle &over) const;
    MarkdownTextStyle withColor(const QColor &c) const
    {
        MarkdownTextStyle s = *this;
        s.color = c;
        return s;
    }

    bool operator==(const MarkdownTextStyle &) const = default;
};

// The application's look around the styles of a view: the text every style is laid over and the
// colour roles the views draw with. The application builds it from its theme; without one a view
// follows the application's font and palette.
struct MarkdownAmbient
{
    MarkdownTextStyle text;  // every value set
    qreal textScale = 1;     // applied to every font size
    QString monospaceFamily; // what the family "monospace" stands for
    QColor primary;          // ticked boxes, a focused field's border, the selection (at 0.4)
    QColor onPrimary;        // the tick, the quote pill's fill
    QColor onSurface;        // disabled boxes and fields (at 0.38 and 0.12)
    QColor onSurfaceVariant; // unticked boxes, a field's hint, the quote icon
    QColor surfaceVariant;   // a filled field
    QColor outline;          // a field's border, the quote pill's border (at 0.3)

    bool operator==(const MarkdownAmbient &) const = default;

    static MarkdownAmbient fromApplication();

    // `style` laid over the ambient text: every value set.
    MarkdownTextStyle resolved(const MarkdownTextStyle &style) const { return text.merged(style); }
    // The QFont of `style` over the ambient text, scaled.
    QFont font(const MarkdownTextStyle &style) const;
    // The scaled line height of `style` over the ambient text.
    qreal lineHeight(const MarkdownTextStyle &style) const;
    // A role with its alpha channel set to `alpha` (0..1).
    static QColor withAlpha(QColor color, qreal alpha);
};

class MarkdownTheme
{
public:
    explicit MarkdownTheme(MarkdownTextStyle textStyle, std::optional<MarkdownTextStyle> codeBlockStyle = {},
                           std::optional<MarkdownTextStyle> linkStyle = {},
                           std::optional<QColor> horizontalRuleColor = {})
        : textStyle(std::move(textStyle)), codeBlockStyle(std::move(codeBlockStyle)),
          linkStyle(std::move(linkStyle)), horizontalRuleColor(horizontalRuleColor) {}

    MarkdownTextStyle textStyle;
    std::optional<MarkdownTextStyle> codeBlockStyle;
    // Only its colour is used.
    std::optional<MarkdownTextStyle> linkStyle;
    std::optional<QColor> horizontalRuleColor;
    // What the styles are laid over; none: the application's font and palette.
    std::optional<MarkdownAmbient> ambient;

    bool operator==(const MarkdownTheme &) const = default;

    MarkdownAmbient effectiveAmbient() const { return ambient ? *ambient : MarkdownAmbient::fromApplication(); }

    // The theme of a view that was given none: the ambient body text, nothing else.
    static MarkdownTheme fallback(const MarkdownAmbient &ambient)
    {
        MarkdownTheme theme(ambient.text);
        theme.ambient = ambient;
        return theme;
    }
    static MarkdownTheme fallback() { return fallback(MarkdownAmbient::fromApplication()); }
};

#pragma once

// Styles that a caller hands to a markdown view. A MarkdownTextStyle sets only what it names;
// the rest comes from the style it is laid over (finally the ambient body text of the
// application theme). Font sizes are logical pixels before the application's text scale.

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

    // The ambient style of the application (body medium in the theme's text colour).
    static MarkdownTextStyle ambient();
    // The text scale the application applies to every size.
    static qreal textScale();
    // The QFont this style gives (over the ambient style), scaled.
    QFont font() const;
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

    bool operator==(const MarkdownTheme &) const = default;

    // The theme of a view that was given none: the ambient body text, nothing else.
    static MarkdownTheme fallback() { return MarkdownTheme(MarkdownTextStyle::ambient()); }
};

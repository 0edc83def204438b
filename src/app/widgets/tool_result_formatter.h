#pragma once

// The text of a tool result in its framed box: markdown made from the text's JSON when the text
// is JSON (box padding 8), else the text itself read as markdown, flush with the border.

#include "content_box.h"
#include "material_theme.h"
#include "widgets/message_view_types.h"

#include <QColor>
#include <QString>

#include <optional>

class ToolResultFormatter : public ContentBox
{
    Q_OBJECT

public:
    static constexpr int jsonPadding = 8;

    struct Props
    {
        QString content;
        QColor textColor;
        // The ambient theme; its roles are read through MaterialTheme.
        MaterialTheme themeData{};
        MessageFormattingPtr formatting;
        MarkdownBuilder buildMarkdown;
        TapLinkCallback onTapLink;
    };

    explicit ToolResultFormatter(Props props, QWidget *parent = nullptr);

    // The markdown shown for a result's text; `formattedJson` tells whether it was made from JSON.
    static QString markdownOf(const QString &content, const MessageFormatting *formatting,
                              bool *formattedJson = nullptr);

    void setProps(Props props);
    const Props &props() const { return _props; }

    // The markdown shown for `content`, and whether it was made from JSON.
    const QString &markdown() const { return _markdown; }
    bool isFormattedJson() const { return _formattedJson; }

private:
    void _formatContent();

    Props _props;
    std::optional<QString> _formattedContent;
    QString _markdown;
    bool _formattedJson = false;
};

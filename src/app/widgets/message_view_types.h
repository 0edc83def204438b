#pragma once

// The formatters, builders and callbacks that the message list hands to a bubble and its tool
// views. Builders keep the widgets they made: given the view they returned last time (`reuse`,
// null at first) they bring it up to date and return it, or return a new view, which the caller
// then puts in the old one's place (deleting the old one).

#include "chat_message.h"
#include "markdown.h"
#include "material_markdown.h"
#include "material_theme.h"
#include "utils/json_text.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

using ExpansionStates = QHash<QString, bool>;
using ToggleToolExpansionCallback = std::function<void(const QString &messageId, bool expanded)>;
using ToolCallIdCallback = std::function<void(const QString &toolCallId)>;

// The formatting and text-direction functions the message views call. The chat screen hands its
// own (ChatScreenFormatting) down once, through the body, the list and the bubbles to the tool
// views; a view given none shows names, times and directions unformatted and no token usage.
class MessageFormatting
{
public:
    virtual ~MessageFormatting() = default;

    virtual QString formatToolName(const QString &name) const = 0;
    virtual QString formatArgumentsAsMarkdown(const Json &arguments) const = 0;
    // Appends `value` as markdown to `buffer`, indented for `depth`.
    virtual void formatObjectAsMarkdown(const Json &value, QString &buffer, int depth) const = 0;
    virtual Qt::LayoutDirection getTextDirection(const QString &text) const = 0;
    virtual QString formatTimestampForDisplay(const QString &timestamp) const = 0;
    virtual QString formatTokenUsageForDisplay(const TokenUsage &usage) const = 0;
};
using MessageFormattingPtr = std::shared_ptr<const MessageFormatting>;

// The selectable view of markdown that is not a message's own text (tool arguments and results).
using MarkdownBuilder = std::function<QWidget *(QWidget *reuse, const QString &data, const MarkdownTheme &theme,
                                                const TapLinkCallback &onTapLink)>;
// The selectable view of a message's own text.
using MessageMarkdownBuilder = std::function<QWidget *(QWidget *reuse, const ChatMessage &message,
                                                       const MarkdownTheme &theme, int messageIndex)>;

// The markdown style of a text role of the theme, in `color`.
inline MarkdownTextStyle markdownTextStyle(MaterialTheme::TextRole role, const QColor &color)
{
    const MaterialTheme::TypeScaleEntry entry = MaterialTheme::typeScale(role);
    MarkdownTextStyle style;
    style.color = color;
    style.fontSize = entry.fontSize;
    style.fontWeight = entry.weight;
    style.height = entry.lineHeight / entry.fontSize;
    return style;
}

// Text and code blocks in one role and colour, code blocks in the fixed-width family.
inline MarkdownTheme markdownTheme(MaterialTheme::TextRole role, const QColor &color)
{
    const MarkdownTextStyle text = markdownTextStyle(role, color);
    MarkdownTextStyle code = text;
    code.fontFamily = QStringLiteral("monospace");
    MarkdownTheme theme(text, code);
    theme.ambient = materialMarkdownAmbient();
    return theme;
}

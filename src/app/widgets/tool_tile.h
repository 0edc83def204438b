#pragma once

// The expandable tiles of the two tool messages: the tool call tile ("tool_request": the tools
// being built or asked for, with their arguments) and the tool result tile ("tool_result").
// A tile starts open or closed as the stored state of its message says; while it shows the same
// message it keeps its own state, and every open or close by the user is reported with the
// message's id.

#include "expansion_tile.h"
#include "widgets/message_view_types.h"

#include <vector>

class ContentBox;
class PlainTextView;
class QVBoxLayout;
class ToolResultFormatter;

class ToolTile : public ExpansionTile
{
    Q_OBJECT

public:
    struct Props
    {
        ChatMessage message{false, QString(), QString()};
        ExpansionStates expansionStates;
        ToggleToolExpansionCallback onToggleToolExpansion;
        MessageFormattingPtr formatting;
        MarkdownBuilder buildMarkdown;
        TapLinkCallback onTapLink;
        // The direction of the message's text.
        Qt::LayoutDirection textDirection = Qt::LeftToRight;
    };

    void setProps(Props props);
    const Props &props() const { return _props; }

protected:
    explicit ToolTile(QWidget *parent = nullptr);

    // Brings the title, colours and (while open) the children up to date with the props.
    virtual void applyProps() = 0;
    // The formatted name of a tool, "unknown" when it has none.
    QString _formattedName(const std::optional<QString> &tool) const;

private:
    Props _props;
    bool _hasProps = false;
};

class ToolCallTile : public ToolTile
{
    Q_OBJECT

public:
    explicit ToolCallTile(Props props, QWidget *parent = nullptr);

    // "Using a tool...", "Read File..." or "(Read File, Write File, ...)...".
    static QString titleText(const std::optional<ToolInfo> &toolInfo, const MessageFormatting *formatting);

protected:
    QWidget *createBody() override;
    void applyProps() override;
};

// One tool of a tool call: its name, and its arguments in a framed box (formatted once the
// request is complete, the argument text received so far in a code block before that).
class ToolEntryView : public QWidget
{
    Q_OBJECT

public:
    explicit ToolEntryView(QWidget *parent = nullptr);

    void setEntry(const ToolCall &entry, const ToolTile::Props &props);
    PlainTextView *titleView() const { return _title; }
    ContentBox *box() const { return _box; }
    const QString &markdown() const { return _markdown; }

    // The markdown of a tool's input: formatted arguments for an object, else a code block
    // of its text form.
    static QString argumentsMarkdown(const JsonValue &input, const MessageFormatting *formatting);
    // That markdown for every tool of a tool call message, in the order the entries show them.
    static QStringList argumentsMarkdownOf(const ChatMessage &message, const MessageFormatting *formatting);

private:
    PlainTextView *_title;
    ContentBox *_box;
    std::optional<JsonValue> _input;
    QString _markdown;
};

// The children of an open tool call tile: the message's text, then one entry per tool.
class ToolCallBody : public QWidget
{
    Q_OBJECT

public:
    explicit ToolCallBody(QWidget *parent = nullptr);

    void setProps(const ToolTile::Props &props);
    // Null when the message has no text.
    PlainTextView *textView() const { return _textBox->isHidden() ? nullptr : _text; }
    const std::vector<ToolEntryView *> &entries() const { return _entries; }

private:
    QVBoxLayout *_layout;
    QWidget *_textBox;
    PlainTextView *_text;
    std::vector<ToolEntryView *> _entries;
};

class ToolResultTile : public ToolTile
{
    Q_OBJECT

public:
    explicit ToolResultTile(Props props, QWidget *parent = nullptr);

    static bool isError(const std::optional<ToolInfo> &toolInfo);
    ToolResultFormatter *formatter() const;

protected:
    QWidget *createBody() override;
    void applyProps() override;

private:
    void _updateFormatter(ToolResultFormatter &formatter) const;
};

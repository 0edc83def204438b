#pragma once

// One entry of the chat's message list. By the message's type it shows the message's markdown,
// a plain error or notice text, a tool tile or an approval card in a coloured, rounded bubble,
// right-aligned and indented for the user's own messages and left-aligned otherwise, and under
// it, once the service has stamped the message, a footer with the time, the token usage of a
// reply and a "Copy" menu. A "compressed_context" message is a thin marker line instead.
//
// The view keeps the widgets it made: new props update what differs, and props of another
// message (a recycled view) replace everything of the old one.

#include "widgets/message_view_types.h"

#include <QPointer>
#include <QWidget>

class MessageBubble;
class MessageFooter;
class CompressionMarker;

class MessageWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int userIndent = 40;
    static constexpr qreal bubbleRadius = 8;
    static constexpr QRgb assistantLinkColor = 0xFF2196F3;

    struct Props
    {
        ChatMessage message{false, QString(), QString()};
        int messageIndex = 0;
        ExpansionStates expansionStates;
        ToggleToolExpansionCallback onToggleToolExpansion;
        MessageFormattingPtr formatting;
        MarkdownBuilder buildMarkdown;
        MessageMarkdownBuilder buildMessageMarkdown;
        TapLinkCallback onTapLink;
        ToolCallIdCallback onApproveTool;
        ToolCallIdCallback onRejectTool;
    };

    // What a message of a type is drawn as.
    enum class Kind { markdown, errorText, infoText, toolCall, toolResult, approval, compressionMarker };
    static Kind kindOf(const QString &type);
    // The theme of a message's own markdown: on the user's colours or the replies'.
    static MarkdownTheme messageMarkdownTheme(bool isUser);

    explicit MessageWidget(Props props, QWidget *parent = nullptr);
    ~MessageWidget() override;

    void setProps(Props props);
    const Props &props() const { return _props; }

    Kind kind() const { return _kind; }
    // The bubble (absent for the compression marker), in this view's coordinates.
    bool hasBubble() const { return _kind != Kind::compressionMarker; }
    QRect bubbleGeometry() const;
    QColor bubbleColor() const;
    qreal bubbleCornerRadius() const;
    QMargins bubblePadding() const;
    // Space around the bubble: the user's indent on the left, 4 above, 2 below a stamped
    // message (its footer follows) and 4 otherwise.
    QMargins bubbleMargin() const;
    // The view in the bubble (the marker for "compressed_context").
    QWidget *content() const;
    // The footer, or null when the message shows none.
    MessageFooter *footer() const;

    // The views whose text can be selected (the message's markdown, or the arguments or result
    // in an open tool tile), in reading order.
    QList<MarkdownWidget *> selectableViews() const;
    // The markdown those views show for the message of `props`, known without making them.
    static QStringList selectableMarkdown(const Props &props);

    // The text "Copy" puts on the clipboard.
    QString _extractPlainText() const;
    // Copies that text; then, if `context` still exists, confirms it with a message bar.
    void _copyToClipboard(QPointer<QWidget> context);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Geometry
    {
        int width = -1;
        QRect bubble;
        QRect footer;
        int height = 0;
    };

    const Geometry &_geometryFor(int width) const;
    int _contentNaturalWidth(int maxWidth) const;
    bool _fillsWidth() const;
    bool _showsFooter() const;
    void _setKind(Kind kind);
    void _updateContent();
    void _relayout();

    Props _props;
    bool _hasProps = false;
    Kind _kind = Kind::markdown;
    MessageBubble *_bubble;
    MessageFooter *_footer;
    // The markdown view inside a built message view, which tells the text's natural width.
    QPointer<MarkdownWidget> _measured;
    QPointer<QWidget> _measuredOwner;
    mutable Geometry _geometry;
    // The markdown's natural width for a text and width: measuring lays the text out at
    // another width than the one it is shown at, so it is done once per text.
    struct NaturalWidth
    {
        QString text;
        bool isUser = false;
        int maxWidth = -1;
        int width = 0;
    };
    mutable NaturalWidth _naturalWidth;
};

#pragma once

// A rendered markdown text: one QTextDocument whose blocks, frames and character formats carry
// the view's layout values, plus what the view needs to paint, hit-test and select in it.

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextCharFormat>
#include <QTextFormat>

#include <memory>
#include <optional>
#include <utility>

class QPainter;
class QTextDocument;
class QTextFrame;

namespace MarkdownFormat {

// Properties set on block, frame and character formats of a rendered document.
enum Property {
    BlockKind = QTextFormat::UserProperty + 0x6d00, // on blocks and frames: a MarkdownFormat::Kind
    HeadingLevel,   // on heading blocks
    ListLevel,      // on list item blocks
    MarkerText,     // on marker objects: "• " or "9. "
    MarkerBoxWidth, // on marker and checkbox objects: the box the marker or checkbox sits in
    TextPadding,    // on checkbox objects: the padding before the task's text
    TaskIndex,      // on checkbox objects
    TaskChecked,    // on checkbox objects: the state shown
    TaskEnabled,    // on checkbox objects: whether a click toggles it
    TaskText,       // on checkbox objects: the task's plain text
    CheckboxShift,  // on checkbox objects: how far the box is moved up
    LinkUrl,        // on link text
    LinkBroken,     // on link text: the url starts with "!"
    LinkTappable,   // on link text: a tap reports the url
    BoxFill,        // on code block frames
    BoxBorderColor, // on code block and quote frames (a quote's is its left border)
    BoxBorderWidth, // on code block and quote frames
    BoxRadius,      // on code block frames
    RuleColor,      // on rule blocks
    RuleOffset,     // on rule blocks: space above the line
    Direction,      // on objects: Qt::LayoutDirection of their block
    ObjectSize,     // on objects: their laid-out size (QSizeF), measured when rendered
    QuotePaddingLeft, // on quote frames: the inner padding (left counted from the border)
    QuotePaddingTop,
    QuotePaddingRight,
    QuotePaddingBottom,
    TaskBoxColor,   // on checkbox objects: the box (filled when ticked, outlined when not)
    TaskTickColor,  // on checkbox objects: the tick on a filled box
};

enum class Kind {
    paragraph = 1,
    heading,
    codeBlock, // the frame of a fenced code block
    codeLine,  // one line inside it
    quote,     // the frame of a blockquote
    rule,
    listItem,
    task,
    spacer,    // an empty block: one the text document keeps after a frame (no height), or a
               // quote's padding
};

enum ObjectType {
    MarkerObject = QTextFormat::UserObject + 0x6d,
    CheckboxObject,
};

} // namespace MarkdownFormat

class MarkdownDocument
{
public:
    MarkdownDocument();
    ~MarkdownDocument();
    MarkdownDocument(const MarkdownDocument &) = delete;
    MarkdownDocument &operator=(const MarkdownDocument &) = delete;

    QTextDocument *textDocument() const { return m_document.get(); }

    // Lays the document out for a width (no-op when unchanged) and returns its height.
    qreal layout(qreal width);
    qreal height() const;
    qreal width() const { return m_width; }
    // Qt's ideal width of the laid-out document (full width once it holds a frame).
    qreal idealWidth() const;
    // How wide the laid-out content is: its widest line with the insets around it, frames
    // and full-width boxes not counted as content (for views that shrink to their text).
    qreal naturalWidth() const;

    // Paints what lies in `clip` (document coordinates); the selection [selectionStart,
    // selectionEnd) is highlighted except over link text.
    void paint(QPainter &painter, const QRectF &clip, const QColor &textColor, int selectionStart = -1,
               int selectionEnd = -1, const QColor &selectionColor = QColor()) const;

    // The cursor position nearest to the point, or -1 (exact hits only).
    int hitTest(const QPointF &point, bool exact) const;
    // The format of the character under the point (a link, a checkbox, ...); invalid when none.
    QTextCharFormat formatAt(const QPointF &point) const;
    // The first and last cursor positions of the code block drawn under the point, if any.
    std::optional<std::pair<int, int>> codeBlockAt(const QPointF &point) const;

    // The text between two cursor positions as the selection hands it out: link text left out,
    // list markers kept, checkboxes dropped, one "\n" between blocks.
    QString selectedText(int start, int end) const;
    // The positions of the word around a position.
    std::pair<int, int> wordAt(int position) const;
    int characterCount() const;

    int taskCount() const { return m_taskCount; }
    // Only the renderer calls these.
    void setTaskCount(int count) { m_taskCount = count; }
    void addCodeFrame(QTextFrame *frame) { m_codeFrames.append(frame); }
    void addQuoteFrame(QTextFrame *frame) { m_quoteFrames.append(frame); }
    void addRuleBlock(int blockNumber) { m_ruleBlocks.append(blockNumber); }
    void reset();

private:
    std::unique_ptr<QTextDocument> m_document;
    QList<QTextFrame *> m_codeFrames;
    QList<QTextFrame *> m_quoteFrames;
    QList<int> m_ruleBlocks;
    int m_taskCount = 0;
    qreal m_width = -1;
};

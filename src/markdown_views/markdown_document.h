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
#include <vector>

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

    QTextDocument *textDocument() const { return _document.get(); }

    // Lays the document out for a width (no-op when unchanged) and returns its height. A layout
    // is kept for a narrower width at which no line breaks differently: a left-to-right text at
    // least as wide as its natural width. Its full-width boxes and rules are then drawn narrower.
    qreal layout(qreal width);
    qreal height() const;
    // The width the document was last laid out or kept for.
    qreal width() const { return _shownWidth; }
    // Whether the document is laid out for this width (at it, or kept for it).
    bool isLaidOutFor(qreal width) const { return width == _width || width == _shownWidth; }
    // Qt's ideal width of the laid-out document (full width once it holds a frame).
    qreal idealWidth() const;
    // How wide the laid-out content is: its widest line with the insets around it, frames
    // and full-width boxes not counted as content (for views that shrink to their text).
    qreal naturalWidth() const;

    // Paints what lies in `clip` (document coordinates); of the selection [selectionStart,
    // selectionEnd), what selectedText() takes is highlighted (not link text, not checkboxes).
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

    int taskCount() const { return _taskCount; }
    const QList<QTextFrame *> &codeFrames() const { return _codeFrames; }
    const QList<QTextFrame *> &quoteFrames() const { return _quoteFrames; }
    const QList<int> &ruleBlocks() const { return _ruleBlocks; }

    // Where the output of one top-level block starts and what the renderer had made up to there,
    // so that a later render can keep the blocks before it and go on from there.
    struct Section
    {
        int position = 0;
        // The block starts in the empty block at `position` (the document's first, or the one
        // after a frame) instead of adding a block after the one that ends there.
        bool fresh = true;
        // The formats of the block at `position` before the block's output.
        QTextBlockFormat blockFormat;
        QTextCharFormat blockCharFormat;
        int taskIndex = 0;
        qsizetype codeFrames = 0;
        qsizetype quoteFrames = 0;
        qsizetype ruleBlocks = 0;
        // Inside a top-level quote: one per block in it and one after them; inside a top-level
        // code block: where its first line starts.
        std::vector<Section> children;
    };
    // One section per top-level block rendered, and one for the end of the document.
    const QList<Section> &sections() const { return _sections; }
    // The natural width (as naturalWidth() counts it, before rounding up) of one top-level
    // block's output at a width: taken from the layout when the document is laid out at that
    // width, else known only when it was measured there since the block was rendered.
    std::optional<qreal> sectionNaturalWidth(qsizetype section, qreal width) const;
    void setSectionNaturalWidth(qsizetype section, qreal width, qreal natural) const;

    // Only the renderer calls these.
    void setTaskCount(int count) { _taskCount = count; }
    // The space below the last block, which the text document leaves out of its height.
    void setTrailingSpace(qreal space) { _trailingSpace = space; }
    void addCodeFrame(QTextFrame *frame) { _codeFrames.append(frame); }
    void addQuoteFrame(QTextFrame *frame) { _quoteFrames.append(frame); }
    void addRuleBlock(int blockNumber) { _ruleBlocks.append(blockNumber); }
    void addSection(const Section &section);
    // Adds a mark inside the last section, and forgets those of a section from `from` on.
    void addChildSection(const Section &child) { _sections.last().children.push_back(child); }
    void dropChildSections(qsizetype section, qsizetype from)
    {
        _sections[section].children.resize(std::size_t(from));
    }
    // After the output from a section's start on was removed: forgets the sections from
    // `section` on, and the frames and rules that came after `state` was marked.
    void dropSections(qsizetype section, const Section &state);
    // After the output of a section changed.
    void forgetSectionWidth(qsizetype section);
    void reset();

private:
    // The natural width of the blocks that start in [from, to), before rounding up; with `ink`,
    // also as far as the ink of their glyphs reaches.
    qreal _naturalWidthOf(int from, int to, bool ink) const;
    // The natural width at the width the text document is laid out at, from the sections'.
    qreal _laidOutNaturalWidth() const;
    // The same with the ink of the glyphs: the narrowest width at which no line breaks
    // differently.
    qreal _laidOutReach() const;
    // How much narrower than the layout the document is drawn.
    qreal _narrowing() const { return _width > _shownWidth ? _width - _shownWidth : 0; }
    // The box a frame draws.
    QRectF _boxOf(QTextFrame *frame) const;

    std::unique_ptr<QTextDocument> _document;
    QList<QTextFrame *> _codeFrames;
    QList<QTextFrame *> _quoteFrames;
    QList<int> _ruleBlocks;
    QList<Section> _sections;
    // For each section: the width its natural width was last known at, and that natural width.
    mutable QList<std::pair<qreal, qreal>> _sectionWidths;
    // For each section, at the width laid out at: the widest of it and the sections before it, by
    // natural width and by reach.
    mutable QList<qreal> _naturalWidths;
    mutable QList<qreal> _reaches;
    int _taskCount = 0;
    qreal _trailingSpace = 0;
    // The width the text document is laid out at, and the width it is shown at.
    qreal _width = -1;
    qreal _shownWidth = -1;
};

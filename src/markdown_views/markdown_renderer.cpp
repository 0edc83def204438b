/*
 * Builds a QTextDocument from a parsed markdown block tree, writing every block through one
 * QTextCursor and tagging blocks, frames and characters with custom properties (kind, marker and
 * checkbox objects, link data) for a view to draw. render() resets the document and renders all
 * top-level blocks. update() keeps the leading top-level blocks that did not change and renders
 * again from the first one that did, sometimes from inside it. Before each top-level block, Impl
 * records a Section snapshot: cursor position, block formats, task counter and frame and rule
 * counts. It also records snapshots inside a top-level quote or code block, so output can be cut
 * back to any of these points and resumed. The `fresh` flag and the left inset are state that
 * every step reads and changes, so blocks must be rendered in document order.
 */
#include "markdown.h"

#include "markdown_incremental_parser.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <limits>
#include <utility>

namespace {

using namespace MarkdownFormat;

// U+200F, put at the start of paragraphs and headings in a right-to-left document so each such
// block begins with a strong right-to-left character.
constexpr QChar rightToLeftMark(0x200F);

// Characters that QTextCursor::insertText would turn into block or frame boundaries.
bool needsSanitizing(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1)
            return true;
    }
    return false;
}

QString sanitized(QStringView text)
{
    // Most text needs no change, so it is scanned first and copied once without being rebuilt
    // character by character.
    if (!needsSanitizing(text))
        return text.toString();
    // Newlines become line separators, so a text element's breaks stay inside its one block, and
    // the two frame markers become U+FFFD; "a\r\nb" becomes "a", U+2028, "b", and a lone "\r"
    // simply disappears.
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\r':
            break; // the end of a "\r\n" line
        case u'\n':
        case 0x2029:
            out += QChar(QChar::LineSeparator);
            break;
        case 0xFDD0:
        case 0xFDD1:
            out += QChar(QChar::ReplacementCharacter);
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Depth-first concatenation of the visible text: emphasis and link children are walked
// recursively, code spans add their raw code, and any other inline kind adds nothing.
void appendPlainText(const InlineElementList &elements, QString &out)
{
    for (const InlineElement *element : elements) {
        switch (element->kind()) {
        case MarkdownElement::Kind::Text:
            out += static_cast<const TextElement *>(element)->text();
            break;
        case MarkdownElement::Kind::Emphasis:
            appendPlainText(static_cast<const EmphasisElement *>(element)->children(), out);
            break;
        case MarkdownElement::Kind::CodeSpan:
            out += static_cast<const CodeSpanElement *>(element)->code();
            break;
        case MarkdownElement::Kind::Link:
            appendPlainText(static_cast<const LinkElement *>(element)->children(), out);
            break;
        default:
            break;
        }
    }
}

// Fills the style's gaps from the ambient, then copies the full font and the resolved colour into
// a char format; a background is set only when the resolved style has one.
QTextCharFormat charFormatOf(const MarkdownAmbient &ambient, const MarkdownTextStyle &style)
{
    const MarkdownTextStyle resolved = ambient.resolved(style);
    QTextCharFormat format;
    format.setFont(ambient.font(style), QTextCharFormat::FontPropertiesAll);
    format.setForeground(*resolved.color);
    if (resolved.background)
        format.setBackground(*resolved.background);
    return format;
}

} // namespace

QString markdown::_inlineElementsToPlainText(const InlineElementList &elements)
{
    QString out;
    appendPlainText(elements, out);
    return out;
}

// Levels 1 to 6 map onto the table, so level 3 reads sizes[2] = 19; any other level gives 0, which
// tells renderHeading to leave the ambient size.
qreal MarkdownRenderer::headingFontSize(qsizetype level)
{
    static constexpr qreal sizes[] = {28, 22, 19, 17, 15, 13};
    return level >= 1 && level <= 6 ? sizes[level - 1] : 0;
}

// Computes the theme's effective ambient once; rendersLike compares it, so a changed ambient makes
// update() fall back to a full render.
MarkdownRenderer::MarkdownRenderer(MarkdownTheme theme, bool linksTappable, bool checkboxesEnabled,
                                   std::optional<QList<bool>> checkboxStates, bool isRtl)
    : _theme(std::move(theme)), _ambient(_theme.effectiveAmbient()), _linksTappable(linksTappable), _checkboxesEnabled(checkboxesEnabled),
      _checkboxStates(std::move(checkboxStates)), _isRtl(isRtl)
{
}

MarkdownRenderer::~MarkdownRenderer() = default;

// State of one render or update call: a single cursor that walks the text document, plus formats
// and line heights worked out from the theme at construction. Heading formats are built lazily per
// level.
struct MarkdownRenderer::Impl
{
    MarkdownRenderer &r;
    MarkdownDocument &doc;
    QTextCursor cursor;
    // The cursor stands in an empty block that no element has taken yet (the document's first
    // block, a table cell's, or the one the text document keeps after a frame).
    bool fresh = true;
    // Left inset of the blocks of the current container (a quote's border and padding).
    qreal insetLeft = 0;
    // How many quotes the cursor stands in.
    int depth = 0;
    Qt::LayoutDirection direction;

    // Body text format, also the base for list markers, checkboxes, links and spacer blocks.
    QTextCharFormat textFormat;
    // Metrics of the body font, used to size list marker and checkbox objects.
    QFontMetricsF textMetrics;
    qreal textLineHeight;
    QTextCharFormat codeFormat;
    qreal codeLineHeight;
    QColor linkColor;
    QColor ruleColor;
    // Indexed by heading level 1 to 6, slot 0 for any other level; headingReady says whether a
    // slot has been filled.
    QTextCharFormat headingFormats[7];
    qreal headingLineHeights[7] = {};
    bool headingReady[7] = {};

    // textMetrics is built from textFormat, which is declared just before it, so these two members
    // must keep their order.
    Impl(MarkdownRenderer &renderer, MarkdownDocument &document)
        : r(renderer), doc(document), cursor(document.textDocument()),
          direction(renderer._isRtl ? Qt::RightToLeft : Qt::LeftToRight),
          textFormat(charFormatOf(renderer._ambient, renderer._theme.textStyle)), textMetrics(textFormat.font())
    {
        const MarkdownTheme &theme = r._theme;
        const MarkdownAmbient &ambient = r._ambient;
        textLineHeight = ambient.lineHeight(theme.textStyle);
        MarkdownTextStyle code;
        code.color = QColor::fromRgba(defaultCodeColor);
        code.fontFamily = QStringLiteral("monospace");
        // A theme code style replaces the default monospace style whole rather than field by
        // field.
        if (theme.codeBlockStyle)
            code = *theme.codeBlockStyle;
        codeFormat = charFormatOf(ambient, code);
        codeLineHeight = ambient.lineHeight(code);
        // Only the link style's colour is used; renderLink otherwise takes the body text format.
        linkColor = theme.linkStyle && theme.linkStyle->color ? *theme.linkStyle->color
                                                              : QColor::fromRgba(defaultLinkColor);
        ruleColor = theme.horizontalRuleColor.value_or(QColor::fromRgba(defaultRuleColor));
    }

    // Shared block format: the kind tag the view reads, the bottom spacing, the document
    // direction, a minimum line height and the current container's left inset.
    QTextBlockFormat blockFormat(Kind kind, qreal bottom, qreal lineHeight) const
    {
        QTextBlockFormat format;
        format.setProperty(BlockKind, int(kind));
        format.setBottomMargin(bottom);
        format.setLayoutDirection(direction);
        format.setLineHeight(lineHeight, QTextBlockFormat::MinimumHeight);
        format.setLeftMargin(insetLeft);
        return format;
    }

    // Takes over the fresh empty block instead of inserting another, so no stray empty block is
    // left at the document's start, in a cell or after a frame.
    void startBlock(const QTextBlockFormat &format, const QTextCharFormat &charFormat)
    {
        if (fresh) {
            cursor.setBlockFormat(format);
            // Merged, not set: a table cell keeps its own format there.
            cursor.mergeBlockCharFormat(charFormat);
            fresh = false;
        } else {
            cursor.insertBlock(format, charFormat);
        }
    }

    // An empty block the text document keeps (before a frame, at the end of a container) takes
    // no room.
    void collapseFreshBlock()
    {
        if (!fresh)
            return;
        QTextBlockFormat format;
        format.setProperty(BlockKind, int(Kind::spacer));
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        cursor.setBlockFormat(format);
        fresh = false;
    }

    // The position just past the frame's end lies in the block that follows the frame; that block
    // is empty, so it becomes the fresh one.
    void continueAfter(QTextFrame *frame)
    {
        cursor.setPosition(frame->lastPosition() + 1);
        fresh = true;
    }

    // The top-level blocks from `first` on, each marked as a section of the document.
    void renderSections(const BlockElements &blocks, qsizetype first)
    {
        // Each mark records the state before block i, and the final mark records the end, so
        // rendering n blocks from 0 leaves n + 1 sections, the count update() checks for.
        for (qsizetype i = first; i < blocks.size(); ++i) {
            markSection();
            renderBlock(blocks[i], 0);
        }
        markSection();
    }

    // Snapshot used to cut back and resume: the cursor position and formats of its block, the task
    // counter, and how many code frames, quote frames and rule blocks existed at this point.
    MarkdownDocument::Section mark() const
    {
        return {.position = cursor.position(),
                .fresh = fresh,
                .blockFormat = cursor.blockFormat(),
                .blockCharFormat = cursor.blockCharFormat(),
                .taskIndex = r._taskIndex,
                .codeFrames = doc.codeFrames().size(),
                .quoteFrames = doc.quoteFrames().size(),
                .ruleBlocks = doc.ruleBlocks().size(),
                .children = {}};
    }

    void markSection() { doc.addSection(mark()); }

    // Removes the output from `from` up to `to` (the end of the document when negative) and
    // goes on at `from` with the block there as `state` found it.
    void resumeAt(int from, int to, const MarkdownDocument::Section &state)
    {
        // Selects from `from` to `to`, or to the document end, and deletes it; the block left at
        // `from` then gets back the formats it had when `state` was taken.
        cursor.setPosition(from);
        if (to < 0)
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        else
            cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        // Formats set again unchanged would still count as changes to lay out.
        if (cursor.blockFormat() != state.blockFormat)
            cursor.setBlockFormat(state.blockFormat);
        if (cursor.blockCharFormat() != state.blockCharFormat)
            cursor.setBlockCharFormat(state.blockCharFormat);
        fresh = state.fresh;
    }

    // The state at the end of `block`, one of the text blocks of the section that starts in `start`.
    static MarkdownDocument::Section after(const QTextBlock &block, MarkdownDocument::Section start)
    {
        // Keeps the start's counters and moves only the position, to just before the block's
        // separator, with that block's formats; a block at 10 of length 6 (five characters plus
        // the separator) gives 15.
        start.children.clear();
        start.position = block.position() + block.length() - 1;
        start.fresh = false;
        start.blockFormat = block.blockFormat();
        start.blockCharFormat = block.charFormat();
        return start;
    }

    // Renders again only what changed of top-level block `section` from `before` to `after`:
    // the lines of a code block, the items of a list or the blocks of a quote that follow the
    // leading ones that stayed. Whatever followed the block is removed. False when the block
    // has to be rendered again whole.
    bool continueSection(qsizetype section, const BlockElement *before, const BlockElement *after, int changedTask)
    {
        // Only a block of the same kind can be continued; anything else is rendered again whole.
        if (before->kind() != after->kind())
            return false;
        // Copied out before dropSections and dropChildSections are called below.
        const MarkdownDocument::Section start = doc.sections()[section];
        const MarkdownDocument::Section end = doc.sections()[section + 1];
        QTextDocument *text = doc.textDocument();
        switch (after->kind()) {
        case MarkdownElement::Kind::CodeBlock: {
            const QStringView was = static_cast<const CodeBlockElement *>(before)->code();
            const QStringView now = static_cast<const CodeBlockElement *>(after)->code();
            // Lines end at a "\n"; the last one may still grow.
            qsizetype kept = 0;
            qsizetype offset = 0;
            while (true) {
                const qsizetype newline = was.indexOf(u'\n', offset);
                if (newline < 0 || now.size() <= newline || now[newline] != u'\n'
                    || was.sliced(offset, newline - offset) != now.sliced(offset, newline - offset)) {
                    break;
                }
                ++kept;
                offset = newline + 1;
            }
            // A top-level code block's only child mark is taken just after its frame was inserted;
            // without it there is no point to resume from.
            if (start.children.empty())
                return false;
            QTextFrame *frame = doc.codeFrames()[start.codeFrames];
            // With nothing kept, output resumes in the frame's fresh first block. Otherwise it
            // resumes at the end of the kept-th line, reached by stepping kept − 1 times from the
            // frame's first block.
            MarkdownDocument::Section state = start.children.front();
            if (kept > 0) {
                QTextBlock last = text->findBlock(frame->firstPosition());
                for (qsizetype line = 1; line < kept; ++line)
                    last = last.next();
                state = this->after(last, state);
            }
            doc.dropSections(section + 1, state);
            // Removes the frame's remaining content up to its last position; the frame and what
            // follows it stay until the end of this method.
            resumeAt(state.position, frame->lastPosition(), state);
            r._taskIndex = state.taskIndex;
            renderCodeLines(now, kept);
            continueAfter(frame);
            break;
        }
        // renderQuoteChildren gives a top-level quote one mark before each child and one after the
        // last; any other count means the block is rendered again whole.
        case MarkdownElement::Kind::Blockquote: {
            const BlockElements was = static_cast<const BlockquoteElement *>(before)->children();
            const BlockElements now = static_cast<const BlockquoteElement *>(after)->children();
            const std::vector<MarkdownDocument::Section> &marks = start.children;
            if (marks.size() != std::size_t(was.size()) + 1)
                return false;
            // A block stays when it, the blocks before it and its tasks' states are unchanged.
            qsizetype kept = 0;
            // marks[kept + 1].taskIndex is the task counter after child `kept`. When it is at most
            // changedTask, every task up to that child is numbered below the first changed one.
            // With changedTask 2, a child after which 3 tasks were counted holds task 2 and stops
            // the scan.
            while (kept < std::min(was.size(), now.size()) && marks[std::size_t(kept) + 1].taskIndex <= changedTask
                   && markdownEqual(was[kept], now[kept])) {
                ++kept;
            }
            const MarkdownDocument::Section state = marks[std::size_t(kept)];
            QTextFrame *frame = doc.quoteFrames()[start.quoteFrames];
            doc.dropSections(section + 1, state);
            doc.dropChildSections(section, kept);
            resumeAt(state.position, frame->lastPosition(), state);
            r._taskIndex = state.taskIndex;
            // Same inset renderBlockquote gives its children; depth stays 0, so
            // renderQuoteChildren records child marks again, and it also adds the bottom padding
            // that resumeAt removed.
            insetLeft = quoteBorderWidth + quotePaddingLeft;
            renderQuoteChildren(now, kept);
            insetLeft = 0;
            continueAfter(frame);
            break;
        }
        case MarkdownElement::Kind::ListBlock:
        case MarkdownElement::Kind::OrderedListBlock: {
            ElementList<ListItemElement> was;
            ElementList<ListItemElement> now;
            qsizetype level;
            std::optional<qint64> startNumber;
            if (after->kind() == MarkdownElement::Kind::ListBlock) {
                const auto *a = static_cast<const ListBlockElement *>(before);
                const auto *b = static_cast<const ListBlockElement *>(after);
                if (a->level() != b->level())
                    return false;
                was = a->items();
                now = b->items();
                level = b->level();
            } else {
                const auto *a = static_cast<const OrderedListBlockElement *>(before);
                const auto *b = static_cast<const OrderedListBlockElement *>(after);
                if (a->level() != b->level() || a->startNumber() != b->startNumber())
                    return false;
                was = a->items();
                now = b->items();
                level = b->level();
                startNumber = b->startNumber();
            }
            // The last item carries the space below the list, so it is rendered again.
            const qsizetype most = std::min(was.size(), now.size()) - 1;
            qsizetype kept = 0;
            while (kept < most && markdownEqual(was[kept], now[kept]))
                ++kept;
            // Nothing kept: rendering the whole block again is the same work.
            if (kept == 0)
                return false;
            // The first item is the block at start.position when the section began fresh, and
            // otherwise the block inserted after it; stepping kept − 1 more blocks reaches the
            // last kept item.
            QTextBlock last = text->findBlock(start.position);
            if (!start.fresh)
                last = last.next();
            for (qsizetype item = 1; item < kept; ++item)
                last = last.next();
            const MarkdownDocument::Section state = this->after(last, start);
            doc.dropSections(section + 1, state);
            // A list is not in a frame, so everything from there to the document end is removed at
            // once.
            resumeAt(state.position, -1, state);
            r._taskIndex = state.taskIndex;
            renderList(now, level, startNumber, 0, kept);
            break;
        }
        default:
            return false;
        }
        // Whatever followed the block goes; the document goes on after it as before.
        if (fresh)
            resumeAt(cursor.position(), -1, end);
        doc.forgetSectionWidth(section);
        return true;
    }

    // A fresh block left at the end is collapsed to zero height; the last block's bottom margin is
    // stored in the document as trailing space.
    void finish()
    {
        collapseFreshBlock();
        doc.setTrailingSpace(doc.textDocument()->lastBlock().blockFormat().bottomMargin());
    }

    // `extra` is added to the block's bottom spacing: 0 at the top level, quoteChildSpacing for a
    // quote's children.
    void renderBlock(const BlockElement *block, qreal extra)
    {
        switch (block->kind()) {
        case MarkdownElement::Kind::Paragraph:
            renderParagraph(static_cast<const ParagraphElement *>(block)->children(), extra);
            break;
        case MarkdownElement::Kind::Heading:
            renderHeading(*static_cast<const HeadingElement *>(block), extra);
            break;
        case MarkdownElement::Kind::CodeBlock:
            renderCodeBlock(static_cast<const CodeBlockElement *>(block)->code(), extra);
            break;
        case MarkdownElement::Kind::Blockquote:
            renderBlockquote(static_cast<const BlockquoteElement *>(block)->children(), extra);
            break;
        case MarkdownElement::Kind::HorizontalRule:
            renderHorizontalRule(extra);
            break;
        case MarkdownElement::Kind::ListBlock: {
            const auto *list = static_cast<const ListBlockElement *>(block);
            renderList(list->items(), list->level(), std::nullopt, extra);
            break;
        }
        case MarkdownElement::Kind::OrderedListBlock: {
            const auto *list = static_cast<const OrderedListBlockElement *>(block);
            renderList(list->items(), list->level(), list->startNumber(), extra);
            break;
        }
        case MarkdownElement::Kind::TaskListItem:
            renderTask(*static_cast<const TaskListItemElement *>(block), extra);
            break;
        default:
            break; // an unknown block draws nothing
        }
    }

    void renderParagraph(const InlineElementList &children, qreal extra)
    {
        startBlock(blockFormat(Kind::paragraph, blockSpacing + extra, textLineHeight), textFormat);
        if (r._isRtl)
            cursor.insertText(QString(rightToLeftMark), textFormat);
        renderInlines(children, textFormat);
    }

    void renderHeading(const HeadingElement &heading, qreal extra)
    {
        const qsizetype level = heading.level();
        // A level outside 1 to 6 uses slot 0: heading colour, but the ambient's own size and
        // weight.
        const int slot = level >= 1 && level <= 6 ? int(level) : 0;
        if (!headingReady[slot]) {
            MarkdownTextStyle style;
            style.color = QColor::fromRgba(headingColor);
            if (slot != 0) {
                style.fontSize = headingFontSize(level);
                style.fontWeight = 700;
            }
            headingFormats[slot] = charFormatOf(r._ambient, style);
            headingLineHeights[slot] = r._ambient.lineHeight(style);
            headingReady[slot] = true;
        }
        QTextBlockFormat format = blockFormat(Kind::heading, blockSpacing + extra, headingLineHeights[slot]);
        format.setProperty(HeadingLevel, level);
        startBlock(format, headingFormats[slot]);
        if (r._isRtl)
            cursor.insertText(QString(rightToLeftMark), headingFormats[slot]);
        renderInlines(heading.children(), headingFormats[slot]);
    }

    // The text document keeps no block's bottom margin before a frame; the frame takes it over.
    QTextFrame *insertFrame(QTextFrameFormat format)
    {
        // The previous block's bottom margin becomes the frame's top margin; a fresh block, such
        // as one right after another frame, has none to hand on.
        if (!fresh)
            format.setTopMargin(cursor.blockFormat().bottomMargin());
        collapseFreshBlock();
        QTextFrame *frame = cursor.insertFrame(format);
        // The frame's first block is empty and is taken by the frame's first element.
        fresh = true;
        return frame;
    }

    void renderCodeBlock(QStringView code, qreal extra)
    {
        QTextFrameFormat frameFormat;
        frameFormat.setProperty(BlockKind, int(Kind::codeBlock));
        frameFormat.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        frameFormat.setPadding(codeBlockPadding);
        // The border's room is kept; the view draws it with rounded corners.
        frameFormat.setBorder(1);
        frameFormat.setBorderStyle(QTextFrameFormat::BorderStyle_None);
        frameFormat.setMargin(0);
        frameFormat.setLeftMargin(insetLeft);
        frameFormat.setBottomMargin(blockSpacing + extra);
        frameFormat.setProperty(BoxFill, QColor::fromRgba(codeBlockFill));
        frameFormat.setProperty(BoxBorderColor, QColor::fromRgba(codeBlockBorder));
        frameFormat.setProperty(BoxBorderWidth, 1.0);
        frameFormat.setProperty(BoxRadius, codeBlockRadius);
        QTextFrame *frame = insertFrame(frameFormat);
        doc.addCodeFrame(frame);
        // Only a top-level code block records the mark continueSection resumes from; inside a
        // quote, the quote's child marks cover it.
        if (depth == 0)
            doc.addChildSection(mark());
        // Code lines get no inset of their own, because the frame's left margin already holds it.
        const qreal outerInset = std::exchange(insetLeft, 0);
        renderCodeLines(code, 0);
        insetLeft = outerInset;
        continueAfter(frame);
    }

    // The lines of a code block from line `first` on.
    void renderCodeLines(QStringView code, qsizetype first)
    {
        QTextBlockFormat lineFormat;
        lineFormat.setProperty(BlockKind, int(Kind::codeLine));
        lineFormat.setLayoutDirection(Qt::LeftToRight); // code stays left-to-right in any document
        lineFormat.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        lineFormat.setLineHeight(codeLineHeight, QTextBlockFormat::MinimumHeight);
        qsizetype start = 0;
        for (qsizetype line = 0; line < first; ++line)
            start = code.indexOf(u'\n', start) + 1;
        while (true) {
            const qsizetype newline = code.indexOf(u'\n', start);
            const QStringView line = code.mid(start, newline < 0 ? code.size() - start : newline - start);
            startBlock(lineFormat, codeFormat);
            if (!line.isEmpty())
                cursor.insertText(sanitized(line), codeFormat);
            if (newline < 0)
                break;
            start = newline + 1;
        }
    }

    // A frame whose blocks stand inset by the border and the padding; the view draws the border
    // along the frame's left edge. Fixed-height empty blocks give the padding above and below.
    void renderBlockquote(const BlockElements &children, qreal extra)
    {
        QTextFrameFormat frameFormat;
        frameFormat.setProperty(BlockKind, int(Kind::quote));
        frameFormat.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        frameFormat.setMargin(0);
        frameFormat.setPadding(0);
        frameFormat.setBorder(0);
        frameFormat.setLeftMargin(insetLeft);
        frameFormat.setBottomMargin(blockSpacing + extra);
        frameFormat.setProperty(BoxBorderColor, QColor::fromRgba(quoteBorder));
        frameFormat.setProperty(BoxBorderWidth, quoteBorderWidth);
        frameFormat.setProperty(QuotePaddingLeft, quotePaddingLeft);
        frameFormat.setProperty(QuotePaddingTop, quotePaddingTop);
        frameFormat.setProperty(QuotePaddingRight, 0.0);
        frameFormat.setProperty(QuotePaddingBottom, quotePaddingBottom);
        QTextFrame *frame = insertFrame(frameFormat);
        doc.addQuoteFrame(frame);

        // Children are inset by the border and padding from the frame's edge; the frame's own left
        // margin already holds the outer inset, so nested quotes add up.
        const qreal outerInset = std::exchange(insetLeft, quoteBorderWidth + quotePaddingLeft);
        padding(quotePaddingTop);
        renderQuoteChildren(children, 0);
        insetLeft = outerInset;
        continueAfter(frame);
    }

    // The blocks of a quote from `first` on and the padding below them; a top-level quote marks
    // where each starts.
    void renderQuoteChildren(const BlockElements &children, qsizetype first)
    {
        // Only a quote at depth 0 records child sections, so continueSection resumes only inside a
        // top-level quote.
        const bool marked = depth == 0;
        ++depth;
        for (qsizetype i = first; i < children.size(); ++i) {
            if (marked)
                doc.addChildSection(mark());
            renderBlock(children[i], quoteChildSpacing);
        }
        if (marked)
            doc.addChildSection(mark());
        --depth;
        // Bottom padding comes after depth is restored and is part of the quote's frame.
        padding(quotePaddingBottom);
    }

    // A fixed-height empty spacer block that takes over the fresh block when there is one.
    void padding(qreal height)
    {
        QTextBlockFormat format;
        format.setProperty(BlockKind, int(Kind::spacer));
        format.setLineHeight(height, QTextBlockFormat::FixedHeight);
        startBlock(format, textFormat);
    }

    void renderHorizontalRule(qreal extra)
    {
        // One line as tall as the rule with the space around it: the text document lets block
        // margins overlap, and the rule's 4 above must add to the block above's.
        QTextBlockFormat format;
        format.setProperty(BlockKind, int(Kind::rule));
        format.setProperty(RuleColor, ruleColor);
        format.setProperty(RuleOffset, ruleSpacing);
        // With extra 0 the line is ruleSpacing + 1 + ruleSpacing tall; RuleOffset tells the view
        // where the 1-unit rule sits inside it.
        format.setLineHeight(ruleSpacing + 1 + ruleSpacing + extra, QTextBlockFormat::FixedHeight);
        format.setLeftMargin(insetLeft);
        startBlock(format, textFormat);
        // Block number recorded so the view can find and draw each rule.
        doc.addRuleBlock(cursor.block().blockNumber());
    }

    void renderList(const ElementList<ListItemElement> &items, qsizetype level, std::optional<qint64> startNumber,
                    qreal extra, qsizetype first = 0)
    {
        const qreal indent = qreal(level) * listIndent;
        QTextBlockFormat format = blockFormat(Kind::listItem, 0, textLineHeight);
        format.setProperty(ListLevel, level);
        // The indentation stays on the left; the marker box stands at the start of the row.
        if (r._isRtl) {
            format.setLeftMargin(insetLeft + indent);
            format.setRightMargin(markerBoxWidth);
        } else {
            format.setLeftMargin(insetLeft + indent + markerBoxWidth);
        }
        format.setTextIndent(-markerBoxWidth);

        QTextCharFormat marker = textFormat;
        marker.setObjectType(MarkerObject);
        marker.setProperty(MarkerBoxWidth, markerBoxWidth);
        marker.setProperty(Direction, int(direction));

        for (qsizetype k = first; k < items.size(); ++k) {
            // `format` carries over between items, so only the last item gets the list's bottom
            // spacing; k is an absolute index, so this also holds when resuming at `first`.
            if (k == items.size() - 1)
                format.setBottomMargin(blockSpacing + extra);
            startBlock(format, textFormat);
            QString markerText = QStringLiteral("• ");
            // Ordered items are numbered startNumber + k: a list starting at 9 gives "10. " to its
            // second item.
            if (startNumber) {
                // A block may start at the largest number there is; its later items keep it.
                qint64 number;
                if (__builtin_add_overflow(*startNumber, qint64(k), &number))
                    number = std::numeric_limits<qint64>::max();
                markerText = QString::number(number) + QStringLiteral(". ");
            }
            marker.setProperty(MarkerText, markerText);
            // A marker wider than its box ("10. ") widens the box rather than overlap the text;
            // its trailing space may hang over the box's edge.
            qreal width = markerBoxWidth;
            if (startNumber && textMetrics.horizontalAdvance(markerText.trimmed()) > width)
                width = textMetrics.horizontalAdvance(markerText);
            marker.setProperty(ObjectSize, QSizeF(width, textMetrics.ascent()));
            // One object replacement character carries the marker format; the view draws the
            // marker text in its place.
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), marker);
            renderInlines(items[k]->children(), textFormat);
        }
    }

    void renderTask(const TaskListItemElement &task, qreal extra)
    {
        // Tasks are numbered in document order across the whole render; when resuming, _taskIndex
        // is first restored from the section's state.
        const int index = r._taskIndex++;
        // A supplied state list overrides the parsed flag only for the indices it covers; with two
        // states given, the third task shows task.checked().
        const bool shown = r._checkboxStates && index < r._checkboxStates->size() ? r._checkboxStates->at(index)
                                                                                      : task.checked();
        QTextBlockFormat format = blockFormat(Kind::task, blockSpacing + extra, textLineHeight);
        const qreal start = markerBoxWidth + taskTextPadding;
        // The margins are mirrored for right-to-left text, so the box plus padding always stands
        // at the start of the row.
        format.setLeftMargin(insetLeft + (r._isRtl ? taskTextPadding : start));
        format.setRightMargin(r._isRtl ? start : taskTextPadding);
        format.setTextIndent(-start);
        startBlock(format, textFormat);

        QTextCharFormat box = textFormat;
        box.setObjectType(CheckboxObject);
        box.setProperty(MarkerBoxWidth, markerBoxWidth);
        box.setProperty(TextPadding, taskTextPadding);
        box.setProperty(ObjectSize, QSizeF(markerBoxWidth + taskTextPadding, textMetrics.ascent()));
        box.setProperty(TaskIndex, index);
        box.setProperty(TaskChecked, shown);
        box.setProperty(TaskEnabled, r._checkboxesEnabled);
        const MarkdownAmbient &ambient = r._ambient;
        // A disabled box uses onSurface at 38% opacity; an enabled one shows primary when checked
        // and onSurfaceVariant when not.
        if (!r._checkboxesEnabled)
            box.setProperty(TaskBoxColor, MarkdownAmbient::withAlpha(ambient.onSurface, 0.38));
        else
            box.setProperty(TaskBoxColor, shown ? ambient.primary : ambient.onSurfaceVariant);
        box.setProperty(TaskTickColor, ambient.onPrimary);
        box.setProperty(TaskText, markdown::_inlineElementsToPlainText(task.children()));
        box.setProperty(CheckboxShift, r._isRtl ? 5.0 : 7.0);
        box.setProperty(Direction, int(direction));
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), box);
        renderInlines(task.children(), textFormat);
    }

    void renderInlines(const InlineElementList &elements, const QTextCharFormat &base)
    {
        for (const InlineElement *element : elements)
            renderInline(element, base);
    }

    void renderInline(const InlineElement *element, const QTextCharFormat &base)
    {
        switch (element->kind()) {
        case MarkdownElement::Kind::Text: {
            const QStringView text = static_cast<const TextElement *>(element)->text();
            if (!text.isEmpty())
                cursor.insertText(sanitized(text), base);
            break;
        }
        case MarkdownElement::Kind::Emphasis: {
            const auto *emphasis = static_cast<const EmphasisElement *>(element);
            QTextCharFormat format = base;
            // Any emphasis type other than italic sets weight 700, and any type other than bold
            // sets italic, so a third type gets both.
            if (emphasis->type() != EmphasisType::italic)
                format.setFontWeight(700);
            if (emphasis->type() != EmphasisType::bold)
                format.setFontItalic(true);
            renderInlines(emphasis->children(), format);
            break;
        }
        case MarkdownElement::Kind::CodeSpan: {
            const QStringView code = static_cast<const CodeSpanElement *>(element)->code();
            // Built on the surrounding format, so size and colour follow the context; only the
            // family, style hint and background change.
            QTextCharFormat format = base;
            format.setFontFamilies({r._ambient.monospaceFamily});
            format.setFontStyleHint(QFont::Monospace);
            format.setBackground(QColor::fromRgba(codeSpanBackground));
            if (!code.isEmpty())
                cursor.insertText(sanitized(code), format);
            break;
        }
        case MarkdownElement::Kind::Link:
            renderLink(*static_cast<const LinkElement *>(element));
            break;
        default:
            break; // an unknown inline draws nothing
        }
    }

    void renderLink(const LinkElement &link)
    {
        const QString url = link.url().toString();
        // A URL starting with '!' is drawn in the broken-link colour and is never tappable,
        // whatever _linksTappable says.
        const bool broken = url.startsWith(u'!');
        // A link is drawn in the body text style whatever surrounds it; only its colour differs.
        QTextCharFormat format = textFormat;
        format.setForeground(broken ? QColor::fromRgba(brokenLinkColor) : linkColor);
        format.setAnchor(true);
        format.setAnchorHref(url);
        format.setProperty(LinkUrl, url);
        format.setProperty(LinkBroken, broken);
        format.setProperty(LinkTappable, !broken && r._linksTappable);
        // Children render with the link format as their base, so emphasis inside a link keeps the
        // link colour and anchor.
        renderInlines(link.children(), format);
    }
};

// Full render: clears the document and task counter, sets the default font and a wrapping,
// direction-aware text option, then renders everything in one edit block so it counts as a single
// undo step.
void MarkdownRenderer::render(const BlockElements &blocks, MarkdownDocument &document)
{
    document.reset();
    _taskIndex = 0;
    Impl impl(*this, document);
    QTextDocument *text = document.textDocument();
    text->setDefaultFont(impl.textFormat.font());
    QTextOption option = text->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(impl.direction);
    text->setDefaultTextOption(option);
    impl.cursor.beginEditBlock();
    impl.renderSections(blocks, 0);
    impl.finish();
    impl.cursor.endEditBlock();
    // Stored so that an update with no changes can restore _taskIndex without rendering.
    document.setTaskCount(_taskIndex);
}

// Checkbox states are left out here; update() handles them block by block through
// firstChangedTask.
bool MarkdownRenderer::rendersLike(const MarkdownRenderer &other) const
{
    // A theme without an ambient takes the application's, which may have changed in between.
    return _theme == other._theme && _ambient == other._ambient && _linksTappable == other._linksTappable
        && _checkboxesEnabled == other._checkboxesEnabled && _isRtl == other._isRtl;
}

namespace {

// The first task whose shown state the two lists may set differently.
int firstChangedTask(const std::optional<QList<bool>> &a, const std::optional<QList<bool>> &b)
{
    const qsizetype sizeA = a ? a->size() : 0;
    const qsizetype sizeB = b ? b->size() : 0;
    for (qsizetype i = 0; i < std::max(sizeA, sizeB); ++i) {
        if (i >= sizeA || i >= sizeB || a->at(i) != b->at(i))
            return int(i);
    }
    return std::numeric_limits<int>::max();
}

} // namespace

void MarkdownRenderer::update(const BlockElements &previousBlocks, const MarkdownRenderer &previous,
                              const BlockElements &blocks, MarkdownDocument &document)
{
    const QList<MarkdownDocument::Section> &sections = document.sections();
    // Falls back to a full render when output settings differ, or when the sections do not match
    // the previous blocks (one per block plus the end).
    if (!rendersLike(previous) || sections.size() != previousBlocks.size() + 1) {
        render(blocks, document);
        return;
    }
    // A block is kept when it and everything its output depends on is unchanged: the blocks
    // before it (task numbers, and what its first block and frame follow), and the states shown
    // for its tasks. Ordered numbers are the parser's and part of the block.
    const int changedTask = firstChangedTask(previous._checkboxStates, _checkboxStates);
    const qsizetype common = std::min(previousBlocks.size(), blocks.size());
    qsizetype kept = 0;
    while (kept < common && sections[kept + 1].taskIndex <= changedTask
           && markdownEqual(previousBlocks[kept], blocks[kept])) {
        ++kept;
    }
    // Nothing changed: the task counter is restored from the document and the text is left as it
    // is.
    if (kept == previousBlocks.size() && kept == blocks.size()) {
        _taskIndex = document.taskCount();
        return;
    }
    Impl impl(*this, document);
    impl.cursor.beginEditBlock();
    // First tries to keep the unchanged part inside the first changed block; on success the blocks
    // after it are rendered from kept + 1.
    if (kept < previousBlocks.size() && kept < blocks.size()
        && impl.continueSection(kept, previousBlocks[kept], blocks[kept], changedTask)) {
        impl.renderSections(blocks, kept + 1);
    } else if (kept == 0) {
        // The edit block is closed first because render() opens its own.
        impl.cursor.endEditBlock();
        render(blocks, document);
        return;
    } else {
        // Cuts the output back to where block `kept` began, restores the task counter from that
        // point, and renders the rest from there.
        const MarkdownDocument::Section from = sections[kept];
        impl.resumeAt(from.position, -1, from);
        _taskIndex = from.taskIndex;
        document.dropSections(kept, from);
        impl.renderSections(blocks, kept);
    }
    impl.finish();
    impl.cursor.endEditBlock();
    document.setTaskCount(_taskIndex);
}

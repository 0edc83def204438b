#include "markdown_document.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextObjectInterface>

#include <cmath>

namespace {

using namespace MarkdownFormat;

// Draws the inline objects of a rendered document: list markers and task checkboxes.
class MarkdownObjectHandler final : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &format) override
    {
        return format.property(ObjectSize).toSizeF();
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                    const QTextFormat &format) override
    {
        const auto direction = Qt::LayoutDirection(format.intProperty(Direction));
        const QTextCharFormat cf = format.toCharFormat();
        if (format.objectType() == MarkerObject) {
            painter->save();
            painter->setFont(cf.font());
            painter->setPen(cf.foreground().color());
            const QString marker = format.stringProperty(MarkerText);
            QTextOption option(Qt::AlignAbsolute | (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
            option.setTextDirection(direction);
            option.setWrapMode(QTextOption::NoWrap);
            // The rect's bottom is the baseline; draw the text so its baseline lands there.
            const QFontMetricsF metrics(cf.font());
            painter->drawText(QRectF(rect.left(), rect.bottom() - metrics.ascent(), rect.width(), metrics.height()),
                              marker, option);
            painter->restore();
            return;
        }
        _paintCheckbox(painter, rect, format, direction);
    }

private:
    static void _paintCheckbox(QPainter *painter, const QRectF &rect, const QTextFormat &format,
                               Qt::LayoutDirection direction)
    {
        const qreal box = format.doubleProperty(MarkerBoxWidth);
        const qreal side = 18;
        const bool checked = format.boolProperty(TaskChecked);
        const QFontMetricsF metrics(format.toCharFormat().font());
        // Centred on the first line's lower-case letters, moved up as the view asks.
        const qreal centreY = rect.bottom() - metrics.xHeight() / 2 - format.doubleProperty(CheckboxShift) + 5;
        const qreal boxLeft = direction == Qt::RightToLeft ? rect.right() - box : rect.left();
        const QRectF square(boxLeft + (box - side) / 2, centreY - side / 2, side, side);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor boxColor = format.colorProperty(TaskBoxColor);
        if (checked) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(boxColor);
            painter->drawRoundedRect(square, 2, 2);
            QPainterPath tick;
            tick.moveTo(square.left() + side * 0.22, square.top() + side * 0.52);
            tick.lineTo(square.left() + side * 0.42, square.top() + side * 0.72);
            tick.lineTo(square.left() + side * 0.78, square.top() + side * 0.30);
            QPen pen(format.colorProperty(TaskTickColor), 2);
            pen.setCapStyle(Qt::SquareCap);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        } else {
            painter->setPen(QPen(boxColor, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(square.adjusted(1, 1, -1, -1), 2, 2);
        }
        painter->restore();
    }
};

// How far the ink of a line's last glyph reaches past its advance (an italic "f" does): the text
// document breaks a line where its last glyph would not fit with that much more room.
qreal overhang(const QTextBlock &block, const QString &text, const QTextLine &line)
{
    int last = line.textStart() + line.textLength() - 1;
    while (last >= line.textStart() && text.at(last).isSpace())
        --last;
    if (last < line.textStart() || text.at(last).isSurrogate())
        return 0;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const int start = fragment.position() - block.position();
        if (last < start || last >= start + fragment.length())
            continue;
        if (fragment.charFormat().objectType() != QTextFormat::NoObject)
            return 0;
        return std::max<qreal>(0, -QFontMetricsF(fragment.charFormat().font()).rightBearing(text.at(last)));
    }
    return 0;
}

bool isSpacer(const QTextBlock &block)
{
    return block.blockFormat().intProperty(BlockKind) == int(Kind::spacer);
}

// What a selection between two cursor positions takes, the one rule for the text it copies and
// the highlight it paints: every block in reach but the spacers (`onBlock`, which may decline
// the block's text by returning false), and in each the stretches of its fragments that are not
// link text or a checkbox (`onPiece`; a list marker is one).
template <typename OnBlock, typename OnPiece>
void forEachSelected(const QTextDocument &document, int start, int end, OnBlock &&onBlock, OnPiece &&onPiece)
{
    if (start < 0 || end <= start)
        return;
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        if (isSpacer(block) || !onBlock(block))
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), start);
            const int to = std::min(fragment.position() + fragment.length(), end);
            const QTextCharFormat format = fragment.charFormat();
            if (from >= to || format.isAnchor() || format.objectType() == CheckboxObject)
                continue;
            onPiece(fragment, from, to);
        }
    }
}

} // namespace

MarkdownDocument::MarkdownDocument() : _document(std::make_unique<QTextDocument>())
{
    _document->setUndoRedoEnabled(false);
    _document->setDocumentMargin(0);
    auto *handler = new MarkdownObjectHandler(_document.get());
    _document->documentLayout()->registerHandler(MarkerObject, handler);
    _document->documentLayout()->registerHandler(CheckboxObject, handler);
}

MarkdownDocument::~MarkdownDocument() = default;

QRectF MarkdownDocument::_boxOf(QTextFrame *frame) const
{
    // Its laid-out rect without its margins; every frame is as wide as the one it stands in.
    const QTextFrameFormat format = frame->frameFormat();
    return _document->documentLayout()->frameBoundingRect(frame).adjusted(
        format.leftMargin(), format.topMargin(), -format.rightMargin() - _narrowing(), -format.bottomMargin());
}

void MarkdownDocument::reset()
{
    _document->clear();
    _codeFrames.clear();
    _quoteFrames.clear();
    _ruleBlocks.clear();
    _sections.clear();
    _sectionWidths.clear();
    _naturalWidths.clear();
    _reaches.clear();
    _taskCount = 0;
    _trailingSpace = 0;
    // Kept: the text is laid out once, at the known width, as it is built.
    if (_width > 0)
        _document->setTextWidth(_width);
    _shownWidth = _width;
}

qreal MarkdownDocument::layout(qreal width)
{
    width = std::max<qreal>(width, 1);
    if (width != _width) {
        // A line breaks where the next word would not fit, and every line here, ink included,
        // fits in the narrower width; only right-aligned lines would move.
        const bool keep = _width > 0 && width < _width
            && _document->defaultTextOption().textDirection() == Qt::LeftToRight && _laidOutReach() <= width;
        if (!keep) {
            _width = width;
            _document->setTextWidth(width);
            _naturalWidths.clear();
            _reaches.clear();
        }
    }
    _shownWidth = width;
    return height();
}

qreal MarkdownDocument::height() const
{
    return _document->size().height() + _trailingSpace;
}

qreal MarkdownDocument::idealWidth() const
{
    return _document->idealWidth();
}

qreal MarkdownDocument::naturalWidth() const
{
    return std::ceil(_laidOutNaturalWidth());
}

qreal MarkdownDocument::_laidOutNaturalWidth() const
{
    // A section's width is kept while it stays, so only those after the first changed one are
    // measured again.
    for (qsizetype i = _naturalWidths.size(); i + 1 < _sections.size(); ++i) {
        const qreal before = i > 0 ? _naturalWidths[i - 1] : 0;
        _naturalWidths.append(std::max(before, *sectionNaturalWidth(i, _width)));
    }
    return _naturalWidths.isEmpty() ? 0 : _naturalWidths.last();
}

qreal MarkdownDocument::_laidOutReach() const
{
    height(); // the layout may still be going on
    for (qsizetype i = _reaches.size(); i + 1 < _sections.size(); ++i) {
        const qreal before = i > 0 ? _reaches[i - 1] : 0;
        const qreal reach = _naturalWidthOf(_sections[i].position, _sections[i + 1].position, true);
        _reaches.append(std::max(before, reach));
    }
    return _reaches.isEmpty() ? 0 : _reaches.last();
}

qreal MarkdownDocument::_naturalWidthOf(int from, int to, bool ink) const
{
    QAbstractTextDocumentLayout *layout = _document->documentLayout();
    qreal widest = 0;
    for (QTextBlock block = _document->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        if (block.position() < from)
            continue;
        const QTextLayout *text = block.layout();
        if (isSpacer(block) || text->lineCount() == 0)
            continue;
        const int kind = block.blockFormat().intProperty(BlockKind);
        qreal right = 0;
        if (kind == int(Kind::rule)) {
            right = block.blockFormat().leftMargin(); // a rule fills whatever width the text takes
        } else {
            const QString blockText = ink ? block.text() : QString();
            for (int i = 0; i < text->lineCount(); ++i) {
                const QTextLine line = text->lineAt(i);
                right = std::max(right,
                                 line.x() + line.naturalTextWidth() + (ink ? overhang(block, blockText, line) : 0));
            }
            right += block.blockFormat().rightMargin();
        }
        right += layout->blockBoundingRect(block).left();
        // The code box's padding and border on the right.
        if (const QTextFrame *frame = _document->frameAt(block.position());
            frame && frame->frameFormat().intProperty(BlockKind) == int(Kind::codeBlock)) {
            right += frame->frameFormat().padding() + frame->frameFormat().border();
        }
        widest = std::max(widest, right);
    }
    return widest;
}

std::optional<qreal> MarkdownDocument::sectionNaturalWidth(qsizetype section, qreal width) const
{
    auto &[knownWidth, natural] = _sectionWidths[section];
    if (knownWidth == width)
        return natural;
    // A layout kept for a narrower width breaks every line as it would there.
    if (width != _width && width != _shownWidth)
        return std::nullopt;
    height(); // the layout may still be going on
    knownWidth = width;
    natural = _naturalWidthOf(_sections[section].position, _sections[section + 1].position, false);
    return natural;
}

void MarkdownDocument::setSectionNaturalWidth(qsizetype section, qreal width, qreal natural) const
{
    _sectionWidths[section] = {width, natural};
}

void MarkdownDocument::addSection(const Section &section)
{
    _sections.append(section);
    _sectionWidths.append({-1, 0});
}

void MarkdownDocument::dropSections(qsizetype section, const Section &state)
{
    _codeFrames.resize(state.codeFrames);
    _quoteFrames.resize(state.quoteFrames);
    _ruleBlocks.resize(state.ruleBlocks);
    _sections.resize(section);
    _sectionWidths.resize(section);
    _naturalWidths.resize(std::min(_naturalWidths.size(), section));
    _reaches.resize(std::min(_reaches.size(), section));
    _taskCount = state.taskIndex;
    // New text may not fit a narrower width.
    _shownWidth = _width;
}

void MarkdownDocument::forgetSectionWidth(qsizetype section)
{
    _sectionWidths[section] = {-1, 0};
    _naturalWidths.resize(std::min(_naturalWidths.size(), section));
    _reaches.resize(std::min(_reaches.size(), section));
}

int MarkdownDocument::characterCount() const
{
    return _document->characterCount();
}

void MarkdownDocument::paint(QPainter &painter, const QRectF &clip, const QColor &textColor, int selectionStart,
                             int selectionEnd, const QColor &selectionColor) const
{
    QAbstractTextDocumentLayout *layout = _document->documentLayout();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (QTextFrame *frame : _codeFrames) {
        const QTextFrameFormat format = frame->frameFormat();
        const QRectF box = _boxOf(frame);
        if (!box.intersects(clip))
            continue;
        const qreal border = format.doubleProperty(BoxBorderWidth);
        const qreal half = border / 2;
        painter.setPen(border > 0 ? QPen(format.colorProperty(BoxBorderColor), border) : QPen(Qt::NoPen));
        painter.setBrush(format.colorProperty(BoxFill));
        const qreal radius = format.doubleProperty(BoxRadius);
        painter.drawRoundedRect(box.adjusted(half, half, -half, -half), radius - half, radius - half);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (QTextFrame *frame : _quoteFrames) {
        const QTextFrameFormat format = frame->frameFormat();
        const QRectF box = _boxOf(frame);
        if (box.intersects(clip)) {
            painter.fillRect(QRectF(box.left(), box.top(), format.doubleProperty(BoxBorderWidth), box.height()),
                             format.colorProperty(BoxBorderColor));
        }
    }
    for (int blockNumber : _ruleBlocks) {
        const QTextBlock block = _document->findBlockByNumber(blockNumber);
        const QRectF rect = layout->blockBoundingRect(block);
        if (!rect.intersects(clip) || block.layout()->lineCount() == 0)
            continue;
        const QTextLine line = block.layout()->lineAt(0);
        // The line box of a fixed-height line may start above the block; the block's top is what counts.
        const qreal top = rect.top() + block.blockFormat().doubleProperty(RuleOffset);
        painter.fillRect(QRectF(rect.left() + line.x(), top, line.width() - _narrowing(), 1),
                         block.blockFormat().colorProperty(RuleColor));
    }
    painter.restore();

    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.palette.setColor(QPalette::Text, textColor);
    if (selectionStart >= 0 && selectionEnd > selectionStart) {
        QTextCharFormat highlight;
        highlight.setBackground(selectionColor);
        // One range per stretch of a block: a range whose ends lie in different frames (a quote,
        // a code block) would be widened by the text cursor to the whole frame. Neighbouring
        // stretches are one range, so translucent highlights do not overlap.
        int runStart = -1;
        int runEnd = -1;
        auto flush = [&] {
            if (runEnd > runStart) {
                QTextCursor cursor(_document.get());
                cursor.setPosition(runStart);
                cursor.setPosition(runEnd, QTextCursor::KeepAnchor);
                context.selections.append({cursor, highlight});
            }
            runStart = runEnd = -1;
        };
        forEachSelected(
            *_document, selectionStart, selectionEnd,
            [&](const QTextBlock &block) {
                flush();
                // Blocks the layout does not draw need no range.
                const QRectF rect = layout->blockBoundingRect(block);
                return rect.bottom() >= clip.top() && rect.top() <= clip.bottom();
            },
            [&](const QTextFragment &, int from, int to) {
                if (from != runEnd)
                    flush();
                if (runStart < 0)
                    runStart = from;
                runEnd = to;
            });
        flush();
    }
    layout->draw(&painter, context);
}

int MarkdownDocument::hitTest(const QPointF &point, bool exact) const
{
    return _document->documentLayout()->hitTest(point, exact ? Qt::ExactHit : Qt::FuzzyHit);
}

QTextCharFormat MarkdownDocument::formatAt(const QPointF &point) const
{
    const QTextFormat format = _document->documentLayout()->formatAt(point);
    return format.isCharFormat() ? format.toCharFormat() : QTextCharFormat();
}

std::optional<std::pair<int, int>> MarkdownDocument::codeBlockAt(const QPointF &point) const
{
    for (QTextFrame *frame : _codeFrames) {
        if (_boxOf(frame).contains(point))
            return std::pair(frame->firstPosition(), frame->lastPosition());
    }
    return std::nullopt;
}

QString MarkdownDocument::selectedText(int start, int end) const
{
    QString text;
    bool firstBlock = true;
    forEachSelected(
        *_document, start, end,
        [&](const QTextBlock &) {
            if (!firstBlock)
                text += QLatin1Char('\n');
            firstBlock = false;
            return true;
        },
        [&](const QTextFragment &fragment, int from, int to) {
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == MarkerObject) {
                text += format.stringProperty(MarkerText);
                return;
            }
            const QString fragmentText = fragment.text();
            for (QChar c : QStringView(fragmentText).mid(from - fragment.position(), to - from)) {
                // The right-to-left mark is the view's, not the text's.
                if (c != QChar(0x200F))
                    text += c;
            }
        });
    return text;
}

std::pair<int, int> MarkdownDocument::wordAt(int position) const
{
    QTextCursor cursor(_document.get());
    cursor.setPosition(std::clamp(position, 0, std::max(0, characterCount() - 1)));
    cursor.select(QTextCursor::WordUnderCursor);
    return {cursor.selectionStart(), cursor.selectionEnd()};
}

#include "markdown_document.moc"

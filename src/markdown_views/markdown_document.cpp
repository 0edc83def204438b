#include "markdown_document.h"

#include <QAbstractTextDocumentLayout>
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
        paintCheckbox(painter, rect, format, direction);
    }

private:
    static void paintCheckbox(QPainter *painter, const QRectF &rect, const QTextFormat &format,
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

// The box a frame draws: its laid-out rect without its margins.
QRectF boxOf(QAbstractTextDocumentLayout *layout, QTextFrame *frame)
{
    const QTextFrameFormat format = frame->frameFormat();
    return layout->frameBoundingRect(frame).adjusted(format.leftMargin(), format.topMargin(), -format.rightMargin(),
                                                     -format.bottomMargin());
}

bool isSpacer(const QTextBlock &block)
{
    return block.blockFormat().intProperty(BlockKind) == int(Kind::spacer);
}

} // namespace

MarkdownDocument::MarkdownDocument() : m_document(std::make_unique<QTextDocument>())
{
    m_document->setUndoRedoEnabled(false);
    m_document->setDocumentMargin(0);
    auto *handler = new MarkdownObjectHandler(m_document.get());
    m_document->documentLayout()->registerHandler(MarkerObject, handler);
    m_document->documentLayout()->registerHandler(CheckboxObject, handler);
}

MarkdownDocument::~MarkdownDocument() = default;

void MarkdownDocument::reset()
{
    m_document->clear();
    m_codeFrames.clear();
    m_quoteFrames.clear();
    m_ruleBlocks.clear();
    m_taskCount = 0;
    // Kept: the text is laid out once, at the known width, as it is built.
    if (m_width > 0)
        m_document->setTextWidth(m_width);
}

qreal MarkdownDocument::layout(qreal width)
{
    width = std::max<qreal>(width, 1);
    if (width != m_width) {
        m_width = width;
        m_document->setTextWidth(width);
    }
    return height();
}

qreal MarkdownDocument::height() const
{
    return m_document->size().height();
}

qreal MarkdownDocument::idealWidth() const
{
    return m_document->idealWidth();
}

qreal MarkdownDocument::naturalWidth() const
{
    QAbstractTextDocumentLayout *layout = m_document->documentLayout();
    qreal widest = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *text = block.layout();
        if (isSpacer(block) || text->lineCount() == 0)
            continue;
        const int kind = block.blockFormat().intProperty(BlockKind);
        qreal right = 0;
        if (kind == int(Kind::rule)) {
            right = block.blockFormat().leftMargin(); // a rule fills whatever width the text takes
        } else {
            for (int i = 0; i < text->lineCount(); ++i) {
                const QTextLine line = text->lineAt(i);
                right = std::max(right, line.x() + line.naturalTextWidth());
            }
            right += block.blockFormat().rightMargin();
        }
        right += layout->blockBoundingRect(block).left();
        // The code box's padding and border on the right.
        if (const QTextFrame *frame = m_document->frameAt(block.position());
            frame && frame->frameFormat().intProperty(BlockKind) == int(Kind::codeBlock)) {
            right += frame->frameFormat().padding() + frame->frameFormat().border();
        }
        widest = std::max(widest, right);
    }
    return std::ceil(widest);
}

int MarkdownDocument::characterCount() const
{
    return m_document->characterCount();
}

void MarkdownDocument::paint(QPainter &painter, const QRectF &clip, const QColor &textColor, int selectionStart,
                             int selectionEnd, const QColor &selectionColor) const
{
    QAbstractTextDocumentLayout *layout = m_document->documentLayout();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (QTextFrame *frame : m_codeFrames) {
        const QTextFrameFormat format = frame->frameFormat();
        const QRectF box = boxOf(layout, frame);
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
    for (QTextFrame *frame : m_quoteFrames) {
        const QTextFrameFormat format = frame->frameFormat();
        const QRectF box = boxOf(layout, frame);
        if (box.intersects(clip)) {
            painter.fillRect(QRectF(box.left(), box.top(), format.doubleProperty(BoxBorderWidth), box.height()),
                             format.colorProperty(BoxBorderColor));
        }
    }
    for (int blockNumber : m_ruleBlocks) {
        const QTextBlock block = m_document->findBlockByNumber(blockNumber);
        const QRectF rect = layout->blockBoundingRect(block);
        if (!rect.intersects(clip) || block.layout()->lineCount() == 0)
            continue;
        const QTextLine line = block.layout()->lineAt(0);
        // The line box of a fixed-height line may start above the block; the block's top is what counts.
        const qreal top = rect.top() + block.blockFormat().doubleProperty(RuleOffset);
        painter.fillRect(QRectF(rect.left() + line.x(), top, line.width(), 1),
                         block.blockFormat().colorProperty(RuleColor));
    }
    painter.restore();

    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.palette.setColor(QPalette::Text, textColor);
    if (selectionStart >= 0 && selectionEnd > selectionStart) {
        QTextCharFormat highlight;
        highlight.setBackground(selectionColor);
        // Link text is not part of a selection, so it is not highlighted either. Runs between
        // links are highlighted as one range, so translucent highlights do not overlap.
        int runStart = selectionStart;
        auto flush = [&](int runEnd) {
            if (runEnd > runStart) {
                QTextCursor cursor(m_document.get());
                cursor.setPosition(runStart);
                cursor.setPosition(runEnd, QTextCursor::KeepAnchor);
                context.selections.append({cursor, highlight});
            }
        };
        for (QTextBlock block = m_document->findBlock(selectionStart);
             block.isValid() && block.position() < selectionEnd; block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.charFormat().isAnchor())
                    continue;
                const int from = std::max(fragment.position(), selectionStart);
                const int to = std::min(fragment.position() + fragment.length(), selectionEnd);
                if (from >= to)
                    continue;
                flush(from);
                runStart = to;
            }
        }
        flush(selectionEnd);
    }
    layout->draw(&painter, context);
}

int MarkdownDocument::hitTest(const QPointF &point, bool exact) const
{
    return m_document->documentLayout()->hitTest(point, exact ? Qt::ExactHit : Qt::FuzzyHit);
}

QTextCharFormat MarkdownDocument::formatAt(const QPointF &point) const
{
    const QTextFormat format = m_document->documentLayout()->formatAt(point);
    return format.isCharFormat() ? format.toCharFormat() : QTextCharFormat();
}

std::optional<std::pair<int, int>> MarkdownDocument::codeBlockAt(const QPointF &point) const
{
    for (QTextFrame *frame : m_codeFrames) {
        if (boxOf(m_document->documentLayout(), frame).contains(point))
            return std::pair(frame->firstPosition(), frame->lastPosition());
    }
    return std::nullopt;
}

QString MarkdownDocument::selectedText(int start, int end) const
{
    QString text;
    if (start < 0 || end <= start)
        return text;
    bool firstBlock = true;
    for (QTextBlock block = m_document->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        if (isSpacer(block))
            continue;
        if (!firstBlock)
            text += QLatin1Char('\n');
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), start);
            const int to = std::min(fragment.position() + fragment.length(), end);
            if (from >= to)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isAnchor())
                continue;
            const int objectType = format.objectType();
            if (objectType == MarkerObject) {
                text += format.stringProperty(MarkerText);
                continue;
            }
            if (objectType == CheckboxObject)
                continue;
            const QString fragmentText = fragment.text();
            for (QChar c : QStringView(fragmentText).mid(from - fragment.position(), to - from)) {
                // The right-to-left mark is the view's, not the text's.
                if (c != QChar(0x200F))
                    text += c;
            }
        }
    }
    return text;
}

std::pair<int, int> MarkdownDocument::wordAt(int position) const
{
    QTextCursor cursor(m_document.get());
    cursor.setPosition(std::clamp(position, 0, std::max(0, characterCount() - 1)));
    cursor.select(QTextCursor::WordUnderCursor);
    return {cursor.selectionStart(), cursor.selectionEnd()};
}

#include "markdown_document.moc"

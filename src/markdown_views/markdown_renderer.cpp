#include "markdown.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <limits>
#include <utility>

namespace {

using namespace MarkdownFormat;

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
    if (!needsSanitizing(text))
        return text.toString();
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

QString _inlineElementsToPlainText(const InlineElementList &elements)
{
    QString out;
    appendPlainText(elements, out);
    return out;
}

qreal MarkdownRenderer::headingFontSize(qsizetype level)
{
    static constexpr qreal sizes[] = {28, 22, 19, 17, 15, 13};
    return level >= 1 && level <= 6 ? sizes[level - 1] : 0;
}

MarkdownRenderer::MarkdownRenderer(MarkdownTheme theme, bool linksTappable, bool checkboxesEnabled,
                                   std::optional<QList<bool>> checkboxStates, bool isRtl)
    : m_theme(std::move(theme)), m_ambient(m_theme.effectiveAmbient()), m_linksTappable(linksTappable), m_checkboxesEnabled(checkboxesEnabled),
      m_checkboxStates(std::move(checkboxStates)), m_isRtl(isRtl)
{
}

MarkdownRenderer::~MarkdownRenderer() = default;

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
    Qt::LayoutDirection direction;

    QTextCharFormat textFormat;
    QFontMetricsF textMetrics;
    qreal textLineHeight;
    QTextCharFormat codeFormat;
    qreal codeLineHeight;
    QColor linkColor;
    QColor ruleColor;
    QTextCharFormat headingFormats[7];
    qreal headingLineHeights[7] = {};
    bool headingReady[7] = {};

    Impl(MarkdownRenderer &renderer, MarkdownDocument &document)
        : r(renderer), doc(document), cursor(document.textDocument()),
          direction(renderer.m_isRtl ? Qt::RightToLeft : Qt::LeftToRight),
          textFormat(charFormatOf(renderer.m_ambient, renderer.m_theme.textStyle)), textMetrics(textFormat.font())
    {
        const MarkdownTheme &theme = r.m_theme;
        const MarkdownAmbient &ambient = r.m_ambient;
        textLineHeight = ambient.lineHeight(theme.textStyle);
        MarkdownTextStyle code;
        code.color = QColor::fromRgba(defaultCodeColor);
        code.fontFamily = QStringLiteral("monospace");
        if (theme.codeBlockStyle)
            code = *theme.codeBlockStyle;
        codeFormat = charFormatOf(ambient, code);
        codeLineHeight = ambient.lineHeight(code);
        linkColor = theme.linkStyle && theme.linkStyle->color ? *theme.linkStyle->color
                                                              : QColor::fromRgba(defaultLinkColor);
        ruleColor = theme.horizontalRuleColor.value_or(QColor::fromRgba(defaultRuleColor));
    }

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

    void continueAfter(QTextFrame *frame)
    {
        cursor.setPosition(frame->lastPosition() + 1);
        fresh = true;
    }

    void renderBlocks(const BlockElements &blocks, qreal extraBottom)
    {
        for (const BlockElement *block : blocks)
            renderBlock(block, extraBottom);
    }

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
        if (r.m_isRtl)
            cursor.insertText(QString(rightToLeftMark), textFormat);
        renderInlines(children, textFormat);
    }

    void renderHeading(const HeadingElement &heading, qreal extra)
    {
        const qsizetype level = heading.level();
        const int slot = level >= 1 && level <= 6 ? int(level) : 0;
        if (!headingReady[slot]) {
            MarkdownTextStyle style;
            style.color = QColor::fromRgba(headingColor);
            if (slot != 0) {
                style.fontSize = headingFontSize(level);
                style.fontWeight = 700;
            }
            headingFormats[slot] = charFormatOf(r.m_ambient, style);
            headingLineHeights[slot] = r.m_ambient.lineHeight(style);
            headingReady[slot] = true;
        }
        QTextBlockFormat format = blockFormat(Kind::heading, blockSpacing + extra, headingLineHeights[slot]);
        format.setProperty(HeadingLevel, level);
        startBlock(format, headingFormats[slot]);
        if (r.m_isRtl)
            cursor.insertText(QString(rightToLeftMark), headingFormats[slot]);
        renderInlines(heading.children(), headingFormats[slot]);
    }

    // The text document keeps no block's bottom margin before a frame; the frame takes it over.
    QTextFrame *insertFrame(QTextFrameFormat format)
    {
        if (!fresh)
            format.setTopMargin(cursor.blockFormat().bottomMargin());
        collapseFreshBlock();
        QTextFrame *frame = cursor.insertFrame(format);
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
        const qreal outerInset = std::exchange(insetLeft, 0);

        QTextBlockFormat lineFormat;
        lineFormat.setProperty(BlockKind, int(Kind::codeLine));
        lineFormat.setLayoutDirection(Qt::LeftToRight); // code stays left-to-right in any document
        lineFormat.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        lineFormat.setLineHeight(codeLineHeight, QTextBlockFormat::MinimumHeight);
        qsizetype start = 0;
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
        insetLeft = outerInset;
        continueAfter(frame);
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

        const qreal outerInset = std::exchange(insetLeft, quoteBorderWidth + quotePaddingLeft);
        padding(quotePaddingTop);
        renderBlocks(children, quoteChildSpacing);
        padding(quotePaddingBottom);
        insetLeft = outerInset;
        continueAfter(frame);
    }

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
        format.setLineHeight(ruleSpacing + 1 + ruleSpacing + extra, QTextBlockFormat::FixedHeight);
        format.setLeftMargin(insetLeft);
        startBlock(format, textFormat);
        doc.addRuleBlock(cursor.block().blockNumber());
    }

    void renderList(const ElementList<ListItemElement> &items, qsizetype level, std::optional<qint64> startNumber,
                    qreal extra)
    {
        const qreal indent = qreal(level) * listIndent;
        QTextBlockFormat format = blockFormat(Kind::listItem, 0, textLineHeight);
        format.setProperty(ListLevel, level);
        // The indentation stays on the left; the marker box stands at the start of the row.
        if (r.m_isRtl) {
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

        for (qsizetype k = 0; k < items.size(); ++k) {
            if (k == items.size() - 1)
                format.setBottomMargin(blockSpacing + extra);
            startBlock(format, textFormat);
            QString markerText = QStringLiteral("• ");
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
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), marker);
            renderInlines(items[k]->children(), textFormat);
        }
    }

    void renderTask(const TaskListItemElement &task, qreal extra)
    {
        const int index = r.m_taskIndex++;
        const bool shown = r.m_checkboxStates && index < r.m_checkboxStates->size() ? r.m_checkboxStates->at(index)
                                                                                      : task.checked();
        QTextBlockFormat format = blockFormat(Kind::task, blockSpacing + extra, textLineHeight);
        const qreal start = markerBoxWidth + taskTextPadding;
        format.setLeftMargin(insetLeft + (r.m_isRtl ? taskTextPadding : start));
        format.setRightMargin(r.m_isRtl ? start : taskTextPadding);
        format.setTextIndent(-start);
        startBlock(format, textFormat);

        QTextCharFormat box = textFormat;
        box.setObjectType(CheckboxObject);
        box.setProperty(MarkerBoxWidth, markerBoxWidth);
        box.setProperty(TextPadding, taskTextPadding);
        box.setProperty(ObjectSize, QSizeF(markerBoxWidth + taskTextPadding, textMetrics.ascent()));
        box.setProperty(TaskIndex, index);
        box.setProperty(TaskChecked, shown);
        box.setProperty(TaskEnabled, r.m_checkboxesEnabled);
        const MarkdownAmbient &ambient = r.m_ambient;
        if (!r.m_checkboxesEnabled)
            box.setProperty(TaskBoxColor, MarkdownAmbient::withAlpha(ambient.onSurface, 0.38));
        else
            box.setProperty(TaskBoxColor, shown ? ambient.primary : ambient.onSurfaceVariant);
        box.setProperty(TaskTickColor, ambient.onPrimary);
        box.setProperty(TaskText, _inlineElementsToPlainText(task.children()));
        box.setProperty(CheckboxShift, r.m_isRtl ? 5.0 : 7.0);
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
            if (emphasis->type() != EmphasisType::italic)
                format.setFontWeight(700);
            if (emphasis->type() != EmphasisType::bold)
                format.setFontItalic(true);
            renderInlines(emphasis->children(), format);
            break;
        }
        case MarkdownElement::Kind::CodeSpan: {
            const QStringView code = static_cast<const CodeSpanElement *>(element)->code();
            QTextCharFormat format = base;
            format.setFontFamilies({r.m_ambient.monospaceFamily});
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
        const bool broken = url.startsWith(u'!');
        // A link is drawn in the body text style whatever surrounds it; only its colour differs.
        QTextCharFormat format = textFormat;
        format.setForeground(broken ? QColor::fromRgba(brokenLinkColor) : linkColor);
        format.setAnchor(true);
        format.setAnchorHref(url);
        format.setProperty(LinkUrl, url);
        format.setProperty(LinkBroken, broken);
        format.setProperty(LinkTappable, !broken && r.m_linksTappable);
        renderInlines(link.children(), format);
    }
};

void MarkdownRenderer::render(const BlockElements &blocks, MarkdownDocument &document)
{
    document.reset();
    m_taskIndex = 0;
    Impl impl(*this, document);
    QTextDocument *text = document.textDocument();
    text->setDefaultFont(impl.textFormat.font());
    QTextOption option = text->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(impl.direction);
    text->setDefaultTextOption(option);
    impl.cursor.beginEditBlock();
    impl.renderBlocks(blocks, 0);
    impl.collapseFreshBlock();
    // The text document does not count the last block's bottom margin in its height.
    QTextFrameFormat root = text->rootFrame()->frameFormat();
    root.setBottomMargin(text->lastBlock().blockFormat().bottomMargin());
    text->rootFrame()->setFrameFormat(root);
    impl.cursor.endEditBlock();
    document.setTaskCount(m_taskIndex);
}

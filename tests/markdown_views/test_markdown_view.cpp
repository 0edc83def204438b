/*
 * Exercises MarkdownWidget end to end with Qt Test. Each case renders markdown through the
 * Rendered helper, which completes the props and sizes the widget to 700 wide, then reads back the
 * widget's QTextDocument. Checks go through the block, frame and character formats the renderer
 * writes (custom properties such as BlockKind, MarkerText or TaskIndex), through layout geometry
 * measured by the helpers in the anonymous namespaces, through pixels of rendered images, and
 * through synthetic mouse, hover and key events. Each data-driven case pairs a _data slot that
 * adds rows with a slot that QFETCHes them. The last case puts three views and a selection pill
 * into one image, keeps it as a picture and checks pixels of it.
 */
#include "../support/painted_selection.h"
#include "../support/pictures.h"
#include "../support/text_point.h"
#include "markdown.h"
#include "pixel_font.h"
#include "text_selection_overlay.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QtTest>

namespace {

using namespace MarkdownFormat;

// ARGB colours shared by several cases. surface and bubbleFill paint the backdrop and bubbles of
// samplePicture. bubbleText is the bubble theme's body colour, which paragraphsAndInlines reads
// back. outline goes both to the ambient and to the bubble theme, so rule() can expect it as the
// rule colour.
constexpr QRgb surface = 0xFFFEF7FF;
constexpr QRgb bubbleFill = 0xFFEEEEEE;
constexpr QRgb bubbleText = 0xFF1F182B;
constexpr QRgb outline = 0xFF7A757F;
// Every ambient size is multiplied by this, so expected sizes are written as base size times
// scale: a level-one heading of 28 is expected at 28 * 1.2 = 33.6 pixels, and body text of 14 at
// 16.8.
constexpr qreal textScale = 1.2;

// The look an application hands in: body text 14/20 scaled by 1.2 and a few colour roles.
MarkdownAmbient ambient()
{
    MarkdownAmbient a;
    a.text.color = QColor::fromRgba(0xFF1D1B20);
    // Taking the family from the running application keeps the expected fonts valid on whatever
    // machine runs the test.
    a.text.fontFamily = QGuiApplication::font().family();
    a.text.fontSize = 14;
    a.text.fontWeight = 400;
    a.text.italic = false;
    // A line-height ratio rather than pixels: 20 / 14 ≈ 1.4286, so 14-pixel text gets 20-pixel
    // lines.
    a.text.height = 20.0 / 14;
    a.textScale = textScale;
    // The cases expect inline code and code blocks in this family, whatever family the theme's
    // code style names.
    a.monospaceFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    a.primary = QColor::fromRgba(0xFF1565C0);
    a.onPrimary = QColor::fromRgba(0xFFFFFFFF);
    a.onSurface = QColor::fromRgba(0xFF3E2723);
    a.onSurfaceVariant = QColor::fromRgba(0xFF49454E);
    a.surfaceVariant = QColor::fromRgba(0xFFE7E0EB);
    a.outline = QColor::fromRgba(outline);
    return a;
}

// The theme the chat bubble cases use. Body, code and link styles are passed in with the outline
// colour. The code style copies the body and changes only its family. The link style sets only a
// colour, which links() shows is the only part used.
MarkdownTheme bubbleTheme()
{
    MarkdownTextStyle body;
    body.color = QColor::fromRgba(bubbleText);
    MarkdownTextStyle code = body;
    code.fontFamily = QStringLiteral("monospace");
    MarkdownTextStyle link;
    link.color = QColor::fromRgba(0xFF2196F3);
    // ambient is set after construction so that sizes still come out scaled by textScale, as
    // headings() expects with this theme.
    MarkdownTheme theme(body, code, link, QColor::fromRgba(outline));
    theme.ambient = ambient();
    return theme;
}

// One document that holds every block kind, used as the first bubble of samplePicture. That case
// looks up the unique words "now draws", "links", "stays" and "Release", so editing those words
// changes what it samples.
const char sampleDocument[] = R"md(# Release notes
## What changed
The **reply view** now draws *every* block with `inline code`, [links](https://example.com) and [[Project Plan]] wikilinks; a [[!Missing note]] stays red.

- First bullet with enough words to wrap onto a second line inside the bubble width
- Second bullet
  - Nested bullet

9. Ninth step
10. Tenth step

- [ ] Open task
- [x] Done task

> Quoted text with **bold** inside.
> - [ ] Task inside the quote

```cpp
int main() { return 0; }
```

---

שלום עולם, זוהי פסקה בעברית עם **הדגשה**.
)md";

QTextCharFormat formatOfText(const QTextDocument &doc, const QString &text)
{
    // find returns a cursor selecting the first match, or a null cursor when the text is absent.
    // In that case a default format comes back and comparisons against it fail.
    QTextCursor found = doc.find(text);
    if (found.isNull())
        return {};
    // A cursor reports the format of the character just before its position, so it is placed one
    // past the match start to read the match's first character; at the start itself it would read
    // the character before the match. The const_cast is needed only to build the cursor, which is
    // used for reading.
    QTextCursor at(const_cast<QTextDocument *>(&doc));
    at.setPosition(found.selectionStart() + 1);
    return at.charFormat();
}

// The top of the line that draws the character at `position`, in the widget's coordinates: the
// row a selection highlight fills and glyphs leave blank.
QPoint lineTopOf(const MarkdownWidget &widget, int position)
{
    // The line's top is the block's top in the document layout plus the line's offset within the
    // block. The widget's top padding turns that into widget coordinates, and the added 1 moves
    // the sample one pixel inside the row, so it lands in the highlight rather than on its edge.
    const QTextDocument &doc = *widget.document().textDocument();
    const QTextBlock block = doc.findBlock(position);
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    const qreal top = doc.documentLayout()->blockBoundingRect(block).top() + line.y();
    return QPoint(characterPoint(widget, position).x(), qRound(top + widget.padding().top()) + 1);
}

// Where the text of a block's line `index` starts, in the document's coordinates.
qreal lineStartX(const QTextBlock &block, int index)
{
    // cursorToX at the line's first character gives its x relative to the block, so adding the
    // block's left edge places it in the document. samplePicture compares wrapped lines with this
    // value.
    const QTextLine line = block.layout()->lineAt(index);
    return block.document()->documentLayout()->blockBoundingRect(block).left() + line.cursorToX(line.textStart());
}

// Only the first match counts, so the cases look up words that occur once; -1 marks a missing
// word.
int positionOf(const MarkdownWidget &widget, const QString &text)
{
    const QTextCursor found = widget.document().textDocument()->find(text);
    return found.isNull() ? -1 : found.selectionStart();
}

void hover(QWidget &widget, const QPoint &point)
{
    // A move with no button pressed, sent synchronously, makes the widget update its cursor shape
    // for the point under it before the next check.
    QMouseEvent move(QEvent::MouseMove, point, widget.mapToGlobal(point), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(&widget, &move);
}

// Forwards to the QFont overload so that formats and fonts are measured the same way.
qreal pixelSizeOf(const QTextCharFormat &format)
{
    return pixelSizeOf(format.font());
}

// Props with only a theme set; Rendered adds the markdown.
MarkdownWidget::Props withTheme(const MarkdownTheme &theme)
{
    MarkdownWidget::Props props;
    props.theme = theme;
    return props;
}

struct Rendered
{
    // The widget takes everything from its props at construction, so the props must be complete
    // before it exists.
    MarkdownWidget widget;
    explicit Rendered(const QString &markdown, MarkdownWidget::Props props = {})
        : widget([&] {
              // The lambda fills in the markdown. A theme given by the case, such as the bubble
              // theme, is kept; only a missing one is replaced.
              props.data = markdown;
              // A view given no theme in the application shows the ambient body text.
              if (!props.theme)
                  props.theme = MarkdownTheme::fallback(ambient());
              return props;
          }())
    {
        // Sizing to the height the content needs at 700 gives every case a laid-out document and
        // real geometry for hit tests and renders. With the default padding of 16 per side, the
        // text is laid out 700 - 32 = 668 wide.
        widget.resize(700, widget.heightForWidth(700));
    }
    const MarkdownDocument &doc() const { return widget.document(); }
    // Hands out the widget's own text document, so a cursor made on it reads the live formats.
    QTextDocument &text() const { return *widget.document().textDocument(); }
};

} // namespace

// One slot per behaviour. Qt Test runs each private slot, and a slot named X_data supplies the
// rows for slot X.
class TestMarkdownView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headings_data();
    void headings();
    void paragraphsAndInlines();
    void codeBlock();
    void blockquote();
    void lists();
    void rule();
    void spaceBelowEveryBlock_data();
    void spaceBelowEveryBlock();
    void spaceBelowTheLastBlock_data();
    void spaceBelowTheLastBlock();
    void taskNumberingAndShownStates();
    void checkboxCallback();
    void links();
    void emptyTextIsOnlyPadding();
    void renderingAgainReusesTheDocument();
    void naturalWidth_data();
    void naturalWidth();
    void direction_data();
    void direction();
    void rightToLeftDocument();
    void selectionLeavesLinkTextOut();
    void selectionPaintsWhatItCopies_data();
    void selectionPaintsWhatItCopies();
    void codeBlockSelectableInAPlainView();
    void withoutThemeFollowsTheApplication();
    void taskBoxesInTheAmbientColours();
    void samplePicture();
};

// The expected sizes are the base size for each heading level times the ambient scale, all bold.
// The row with seven markers still comes out as a heading block, but at the body size of 14 and
// weight 400.
void TestMarkdownView::headings_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<qreal>("size");
    QTest::addColumn<int>("weight");
    const qreal scale = textScale;
    QTest::newRow("h1") << "# T" << 28 * scale << 700;
    QTest::newRow("h2") << "## T" << 22 * scale << 700;
    QTest::newRow("h3") << "### T" << 19 * scale << 700;
    QTest::newRow("h4") << "#### T" << 17 * scale << 700;
    QTest::newRow("h5") << "##### T" << 15 * scale << 700;
    QTest::newRow("h6") << "###### T" << 13 * scale << 700;
    // Deeper levels keep the ambient body size and weight.
    QTest::newRow("h7") << "####### T" << 14 * scale << 400;
}

void TestMarkdownView::headings()
{
    QFETCH(QString, markdown);
    QFETCH(qreal, size);
    QFETCH(int, weight);
    // Headings are expected in 0xDD000000 even with the bubble theme, whose body colour differs,
    // and every heading keeps a bottom margin of 4.
    Rendered r(markdown, withTheme(bubbleTheme()));
    const QTextBlock block = r.text().begin();
    QCOMPARE(block.blockFormat().intProperty(BlockKind), int(Kind::heading));
    QCOMPARE(block.blockFormat().bottomMargin(), 4.0);
    const QTextCharFormat format = formatOfText(r.text(), QStringLiteral("T"));
    // Sizes come out fractional after scaling, so they are compared within 0.05 pixel rather than
    // exactly.
    QVERIFY(qAbs(pixelSizeOf(format) - size) < 0.05);
    QCOMPARE(format.fontWeight(), weight);
    QCOMPARE(format.foreground().color().rgba(), 0xDD000000u);
}

void TestMarkdownView::paragraphsAndInlines()
{
    // Each inline span is one word so that formatOfText can find it. The emphasis markers and
    // backticks are dropped from the block text, leaving "plain it bo bi co de".
    Rendered r(QStringLiteral("plain *it* **bo** ***bi*** `co de`"), withTheme(bubbleTheme()));
    const QTextBlock block = r.text().begin();
    QCOMPARE(block.blockFormat().intProperty(BlockKind), int(Kind::paragraph));
    QCOMPARE(block.blockFormat().bottomMargin(), 4.0);
    QCOMPARE(block.text(), QStringLiteral("plain it bo bi co de"));
    const QTextCharFormat plain = formatOfText(r.text(), QStringLiteral("plain"));
    QCOMPARE(plain.foreground().color(), QColor::fromRgba(bubbleText));
    QVERIFY(qAbs(pixelSizeOf(plain) - 14 * textScale) < 0.05);
    QVERIFY(formatOfText(r.text(), QStringLiteral("it")).fontItalic());
    QCOMPARE(formatOfText(r.text(), QStringLiteral("it")).fontWeight(), 400);
    QCOMPARE(formatOfText(r.text(), QStringLiteral("bo")).fontWeight(), 700);
    QVERIFY(!formatOfText(r.text(), QStringLiteral("bo")).fontItalic());
    QVERIFY(formatOfText(r.text(), QStringLiteral("bi")).fontItalic());
    QCOMPARE(formatOfText(r.text(), QStringLiteral("bi")).fontWeight(), 700);
    const QTextCharFormat code = formatOfText(r.text(), QStringLiteral("co de"));
    // Inline code gets a grey background and the ambient monospace family, but stays at the size
    // of the plain text around it.
    QCOMPARE(code.background().color().rgba(), 0xFFE8E8E8u);
    QCOMPARE(code.fontFamilies().toStringList().value(0), ambient().monospaceFamily);
    QVERIFY(qAbs(pixelSizeOf(code) - pixelSizeOf(plain)) < 0.05);
}

void TestMarkdownView::codeBlock()
{
    // A right-to-left document keeps its code left-to-right.
    Rendered r(QString::fromUtf8("שלום\n\n```js\nlet a = 1;\n\n  b();\n```\nאחרי"));
    // The direction comes from the first paragraph's script; the code block inside is still
    // checked to stay left-to-right.
    QCOMPARE(r.widget.isRtl(), true);
    const QList<QTextFrame *> frames = r.text().rootFrame()->childFrames();
    // Only the code block becomes a child frame of the root; paragraphs sit in the root frame
    // itself.
    QCOMPARE(frames.size(), 1);
    const QTextFrameFormat frame = frames[0]->frameFormat();
    QCOMPARE(frame.intProperty(BlockKind), int(Kind::codeBlock));
    QCOMPARE(frame.padding(), 12.0);
    QCOMPARE(frame.colorProperty(BoxFill).rgba(), 0xFFF5F5F5u);
    QCOMPARE(frame.colorProperty(BoxBorderColor).rgba(), 0xFFE0E0E0u);
    QCOMPARE(frame.doubleProperty(BoxBorderWidth), 1.0);
    QCOMPARE(frame.doubleProperty(BoxRadius), 4.0);
    QCOMPARE(frame.bottomMargin(), 4.0);
    // The frame's width length carries a raw value of 100. Padding 12 plus border 1 gives the 13
    // per side that naturalWidth expects for a code box.
    QCOMPARE(frame.width().rawValue(), 100.0);
    QStringList lines;
    // Each block of the frame is one code line. The blank line inside the fence survives as an
    // empty block, and the leading spaces of "  b();" are kept.
    for (auto it = frames[0]->begin(); !it.atEnd(); ++it) {
        const QTextBlock b = it.currentBlock();
        QCOMPARE(b.blockFormat().layoutDirection(), Qt::LeftToRight);
        lines << b.text();
        // An empty block has no fragment to read a format from, so only lines with text are
        // checked for colour and family.
        if (!b.text().isEmpty()) {
            const QTextCharFormat f = b.begin().fragment().charFormat();
            QCOMPARE(f.foreground().color().rgba(), 0xDD000000u);
            QCOMPARE(f.font().family(), ambient().monospaceFamily);
        }
    }
    QCOMPARE(lines, QStringList({"let a = 1;", "", "  b();"}));
    // The code box is painted in its fill colour.
    QImage image(r.widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    r.widget.render(&image);
    const QRectF box = r.text().documentLayout()->frameBoundingRect(frames[0]);
    // The frame rectangle is in document coordinates. Adding 16 shifts it by the widget's padding,
    // and 5 more clears the 1-wide border and the 4-radius corner, so the sampled pixel is the
    // fill.
    const QPoint inside = (box.topLeft() + QPointF(16 + 5, 16 + 5)).toPoint();
    QCOMPARE(image.pixel(inside), 0xFFF5F5F5u);
}

void TestMarkdownView::blockquote()
{
    // The quote holds a paragraph, a fenced code block and a nested quote, and a paragraph follows
    // outside it. So the outer quote is the root's only child frame and has two child frames of
    // its own.
    Rendered r(QStringLiteral("> a\n> \n> ```\n> x\n> ```\n> > deeper\n\nafter"));
    const QList<QTextFrame *> frames = r.text().rootFrame()->childFrames();
    QCOMPARE(frames.size(), 1);
    const QTextFrameFormat quote = frames[0]->frameFormat();
    QCOMPARE(quote.intProperty(BlockKind), int(Kind::quote));
    // A quote's box is described by custom properties: a 4-wide border, paddings of 16 on the left
    // and 8 at top and bottom, and none on the right.
    QCOMPARE(quote.bottomMargin(), 4.0);
    QCOMPARE(quote.doubleProperty(BoxBorderWidth), 4.0);
    QCOMPARE(quote.colorProperty(BoxBorderColor).rgba(), 0xFFE0E0E0u);
    QCOMPARE(quote.doubleProperty(QuotePaddingLeft), 16.0);
    QCOMPARE(quote.doubleProperty(QuotePaddingTop), 8.0);
    QCOMPARE(quote.doubleProperty(QuotePaddingRight), 0.0);
    QCOMPARE(quote.doubleProperty(QuotePaddingBottom), 8.0);
    QAbstractTextDocumentLayout *layout = r.text().documentLayout();
    const QRectF box = layout->frameBoundingRect(frames[0]);

    // Every block inside gets 8 more below: the paragraph, the code block and the inner quote.
    const QTextBlock a = r.text().findBlock(positionOf(r.widget, QStringLiteral("a")));
    // 12 is the 4 every block gets plus the quote's extra 8.
    QCOMPARE(a.blockFormat().bottomMargin(), 12.0);
    const QList<QTextFrame *> inner = frames[0]->childFrames();
    QCOMPARE(inner.size(), 2);
    QCOMPARE(inner[0]->frameFormat().bottomMargin(), 12.0);
    QCOMPARE(inner[1]->frameFormat().bottomMargin(), 12.0);
    // The text starts 4 + 16 from the quote's left edge and 8 below its top; the inner quote
    // starts there too, and its text 20 further.
    auto textLeft = [&](const QTextBlock &block) {
        return layout->blockBoundingRect(block).left() + block.layout()->lineAt(0).x();
    };
    // 20 is the border of 4 plus the left padding of 16. The nested quote starts 20 in through its
    // left margin, and its own text 20 further, so 40 from the outer edge.
    QCOMPARE(textLeft(a) - box.left(), 20.0);
    QCOMPARE(layout->blockBoundingRect(a).top() - box.top(), 8.0);
    QCOMPARE(inner[1]->frameFormat().leftMargin(), 20.0);
    const QTextBlock deeper = r.text().findBlock(positionOf(r.widget, QStringLiteral("deeper")));
    QCOMPARE(textLeft(deeper) - box.left(), 40.0);
    // 8 below the last block's 12: the quote ends 20 under the inner quote's frame.
    const QRectF innerBox = layout->frameBoundingRect(inner[1]);
    // Subtracting 4 removes the quote's own bottom margin from its bounding box, leaving the 8 of
    // bottom padding below the inner frame.
    QCOMPARE(box.bottom() - 4 - innerBox.bottom(), 8.0);

    // The border is drawn along the left edge, in its colour.
    QImage image(r.widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    r.widget.render(&image);
    // Adding 16 moves into widget coordinates; the extra 2 is the middle of the 4-wide border and
    // the extra 4 is a row just below its top. Four pixels to the right the border has ended, so
    // that pixel must equal the background at the far right of the same row.
    const QPoint border = (box.topLeft() + QPointF(16 + 2, 16 + 4)).toPoint();
    QCOMPARE(image.pixel(border), 0xFFE0E0E0u);
    QCOMPARE(image.pixel(border + QPoint(4, 0)), image.pixel(image.width() - 1, border.y()));
}

void TestMarkdownView::lists()
{
    // Two bullet levels and an ordered list starting at 9, so the numbers run past one digit.
    Rendered r(QStringLiteral("- a\n  - b\n\n9. nine\n10. ten\n"));
    QStringList markers;
    QList<qreal> margins;
    QList<qreal> boxes;
    for (QTextBlock b = r.text().begin(); b.isValid(); b = b.next()) {
        if (b.blockFormat().intProperty(BlockKind) != int(Kind::listItem))
            continue;
        // Each list item's first character is an object carrying the marker: its text and the
        // width of the box reserved for it.
        const QTextCharFormat marker = b.begin().fragment().charFormat();
        QCOMPARE(marker.objectType(), int(MarkerObject));
        markers << marker.stringProperty(MarkerText);
        boxes << marker.doubleProperty(MarkerBoxWidth);
        margins << b.blockFormat().leftMargin();
        // The negative indent pulls the first line back by the marker box, so the marker sits in
        // the left margin and wrapped lines align with the text.
        QCOMPARE(b.blockFormat().textIndent(), -20.0);
    }
    QCOMPARE(markers, QStringList({"• ", "• ", "9. ", "10. "}));
    // Numbering stops at the largest number a block can start at rather than overflow.
    Rendered last(QStringLiteral("9223372036854775807. a\n1. b"));
    QTextCursor at(&last.text());
    at.setPosition(positionOf(last.widget, QStringLiteral("b")));
    QCOMPARE(at.charFormat().stringProperty(MarkerText), QStringLiteral("9223372036854775807. "));
    // Every marker box is 20 wide; the longer "10. " is not given a wider box.
    QCOMPARE(boxes, QList<qreal>({20, 20, 20, 20}));
    // 20 per level on the left, and the 20-wide marker box before the text.
    QCOMPARE(margins, QList<qreal>({20, 40, 20, 20}));
    // The last item of a block has the block's 4 below.
    QCOMPARE(r.text().findBlock(positionOf(r.widget, QStringLiteral("nine"))).blockFormat().bottomMargin(), 0.0);
    // "nine" is followed by another item of its list and has a bottom margin of 0; only "ten", the
    // list's last item, carries the 4.
    QCOMPARE(r.text().findBlock(positionOf(r.widget, QStringLiteral("ten"))).blockFormat().bottomMargin(), 4.0);
    // The item's text starts after the 20-wide box; "10." does not fit in it and pushes its
    // text on rather than overlap it.
    const QTextBlock nine = r.text().findBlock(positionOf(r.widget, QStringLiteral("nine")));
    // The distance between positions 0 and 1 of the first line is the width drawn for the marker
    // object: exactly the box for "9. ", and more than the box for "10. ".
    QCOMPARE(nine.layout()->lineAt(0).cursorToX(1) - nine.layout()->lineAt(0).cursorToX(0), 20.0);
    const QTextBlock ten = nine.next();
    QVERIFY(ten.layout()->lineAt(0).cursorToX(1) - ten.layout()->lineAt(0).cursorToX(0) > 20.0);
}

void TestMarkdownView::rule()
{
    MarkdownWidget::Props props;
    props.theme = bubbleTheme();
    Rendered r(QStringLiteral("a\n\n---\nb"), props);
    // The rule is the block right after the paragraph "a".
    const QTextBlock rule = r.text().findBlock(positionOf(r.widget, QStringLiteral("a"))).next();
    QCOMPARE(rule.blockFormat().intProperty(BlockKind), int(Kind::rule));
    QCOMPARE(rule.blockFormat().colorProperty(RuleColor), QColor::fromRgba(outline));
    // 4 above, the 1-high line, 4 below: the paragraph below starts 9 under the rule's top.
    const qreal top = r.text().documentLayout()->blockBoundingRect(rule).top();
    const QTextBlock b = rule.next();
    QCOMPARE(r.text().documentLayout()->blockBoundingRect(b).top() - top, 9.0);
    // Without a theme, the rule falls back to 0xFFE0E0E0 rather than the ambient outline.
    Rendered plain(QStringLiteral("---"));
    QCOMPARE(plain.text().begin().blockFormat().colorProperty(RuleColor).rgba(), 0xFFE0E0E0u);
}

namespace {

// Where the text of the block holding `position` ends, in document coordinates.
qreal textBottom(const QTextDocument &doc, int position)
{
    // The bottom of the block's last line. It leaves out the block's bottom margin, so the spacing
    // cases measure margins alone.
    const QTextBlock block = doc.findBlock(position);
    const QTextLine last = block.layout()->lineAt(block.layout()->lineCount() - 1);
    return doc.documentLayout()->blockBoundingRect(block).top() + last.y() + last.height();
}

// Where the box of the element holding `position` starts: a code block's or quote's drawn box,
// else the block itself.
qreal boxTop(const QTextDocument &doc, int position)
{
    // frameAt gives the innermost frame holding the position: the root frame for plain blocks, a
    // child frame for code and quotes. For a child frame, the top margin is added so the value is
    // where its box begins, after the space above it.
    QTextFrame *frame = doc.frameAt(position);
    if (frame != doc.rootFrame())
        return doc.documentLayout()->frameBoundingRect(frame).top() + frame->frameFormat().topMargin();
    return doc.documentLayout()->blockBoundingRect(doc.findBlock(position)).top();
}

} // namespace

void TestMarkdownView::spaceBelowEveryBlock_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<qreal>("gap"); // between the text of "before" and the box holding "after"
    // Top-level blocks are 4 apart whatever their kinds. Inside a quote the gap is 12: the 4 plus
    // the quote's extra 8.
    QTest::newRow("paragraph, paragraph") << "before\n\nafter" << 4.0;
    QTest::newRow("paragraph, code block") << "before\n```\nafter\n```" << 4.0;
    QTest::newRow("heading, quote") << "# before\n> after" << 4.0;
    QTest::newRow("list, quote") << "- before\n> after" << 4.0;
    QTest::newRow("task, code block") << "- [ ] before\n```\nafter\n```" << 4.0;
    QTest::newRow("in a quote: paragraph, code block") << "> before\n> ```\n> after\n> ```" << 12.0;
    QTest::newRow("in a quote: paragraph, quote") << "> before\n> > after" << 12.0;
}

void TestMarkdownView::spaceBelowEveryBlock()
{
    QFETCH(QString, markdown);
    QFETCH(qreal, gap);
    Rendered r(markdown);
    const int before = positionOf(r.widget, QStringLiteral("before"));
    const int after = positionOf(r.widget, QStringLiteral("after"));
    // For "in a quote: paragraph, code block", the code box inside the quote is expected to start
    // 12 below the end of the text of "before".
    QCOMPARE(boxTop(r.text(), after) - textBottom(r.text(), before), gap);
}

void TestMarkdownView::spaceBelowTheLastBlock_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::newRow("paragraph") << "one\n\nlast";
    QTest::newRow("heading") << "# last";
    QTest::newRow("list") << "- one\n- last";
    QTest::newRow("task") << "- [ ] last";
}

void TestMarkdownView::spaceBelowTheLastBlock()
{
    // The view is as tall as its blocks with the 4 below each, the last one's included.
    QFETCH(QString, markdown);
    MarkdownWidget::Props props;
    // Zero padding makes the widget's height the content height alone.
    props.padding = QMargins(0, 0, 0, 0);
    Rendered r(markdown, props);
    const qreal bottom = textBottom(r.text(), positionOf(r.widget, QStringLiteral("last")));
    // The height is rounded up: a last line ending at 45.3 gives ceil(49.3) = 50.
    QCOMPARE(r.widget.heightForWidth(500), int(std::ceil(bottom + 4)));
}

void TestMarkdownView::taskNumberingAndShownStates()
{
    // The task inside the quote comes first; the plain item "[ ] no" is no task.
    MarkdownWidget::Props props;
    // checkboxStates overrides what tasks show, by task index. Only index 0 is given, so the other
    // tasks keep the state their markdown writes.
    props.checkboxStates = QList<bool>{true};
    Rendered r(QStringLiteral("> - [ ] quoted\n\n- [ ] top\n- [x] third\n\n- a\n- [ ] no\n"), props);
    QList<int> indices;
    QList<bool> shown;
    QStringList texts;
    QTextCursor cursor(&r.text());
    // Each search starts from the previous match. The format of each replacement character is
    // read, and objects that are not checkboxes, such as list markers, are skipped.
    while (!(cursor = r.text().find(QString(QChar::ObjectReplacementCharacter), cursor)).isNull()) {
        QTextCursor at(&r.text());
        // Reading at the match end gives the format of the replacement character itself.
        at.setPosition(cursor.selectionEnd());
        const QTextCharFormat f = at.charFormat();
        if (f.objectType() != CheckboxObject)
            continue;
        indices << f.intProperty(TaskIndex);
        shown << f.boolProperty(TaskChecked);
        texts << f.stringProperty(TaskText);
        // With no onCheckboxChanged callback, every box is built disabled.
        QVERIFY(!f.boolProperty(TaskEnabled));
    }
    // Indices count tasks in document order across the quote and the list, so the quoted task
    // comes first. "[ ] no" follows the plain item "- a" and stays text.
    QCOMPARE(indices, QList<int>({0, 1, 2}));
    // Entry 0 of the states; the rest keep their written state.
    QCOMPARE(shown, QList<bool>({true, false, true}));
    QCOMPARE(texts, QStringList({"quoted", "top", "third"}));
    QCOMPARE(r.doc().taskCount(), 3);
}

void TestMarkdownView::checkboxCallback()
{
    QList<std::tuple<int, bool, QString>> calls;
    MarkdownWidget::Props props;
    // The callback records every call so the case can check how many there were and their
    // arguments.
    props.onCheckboxChanged = [&](int index, bool value, const QString &text) { calls.append({index, value, text}); };
    Rendered r(QStringLiteral("- [ ] first\n- [ ] second [link](u) `c`\n"), props);
    // The box object sits one position before the task's text, so "second" minus one is the second
    // box.
    const int box = positionOf(r.widget, QStringLiteral("second")) - 1;
    QTest::mouseClick(&r.widget, Qt::LeftButton, {}, characterPoint(r.widget, box));
    QCOMPARE(calls.size(), 1);
    // Index 1, the new state (the box was unticked), and the task text with link and code markup
    // stripped.
    QCOMPARE(calls[0], std::make_tuple(1, true, QStringLiteral("second link c")));
    // The box shows its new state only when the owner renders again.
    QTextCursor at(&r.text());
    at.setPosition(box + 1);
    QVERIFY(!at.charFormat().boolProperty(TaskChecked));

    // Without a callback the boxes cannot be toggled.
    Rendered disabled(QStringLiteral("- [x] only"));
    // Position 0 of this view is its only box. Clicking it must not reach the first view's
    // callback.
    QTest::mouseClick(&disabled.widget, Qt::LeftButton, {}, characterPoint(disabled.widget, 0));
    QCOMPARE(calls.size(), 1);
}

void TestMarkdownView::links()
{
    QStringList tapped;
    MarkdownWidget::Props props;
    props.onTapLink = [&](const QString &url) { tapped << url; };
    // An external link, a broken wikilink marked by "!", and a plain wikilink.
    Rendered r(QStringLiteral("go [here](https://a.b/c) or [[!Gone]] or [[My Note]]"), props);
    const QTextCharFormat link = formatOfText(r.text(), QStringLiteral("here"));
    QVERIFY(link.isAnchor());
    QCOMPARE(link.foreground().color().rgba(), 0xFF2196F3u);
    QVERIFY(!link.fontUnderline());
    const QTextCharFormat broken = formatOfText(r.text(), QStringLiteral("Gone"));
    // Broken wikilinks are coloured 0xFFF44336 instead of the link colour.
    QCOMPARE(broken.foreground().color().rgba(), 0xFFF44336u);

    // Each click lands one character into its word. The broken link yields no call, and the
    // wikilink "My Note" yields "my-note.md": lowercased, with spaces turned into dashes and the
    // suffix added, as the expected list shows.
    QTest::mouseClick(&r.widget, Qt::LeftButton, {}, characterPoint(r.widget, positionOf(r.widget, QStringLiteral("here")) + 1));
    QTest::mouseClick(&r.widget, Qt::LeftButton, {}, characterPoint(r.widget, positionOf(r.widget, QStringLiteral("Gone")) + 1));
    QTest::mouseClick(&r.widget, Qt::LeftButton, {}, characterPoint(r.widget, positionOf(r.widget, QStringLiteral("Note"))));
    QCOMPARE(tapped, QStringList({"https://a.b/c", "my-note.md"}));

    // Hovering a broken link shows a forbidden cursor; hovering a working one shows a pointing
    // hand.
    hover(r.widget, characterPoint(r.widget, positionOf(r.widget, QStringLiteral("Gone")) + 1));
    QCOMPARE(r.widget.cursor().shape(), Qt::ForbiddenCursor);
    hover(r.widget, characterPoint(r.widget, positionOf(r.widget, QStringLiteral("here")) + 1));
    QCOMPARE(r.widget.cursor().shape(), Qt::PointingHandCursor);

    // A theme's link style gives the colour; nothing else of it is used.
    MarkdownTheme theme = bubbleTheme();
    MarkdownTextStyle linkStyle;
    linkStyle.color = QColor(Qt::darkGreen);
    // A font size of 40 would show in the link's size; the case expects the link to keep the size
    // of the text beside it.
    linkStyle.fontSize = 40;
    theme.linkStyle = linkStyle;
    Rendered themed(QStringLiteral("[x](y) z"), withTheme(theme));
    const QTextCharFormat x = formatOfText(themed.text(), QStringLiteral("x"));
    QCOMPARE(x.foreground().color(), QColor(Qt::darkGreen));
    QVERIFY(qAbs(pixelSizeOf(x) - pixelSizeOf(formatOfText(themed.text(), QStringLiteral("z")))) < 0.05);
}

void TestMarkdownView::emptyTextIsOnlyPadding()
{
    // An empty document leaves only the default padding: 16 above and 16 below make 32.
    Rendered r{QString()};
    QCOMPARE(r.widget.heightForWidth(300), 32);
    MarkdownWidget::Props props;
    props.padding = QMargins(0, 0, 0, 0);
    // With zero padding, text made only of blank lines gives a height of 0, so blank lines produce
    // nothing with height.
    Rendered bare(QStringLiteral("\n\n"), props);
    QCOMPARE(bare.widget.heightForWidth(300), 0);
}

void TestMarkdownView::renderingAgainReusesTheDocument()
{
    // A streaming reply renders again into the same document at the same width.
    Rendered r(QStringLiteral("- a"));
    const int first = r.widget.heightForWidth(700);
    r.widget.setSelectionEnabled(true);
    // Position 0 is the list marker object, so 1 to 2 selects the letter "a".
    r.widget.setSelection(1, 2);
    // setData renders again into the same document. The selection survives because its positions
    // still hold "a".
    r.widget.setData(QStringLiteral("- a\n- b\n\n> q"));
    QVERIFY(r.widget.heightForWidth(700) > first);
    QCOMPARE(r.widget.selectedText(), QStringLiteral("a"));
    const QTextBlock b = r.text().findBlock(positionOf(r.widget, QStringLiteral("b")));
    // The new item's marker box is again 20 wide, and the document stays 668 wide, the 700 minus
    // the padding.
    QCOMPARE(b.layout()->lineAt(0).cursorToX(1) - b.layout()->lineAt(0).cursorToX(0), 20.0);
    QCOMPARE(r.doc().width(), 700.0 - 32);
    // Clearing the data empties the document back to padding only and drops the selection.
    r.widget.setData(QString());
    QCOMPARE(r.widget.heightForWidth(700), 32);
    QCOMPARE(r.widget.selectedText(), QString());
}

void TestMarkdownView::naturalWidth_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("widest"); // the text of the widest line
    QTest::addColumn<int>("insets");     // what stands left and right of it
    QTest::newRow("paragraph") << "short" << "short" << 0;
    QTest::newRow("longest of two") << "tiny\n\nsomewhat longer" << "somewhat longer" << 0;
    // The insets follow the earlier cases: the 20 marker box, two levels for 40, a code box's
    // padding of 12 plus border of 1 per side, and a quote's border of 4 plus padding of 16.
    QTest::newRow("list item") << "- item" << "item" << 20;
    QTest::newRow("nested item") << "- a\n  - nested" << "nested" << 40;
    // A task's two margins of 24 and 4 stand around its text.
    QTest::newRow("task") << "- [ ] task" << "task" << 24 + 4;
    QTest::newRow("code box") << "```\ncode\n```" << "code" << 13 + 13;
    QTest::newRow("quote") << "> quoted" << "quoted" << 20;
    QTest::newRow("code in quote") << "> ```\n> code\n> ```" << "code" << 20 + 13 + 13;
}

void TestMarkdownView::naturalWidth()
{
    QFETCH(QString, markdown);
    QFETCH(QString, widest);
    QFETCH(int, insets);
    MarkdownWidget::Props props;
    // Unequal left and right padding put both sides into the expected sum: 3 + insets + text width
    // + 5.
    props.padding = QMargins(3, 0, 5, 0);
    Rendered r(markdown, props);
    const QTextBlock block = r.text().findBlock(positionOf(r.widget, widest));
    const QFontMetricsF metrics(block.charFormat().font());
    const qreal text = metrics.horizontalAdvance(widest);
    const int natural = r.widget.naturalWidth(700);
    // A tolerance of 1.5 pixels absorbs rounding of the text advance and of the integer result.
    QVERIFY2(qAbs(natural - (3 + insets + text + 5)) <= 1.5, qPrintable(QString::number(natural)));
    // Long text fills the width it is given: a line breaks only where the next word would not fit.
    Rendered wide(QString(200, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("word ")), props);
    const qreal word = QFontMetricsF(wide.text().firstBlock().charFormat().font()).horizontalAdvance(QStringLiteral("word "));
    // Wrapping happens only when the next word does not fit, so each line falls short of 300 by
    // less than one "word ". That puts the natural width between 300 minus a word and 300.
    QCOMPARE(wide.widget.naturalWidth(300) <= 300, true);
    QVERIFY2(wide.widget.naturalWidth(300) > 300 - word, qPrintable(QString::number(wide.widget.naturalWidth(300))));
}

void TestMarkdownView::direction_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rtl");
    // As the rows show, markdown markers, an accented Latin letter, a byte order mark and an emoji
    // are passed over, while a digit, a Greek letter or a letter at 0x1E00 settles on
    // left-to-right. The lone code points 0xFB1D, 0xFEFC and 0x08FF each count as right-to-left,
    // and text with nothing decisive defaults to left-to-right.
    QTest::newRow("hebrew then english") << QString::fromUtf8("שלום hello") << true;
    QTest::newRow("english then hebrew") << QString::fromUtf8("hello שלום") << false;
    QTest::newRow("digit then hebrew") << QString::fromUtf8("3 שלום") << false;
    QTest::newRow("heading marker") << QString::fromUtf8("# שלום") << true;
    QTest::newRow("emphasis stars") << QString::fromUtf8("**שלום** x") << true;
    QTest::newRow("accented latin decides nothing") << QString::fromUtf8("\u00e9 שלום") << true;
    QTest::newRow("arabic presentation form") << QString(QChar(0xFB1D)) << true;
    QTest::newRow("last arabic presentation form") << QString(QChar(0xFEFC)) << true;
    // A note saved with a byte order mark keeps it at the start of its text.
    QTest::newRow("byte order mark then english") << QString(QChar(0xFEFF)) + QStringLiteral("# Notes") << false;
    QTest::newRow("byte order mark then hebrew") << QString(QChar(0xFEFF)) + QString::fromUtf8("שלום") << true;
    QTest::newRow("syriac range end") << QString(QChar(0x08FF)) << true;
    QTest::newRow("greek") << QString::fromUtf8("αβ שלום") << false;
    QTest::newRow("latin extended additional") << QString(QChar(0x1E00)) + QString::fromUtf8("שלום") << false;
    QTest::newRow("emoji then hebrew") << QString::fromUtf8("😀 שלום") << true;
    QTest::newRow("nothing decisive") << QStringLiteral("  ...  ") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestMarkdownView::direction()
{
    QFETCH(QString, text);
    QFETCH(bool, rtl);
    // Both functions must agree on every row.
    QCOMPARE(markdown::detectTextDirection(text), rtl ? Qt::RightToLeft : Qt::LeftToRight);
    QCOMPARE(markdown::_isRtlText(text), rtl);
}

void TestMarkdownView::rightToLeftDocument()
{
    // A paragraph, a heading, an item indented by two spaces (still level one, margin 20) and a
    // task, all in a right-to-left script.
    Rendered r(QString::fromUtf8("שלום\n\n# כותרת\n\n  - פריט\n- [ ] משימה"));
    const QTextBlock paragraph = r.text().begin();
    QCOMPARE(paragraph.blockFormat().layoutDirection(), Qt::RightToLeft);
    // 0x200F is the right-to-left mark. Paragraphs and headings of a right-to-left document start
    // with one; the left-to-right view below does not.
    QCOMPARE(paragraph.text().at(0), QChar(0x200F));
    QCOMPARE(paragraph.next().text().at(0), QChar(0x200F));
    // The list indentation stays on the left; the marker box moves to the right.
    const QTextBlock item = paragraph.next().next();
    QCOMPARE(item.blockFormat().layoutDirection(), Qt::RightToLeft);
    // The level margin of 20 stays on the left, and the 20 marker box becomes a right margin.
    // Index 0 of the text is the marker object, so index 1 is the item's first letter.
    QCOMPARE(item.blockFormat().leftMargin(), 20.0);
    QCOMPARE(item.blockFormat().rightMargin(), 20.0);
    QCOMPARE(item.text().at(1), QChar(0x05E4));
    const QTextBlock task = item.next();
    QTextCursor at(&r.text());
    at.setPosition(task.position() + 1);
    // The checkbox object is shifted 5 in a right-to-left document and 7 in a left-to-right one.
    // The task's margin of 24 moves to the right side and the 4 to the left.
    QCOMPARE(at.charFormat().doubleProperty(CheckboxShift), 5.0);
    QCOMPARE(task.blockFormat().rightMargin(), 24.0);
    QCOMPARE(task.blockFormat().leftMargin(), 4.0);
    // The first text of the paragraph ends at the right edge.
    const QTextLine line = paragraph.layout()->lineAt(0);
    // naturalTextRect is in block coordinates. Reaching within a pixel of the document width shows
    // the line is set against the right edge.
    QVERIFY(line.naturalTextRect().right() > r.doc().width() - 1);

    Rendered ltr(QStringLiteral("- [ ] task"));
    QTextCursor first(&ltr.text());
    first.setPosition(1);
    QCOMPARE(first.charFormat().doubleProperty(CheckboxShift), 7.0);
    QVERIFY(ltr.text().begin().text().at(0) != QChar(0x200F));
}

void TestMarkdownView::selectionLeavesLinkTextOut()
{
    Rendered r(QStringLiteral("see [the docs](https://x.y) and https://a.b now\n\n- item"));
    r.widget.setSelectionEnabled(true);
    // characterCount includes the document's final paragraph separator, so one less selects all of
    // the text.
    r.widget.setSelection(0, r.doc().characterCount() - 1);
    // Both the link text and the bare URL are left out, which leaves the double spaces. The list
    // marker is copied as "• ".
    QCOMPARE(r.widget.selectedText(), QStringLiteral("see  and  now\n• item"));
}

// Every kind of block, top-level and inside quotes (the text document puts quotes and code
// blocks into frames of their own), each with words found nowhere else.
const char everyBlockKind[] = R"md(Intro alpha bravo paragraph

- [ ] Task charlie delta item

> Quoted echo foxtrot line
> > Nested golf hotel line

- Bullet india juliet item

> - [x] Quoted mike november task
> - Quoted kilo lima bullet

1. Ordered oscar papa item

```
code quebec romeo line
```

Closing sierra tango paragraph
)md";

// Each row selects from before one word to after another. lastLine is empty when the selection
// ends on its first line or when its last line starts with a list marker.
void TestMarkdownView::selectionPaintsWhatItCopies_data()
{
    QTest::addColumn<QString>("from");     // the selection starts before it
    QTest::addColumn<QString>("to");       // and ends after it
    QTest::addColumn<QString>("lastLine"); // the highlight of the last line starts before it (when a text starts it)
    QTest::addColumn<QString>("copied");

    QTest::newRow("paragraph into a quote")
        << "bravo" << "echo" << "Quoted echo" << "bravo paragraph\nTask charlie delta item\nQuoted echo";
    QTest::newRow("paragraph into a task") << "bravo" << "charlie" << "Task" << "bravo paragraph\nTask charlie";
    QTest::newRow("quote into a nested quote") << "foxtrot" << "golf" << "Nested" << "foxtrot line\nNested golf";
    QTest::newRow("task into a quoted task")
        << "delta" << "mike" << "Quoted mike"
        << "delta item\nQuoted echo foxtrot line\nNested golf hotel line\n• Bullet india juliet item\nQuoted mike";
    QTest::newRow("nested quote into a list item") << "hotel" << "india" << "" << "hotel line\n• Bullet india";
    QTest::newRow("quoted list item into an ordered item")
        << "lima" << "oscar" << "" << "lima bullet\n1. Ordered oscar";
    QTest::newRow("list item into a code block")
        << "juliet" << "quebec" << "code"
        << "juliet item\nQuoted mike november task\n• Quoted kilo lima bullet\n1. Ordered oscar papa item\ncode quebec";
    QTest::newRow("code block into a paragraph") << "romeo" << "sierra" << "Closing" << "romeo line\nClosing sierra";
    QTest::newRow("quoted task into a paragraph")
        << "november" << "sierra" << "Closing"
        << "november task\n• Quoted kilo lima bullet\n1. Ordered oscar papa item\ncode quebec romeo line\nClosing sierra";
    QTest::newRow("within a quote's line") << "echo" << "foxtrot" << "" << "echo foxtrot";
    QTest::newRow("within a code line") << "quebec" << "romeo" << "" << "quebec romeo";
    QTest::newRow("within a task") << "charlie" << "delta" << "" << "charlie delta";
    QTest::newRow("within a paragraph") << "alpha" << "bravo" << "" << "alpha bravo";
}

// The highlight starts at the first selected character and ends after the last, whichever
// blocks the ends lie in, and the copied text is what lies between them: a task's box, which
// the copy leaves out, is not highlighted either.
void TestMarkdownView::selectionPaintsWhatItCopies()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, lastLine);
    QFETCH(QString, copied);

    Rendered r(QString::fromUtf8(everyBlockKind), withTheme(bubbleTheme()));
    r.widget.setSelectionEnabled(true);
    const int start = positionOf(r.widget, from);
    // The end is just past the last character of "to".
    const int end = r.text().find(to).selectionEnd();
    r.widget.setSelection(start, end);
    QCOMPARE(r.widget.selectedText(), copied);

    // The highlight checks compare the painted highlight with the given positions and must report
    // nothing.
    QCOMPARE(highlightStartMismatch(r.widget, start), QString());
    QCOMPARE(highlightEndMismatch(r.widget, end), QString());
    // Where the last line begins with text, its highlight must also start at that text, since the
    // copy includes the line from there.
    if (!lastLine.isEmpty())
        QCOMPARE(highlightStartMismatch(r.widget, positionOf(r.widget, lastLine)), QString());
}

void TestMarkdownView::codeBlockSelectableInAPlainView()
{
    // A view that is not selectable (the approval card's) still lets its code be selected
    // and copied, within one code block.
    Rendered r(QStringLiteral("text before\n\n```\nlet a = 1;\nnext();\n```\n\nafter"));
    // Default props leave selection disabled.
    QVERIFY(!r.widget.isSelectionEnabled());
    const QPoint inCode = characterPoint(r.widget, positionOf(r.widget, QStringLiteral("let")));
    // The +2 lands inside "after", below the code block.
    const QPoint below = characterPoint(r.widget, positionOf(r.widget, QStringLiteral("after")) + 2);
    hover(r.widget, inCode);
    QCOMPARE(r.widget.cursor().shape(), Qt::IBeamCursor);
    hover(r.widget, below);
    // Outside code, the I-beam is not shown.
    QVERIFY(r.widget.cursor().shape() != Qt::IBeamCursor);

    QTest::mousePress(&r.widget, Qt::LeftButton, {}, inCode);
    // Built by hand because the move must carry the left button as held, which a plain hover does
    // not.
    QMouseEvent drag(QEvent::MouseMove, below, r.widget.mapToGlobal(below), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&r.widget, &drag);
    QTest::mouseRelease(&r.widget, Qt::LeftButton, {}, below);
    // The drag ends outside the code, yet the selection is kept to the code block's lines.
    QCOMPARE(r.widget.selectedText(), QStringLiteral("let a = 1;\nnext();"));
    // Cleared first, so the copied text can only come from the Ctrl+C below.
    QApplication::clipboard()->clear();
    QTest::keyClick(&r.widget, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("let a = 1;\nnext();"));

    // A double click selects a word of the code; a press on plain text selects nothing.
    QTest::mouseDClick(&r.widget, Qt::LeftButton, {}, characterPoint(r.widget, positionOf(r.widget, QStringLiteral("next"))));
    QCOMPARE(r.widget.selectedText(), QStringLiteral("next"));
    const QPoint text = characterPoint(r.widget, positionOf(r.widget, QStringLiteral("before")));
    // A drag that starts on plain text and ends in code selects nothing; the word selected by the
    // double click is gone as well.
    QTest::mousePress(&r.widget, Qt::LeftButton, {}, text);
    QTest::mouseMove(&r.widget, inCode);
    QTest::mouseRelease(&r.widget, Qt::LeftButton, {}, inCode);
    QCOMPARE(r.widget.selectedText(), QString());
}

void TestMarkdownView::withoutThemeFollowsTheApplication()
{
    // A view given no theme takes its text from the application's font and palette.
    const QFont font = QGuiApplication::font();
    const QPalette palette = QGuiApplication::palette();
    QFont body(font);
    body.setPixelSize(19);
    QGuiApplication::setFont(body);
    QPalette text(palette);
    text.setColor(QPalette::Text, QColor::fromRgba(0xFF123456));
    QGuiApplication::setPalette(text);
    MarkdownWidget::Props props;
    props.data = QStringLiteral("plain `code`");
    MarkdownWidget view(props);
    QGuiApplication::setFont(font);
    QGuiApplication::setPalette(palette);

    const QTextCharFormat plain = formatOfText(*view.document().textDocument(), QStringLiteral("plain"));
    QCOMPARE(plain.foreground().color().rgba(), 0xFF123456u);
    QVERIFY(qAbs(pixelSizeOf(plain) - 19) < 0.05);
    const QTextCharFormat code = formatOfText(*view.document().textDocument(), QStringLiteral("code"));
    // Inline code follows the system fixed font family.
    QCOMPARE(code.fontFamilies().toStringList().value(0), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

void TestMarkdownView::taskBoxesInTheAmbientColours()
{
    // A ticked box is filled with the ambient's primary role; one that cannot be ticked with
    // onSurface at 0.38.
    const auto pixelsNear = [](const QImage &image, QRgb colour) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                count += qAbs(qRed(p) - qRed(colour)) <= 3 && qAbs(qGreen(p) - qGreen(colour)) <= 3
                    && qAbs(qBlue(p) - qBlue(colour)) <= 3;
            }
        }
        return count;
    };
    const auto picture = [](MarkdownWidget &view) {
        // Rendered on opaque white so that every pixel can be compared by colour alone.
        QImage image(view.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        view.render(&image);
        return image;
    };
    MarkdownWidget::Props props;
    // An empty callback is enough to make the boxes enabled.
    props.onCheckboxChanged = [](int, bool, const QString &) {};
    Rendered enabled(QStringLiteral("- [x] done"), props);
    Rendered disabled(QStringLiteral("- [x] done"));
    const QRgb primary = ambient().primary.rgb();
    const QImage disabledPicture = picture(disabled.widget);
    // The faded box over the view's own background (its corner lies in the padding).
    QColor faded = ambient().onSurface;
    faded.setAlphaF(0.38f);
    // The expected colour of the disabled box: onSurface at alpha 0.38 painted over the pixel at
    // (0, 0), the view's own background.
    QImage blend(1, 1, QImage::Format_RGB32);
    blend.fill(disabledPicture.pixel(0, 0));
    QPainter(&blend).fillRect(0, 0, 1, 1, faded);
    // A box of 18 by 18 with a tick across it.
    QVERIFY(pixelsNear(picture(enabled.widget), primary) > 100);
    // An 18 by 18 box is 324 pixels, so more than 100 in one colour means the box is filled with
    // it. The disabled box must show no primary pixels at all.
    QCOMPARE(pixelsNear(disabledPicture, primary), 0);
    QVERIFY(pixelsNear(disabledPicture, blend.pixel(0, 0)) > 100);
}

void TestMarkdownView::samplePicture()
{
    // Two chat bubbles: a left-to-right reply with every kind of block, and a right-to-left one.
    const QString rtlDocument = QString::fromUtf8("## כותרת בעברית\n"
                                                  "פסקה ראשונה עם [קישור](https://example.com) ו-`code`.\n\n"
                                                  "- פריט ראשון\n  - פריט מקונן\n1. שלב אחד\n\n"
                                                  "- [x] משימה שבוצעה\n\n"
                                                  "> ציטוט קצר\n\n"
                                                  "```\nls -la\n```\n");
    // Each view is 24 narrower than its bubble: 12 of bubble padding on each side.
    const int bubbleWidth = 560;
    const int inner = bubbleWidth - 24;
    std::vector<std::unique_ptr<MarkdownWidget>> views;
    // The running height of the picture, starting with the 16 margin above the first bubble.
    int totalHeight = 16;
    // The third is a note: the ambient body text (as the application gives a view without a
    // theme of its own) and boxes that can be ticked.
    const QString noteDocument = QStringLiteral("### Shopping\n- [x] bread\n- [ ] milk with a long line of text "
                                                "that wraps under the box, not beside it\n\n"
                                                "```\nconst veryLongIdentifierName = computeSomething(argumentOne, "
                                                "argumentTwo, argumentThree);\n```\n> > nested quote\n");
    for (const QString &text : {QString::fromUtf8(sampleDocument), rtlDocument, noteDocument}) {
        MarkdownWidget::Props props;
        props.data = text;
        // The note differs by having enabled boxes and the fallback theme built from the ambient;
        // the other two views use the bubble theme.
        if (text == noteDocument) {
            props.onCheckboxChanged = [](int, bool, const QString &) {};
            props.theme = MarkdownTheme::fallback(ambient());
        } else
            props.theme = bubbleTheme();
        props.padding = QMargins(0, 0, 0, 0);
        props.onTapLink = [](const QString &) {};
        auto view = std::make_unique<MarkdownWidget>(props);
        const int height = view->heightForWidth(inner);
        // Views sit 16 from the picture's left plus 12 of padding. Each bubble takes its view's
        // height plus 24 and is followed by a gap of 16, so after a view 200 high the next starts
        // 240 lower.
        view->setGeometry(16 + 12, totalHeight + 12, inner, height);
        totalHeight += height + 24 + 16;
        views.push_back(std::move(view));
    }

    // A selection in the first bubble (link text stays unhighlighted) and the quote pill.
    views[0]->setSelection(positionOf(*views[0], QStringLiteral("now draws")), positionOf(*views[0], QStringLiteral("stays")));
    // The selection runs from "now draws" up to "stays", covering that line's inline code, link
    // and wikilinks. The pill is rendered from a translucent host 16 larger than itself, with the
    // pill moved by 8 and 6, so only the pill itself marks the picture.
    QWidget pillHost;
    pillHost.setAttribute(Qt::WA_TranslucentBackground);
    SelectionOverlayWidget pill([] {}, [] {}, ambient(), QIcon(), &pillHost);
    pillHost.resize(pill.size() + QSize(16, 16));
    pill.move(8, 6);

    // 32 wider than a bubble: a margin of 16 on each side.
    QImage image(bubbleWidth + 32, totalHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgba(surface));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto &view : views) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(bubbleFill));
        // Each bubble is the view's geometry grown by 12 on every side, with rounded corners of
        // 12. It is painted before the view draws its content on top.
        painter.drawRoundedRect(QRectF(view->geometry()).adjusted(-12, -12, 12, 12), 12, 12);
        view->render(&painter, view->geometry().topLeft(), QRegion(), QWidget::DrawChildren);
    }
    // The pill's host sits 8 from the picture's right edge and 40 above the first bubble's bottom.
    pillHost.render(&painter, QPoint(bubbleWidth + 32 - 8 - pillHost.width(), views[0]->geometry().bottom() - 40),
                    QRegion(), QWidget::DrawChildren);
    painter.end();
    // The image is kept under the given name, and the case fails if that does not succeed.
    QVERIFY(keepPicture(image, QStringLiteral("markdown_sample.png")));
    QVERIFY(!views[0]->isRtl());
    QVERIFY(views[1]->isRtl());
    const QColor bubble = QColor::fromRgba(bubbleFill);

    // The selection is highlighted on its plain text and not on the link text inside it (seen
    // above letters without ascenders).
    const QPoint first = views[0]->geometry().topLeft();
    // Above letters without ascenders, the line top shows only background or highlight. At
    // "draws", inside the selection, it differs from the bubble; at the link text "links" and at
    // the heading "Release", it equals the bubble.
    QVERIFY(image.pixelColor(first + lineTopOf(*views[0], positionOf(*views[0], QStringLiteral("draws")) + 2)) != bubble);
    QCOMPARE(image.pixelColor(first + lineTopOf(*views[0], positionOf(*views[0], QStringLiteral("links")) + 2)), bubble);
    QCOMPARE(image.pixelColor(first + lineTopOf(*views[0], positionOf(*views[0], QStringLiteral("Release")) + 1)), bubble);

    // The right-to-left heading is drawn against the right edge of its bubble.
    const QRect rtl = views[1]->geometry();
    const QTextBlock heading = views[1]->document().textDocument()->firstBlock();
    const QRectF headingRect = views[1]->document().textDocument()->documentLayout()->blockBoundingRect(heading);
    const QRect headingInk =
        inkBounds(image, QRect(rtl.left(), rtl.top() + int(headingRect.top()), rtl.width(), int(headingRect.height())),
                  bubble);
    // The heading's ink must lie in the right half of the bubble and reach within 8 pixels of its
    // right edge.
    QVERIFY(!headingInk.isEmpty());
    QVERIFY(headingInk.left() > rtl.center().x());
    QVERIFY(headingInk.right() >= rtl.right() - 8);

    // In the note, the task text that wraps goes on under the text, not under the box, and the
    // long code line wraps inside its box.
    const QTextDocument &note = *views[2]->document().textDocument();
    const QTextBlock milk = note.findBlock(note.find(QStringLiteral("milk")).selectionStart());
    QVERIFY(milk.layout()->lineCount() >= 2);
    // The x where "milk" starts on the task's first line. The second line must start within a
    // pixel of it, not back at the box.
    const qreal textStart = milk.document()->documentLayout()->blockBoundingRect(milk).left()
        + milk.layout()->lineAt(0).cursorToX(note.find(QStringLiteral("milk")).selectionStart() - milk.position());
    QVERIFY(qAbs(lineStartX(milk, 1) - textStart) < 1);
    QVERIFY(lineStartX(milk, 1) >= MarkdownRenderer::markerBoxWidth);
    const QTextBlock code = note.findBlock(note.find(QStringLiteral("veryLongIdentifierName")).selectionStart());
    QVERIFY(code.layout()->lineCount() >= 2);
    const QRect noteView = views[2]->geometry();
    // The 11 columns right of the note view, inside the bubble's padding of 12, must hold no ink.
    // This shows the long code line wrapped instead of running past the view.
    QCOMPARE(inkBounds(image, QRect(noteView.right() + 1, noteView.top(), 11, noteView.height()), bubble), QRect());
}

// QTEST_MAIN builds the QApplication that the widgets, clipboard and font calls need. The moc
// include supplies the meta-object for the test class, which is declared in this source file.
QTEST_MAIN(TestMarkdownView)
#include "test_markdown_view.moc"

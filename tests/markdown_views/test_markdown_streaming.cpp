// A view whose text grows, or changes, keeps its document and renders again only from the first
// block that changed. After every step of a streamed reply it must show exactly what a view
// built afresh for the same text shows: the same blocks, frames, text and formats, the same
// natural width, the same lines at the width it is shown at, the same height, the same pixels.

#include "markdown.h"
#include "markdown_document_dump.h"
#include "markdown_incremental_parser.h"
#include "markdown_stream_corpus.h"
#include "markdown_tree_dump.h"

#include <QImage>
#include <QtTest>

namespace {

constexpr int bubbleMaxWidth = 560;
constexpr int narrowWidth = 230;

enum class Mode { pieces, randomPieces, edits };

// The texts a view is handed, one per step: the reply cut into growing pieces, or (edits) with a
// character put in or a stretch taken out at a random place every few steps.
QStringList stepsOf(const QString &reply, Mode mode)
{
    QStringList texts;
    QRandomGenerator random(0x5eed);
    const QList<qsizetype> ends = stream_corpus::pieceEnds(reply.size(), mode == Mode::randomPieces ? 7 : 0);
    static const QString inserted = QStringLiteral("-\n`> 1x#*[");
    for (qsizetype i = 0; i < ends.size(); ++i) {
        QString text = reply.left(ends[i]);
        if (mode == Mode::edits && i % 4 == 3 && !text.isEmpty()) {
            const qsizetype at = random.bounded(int(text.size()));
            if (random.bounded(2) == 0)
                text.insert(at, inserted[random.bounded(int(inserted.size()))]);
            else
                text.remove(at, random.bounded(1, 6));
        }
        texts.append(text);
    }
    return texts;
}

QString modeName(Mode mode)
{
    switch (mode) {
    case Mode::pieces:
        return QStringLiteral("pieces of 1-7");
    case Mode::randomPieces:
        return QStringLiteral("random pieces");
    case Mode::edits:
        return QStringLiteral("edits");
    }
    return {};
}

// Larger text with taller lines than the ambient style, code on a tinted background.
MarkdownTheme streamTheme()
{
    MarkdownTheme theme = MarkdownTheme::fallback();
    theme.textStyle.fontSize = 15;
    theme.textStyle.height = 1.5;
    MarkdownTextStyle code;
    code.fontFamily = QStringLiteral("monospace");
    code.background = QColor::fromRgba(0xFFFFF3E0);
    theme.codeBlockStyle = code;
    theme.linkStyle = MarkdownTextStyle().withColor(QColor::fromRgba(0xFF1565C0));
    theme.horizontalRuleColor = QColor(0xFF7A757F);
    return theme;
}

QImage pixels(MarkdownWidget &view, int width, int height)
{
    view.resize(width, height);
    QImage image(width, std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    view.render(&image);
    return image;
}

#define COMPARE_DUMPS(actual, expected, where)                                                                      \
    do {                                                                                                           \
        const QString difference = document_dump::firstDifference(actual, expected);                             \
        QVERIFY2(difference.isEmpty(), qPrintable((where) + QStringLiteral(": ") + difference));                  \
    } while (false)

} // namespace

class TestMarkdownStreaming : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parserKeepsUnchangedPieces_data();
    void parserKeepsUnchangedPieces();
    void parserReusesTheBlocksBeforeTheChange();
    void aThemeWithoutAmbientTakesUpANewApplicationFont();
    void viewEqualsAFreshOne_data();
    void viewEqualsAFreshOne();
    void onlyTheChangedEndIsRenderedAgain();
    void keptLayoutServesANarrowerWidth();
};

void TestMarkdownStreaming::parserKeepsUnchangedPieces_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("mode");
    for (const auto &[name, reply] : stream_corpus::replies()) {
        for (Mode mode : {Mode::pieces, Mode::randomPieces, Mode::edits})
            QTest::addRow("%s, %s", qPrintable(name), qPrintable(modeName(mode))) << reply << int(mode);
    }
}

void TestMarkdownStreaming::parserKeepsUnchangedPieces()
{
    QFETCH(QString, reply);
    QFETCH(int, mode);
    MarkdownIncrementalParser parser;
    int step = 0;
    for (const QString &text : stepsOf(reply, Mode(mode))) {
        const MarkdownBlocks blocks = parser.parse(text);
        const QString expected = markdown_dump::dump(MarkdownParser::parse(text));
        QVERIFY2(markdown_dump::blocks(blocks.blocks()) == expected,
                 qPrintable(QStringLiteral("step %1, text %2").arg(step).arg(markdown_dump::quoted(text))));
        ++step;
    }
}

// Growing the end keeps the earlier blocks themselves (what lets the view skip them), not only
// equal ones: all but the piece before the change, which is parsed again with it.
void TestMarkdownStreaming::parserReusesTheBlocksBeforeTheChange()
{
    MarkdownIncrementalParser parser;
    const QString start = QStringLiteral("# Title\n\nFirst.\n\n- one\n- two\n\nSecond.\n\nThe end");
    // The first text is parsed whole; from its first change on, it is parsed in pieces.
    parser.parse(start);
    const MarkdownBlocks before = parser.parse(start + QStringLiteral(" grows"));
    const MarkdownBlocks after = parser.parse(start + QStringLiteral(" grows on"));
    QCOMPARE(after.blocks().size(), 5);
    QCOMPARE(before.blocks().size(), 5);
    for (qsizetype i = 0; i < 3; ++i)
        QVERIFY2(after.blocks()[i] == before.blocks()[i], qPrintable(QString::number(i)));
    QVERIFY(after.blocks().last() != before.blocks().last());
}

// A theme without an ambient lays its text over the application's font: when that font changes
// while the text grows, the kept blocks must not stay in the old one.
void TestMarkdownStreaming::aThemeWithoutAmbientTakesUpANewApplicationFont()
{
    const QFont before = QGuiApplication::font();
    struct Restore
    {
        QFont font;
        ~Restore() { QGuiApplication::setFont(font); }
    } restore{before};

    MarkdownWidget::Props props;
    props.data = QStringLiteral("First.\n\nSecond.\n\nThird");
    props.theme = MarkdownTheme(MarkdownTextStyle{});
    MarkdownWidget view(props);
    view.heightForWidth(400);
    props.data += QStringLiteral(" grows");
    view.setProps(props);
    QFont larger = before;
    larger.setPixelSize(2 * QFontInfo(before).pixelSize());
    QGuiApplication::setFont(larger);
    props.data += QStringLiteral(" on");
    view.setProps(props);

    MarkdownWidget fresh(props);
    QCOMPARE(view.heightForWidth(400), fresh.heightForWidth(400));
    COMPARE_DUMPS(document_dump::structure(view.document()), document_dump::structure(fresh.document()),
                  QStringLiteral("after the font change"));
}

void TestMarkdownStreaming::viewEqualsAFreshOne_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("changingProps");
    for (const auto &[name, reply] : stream_corpus::replies()) {
        for (Mode mode : {Mode::pieces, Mode::randomPieces, Mode::edits})
            QTest::addRow("%s, %s", qPrintable(name), qPrintable(modeName(mode))) << reply << int(mode) << false;
        QTest::addRow("%s, changing task states and theme", qPrintable(name)) << reply << int(Mode::pieces) << true;
    }
}

void TestMarkdownStreaming::viewEqualsAFreshOne()
{
    QFETCH(QString, reply);
    QFETCH(int, mode);
    QFETCH(bool, changingProps);

    // Task states flip one by one; halfway the theme changes and links become inert.
    bool themed = true;
    std::optional<QList<bool>> states;
    auto propsFor = [&](const QString &text, const QMargins &padding) {
        MarkdownWidget::Props props;
        props.data = text;
        if (themed)
            props.theme = streamTheme();
        props.padding = padding;
        if (themed)
            props.onTapLink = [](const QString &) {};
        if (states)
            props.onCheckboxChanged = [](int, bool, const QString &) {};
        props.checkboxStates = states;
        return props;
    };
    // A bubble asks for its natural width within its widest, then its height at that width;
    // another view is laid out at one narrow width all along.
    const QMargins bubblePadding(0, 0, 0, 0);
    const QMargins narrowPadding(3, 5, 7, 9);
    MarkdownWidget bubble(propsFor(QString(), bubblePadding));
    MarkdownWidget narrow(propsFor(QString(), narrowPadding));

    const QStringList texts = stepsOf(reply, Mode(mode));
    for (qsizetype step = 0; step < texts.size(); ++step) {
        const QString where = QStringLiteral("step %1, text %2").arg(step).arg(markdown_dump::quoted(texts[step]));
        if (changingProps) {
            states = QList<bool>();
            for (qsizetype k = 0; k < 4; ++k)
                states->append((step / 5 + k) % 3 == 0);
            if (step == texts.size() / 2)
                themed = false;
        }
        const MarkdownWidget::Props props = propsFor(texts[step], bubblePadding);
        const MarkdownWidget::Props narrowProps = propsFor(texts[step], narrowPadding);
        bubble.setProps(props);
        narrow.setProps(narrowProps);

        MarkdownWidget fresh(props);
        MarkdownWidget exact(props); // laid out only at the width the bubble is shown at
        const int natural = bubble.naturalWidth(bubbleMaxWidth);
        QCOMPARE(natural, fresh.naturalWidth(bubbleMaxWidth));
        const int height = bubble.heightForWidth(natural);
        QVERIFY2(height == fresh.heightForWidth(natural), qPrintable(where));
        QVERIFY2(height == exact.heightForWidth(natural), qPrintable(where));
        COMPARE_DUMPS(document_dump::structure(bubble.document()), document_dump::structure(fresh.document()),
                      where);
        COMPARE_DUMPS(document_dump::geometry(bubble.document(), false),
                      document_dump::geometry(exact.document(), false), where);
        if (natural > 0 && height > 0 && (step % 40 == 0 || step == texts.size() - 1))
            QVERIFY2(pixels(bubble, natural, height) == pixels(exact, natural, height), qPrintable(where));

        MarkdownWidget freshNarrow(narrowProps);
        QVERIFY2(narrow.heightForWidth(narrowWidth) == freshNarrow.heightForWidth(narrowWidth), qPrintable(where));
        QCOMPARE(narrow.naturalWidth(narrowWidth), freshNarrow.naturalWidth(narrowWidth));
        COMPARE_DUMPS(document_dump::structure(narrow.document()), document_dump::structure(freshNarrow.document()),
                      where);
        COMPARE_DUMPS(document_dump::geometry(narrow.document(), true),
                      document_dump::geometry(freshNarrow.document(), true), where);
    }
}

// Where the text of the block that holds `text` ends.
int endOfBlockWith(const QTextDocument &document, const QString &text)
{
    const QTextBlock block = document.findBlock(document.find(text).selectionStart());
    return block.position() + block.length() - 1;
}

void TestMarkdownStreaming::onlyTheChangedEndIsRenderedAgain()
{
    // What stays is not touched: the document changes only after the last block, line of code
    // or list item that stays, and a growing code block keeps its frame.
    MarkdownWidget::Props props;
    props.data = QStringLiteral("# Title\n\nFirst paragraph.\n\n```\nline one\nline two");
    MarkdownWidget view(props);
    view.heightForWidth(400);
    QTextDocument &text = *view.document().textDocument();
    QSignalSpy changes(&text, &QTextDocument::contentsChange);
    auto firstChange = [&] {
        int first = std::numeric_limits<int>::max();
        for (const QList<QVariant> &change : changes)
            first = std::min(first, change[0].toInt());
        changes.clear();
        return first;
    };
    const QPointer<QTextFrame> code = view.document().codeFrames().value(0);
    QVERIFY(code);
    const int lineOneEnd = endOfBlockWith(text, QStringLiteral("line one"));

    props.data += QStringLiteral(" and more\nline three\n```\n\n- alpha\n- beta");
    view.setProps(props);
    QCOMPARE(firstChange(), lineOneEnd);
    QVERIFY(code);
    QCOMPARE(view.document().codeFrames().value(0), code.data());
    QCOMPARE(text.findBlock(lineOneEnd + 1).text(), QStringLiteral("line two and more"));

    // The last item carries the space below the list, so a new one renders it again too.
    const int alphaEnd = endOfBlockWith(text, QStringLiteral("alpha"));
    props.data += QStringLiteral("\n- gamma");
    view.setProps(props);
    QCOMPARE(firstChange(), alphaEnd);
    QCOMPARE(text.lastBlock().text().mid(1), QStringLiteral("gamma"));

    // A text that shares nothing with the one before is rendered afresh.
    props.data = QStringLiteral("Other text");
    view.setProps(props);
    QCOMPARE(firstChange(), 0);
    QVERIFY(!code);
}

void TestMarkdownStreaming::keptLayoutServesANarrowerWidth()
{
    // Asked at its widest and shown at its natural width, a left-to-right text is laid out once:
    // its code box and rule are drawn to the narrower width.
    MarkdownWidget::Props props;
    props.padding = QMargins(0, 0, 0, 0);
    props.data = QStringLiteral("Some words that wrap at the widest width the bubble may take, and more words after "
                                "them.\n\n```\ncode\n```\n\n---\n");
    MarkdownWidget view(props);
    const int natural = view.naturalWidth(300);
    QVERIFY(natural < 300);
    const int height = view.heightForWidth(natural);
    QCOMPARE(view.document().width(), qreal(natural));
    QCOMPARE(view.document().textDocument()->textWidth(), 300.0);

    MarkdownWidget exact(props);
    QCOMPARE(exact.heightForWidth(natural), height);
    QCOMPARE(exact.document().textDocument()->textWidth(), qreal(natural));
    QCOMPARE(pixels(view, natural, height), pixels(exact, natural, height));

    // Narrower than its natural width, it is laid out again.
    view.heightForWidth(natural - 20);
    QCOMPARE(view.document().textDocument()->textWidth(), qreal(natural - 20));
}

QTEST_MAIN(TestMarkdownStreaming)
#include "test_markdown_streaming.moc"

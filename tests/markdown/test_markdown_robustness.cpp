// Replays the fuzzing seeds and the pathological inputs through the parser, so that a crash or a
// parse time that grows faster than the text shows up in every build, not only in fuzzing runs.

#include "markdown_parser.h"
#include "markdown_pathological.h"
#include "markdown_tree_dump.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <ctime>

namespace {

// CPU time of this thread: time other processes take on a loaded machine is not counted.
double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

volatile qsizetype parsedBlocks = 0; // keeps the parses from being optimised away

double bestParseSeconds(const QString &text, int runs)
{
    double best = 1e9;
    for (int k = 0; k < runs; ++k) {
        const double start = threadSeconds();
        const MarkdownBlockList blocks = MarkdownParser::parse(text);
        best = std::min(best, threadSeconds() - start);
        parsedBlocks = parsedBlocks + blocks.size();
    }
    return best;
}

} // namespace

class TestMarkdownRobustness : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void seedsAndTheirPrefixes_data();
    void seedsAndTheirPrefixes();
    void pathologicalInputsParse_data();
    void pathologicalInputsParse();
    void pathologicalInputsStayLinear_data();
    void pathologicalInputsStayLinear();
};

void TestMarkdownRobustness::seedsAndTheirPrefixes_data()
{
    QTest::addColumn<QString>("text");
    const QDir dir(QStringLiteral(TAVRIN_FUZZ_CORPUS));
    const QStringList names = dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << QString::fromUtf8(file.readAll());
    }
}

// A streaming reply is parsed again at every length it passes through.
void TestMarkdownRobustness::seedsAndTheirPrefixes()
{
    QFETCH(QString, text);
    const QString whole = markdown_dump::dump(MarkdownParser::parse(text));
    QVERIFY(!whole.isEmpty());
    const qsizetype step = std::max<qsizetype>(1, text.size() / 200);
    for (qsizetype length = 0; length <= text.size(); length += step) {
        QString prefix = text.left(length);
        const MarkdownBlockList blocks = MarkdownParser::parse(prefix);
        const QString dumped = markdown_dump::dump(blocks);
        prefix.fill(u'#'); // the tree must not depend on the caller's string
        QCOMPARE(markdown_dump::dump(blocks), dumped);
    }
    // Parsing is a function of the text alone.
    QCOMPARE(markdown_dump::dump(MarkdownParser::parse(QString(text.constData(), text.size()))), whole);
}

void TestMarkdownRobustness::pathologicalInputsParse_data()
{
    QTest::addColumn<int>("index");
    const auto &cases = markdown_pathological::cases();
    for (int k = 0; k < int(cases.size()); ++k)
        QTest::newRow(cases[std::size_t(k)].name) << k;
}

void TestMarkdownRobustness::pathologicalInputsParse()
{
    QFETCH(int, index);
    const QString text = markdown_pathological::cases()[std::size_t(index)].make(64 * 1024);
    const MarkdownBlockList blocks = MarkdownParser::parse(text);
    QVERIFY(!blocks.isEmpty());
    QVERIFY(!markdown_dump::dump(blocks).isEmpty());
}

void TestMarkdownRobustness::pathologicalInputsStayLinear_data()
{
    pathologicalInputsParse_data();
}

// Eight times the text may take eight times as long; the bound leaves four times that for noise
// and cache effects, while a quadratic parse takes about 64 times as long. The best of several
// runs of the small text is compared with runs of the large one, and a case gets three tries.
void TestMarkdownRobustness::pathologicalInputsStayLinear()
{
    QFETCH(int, index);
    const auto &c = markdown_pathological::cases()[std::size_t(index)];
    const QString small = c.make(16 * 1024);
    const QString large = c.make(128 * 1024);
    const double bound = 4 * double(large.size()) / double(small.size());
    double best = 1e9;
    for (int attempt = 0; attempt < 3 && best > bound; ++attempt) {
        const double smallTime = std::max(bestParseSeconds(small, 15), 1e-6);
        for (int run = 0; run < 3 && best > bound; ++run)
            best = std::min(best, bestParseSeconds(large, 1) / smallTime);
    }
    QVERIFY2(best <= bound, qPrintable(QStringLiteral("%1: %2 times the text took %3 times as long")
                                           .arg(QString::fromLatin1(c.name))
                                           .arg(bound / 4, 0, 'f', 1)
                                           .arg(best, 0, 'f', 1)));
}

QTEST_APPLESS_MAIN(TestMarkdownRobustness)
#include "test_markdown_robustness.moc"

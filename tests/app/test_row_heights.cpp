// The Fenwick tree of the message list's row heights against plain sums, after random changes.
#include "widgets/row_heights.h"

#include <QRandomGenerator>
#include <QTest>

// Checks RowHeights against a plain vector given the same initial heights and the same appends and
// overwrites from a seeded generator. At the start and at intervals, every row's height, each sum
// before a row, the total and rowAt for random offsets are compared with values found by walking
// the vector.
class TestRowHeights : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void matchesPlainSums_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<quint32>("seed");
        // With no rows, the first step must append, so every row in this case comes from append().
        QTest::newRow("empty, grown by appends") << 0 << 300 << 200 << 1u;
        QTest::newRow("one row") << 1 << 50 << 50 << 2u;
        QTest::newRow("power of two") << 64 << 400 << 300 << 3u;
        QTest::newRow("odd size") << 1000 << 2000 << 500 << 4u;
        // A maximum of 1 gives heights of only 0 or 1, so about half the rows have zero height.
        QTest::newRow("many zero heights") << 257 << 1000 << 1 << 5u;
        QTest::newRow("long history") << 10000 << 3000 << 800 << 6u;
    }
    void matchesPlainSums()
    {
        QFETCH(int, rows);
        QFETCH(int, steps);
        QFETCH(int, maxHeight);
        QFETCH(quint32, seed);
        // A fixed seed per row makes each failing case replay exactly.
        QRandomGenerator random(seed);
        std::vector<int> plain(static_cast<std::size_t>(rows));
        for (int &h : plain)
            h = int(random.bounded(maxHeight + 1));
        RowHeights heights;
        heights.assign(plain);

        const auto check = [&] {
            QCOMPARE(heights.size(), plain.size());
            qint64 sum = 0;
            for (std::size_t row = 0; row < plain.size(); ++row) {
                QCOMPARE(heights.at(row), plain[row]);
                // sumBefore excludes the row itself: for heights [3, 0, 5], sumBefore(2) is 3.
                QCOMPARE(heights.sumBefore(row), sum);
                sum += plain[row];
            }
            QCOMPARE(heights.sumBefore(plain.size()), sum);
            QCOMPARE(heights.total(), sum);
            // The row at an offset: the last one whose sum before is at most the offset.
            for (int probe = 0; probe < 50 && sum > 0; ++probe) {
                // Offsets run from 0 to the total inclusive. For [3, 0, 5] and offset 3, the loop
                // passes rows 0, 1 and 2, whose sums before are 0, 3 and 3, so the expected row is
                // 2. A zero-height row is never the answer ahead of the row that follows it.
                const qint64 offset = qint64(random.bounded(quint64(sum) + 1));
                std::size_t expected = 0;
                qint64 before = 0;
                for (std::size_t row = 0; row < plain.size(); ++row) {
                    if (before > offset)
                        break;
                    expected = row;
                    before += plain[row];
                }
                QCOMPARE(heights.rowAt(offset), expected);
            }
        };
        check();
        // A failed QCOMPARE only returns from the lambda, so the test has to stop here itself.
        if (QTest::currentTestFailed())
            return;
        for (int step = 0; step < steps; ++step) {
            const int height = int(random.bounded(maxHeight + 1));
            // An empty list always appends. Otherwise about one step in four appends and the rest
            // overwrite a random existing row.
            if (plain.empty() || random.bounded(4) == 0) {
                plain.push_back(height);
                heights.append(height);
            } else {
                const std::size_t row = random.bounded(quint32(plain.size()));
                plain[row] = height;
                heights.set(row, height);
            }
            // A full check walks every row, so it runs only on step 0, on every 97th step and on
            // the last step.
            if (step % 97 == 0 || step == steps - 1) {
                check();
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestRowHeights)
#include "test_row_heights.moc"

// The note texts typed and not saved: which text a note keeps as saves go out, land and fail,
// how a tick made on the note is carried into the kept text, and how renames move them. Each
// row is a run of steps on one KeptNoteTexts; "|" stands for a line break.
#include "kept_note_texts.h"
#include "services/note_writes.h"

#include <QHash>
#include <QTest>

#include <map>
#include <optional>

namespace {

using Steps = QList<QStringList>;

// Turns the "|" of the rows into real line breaks, working on its own copy of the text; "a|b"
// becomes "a\nb".
QString lines(QString text)
{
    return text.replace(u'|', u'\n');
}

// Undoes lines() so the kept texts can be compared with rows that are written with "|".
QString shown(QString text)
{
    return text.replace(u'\n', u'|');
}

// The kept texts as "path=text", with " [base]" where the base is not empty and " (older)" where
// a newer text of the note is on its way or landed, by path.
QStringList state(const KeptNoteTexts &kept)
{
    // Sorting by path makes the result independent of the order in which texts() yields its
    // entries, so rows can list their expected paths alphabetically.
    std::map<QString, QString> byPath;
    // Each entry gives its text, its base only when the base is not empty, and " (older)" only
    // when isSuperseded reports a newer order for that path.
    for (auto it = kept.texts().cbegin(); it != kept.texts().cend(); ++it)
        byPath[it.key()] = shown(it->text) + (it->base.isEmpty() ? QString() : QStringLiteral(" [") + shown(it->base) + u']')
            + (kept.isSuperseded(it.key(), it->order) ? QStringLiteral(" (older)") : QString());
    QStringList all;
    for (const auto &[path, text] : byPath)
        all << path + u'=' + text;
    return all;
}

} // namespace

class TestKeptNoteTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row is a list of steps, each step a verb followed by its arguments, and the expected
    // output of state() after the last step.
    void keepsTheNewestTextOfEachNote_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QStringList>("kept");

        // Order: a text typed later takes the place of an earlier one, never the other way.
        QTest::newRow("kept again") << Steps{{"keep", "a.md", "one"}, {"keep", "a.md", "two"}}
                                    << QStringList{"a.md=two"};
        QTest::newRow("a save fails: its text is kept") << Steps{{"send", "s1", "a.md", "one"}, {"fail", "s1"}}
                                                        << QStringList{"a.md=one"};
        QTest::newRow("an older save fails under a newer text kept")
            << Steps{{"send", "s1", "a.md", "one"}, {"keep", "a.md", "two"}, {"fail", "s1"}} << QStringList{"a.md=two"};
        // s2 is newer and still on its way when s1 fails, so nothing is kept for the note.
        QTest::newRow("an older save fails under a newer one on its way")
            << Steps{{"send", "s1", "a.md", "one"}, {"send", "s2", "a.md", "one two"}, {"fail", "s1"}} << QStringList{};
        QTest::newRow("both fail, the newer last")
            << Steps{{"send", "s1", "a.md", "one"}, {"send", "s2", "a.md", "one two"}, {"fail", "s1"}, {"fail", "s2"}}
            << QStringList{"a.md=one two"};
        // The failures arrive newest first, yet the kept text is still the newer one, so the
        // outcome does not depend on the order of failures.
        QTest::newRow("both fail, the newer first")
            << Steps{{"send", "s1", "a.md", "one"}, {"send", "s2", "a.md", "one two"}, {"fail", "s2"}, {"fail", "s1"}}
            << QStringList{"a.md=one two"};
        QTest::newRow("an older save fails after a newer one landed")
            << Steps{{"send", "s1", "a.md", "one"}, {"send", "s2", "a.md", "one two"}, {"land", "s2"}, {"fail", "s1"}}
            << QStringList{};
        // After the cancel drops "two", the failure of s1 finds nothing newer held, so "one" is
        // kept again.
        QTest::newRow("an older save fails after the newer text was cancelled")
            << Steps{{"send", "s1", "a.md", "one"}, {"keep", "a.md", "two"}, {"cancel", "a.md"}, {"fail", "s1"}}
            << QStringList{"a.md=one"};
        QTest::newRow("a landed save takes the texts typed before it")
            << Steps{{"keep", "a.md", "one"}, {"send", "s1", "a.md", "one two"}, {"land", "s1"}} << QStringList{};
        QTest::newRow("a landed save leaves a text typed after it")
            << Steps{{"send", "s1", "a.md", "one"}, {"keep", "a.md", "two"}, {"land", "s1"}} << QStringList{"a.md=two"};
        QTest::newRow("a landed save takes a later text equal to it")
            << Steps{{"send", "s1", "a.md", "one"}, {"keep", "a.md", "one"}, {"land", "s1"}} << QStringList{};
        QTest::newRow("notes are apart")
            << Steps{{"send", "s1", "a.md", "one"}, {"send", "s2", "b.md", "two"}, {"land", "s2"}, {"fail", "s1"}}
            << QStringList{"a.md=one"};
        // Each of these texts ends up equal to its base, and a text equal to its base is not
        // listed.
        QTest::newRow("a text equal to its base holds nothing typed")
            << Steps{{"keep", "a.md", "one", "base"}, {"keep", "a.md", "base", "base"}, {"keep", "b.md", "b", "b"}}
            << QStringList{};
        // "arrive" reports what the service holds: a.md matches its kept text and goes, while b.md
        // differs and stays.
        QTest::newRow("a text the service was found to hold after all goes")
            << Steps{{"keep", "a.md", "one"}, {"keep", "b.md", "two"}, {"arrive", "a.md", "one"}, {"arrive", "b.md", "other"}}
            << QStringList{"b.md=two"};

        // Ticks: carried by the ticked line and how many equal lines come before it.
        QTest::newRow("a tick is carried into the text and its base")
            << Steps{{"keep", "c.md", "- [ ] t|body|typed", "- [ ] t|body"}, {"tick", "c.md", "- [ ] t|body", "0", "x"}}
            << QStringList{"c.md=- [x] t|body|typed [- [x] t|body]"};
        QTest::newRow("and taken back when it failed")
            << Steps{{"keep", "c.md", "- [ ] t|typed", "- [ ] t"}, {"tick", "c.md", "- [ ] t", "0", "x"}, {"takeBack"}}
            << QStringList{"c.md=- [ ] t|typed [- [ ] t]"};
        QTest::newRow("an untick")
            << Steps{{"keep", "c.md", "  - [X] t|typed", "  - [X] t"}, {"tick", "c.md", "  - [X] t", "0", " "}}
            << QStringList{"c.md=  - [ ] t|typed [  - [ ] t]"};
        // Index 1 picks the second of two equal lines, so only that box changes, in both the text
        // and its base.
        QTest::newRow("the second of equal lines")
            << Steps{{"keep", "c.md", "- [ ] t|- [ ] t|typed", "- [ ] t|- [ ] t"},
                     {"tick", "c.md", "- [ ] t|- [ ] t", "1", "x"}}
            << QStringList{"c.md=- [ ] t|- [x] t|typed [- [ ] t|- [x] t]"};
        QTest::newRow("an equal line ticked before it")
            << Steps{{"keep", "c.md", "- [x] t|- [ ] t|typed", "- [x] t|- [ ] t"},
                     {"tick", "c.md", "- [x] t|- [ ] t", "1", "x"}}
            << QStringList{"c.md=- [x] t|- [x] t|typed [- [x] t|- [x] t]"};
        // Two lines typed above in the text do not stop the tick from finding "- [ ] t", the
        // second line of the base.
        QTest::newRow("lines typed above it")
            << Steps{{"keep", "c.md", "new|- [ ] a|- [ ] t", "- [ ] a|- [ ] t"}, {"tick", "c.md", "- [ ] a|- [ ] t", "1", "x"}}
            << QStringList{"c.md=new|- [ ] a|- [x] t [- [ ] a|- [x] t]"};
        QTest::newRow("a line the user rewrote stands")
            << Steps{{"keep", "c.md", "- [ ] task|typed", "- [ ] t"}, {"tick", "c.md", "- [ ] t", "0", "x"}}
            << QStringList{"c.md=- [ ] task|typed [- [x] t]"};
        QTest::newRow("a line the user ticked stands")
            << Steps{{"keep", "c.md", "- [x] t|typed", "- [ ] t"}, {"tick", "c.md", "- [ ] t", "0", "x"}}
            << QStringList{"c.md=- [x] t|typed [- [x] t]"};
        // After the tick, the text and its base both read "- [ ] a|- [x] t", so nothing typed is
        // left and nothing is listed.
        QTest::newRow("the same tick made in the note: nothing typed is left")
            << Steps{{"keep", "c.md", "- [ ] a|- [x] t", "- [ ] a|- [ ] t"}, {"tick", "c.md", "- [ ] a|- [ ] t", "1", "x"}}
            << QStringList{};
        QTest::newRow("a line the user removed stands")
            << Steps{{"keep", "c.md", "typed", "- [ ] t"}, {"tick", "c.md", "- [ ] t", "0", "x"}}
            << QStringList{"c.md=typed [- [x] t]"};
        // The text has no second equal line, so only the base takes the tick.
        QTest::newRow("a second equal line the user removed stands")
            << Steps{{"keep", "c.md", "- [ ] t", "- [ ] t|- [ ] t"}, {"tick", "c.md", "- [ ] t|- [ ] t", "1", "x"}}
            << QStringList{"c.md=- [ ] t [- [ ] t|- [x] t]"};
        QTest::newRow("another note's text is not touched")
            << Steps{{"keep", "c.md", "- [ ] t|typed", "- [ ] t"}, {"tick", "d.md", "- [ ] t", "0", "x"}}
            << QStringList{"c.md=- [ ] t|typed [- [ ] t]"};
        // The tick is carried into s1's text while it is on its way, so the failed save keeps the
        // ticked version.
        QTest::newRow("carried into a text on its way, kept when its save fails")
            << Steps{{"send", "s1", "c.md", "- [ ] t|typed", "- [ ] t"}, {"tick", "c.md", "- [ ] t|typed", "0", "x"},
                     {"fail", "s1"}}
            << QStringList{"c.md=- [x] t|typed [- [x] t]"};
        QTest::newRow("taken back from a text on its way")
            << Steps{{"send", "s1", "c.md", "- [ ] t|typed", "- [ ] t"}, {"tick", "c.md", "- [ ] t|typed", "0", "x"},
                     {"takeBack"}, {"fail", "s1"}}
            << QStringList{"c.md=- [ ] t|typed [- [ ] t]"};
        // "two" was kept after the tick, so taking the tick back leaves "two" and its base as they
        // are.
        QTest::newRow("taken back from a text typed since: it stays")
            << Steps{{"keep", "c.md", "- [ ] t|one", "- [ ] t"}, {"tick", "c.md", "- [ ] t", "0", "x"},
                     {"keep", "c.md", "- [x] t|two", "- [x] t"}, {"takeBack"}}
            << QStringList{"c.md=- [x] t|two [- [x] t]"};

        // Renames: everything held of a path follows it.
        QTest::newRow("a rename moves the kept text")
            << Steps{{"keep", "a.md", "one"}, {"keep", "b.md", "two"}, {"move", "a.md", "c.md"}}
            << QStringList{"b.md=two", "c.md=one"};
        // "fa.md" shares the prefix "f" but is not beneath the folder "f", so it stays.
        QTest::newRow("a folder rename moves what is beneath it")
            << Steps{{"keep", "f/a.md", "one"}, {"keep", "fa.md", "two"}, {"move folder", "f", "g"}}
            << QStringList{"fa.md=two", "g/a.md=one"};
        QTest::newRow("a save on its way follows a rename")
            << Steps{{"send", "s1", "a.md", "one"}, {"send", "s2", "a.md", "one two"}, {"move", "a.md", "c.md"},
                     {"fail", "s1", "c.md"}}
            << QStringList{};
        QTest::newRow("a save that landed follows a rename")
            << Steps{{"send", "s1", "a.md", "one"}, {"send", "s2", "a.md", "one two"}, {"land", "s2"},
                     {"move", "a.md", "c.md"}, {"fail", "s1", "c.md"}}
            << QStringList{};
        // The text that landed at b.md was already taken, so the moved text "one" is all that b.md
        // holds.
        QTest::newRow("what moved takes the place of what stood at its new path")
            << Steps{{"keep", "a.md", "one"}, {"send", "s1", "b.md", "gone"}, {"land", "s1"}, {"move", "a.md", "b.md"}}
            << QStringList{"b.md=one"};
        QTest::newRow("a failed save after a rename is kept at the new path")
            << Steps{{"send", "s1", "a.md", "one"}, {"move", "a.md", "c.md"}, {"fail", "s1", "c.md"}}
            << QStringList{"c.md=one"};
    }
    // Plays the steps of one row against a fresh KeptNoteTexts and compares the final state with
    // the row.
    void keepsTheNewestTextOfEachNote()
    {
        QFETCH(Steps, steps);
        QFETCH(QStringList, kept);
        KeptNoteTexts texts;
        // Remembers what each save id such as "s1" was sent with, so later "land" and "fail" steps
        // can refer to it by its order.
        struct Sent
        {
            QString path;
            KeptNoteTexts::Text text;
        };
        QHash<QString, Sent> sent;
        // The outcome of the last tick, which a later takeBack step needs.
        std::optional<KeptNoteTexts::Carried> carried;
        for (const QStringList &step : steps) {
            const QString &verb = step.at(0);
            if (verb == QLatin1String("keep")) {
                // A missing fourth argument makes step.value(3) an empty string, so a step without
                // a base keeps an empty base; every call takes a new order from nextOrder.
                texts.keep(step.at(1), {lines(step.at(2)), QString(), lines(step.value(3)), texts.nextOrder()});
            } else if (verb == QLatin1String("send")) {
                // Like keep, but recorded under its save id so its order can be reported as landed
                // or failed later.
                const Sent save{step.at(2), {lines(step.at(3)), QString(), lines(step.value(4)), texts.nextOrder()}};
                texts.sent(save.path, save.text);
                sent.insert(step.at(1), save);
            } else if (verb == QLatin1String("land") || verb == QLatin1String("fail")) {
                const Sent save = sent.value(step.at(1));
                // Where renames took it, when it moved.
                const QString path = step.value(2, save.path);
                if (verb == QLatin1String("land"))
                    texts.landed(path, save.text.order);
                else
                    texts.failed(path, save.text.order);
            } else if (verb == QLatin1String("cancel")) {
                // Drops whatever text is kept for the path, as a cancelled edit.
                texts.drop(step.at(1));
            } else if (verb == QLatin1String("arrive")) {
                texts.arrived(step.at(1), lines(step.at(2)));
            } else if (verb == QLatin1String("tick")) {
                // The mark of the box on the given line.
                const QString before = lines(step.at(2));
                // Finds the offset of the box's mark in the whole text: the lengths of the lines
                // before it plus one for each line break, then the index just after '['.
                const QStringList all = before.split(u'\n');
                const int line = step.at(3).toInt();
                qsizetype at = 0;
                for (int i = 0; i < line; ++i)
                    at += all.at(i).size() + 1;
                at += all.at(line).indexOf(u'[') + 1;
                // The first character of step 5 is the new mark, 'x' or ' '; carried is
                // overwritten, so only the latest tick can be taken back.
                carried = texts.carry(step.at(1), KeptNoteTexts::Tick::at(before, at, step.at(4).at(0)));
            } else if (verb == QLatin1String("takeBack")) {
                // A takeBack step that comes before any tick fails the row instead of reading an
                // empty optional.
                QVERIFY(carried);
                texts.takeBack(*carried);
            } else if (verb.startsWith(QLatin1String("move"))) {
                // Both "move" and "move folder" begin with "move"; the flag tells movedPath which
                // of the two is meant.
                const bool folder = verb == QLatin1String("move folder");
                // The mapping is applied to the paths that texts holds, mapping each old path to a
                // new one from the row's old and new names.
                texts.move([&](const QString &path) { return NoteWriteQueue::movedPath(path, step.at(1), step.at(2), folder); });
            } else {
                // A misspelt verb fails the row instead of being skipped silently.
                QFAIL(qPrintable(QStringLiteral("unknown step ") + verb));
            }
        }
        QCOMPARE(state(texts), kept);
    }

    // A kept text counts as the note's newest only while nothing typed later is kept, on its
    // way or landed.
    void tellsWhatIsSuperseded()
    {
        // Calls the single-step methods directly and checks their return values, which the row
        // driver ignores.
        KeptNoteTexts texts;
        const quint64 first = texts.nextOrder();
        texts.keep(QStringLiteral("a.md"), {QStringLiteral("one"), {}, {}, first});
        QVERIFY(!texts.isSuperseded(QStringLiteral("a.md"), first));
        const quint64 second = texts.nextOrder();
        texts.sent(QStringLiteral("a.md"), {QStringLiteral("one two"), {}, {}, second});
        QVERIFY(texts.isSuperseded(QStringLiteral("a.md"), first));
        // Supersession is counted per path: a newer order for a.md says nothing about b.md.
        QVERIFY(!texts.isSuperseded(QStringLiteral("b.md"), first));
        // pathOf finds a note by the order of a text on its way.
        QCOMPARE(texts.pathOf(second), QStringLiteral("a.md"));
        // Failed, the newer text is kept in its place: the older one is gone.
        QVERIFY(texts.failed(QStringLiteral("a.md"), second));
        // keep refuses an older order once a newer text is held for the path, returning false and
        // leaving "one two" in place.
        QVERIFY(!texts.keep(QStringLiteral("a.md"), {QStringLiteral("one"), {}, {}, first}));
        QCOMPARE(texts.find(QStringLiteral("a.md"))->text, QStringLiteral("one two"));
        // The older order no longer maps to any path.
        QVERIFY(!texts.pathOf(first));
        // dropOrder succeeds only once for an order; after it, nothing is held at all.
        QVERIFY(texts.dropOrder(second));
        QVERIFY(!texts.dropOrder(second));
        QVERIFY(texts.texts().isEmpty());
    }
};

QTEST_MAIN(TestKeptNoteTexts)
#include "test_kept_note_texts.moc"

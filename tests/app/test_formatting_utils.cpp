/*
 * Data-driven Qt tests that pin the text formatting helpers: tool names, token usage lines,
 * timestamps, relative times, YAML front matter stripping and the markdown rendering of JSON tool
 * arguments. Each `_data` slot fills rows of input and expected text. Its paired slot fetches a
 * row, runs the helper on the input and compares the result with QTEST. The helpers in the
 * anonymous namespace build inputs: the URL predicate the markdown formatters take, a local ISO
 * time writer, and generators of nested JSON lists together with the markdown expected for them.
 * The nesting rows derive their depths from kMaxJsonDepth, so the boundary rows follow that
 * constant if it changes.
 */
#include "utils/formatting_utils.h"
#include "utils/json_fields.h"

#include <QDateTime>
#include <QTest>

namespace {

// The predicate handed to both markdown formatters. The "long url stays on key line" row shows
// that a text it accepts stays inline even beyond 50 characters. Only lowercase scheme prefixes
// match.
bool isHttpUrl(const QString &text)
{
    return text.startsWith(QStringLiteral("http://")) || text.startsWith(QStringLiteral("https://"));
}

// Writes whole seconds and no zone designator, so formatRelativeTime reads the result as local
// time. relativeTime appends the milliseconds itself.
QString isoLocal(const QDateTime &t) { return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

// JSON text of `levels` nested lists around `middle`.
std::string nestedLists(int levels, const std::string &middle = "1")
{
    // For example, nestedLists(3) gives "[[[1]]]", and nestedLists(2, "x") gives "[[x]]".
    return std::string(size_t(levels), '[') + middle + std::string(size_t(levels), ']');
}

// The markdown of nestedLists(levels) formatted one level deeper than `depth`: an item heading
// per list around the innermost, then its element.
QString nestedListsMarkdown(int levels, int depth)
{
    // Trace for nestedListsMarkdown(2, 0): the loop runs once and adds "  - **Item 1:**\n", then
    // the element line "    - 1\n" follows. That is two spaces per level of depth.
    QString text;
    for (int level = 1; level < levels; ++level)
        text += QString(2 * (depth + level), QLatin1Char(' ')) + QStringLiteral("- **Item 1:**\n");
    return text + QString(2 * (depth + levels), QLatin1Char(' ')) + QStringLiteral("- 1\n");
}

} // namespace

class TestFormattingUtils : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each underscore becomes a space and the letter after it is upper-cased, as is the first
    // letter. Camel case is not split, and the rest of each word keeps its case ("URL").
    void toolName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("snake") << "read_file" << "Read File";
        QTest::newRow("double underscore") << "list_dir__all" << "List Dir  All";
        QTest::newRow("camel") << "readFile" << "ReadFile";
        QTest::newRow("underscore alone") << "_" << " ";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("keeps rest of word") << "get_URL_fast" << "Get URL Fast";
        QTest::newRow("non-letter start") << "2nd_try" << "2nd Try";
    }
    void toolName()
    {
        QFETCH(QString, input);
        QTEST(formatToolName(input), "expected");
    }

    void tokenUsage_data()
    {
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QString>("expected");
        // The cached count is appended only when it is nonzero. A missing or null count reads as
        // zero.
        QTest::newRow("with cache") << R"({"new_tokens": 120, "cache_read_tokens": 30})"
                                    << "💰 120 new tokens (30 cached)";
        QTest::newRow("zero cache") << R"({"new_tokens": 5, "cache_read_tokens": 0})" << "💰 5 new tokens";
        QTest::newRow("missing cache") << R"({"new_tokens": 5})" << "💰 5 new tokens";
        QTest::newRow("missing new") << R"({"cache_read_tokens": 2})" << "💰 0 new tokens (2 cached)";
        QTest::newRow("nulls") << R"({"new_tokens": null, "cache_read_tokens": null})" << "💰 0 new tokens";
        // A fractional count is truncated to 7, and a count given as a JSON string is treated like
        // a missing one.
        QTest::newRow("fraction cut, text ignored") << R"({"new_tokens": 7.9, "cache_read_tokens": "4"})"
                                                    << "💰 7 new tokens";
        // Counts outside any integer range, positive or negative, give zero instead of
        // overflowing.
        QTest::newRow("beyond any count") << R"({"new_tokens": 1e30, "cache_read_tokens": -1e300})" << "💰 0 new tokens";
    }
    void tokenUsage()
    {
        QFETCH(QString, usage);
        QTEST(formatTokenUsageForDisplay(TokenUsage::fromJson(Json::parse(usage.toStdString()))), "expected");
    }

    void timestamp_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The rows are built from today's date because a timestamp on the current day shows only
        // its clock time.
        const QDate today = QDate::currentDate();
        const QString todayText = today.toString(QStringLiteral("yyyy-MM-dd"));
        QTest::newRow("today afternoon") << todayText + " 14:07:00" << "2:07 PM";
        QTest::newRow("today after midnight") << todayText + " 00:05:09" << "12:05 AM";
        QTest::newRow("today noon") << todayText + " 12:00:00" << "12:00 PM";
        // A day of this year other than today.
        const QDate other = today.month() == 1 && today.day() == 1 ? QDate(today.year(), 12, 31)
                                                                   : QDate(today.year(), 1, 1);
        // On 1 January the row takes 31 December, so the date always differs from today but stays
        // in the current year. The expected month name comes from the US English locale.
        QTest::newRow("this year")
            << other.toString(QStringLiteral("yyyy-MM-dd")) + " 09:30:00"
            << QLocale(QLocale::English, QLocale::UnitedStates).toString(other, QStringLiteral("MMM d")) + " 9:30 AM";
        // A date from an earlier year adds the year after the day.
        QTest::newRow("earlier year") << "2024-03-05 14:07:00" << "Mar 5, 2024 2:07 PM";
        // Text after the time piece is ignored.
        QTest::newRow("extra pieces ignored") << "2024-03-05 14:07:00 whatever" << "Mar 5, 2024 2:07 PM";
        // An input without a parsable time piece, including an empty one after the space, comes
        // back unchanged.
        QTest::newRow("bare date") << "2024-03-05" << "2024-03-05";
        QTest::newRow("garbage") << "yesterday at noon" << "yesterday at noon";
        QTest::newRow("empty time piece") << "2024-03-05 " << "2024-03-05 ";
        // A trailing Z keeps the clock in UTC: 23:30 is shown as 11:30 PM and is not moved into
        // the local zone.
        QTest::newRow("utc shown in utc") << "2024-03-05 23:30:00Z" << "Mar 5, 2024 11:30 PM";
    }
    void timestamp()
    {
        QFETCH(QString, input);
        QTEST(formatTimestampForDisplay(input), "expected");
    }

    void timestampUsesEnglishWhateverTheLocale()
    {
        // The saved default is restored before QCOMPARE, because a failing QCOMPARE returns from
        // the slot and would otherwise leave the German default in place for later tests.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = formatTimestampForDisplay(QStringLiteral("2024-03-05 14:07:00"));
        QLocale::setDefault(saved);
        QCOMPARE(text, QStringLiteral("Mar 5, 2024 2:07 PM"));
    }

    void relativeTime_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        // Each row sits on a band boundary. Under 60 s reads "just now". Then whole minutes,
        // hours, days, weeks (29 d gives 29/7 = 4), months up to 364 d (364/30 = 12), and years
        // (800/365 = 2). A time in the future reads "just now".
        const qint64 minute = 60, hour = 3600, day = 86400;
        QTest::newRow("59 s") << qint64(59) << "just now";
        QTest::newRow("60 s") << minute << "1 minute ago";
        QTest::newRow("59 min") << 59 * minute + 59 << "59 minutes ago";
        QTest::newRow("1 h") << hour << "1 hour ago";
        QTest::newRow("23 h") << 23 * hour + 59 * minute << "23 hours ago";
        QTest::newRow("6 d 23 h") << 6 * day + 23 * hour << "6 days ago";
        QTest::newRow("7 d") << 7 * day << "1 week ago";
        QTest::newRow("29 d") << 29 * day << "4 weeks ago";
        QTest::newRow("30 d") << 30 * day << "1 month ago";
        QTest::newRow("364 d") << 364 * day << "12 months ago";
        QTest::newRow("365 d") << 365 * day << "1 year ago";
        QTest::newRow("800 d") << 800 * day << "2 years ago";
        QTest::newRow("an hour ahead") << -hour << "just now";
    }
    void relativeTime()
    {
        QFETCH(qint64, secondsAgo);
        // A second of slack towards the past keeps a boundary row stable while the test runs.
        const QDateTime then = QDateTime::currentDateTime().addSecs(-secondsAgo).addMSecs(secondsAgo > 0 ? -500 : 0);
        // Milliseconds are appended after a dot, so the parser under test must accept fractional
        // seconds.
        QTEST(formatRelativeTime(isoLocal(then) + QStringLiteral(".") +
                                 then.toString(QStringLiteral("zzz"))), "expected");
    }

    void relativeTimeInvalid()
    {
        QCOMPARE(formatRelativeTime(QStringLiteral("not a date")), QStringLiteral("not a date"));
        // With a zone designator the time is UTC.
        const QString utc = QDateTime::currentDateTimeUtc().addSecs(-7200).toString(Qt::ISODate);
        // Checks that the ISO text really carries the Z designator, so the row exercises the UTC
        // branch.
        QVERIFY2(utc.endsWith(QLatin1Char('Z')), qPrintable(utc));
        QCOMPARE(formatRelativeTime(utc), QStringLiteral("2 hours ago"));
    }

    void frontMatter_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The front matter must open on the first line (after an optional byte order mark) with
        // exactly three hyphens, with surrounding spaces allowed. Only the line break after the
        // closing line is removed.
        QTest::newRow("plain") << "---\ntitle: x\n---\n# Body\ntext" << "# Body\ntext";
        QTest::newRow("blank line kept") << "---\na: 1\n---\n\nBody" << "\nBody";
        QTest::newRow("closing with blanks") << "  ---\na: 1\n---   \nBody" << "Body";
        QTest::newRow("nothing after") << "---\na: 1\n---" << "";
        // Without a closing line, or when the opener is not the first line, the input comes back
        // unchanged.
        QTest::newRow("no closing") << "---\na: 1\nBody" << "---\na: 1\nBody";
        QTest::newRow("four hyphens") << "----\na\n---\nBody" << "----\na\n---\nBody";
        QTest::newRow("not first line") << "\n---\na\n---\nBody" << "\n---\na\n---\nBody";
        // CRLF line breaks and a leading byte order mark are handled like plain ones.
        QTest::newRow("byte order mark") << QStringView(u"\uFEFF---\r\na: 1\r\n---\r\nBody").toString() << "Body";
        QTest::newRow("empty") << "" << "";
    }
    void frontMatter()
    {
        QFETCH(QString, input);
        QTEST(stripYamlFrontmatter(input), "expected");
    }

    void argumentsAsMarkdown_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty object") << "{}" << "*No arguments*";
        // Keys become title-cased bold headings and top-level members are separated by "\n\n\n".
        // Nested objects indent two spaces per level. Array elements become "- " items, and an
        // object in an array gets an "**Item N:**" heading with a 1-based index.
        QTest::newRow("nested example")
            << R"({"file_path": "/tmp/a.txt", "options": {"max_lines": 10, "tags": ["x", {"k": true}]}})"
            << "**File Path:** /tmp/a.txt\n\n\n**Options:**\n\n\n  **Max Lines:** 10\n\n\n  **Tags:**\n"
               "    - x\n    - **Item 2:**\n\n\n      **K:** true";
        const QString longUrl = "https://example.com/" + QString(60, QLatin1Char('a'));
        QTest::newRow("long url stays on key line")
            << QString(R"({"url": "%1"})").arg(longUrl) << "**Url:** " + longUrl;
        // Past 50 characters, a text that the URL predicate rejects moves to its own paragraph
        // under the key, and the next member follows after extra blank lines. 50 characters still
        // stay inline.
        const QString sentence = QString(51, QLatin1Char('s'));
        QTest::newRow("51-character sentence")
            << QString(R"({"note": "%1", "n": 1})").arg(sentence)
            << "**Note:**\n\n\n" + sentence + "\n\n\n\n**N:** 1";
        QTest::newRow("50 characters stay inline")
            << QString(R"({"note": "%1"})").arg(QString(50, QLatin1Char('s')))
            << "**Note:** " + QString(50, QLatin1Char('s'));
        // Multi-line text is written raw: only its first line is indented at the member's depth.
        QTest::newRow("multi-line text written raw")
            << R"({"a": {"code": "line 1\nline 2"}})" << "**A:**\n\n\n  **Code:**\n\n\n  line 1\nline 2";
        // A long text that parses as JSON is decoded and laid out as structure, so its list
        // becomes items and its object members become headings.
        QTest::newRow("long text holding json")
            << toQString(Json{{"payload", R"({"inner_key": [1, 2.5], "padding": "................................"})"}}.dump())
            << "**Payload:**\n\n\n  **Inner Key:**\n    - 1\n    - 2.5\n\n\n  **Padding:** ................................";
        // 50 spaces plus "42" make 53 characters, which is long enough to try decoding. The text
        // decodes to the number 42, which is written indented under the key.
        QTest::newRow("long text that is a number")
            << QString(R"({"n": "%1 42"})").arg(QString(50, QLatin1Char(' '))) << "**N:**\n  42";
        // Doubles always keep a fraction, so 1e2 prints as 100.0, while null and false print as
        // words.
        QTest::newRow("doubles keep a fraction") << R"({"a": 1e2, "b": 0.5, "c": 1.0, "d": null, "e": false})"
                                                 << "**A:** 100.0\n\n\n**B:** 0.5\n\n\n**C:** 1.0\n\n\n**D:** null\n\n\n**E:** false";
        // 100000 levels fail to decode within the depth limit, so the text is kept verbatim.
        const std::string deep = std::string(100000, '[') + std::string(100000, ']');
        QTest::newRow("deeply nested json text stays text")
            << toQString(Json{{"payload", deep}}.dump()) << "**Payload:**\n\n\n" + toQString(deep);
        // The member's object is the first level: a text may nest the rest of the limit.
        const std::string atLimit = nestedLists(kMaxJsonDepth - 1);
        // The expected markdown is trimmed because the generator ends with a newline and starts
        // indented one level below the key.
        QTest::newRow("json text at the nesting limit")
            << toQString(Json{{"payload", atLimit}}.dump()) << ("**Payload:**\n" + nestedListsMarkdown(kMaxJsonDepth - 1, 0)).trimmed();
        const std::string beyondLimit = nestedLists(kMaxJsonDepth);
        QTest::newRow("json text just beyond the nesting limit stays text")
            << toQString(Json{{"payload", beyondLimit}}.dump()) << "**Payload:**\n\n\n" + toQString(beyondLimit);
        // A list inside a list gets an item heading, with its elements indented one level further.
        QTest::newRow("array of arrays") << R"({"m": [[1], "t"]})" << "**M:**\n  - **Item 1:**\n    - 1\n  - t";
        QTest::newRow("objects in arrays")
            << R"({"m": [{"a": {"b": 1}}]})" << "**M:**\n  - **Item 1:**\n\n\n    **A:**\n\n\n      **B:** 1";
    }
    void argumentsAsMarkdown()
    {
        QFETCH(QString, json);
        // isHttpUrl decides which long texts stay on the key line.
        QTEST(formatArgumentsAsMarkdown(Json::parse(json.toStdString()), isHttpUrl), "expected");
    }

    // A decoded text nests inside the levels around it, so a chain of texts holding JSON holding
    // texts cannot walk deeper than one value may nest.
    void textsInTextsShareTheNestingLimit_data()
    {
        QTest::addColumn<int>("innerLevels");
        QTest::addColumn<bool>("innerFormatted");
        // Levels: the arguments object, `outer` lists and the object holding the inner text.
        const int outer = 300;
        // Depth sum for this row: 1 arguments object + 300 lists + 1 object holding "b" +
        // (kMaxJsonDepth - 302) inner lists = kMaxJsonDepth. One more inner level makes it exceed
        // the limit.
        QTest::newRow("at the limit") << kMaxJsonDepth - outer - 2 << true;
        QTest::newRow("one beyond") << kMaxJsonDepth - outer - 1 << false;
        QTest::newRow("far beyond") << 5 * kMaxJsonDepth << false;
    }
    void textsInTextsShareTheNestingLimit()
    {
        QFETCH(int, innerLevels);
        QFETCH(bool, innerFormatted);
        const int outer = 300;
        const std::string inner = nestedLists(innerLevels);
        // The inner lists travel as a JSON string inside the "b" object, which itself sits in 300
        // lists inside the "a" string, so two decodes are chained.
        const std::string middle = nestedLists(outer, Json{{"b", inner}}.dump());
        const QString markdown = formatArgumentsAsMarkdown(Json{{"a", middle}}, isHttpUrl);

        // "b" sits in the item object nested in 300 lists under "a", which puts its heading outer
        // + 1 levels deep.
        QString heading = QString(2 * (outer + 1), QLatin1Char(' ')) + QStringLiteral("**B:**");
        QString expected = heading + QLatin1Char('\n') + nestedListsMarkdown(innerLevels, outer + 1);
        if (!innerFormatted)
            expected = heading + QStringLiteral("\n\n\n") + QString(2 * (outer + 1), QLatin1Char(' ')) + toQString(inner);
        QVERIFY(markdown.startsWith(QStringLiteral("**A:**\n  - **Item 1:**\n")));
        // Only the tail is compared because the 300 list levels before it are long. The expected
        // text is trimmed like the formatter's output.
        QVERIFY(markdown.endsWith(expected.trimmed()));
    }

    // The walk's own bound, for a value that no decode made.
    void builtValueNestedTooDeepIsRefused()
    {
        // Builds the nesting directly in memory, so no parser depth check has run on it.
        Json value = 1;
        for (int level = 0; level < 100000; ++level) {
            Json list = Json::array();
            list.push_back(std::move(value));
            value = std::move(list);
        }
        QString buffer;
        // The walk itself must throw JsonDepthError instead of recursing 100000 levels.
        QVERIFY_THROWS_EXCEPTION(JsonDepthError, formatObjectAsMarkdown(value, buffer, 0, isHttpUrl));
        Json arguments = Json::object();
        arguments["a"] = std::move(value); // a copy would recurse as deep
        QVERIFY_THROWS_EXCEPTION(JsonDepthError, formatArgumentsAsMarkdown(arguments, isHttpUrl));
    }

    void objectAsMarkdownScalarsAndDepth()
    {
        QString buffer;
        // Calls append to the same buffer. The scalar at depth 2 gets four spaces, and each list
        // item at depth 1 gets two spaces before "- ".
        formatObjectAsMarkdown(Json(42), buffer, 2, isHttpUrl);
        formatObjectAsMarkdown(Json::parse(R"(["a", null])"), buffer, 1, isHttpUrl);
        QCOMPARE(buffer, QStringLiteral("    42\n  - a\n  - null\n"));
    }
};

// No widgets are created here, so a GUI-less application object suffices.
QTEST_GUILESS_MAIN(TestFormattingUtils)
#include "test_formatting_utils.moc"

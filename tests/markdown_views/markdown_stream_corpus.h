/*
 * Supplies fixed markdown replies and the cut points for feeding them in growing pieces. replies()
 * gives name and text pairs, and the name serves as a test row label. pieceEnds() gives the end
 * offsets of successive prefixes, so a caller takes text.left(end) for each end in turn. The two
 * share no state, and pieceEnds depends only on its arguments, so a given size and seed always
 * give the same cuts.
 */
#pragma once

// Replies as an assistant streams them, for tests that feed a text in pieces: every block kind,
// lists whose numbering runs on or starts again, tasks, quotes, fences that open and close (and
// one that never closes), links, right-to-left text that turns up late, "\r\n" line ends.

#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <utility>

namespace stream_corpus {

// Builds a new list on every call, in a fixed order. Replies with Hebrew, emoji or Chinese text go
// through QString::fromUtf8; the others are plain literals. Several replies end without a newline,
// so their final block is still open when the last piece arrives.
inline QList<std::pair<QString, QString>> replies()
{
    QList<std::pair<QString, QString>> out;
    out.append({QStringLiteral("setup guide"), QStringLiteral(
        "## Setting up the service\n\n"
        "Sure! The service reads **three** settings at start-up; the *first* one, `listen_port`, decides where it "
        "answers. See [the guide](https://example.com/guide) and [[Deploy Notes]] for details, or "
        "https://example.com/faq?id=7 for the short version.\n\n"
        "- keep the defaults unless a port clashes\n"
        "- restart after every change\n"
        "  - the reload command is not enough for the port\n"
        "  - nor for the worker count\n"
        "- check the log at `/var/log/app.log`\n\n"
        "3. open the file\n"
        "4. change the value\n"
        "   1. save a copy first\n"
        "5. save and restart\n\n"
        "```yaml\n"
        "listen_port: 8080\n"
        "workers: 4\n"
        "\n"
        "log_level: info\n"
        "```\n\n"
        "After the restart, run:\n\n"
        "```\n"
        "curl -s http://localhost:8080/health | jq .\n"
        "```\n"
        "---\n\n"
        "- [ ] back up the old file\n"
        "- [x] note the change in the log\n\n"
        "> A quoted warning: changing `workers` needs **more memory** than you may expect.\n\n"
        "> The quote goes on after one blank line.\n"
        ">\n"
        "> - [ ] measure first\n\n"
        "That's it. Let me know if the port is still busy.")});
    // Holds lists separated by a bullet, by blank lines and by a task, and markers that grow from
    // one digit to two at 10. It also has a seven-hash line, a hash with no space after it, and a
    // paragraph over three lines.
    out.append({QStringLiteral("numbering"), QStringLiteral(
        "Here is the order I'd follow:\n"
        "1. read the request\n"
        "2. check the account\n"
        "   1. the plan\n"
        "   2. the limits\n"
        "3. answer\n"
        "- a bullet between them\n"
        "1. numbering starts again here\n\n"
        "2. and goes on after a blank line\n\n\n"
        "9. nine\n"
        "10. ten, with a wider marker\n"
        "11. eleven\n"
        "- [ ] a task after a list\n"
        "1. after a task the written number counts\n\n"
        "- item\n\n"
        "- [ ] not a task: it follows an item of the same indentation\n"
        "  - [x] a nested task\n"
        "- last\n\n"
        "####### a deep heading\n"
        "#tag heading\n"
        "A paragraph\n"
        "that runs on\n"
        "  over three lines.")});
    // The Python code holds lines that look like list items and quotes, and the reply ends inside
    // a js fence that has no closing line. The doubled backslashes put a literal backslash and n
    // into the code text.
    out.append({QStringLiteral("code heavy"), QStringLiteral(
        "Try this function:\n\n"
        "```python\n"
        "def parse(text):\n"
        "    # split on blank lines\n"
        "    blocks = []\n"
        "\n"
        "    for part in text.split('\\n\\n'):\n"
        "        - not a list\n"
        "        > not a quote\n"
        "        blocks.append(part.strip())\n"
        "    return blocks\n"
        "```\n"
        "and call it like `parse(open(path).read())`.\n\n"
        "> Inside a quote a fence works too:\n"
        "> ```\n"
        "> quoted code\n"
        "> ```\n"
        "> > and a quote in a quote\n\n"
        "The last example is still being written:\n\n"
        "```js\n"
        "const answer = await fetch(url);\n"
        "if (!answer.ok) {\n"
        "  throw new Error('failed');\n")});
    // Starts with a heading made of an emoji and two asterisks, so the first right-to-left letter
    // arrives only in the second block.
    out.append({QStringLiteral("right-to-left later"), QString::fromUtf8(
        "## 🎉 **\n\n"
        "שלום! הנה הסבר קצר על **ההגדרות** של השירות.\n\n"
        "- פריט ראשון עם `code`\n"
        "  - פריט מקונן\n"
        "1. שלב אחד\n"
        "2. שלב שני\n\n"
        "- [x] משימה שבוצעה\n\n"
        "> ציטוט קצר\n\n"
        "```\n"
        "ls -la\n"
        "```\n"
        "סוף.")});
    out.append({QStringLiteral("english then hebrew"), QString::fromUtf8(
        "The user wrote in Hebrew:\n\n"
        "> שלום, מה שלומך?\n\n"
        "and expects the answer *in the same language*: שלום! הכול טוב.\n\n"
        "- one\n- שתיים\n")});
    // Every line ends in \r\n; the link URL holds a space, and one task item has no text after its
    // box.
    out.append({QStringLiteral("crlf"), QStringLiteral(
        "# Notes\r\n\r\n"
        "First paragraph with a [link](https://example.com/a b) and _emphasis_.\r\n"
        "Second line of it.\r\n\r\n"
        "- one\r\n"
        "- two\r\n"
        "- [ ]\r\n"
        "- [x] done\r\n\r\n"
        "```\r\n"
        "code line\r\n"
        "```\r\n"
        "> quote\r\n"
        "> more\r\n\r\n"
        "1. first\r\n"
        "2. second\r\n")});
    out.append({QStringLiteral("quotes and tasks"), QStringLiteral(
        "> - [ ] a task inside a quote comes first\n"
        ">\n"
        "> second paragraph of the quote\n\n"
        "- [ ] the top-level task is number one\n"
        "- [X] checked with a capital\n\n"
        "> one quote\n\n\n"
        "> another quote after two blank lines\n"
        "> > nested\n"
        ">no space: a paragraph\n\n"
        "| a table | is not supported |\n"
        "|---|---|\n"
        "| so it | stays text |\n\n"
        "**bold that never closes, *italic that does*, snake_case_name and a [[!Missing]] note.")});
    out.append({QStringLiteral("emphasis everywhere"), QString::fromUtf8(
        "*Italic words wrap at the end of a line, like staff, chief, turf and half;* **bold ones too, "
        "like staff, chief, turf, half** and ***both at once: staff, chief, turf, half.*** Then `code spans "
        "with long_identifiers_that_run_on_and_on()` and a bare https://example.com/a/very/long/path/that/"
        "breaks/anywhere/because/it/has/no/spaces/at/all plus emoji 🎉🚀✨ and 中文字符也会换行，这里有一些更长的中文"
        "句子。*Ending in italic f*\n\n"
        "- *item ending in italic f*\n"
        "- **item ending in bold f**\n"
        "- [ ] *task ending in italic f*\n\n"
        "```\n"
        "a_code_line_that_is_much_longer_than_the_bubble_is_wide_and_so_it_has_to_wrap_somewhere_in_the_middle()\n"
        "```\n"
        "> *quoted italic text that is long enough to wrap onto a second line inside the quote, staff*\n")});
    return out;
}

// The text cut into pieces: sizes running 1 to 7 over and over, or random sizes from a seed.
inline QList<qsizetype> pieceEnds(qsizetype size, quint32 seed)
{
    QList<qsizetype> ends;
    QRandomGenerator random(seed);
    qsizetype end = 0;
    int next = 0;
    while (end < size) {
        // With seed 0 the generator goes unused and the piece sizes cycle from 1 to 7: for size 10
        // the ends are 1, 3, 6, 10. Any other seed draws sizes from 1 to 12, since bounded
        // excludes 13. std::min clamps the last end to size, so the list always ends at size, and
        // an empty text gives no ends.
        end = std::min(size, end + (seed == 0 ? 1 + next++ % 7 : random.bounded(1, 13)));
        ends.append(end);
    }
    return ends;
}

} // namespace stream_corpus

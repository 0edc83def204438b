/*
 * Cuts off and puts back a note's front matter, and picks the line break a note uses; the fence
 * test allows white space and a byte order mark around "---".
 */
#include "note_text.h"

#include <QStringList>

namespace {

// A front matter fence: "---" between white space, which here also takes in the byte order
// mark a note's file may begin with.
bool isFenceLine(const QString &line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    const auto isSpace = [&](qsizetype i) { return line[i].isSpace() || line[i] == QChar::ByteOrderMark; };
    while (start < end && isSpace(start))
        ++start;
    while (end > start && isSpace(end - 1))
        --end;
    return QStringView(line).sliced(start, end - start) == QLatin1String("---");
}

} // namespace

QString stripYamlFrontmatter(const QString &text)
{
    // Splitting on "\n" leaves "\r" at the line ends, and isSpace trims it, so "---\r\n" still
    // counts as a fence.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // split always gives at least one part, so first() has a line to read even for empty text.
    if (!isFenceLine(lines.first()))
        return text;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (isFenceLine(lines[i]))
            return lines.mid(i + 1).join(QLatin1Char('\n'));
    }
    return text;
}

QString noteLineBreak(const QString &text)
{
    return text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

QString joinFrontMatter(const QString &frontMatter, const QString &text)
{
    // "---\na: 1\n---" and "Hi" join as "---\na: 1\n---\nHi"; no break is added when either side
    // is empty or a break is already there.
    if (frontMatter.isEmpty() || text.isEmpty() || frontMatter.endsWith(u'\n') || frontMatter.endsWith(u'\r'))
        return frontMatter + text;
    return frontMatter + noteLineBreak(frontMatter) + text;
}

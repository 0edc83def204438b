/*
 * Turns tool names, token counts, timestamps and JSON tool arguments into display text. Timestamps
 * go through parseIsoDateTime and come out in US English as a clock time, a month and day, or an
 * age such as "3 hours ago". Text that does not parse comes back unchanged. The markdown walk
 * recurses once per nesting level. Long or multi-line strings that decode as JSON are shown as
 * nested structure, with the decoder's depth allowance reduced by the current depth so that the
 * whole walk stays within kMaxJsonDepth.
 */
#include "formatting_utils.h"

#include "utils/iso_date_time.h"
#include "utils/json_fields.h"

#include <QLocale>

namespace {

// Text that holds JSON is shown as its structure, formatted at `depth`; anything that does not
// decode, or would take the walk beyond the one nesting limit (each decoded text nests inside
// the levels around it), is shown as the text itself.
std::optional<Json> decodeEmbeddedJson(const std::string &text, int depth)
{
    // Both exceptions lead to nullopt: the text is either not JSON or would nest too deep, and in
    // both cases the caller prints the raw text.
    try {
        return parseJson(text, kMaxJsonDepth - depth);
    } catch (const Json::exception &) {
    } catch (const JsonDepthError &) {
    }
    return std::nullopt;
}

// Adds "s" unless the count is exactly 1: unitText(1, "hour") gives "1 hour ago" and unitText(3,
// "day") gives "3 days ago".
QString unitText(qint64 count, const char *unit)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(unit) + (count == 1 ? "" : "s")
        + QStringLiteral(" ago");
}

} // namespace

// Underscores become spaces, then each word's first character is upper-cased and the rest is left
// as is: "read_file" gives "Read File" and "getURL" gives "GetURL". Doubled underscores leave
// empty words, which the isEmpty check skips, so both spaces survive the join.
QString formatToolName(const QString &name)
{
    QStringList words = QString(name).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '));
    for (QString &word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1);
    }
    return words.join(QLatin1Char(' '));
}

// The cached part appears only when it is positive: newTokens 120 with cacheReadTokens 0 gives "💰
// 120 new tokens".
QString formatTokenUsageForDisplay(const TokenUsage &usage)
{
    QString text = QStringLiteral("💰 ") + QString::number(usage.newTokens) + QStringLiteral(" new tokens");
    if (usage.cacheReadTokens > 0)
        text += QStringLiteral(" (") + QString::number(usage.cacheReadTokens) + QStringLiteral(" cached)");
    return text;
}

QString formatTimestampForDisplay(const QString &text)
{
    // Expects "date time" separated by a space. The two pieces are joined with 'T' for ISO
    // parsing, and any further pieces are ignored.
    const QStringList pieces = text.split(QLatin1Char(' '));
    if (pieces.size() < 2)
        return text;
    const std::optional<QDateTime> parsed = parseIsoDateTime(pieces[0] + QLatin1Char('T') + pieces[1]);
    if (!parsed)
        return text;
    const QDate date = parsed->date();
    const QDate today = QDate::currentDate();
    // A fixed US English locale keeps month abbreviations and AM/PM independent of the system
    // locale.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QString time = en.toString(parsed->time(), QStringLiteral("h:mm AP"));
    // Today shows only the time, such as "3:05 PM". Earlier dates in the same year add "MMM d"
    // before it. Other years also add ", " and the year.
    if (date == today)
        return time;
    const QString monthDay = en.toString(date, QStringLiteral("MMM d"));
    if (date.year() == today.year())
        return monthDay + QLatin1Char(' ') + time;
    return monthDay + QStringLiteral(", ") + QString::number(date.year()) + QLatin1Char(' ') + time;
}

QString formatRelativeTime(const QString &text)
{
    const std::optional<QDateTime> parsed = parseIsoDateTime(text);
    if (!parsed)
        return text;
    // Whole seconds from the parsed time to now, truncated. A time in the future gives a negative
    // count, which falls under 60 and reads "just now".
    const qint64 seconds = parsed->msecsTo(QDateTime::currentDateTime()) / 1000;
    const qint64 minutes = seconds / 60;
    const qint64 hours = seconds / 3600;
    const qint64 days = seconds / 86400;
    // Cut-offs, traced: 90 s gives 1 minute ("1 minute ago"); 100 h gives 4 days; 20 days gives
    // 20/7 = 2 weeks; 45 days gives 45/30 = 1 month. Months are counted as 30-day blocks and years
    // as 365-day blocks.
    if (seconds < 60)
        return QStringLiteral("just now");
    if (minutes < 60)
        return unitText(minutes, "minute");
    if (hours < 24)
        return unitText(hours, "hour");
    if (days < 7)
        return unitText(days, "day");
    if (days < 30)
        return unitText(days / 7, "week");
    if (days < 365)
        return unitText(days / 30, "month");
    return unitText(days / 365, "year");
}

QString formatArgumentsAsMarkdown(const Json &arguments, const UrlPredicate &isUrl)
{
    // Only an empty object gets the placeholder. An empty array or a scalar still goes through the
    // walk.
    if (arguments.is_object() && arguments.empty())
        return QStringLiteral("*No arguments*");
    QString buffer;
    formatObjectAsMarkdown(arguments, buffer, 0, isUrl);
    // trimmed drops the leading blank lines that every heading starts with.
    return buffer.trimmed();
}

void formatObjectAsMarkdown(const Json &value, QString &buffer, int depth, const UrlPredicate &isUrl)
{
    // One call per level: a decoded value never nests this deep, so only a value built some
    // other way could take the walk further.
    if (depth >= kMaxJsonDepth && (value.is_object() || value.is_array()))
        throw JsonDepthError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    // Two spaces of indent per nesting level.
    const QString indent(depth * 2, QLatin1Char(' '));
    if (value.is_object()) {
        for (const auto &[key, member] : value.items()) {
            // Each key becomes a bold heading after a blank line, formatted like a tool name:
            // "file_path" gives "**File Path:**".
            const QString heading = QStringLiteral("\n\n") + indent + QStringLiteral("**")
                + formatToolName(toQString(key)) + QStringLiteral(":**");
            if (member.is_object() || member.is_array()) {
                buffer += heading + QLatin1Char('\n');
                formatObjectAsMarkdown(member, buffer, depth + 1, isUrl);
                continue;
            }
            if (member.is_string()) {
                const QString text = toQString(member.get_ref<const std::string &>());
                // Only strings that are not URLs and are either longer than 50 characters or
                // contain a newline are tried as embedded JSON. Shorter strings stay inline after
                // the heading.
                if (!isUrl(text) && (text.size() > 50 || text.contains(QLatin1Char('\n')))) {
                    // The text is decoded at depth + 1 because it sits one level below this key,
                    // so its allowance counts that level.
                    const std::optional<Json> decoded = decodeEmbeddedJson(member.get_ref<const std::string &>(), depth + 1);
                    if (decoded) {
                        buffer += heading + QLatin1Char('\n');
                        formatObjectAsMarkdown(*decoded, buffer, depth + 1, isUrl);
                    } else {
                        // Long text that does not decode goes in its own paragraph at the current
                        // indent.
                        buffer += heading + QStringLiteral("\n\n\n") + indent + text + QStringLiteral("\n\n");
                    }
                    continue;
                }
            }
            // Scalars and short strings go on the heading's own line, in jsonTextForm.
            buffer += heading + QLatin1Char(' ') + jsonTextForm(member) + QLatin1Char('\n');
        }
        return;
    }
    if (value.is_array()) {
        // Numbering starts at 1 and counts every element, scalars included: ["a", {…}] gives "- a"
        // and then "- **Item 2:**".
        int number = 1;
        for (const Json &element : value) {
            if (element.is_object() || element.is_array()) {
                buffer += indent + QStringLiteral("- **Item ") + QString::number(number) + QStringLiteral(":**\n");
                formatObjectAsMarkdown(element, buffer, depth + 1, isUrl);
            } else {
                buffer += indent + QStringLiteral("- ") + jsonTextForm(element) + QLatin1Char('\n');
            }
            ++number;
        }
        return;
    }
    // Reached only for a scalar passed in directly, not through a key or an array element.
    buffer += indent + jsonTextForm(value) + QLatin1Char('\n');
}

/*
 * Holds unsaved note texts in three tables keyed by path: kept texts, texts whose save is on its
 * way, and the newest order landed for each path. A save goes through sent, then landed or failed.
 * A failed save's text returns through keep, which refuses it when any table holds a newer order
 * for the path. Ticks walk every held text of a path through _forEach. takeBack later finds those
 * texts again by order and line number, so it still reaches them after move rekeys them. Line
 * numbers count from 0, one per "\n".
 */
#include "kept_note_texts.h"

#include <QSet>

#include <algorithm>

namespace {

// Calls `visit(start, end, number)` for each line of `text` (without its "\n") until it answers
// false.
template<typename Visit>
void forEachLine(const QString &text, Visit visit)
{
    // A text without "\n" is one line. One ending in "\n" has an empty last line, so "a\n" visits
    // (0,1,0) and then (2,2,1).
    qsizetype start = 0;
    for (int number = 0;; ++number) {
        const qsizetype newline = text.indexOf(u'\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline;
        if (!visit(start, end, number) || newline < 0)
            return;
        start = newline + 1;
    }
}

// Sets the mark at `column` of line `number` from `before` to `after`; nothing where the line is
// not there or its mark is not `before`.
void setMark(QString &text, int number, qsizetype column, QChar before, QChar after)
{
    forEachLine(text, [&](qsizetype start, qsizetype end, int at) {
        if (at < number)
            return true;
        // The length check keeps a short line from having a character of the next line changed.
        // The `before` check leaves alone a mark the user has changed since.
        if (column < end - start && text[start + column] == before)
            text[start + column] = after;
        return false;
    });
}

// Rekeys `byPath` by `follow`. What stood at a path something moved to goes: the service let the
// rename through, so nothing of the note there is left.
template<typename Hash>
Hash moved(const Hash &byPath, const std::function<QString(const QString &)> &follow, const QSet<QString> &arrivals)
{
    // This runs in two passes. The first keeps what stays put and is no one's destination. The
    // second puts each moved entry at its new path. Example: with a->b and b unmoved, b is an
    // arrival, so only a's value ends up at b.
    Hash result;
    for (auto it = byPath.cbegin(); it != byPath.cend(); ++it)
        if (follow(it.key()) == it.key() && !arrivals.contains(it.key()))
            result.insert(it.key(), it.value());
    for (auto it = byPath.cbegin(); it != byPath.cend(); ++it)
        if (const QString to = follow(it.key()); to != it.key())
            result.insert(to, it.value());
    return result;
}

} // namespace

KeptNoteTexts::Tick KeptNoteTexts::Tick::at(const QString &text, qsizetype at, QChar after)
{
    Tick tick;
    tick.after = after;
    // The ticked line is the first whose end lies past `at`. An `at` equal to a line's end (its
    // "\n") falls into the next line.
    forEachLine(text, [&](qsizetype start, qsizetype end, int) {
        if (at >= end)
            return true;
        tick.line = text.sliced(start, end - start);
        tick.column = at - start;
        return false;
    });
    // Lines equal to it before it.
    forEachLine(text, [&](qsizetype start, qsizetype end, int) {
        if (at < end)
            return false;
        if (QStringView(text).sliced(start, end - start) == tick.line)
            ++tick.repeat;
        return true;
    });
    return tick;
}

int KeptNoteTexts::Tick::applyTo(QString &text) const
{
    // A column past the line has no mark to read, so nothing is ticked.
    if (column >= line.size())
        return -1;
    int found = -1;
    int seen = 0;
    forEachLine(text, [&](qsizetype start, qsizetype end, int number) {
        // seen counts only equal lines. The first `repeat` of them are passed over and the next
        // one is ticked; with repeat 1, that is the second equal line.
        if (QStringView(text).sliced(start, end - start) != line || seen++ < repeat)
            return true;
        found = number;
        return false;
    });
    // The found line equals `line`, so its mark at column is line[column] and setMark changes it.
    if (found >= 0)
        setMark(text, found, column, line[column], after);
    return found;
}

template<typename Self, typename Visit>
void KeptNoteTexts::_forEach(Self &self, Visit visit)
{
    // Kept texts are visited before texts on their way. With a non-const Self, texts are passed by
    // reference and may be changed.
    for (auto it = self._texts.begin(); it != self._texts.end(); ++it)
        visit(it.key(), *it);
    for (auto it = self._onTheirWay.begin(); it != self._onTheirWay.end(); ++it)
        for (auto &text : *it)
            visit(it.key(), text);
}

const KeptNoteTexts::Text *KeptNoteTexts::find(const QString &path) const
{
    const auto it = _texts.constFind(path);
    // The pointer points into the hash and is good only until _texts changes.
    return it == _texts.cend() ? nullptr : &*it;
}

std::optional<QString> KeptNoteTexts::pathOf(quint64 order) const
{
    std::optional<QString> found;
    // Every text is visited, so if more than one holds the order, the last one visited wins.
    _forEach(*this, [&](const QString &path, const Text &text) {
        if (text.order == order)
            found = path;
    });
    return found;
}

bool KeptNoteTexts::keep(const QString &path, const Text &text)
{
    if (isSuperseded(path, text.order))
        return false;
    // A text equal to its base still removes whatever was kept for the path, though it is not kept
    // itself.
    if (text.text == text.base) {
        _texts.remove(path);
        return false;
    }
    _texts.insert(path, text);
    return true;
}

void KeptNoteTexts::drop(const QString &path)
{
    _texts.remove(path);
}

bool KeptNoteTexts::dropOrder(quint64 order)
{
    return _texts.removeIf([&](const auto &kept) { return kept.value().order == order; }) > 0;
}

void KeptNoteTexts::clear()
{
    _texts.clear();
    _onTheirWay.clear();
    // _lastOrder is left as it is, so orders handed out after clear stay above every earlier one.
    _landed.clear();
}

void KeptNoteTexts::sent(const QString &path, const Text &text)
{
    // Several saves of one path may be on their way at once. Each stays in the list until landed
    // or failed takes it.
    _onTheirWay[path].append(text);
}

namespace {

// Takes the text numbered `order` out of the ones on their way to `path`.
std::optional<KeptNoteTexts::Text> takeSent(QHash<QString, QList<KeptNoteTexts::Text>> &onTheirWay,
                                            const QString &path, quint64 order)
{
    const auto list = onTheirWay.find(path);
    if (list == onTheirWay.end())
        return std::nullopt;
    std::optional<KeptNoteTexts::Text> taken;
    list->removeIf([&](const KeptNoteTexts::Text &text) {
        if (text.order != order)
            return false;
        taken = text;
        return true;
    });
    // An emptied list is erased, so every path in _onTheirWay has at least one text on its way.
    if (list->isEmpty())
        onTheirWay.erase(list);
    return taken;
}

} // namespace

void KeptNoteTexts::landed(const QString &path, quint64 order)
{
    const std::optional<Text> text = takeSent(_onTheirWay, path, order);
    // operator[] starts an unseen path at 0. The max keeps a late landing of an older save from
    // lowering the newest order.
    quint64 &newest = _landed[path];
    newest = std::max(newest, order);
    const auto kept = _texts.constFind(path);
    // A kept text typed before this save is outdated. One typed later stays, unless it equals the
    // text that landed.
    if (kept != _texts.cend() && (kept->order < order || (text && kept->text == text->text)))
        _texts.erase(kept);
}

bool KeptNoteTexts::failed(const QString &path, quint64 order)
{
    const std::optional<Text> text = takeSent(_onTheirWay, path, order);
    // The text leaves _onTheirWay first. keep still refuses it when a newer order is held, and
    // drops it when carried ticks made it equal to its base.
    return text && keep(path, *text);
}

void KeptNoteTexts::arrived(const QString &path, const QString &text)
{
    const auto kept = _texts.constFind(path);
    if (kept != _texts.cend() && kept->text == text)
        _texts.erase(kept);
}

bool KeptNoteTexts::isSuperseded(const QString &path, quint64 order) const
{
    const Text *kept = find(path);
    const QList<Text> out = _onTheirWay.value(path);
    // The comparisons are strict, so a text never supersedes itself. A path that never landed
    // reads as 0.
    return (kept && kept->order > order) || _landed.value(path) > order
        || std::any_of(out.begin(), out.end(), [&](const Text &sent) { return sent.order > order; });
}

std::optional<KeptNoteTexts::Carried> KeptNoteTexts::carry(const QString &path, const Tick &tick)
{
    if (tick.column >= tick.line.size())
        return std::nullopt;
    Carried carried{tick, {}};
    _forEach(*this, [&](const QString &at, Text &text) {
        // An entry is recorded even when both lines are -1, so each text of the path appears by
        // its order.
        if (at == path)
            carried.into.append({text.order, tick.applyTo(text.text), tick.applyTo(text.base)});
    });
    // The typing may have been the tick itself.
    if (const Text *kept = find(path); kept && kept->text == kept->base)
        _texts.remove(path);
    // An empty result means no text of the path was held, not that none held the task.
    return carried.into.isEmpty() ? std::nullopt : std::optional(carried);
}

void KeptNoteTexts::takeBack(const Carried &carried)
{
    const QChar before = carried.tick.line[carried.tick.column];
    // Lines are never added or taken away by ticks: the line ticked is where it was.
    _forEach(*this, [&](const QString &, Text &text) {
        for (const Carried::Into &into : carried.into) {
            // Texts are matched by order, not path, so a move since carry does not lose them. A
            // text dropped since is simply not visited.
            if (into.order != text.order)
                continue;
            if (into.textLine >= 0)
                setMark(text.text, into.textLine, carried.tick.column, carried.tick.after, before);
            if (into.baseLine >= 0)
                setMark(text.base, into.baseLine, carried.tick.column, carried.tick.after, before);
        }
    });
}

void KeptNoteTexts::move(const std::function<QString(const QString &)> &follow)
{
    QSet<QString> arrivals;
    const auto arrive = [&](const auto &byPath) {
        for (auto it = byPath.cbegin(); it != byPath.cend(); ++it)
            if (const QString to = follow(it.key()); to != it.key())
                arrivals.insert(to);
    };
    // Arrivals are gathered from all three tables before any is rekeyed. An entry at a destination
    // path is then dropped from every table, even one where nothing moved.
    arrive(_texts);
    arrive(_onTheirWay);
    arrive(_landed);
    _texts = moved(_texts, follow, arrivals);
    _onTheirWay = moved(_onTheirWay, follow, arrivals);
    _landed = moved(_landed, follow, arrivals);
}

#include "kept_note_texts.h"

#include <algorithm>

namespace {

// Calls `visit(start, end, number)` for each line of `text` (without its "\n") until it answers
// false.
template<typename Visit>
void forEachLine(const QString &text, Visit visit)
{
    qsizetype start = 0;
    for (int number = 0;; ++number) {
        const qsizetype newline = text.indexOf(u'\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline;
        if (!visit(start, end, number) || newline < 0)
            return;
        start = newline + 1;
    }
}

// Sets the mark at `column` of line `number` from `before` to `after`; false where the line is
// not there or its mark is not `before`.
bool setMark(QString &text, int number, qsizetype column, QChar before, QChar after)
{
    bool set = false;
    forEachLine(text, [&](qsizetype start, qsizetype end, int at) {
        if (at < number)
            return true;
        if (column < end - start && text[start + column] == before) {
            text[start + column] = after;
            set = true;
        }
        return false;
    });
    return set;
}

} // namespace

KeptNoteTexts::Tick KeptNoteTexts::Tick::at(const QString &text, qsizetype at, QChar after)
{
    Tick tick;
    tick.after = after;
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
    if (column >= line.size())
        return -1;
    int found = -1;
    int seen = 0;
    forEachLine(text, [&](qsizetype start, qsizetype end, int number) {
        if (QStringView(text).sliced(start, end - start) != line)
            return true;
        if (seen++ < repeat)
            return true;
        found = number;
        return false;
    });
    if (found >= 0)
        setMark(text, found, column, line[column], after);
    return found;
}

const KeptNoteTexts::Text *KeptNoteTexts::find(const QString &path) const
{
    const auto it = _texts.constFind(path);
    return it == _texts.cend() ? nullptr : &*it;
}

bool KeptNoteTexts::keep(const QString &path, const Text &text)
{
    if (isSuperseded(path, text.order))
        return false;
    _texts.insert(path, text);
    return true;
}

void KeptNoteTexts::drop(const QString &path)
{
    _texts.remove(path);
}

bool KeptNoteTexts::dropOrder(quint64 order)
{
    for (auto it = _texts.begin(); it != _texts.end(); ++it) {
        if (it->order == order) {
            _texts.erase(it);
            return true;
        }
    }
    return false;
}

void KeptNoteTexts::clear()
{
    _texts.clear();
    _onTheirWay.clear();
    _landed.clear();
}

void KeptNoteTexts::sent(const QString &path, quint64 order)
{
    _onTheirWay[path].append(order);
}

void KeptNoteTexts::landed(const QString &path, quint64 order, const QString &text)
{
    _onTheirWay[path].removeOne(order);
    quint64 &newest = _landed[path];
    newest = std::max(newest, order);
    const auto kept = _texts.constFind(path);
    if (kept != _texts.cend() && (kept->order < order || kept->text == text))
        _texts.erase(kept);
}

bool KeptNoteTexts::failed(const QString &path, const Text &text)
{
    _onTheirWay[path].removeOne(text.order);
    return keep(path, text);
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
    const QList<quint64> out = _onTheirWay.value(path);
    return (kept && kept->order > order) || _landed.value(path) > order
        || std::any_of(out.begin(), out.end(), [&](quint64 sent) { return sent > order; });
}

std::optional<KeptNoteTexts::Carried> KeptNoteTexts::carry(const QString &path, const Tick &tick)
{
    const auto kept = _texts.find(path);
    if (kept == _texts.end() || tick.column >= tick.line.size())
        return std::nullopt;
    return Carried{kept->order, tick.applyTo(kept->text), tick.applyTo(kept->base), tick.column,
                   tick.line[tick.column], tick.after};
}

void KeptNoteTexts::takeBack(const Carried &carried)
{
    for (Text &kept : _texts) {
        if (kept.order != carried.order)
            continue;
        // Lines are never added or taken away by ticks: the line ticked is where it was.
        if (carried.textLine >= 0)
            setMark(kept.text, carried.textLine, carried.column, carried.after, carried.before);
        if (carried.baseLine >= 0)
            setMark(kept.base, carried.baseLine, carried.column, carried.after, carried.before);
        return;
    }
}

void KeptNoteTexts::move(const std::function<QString(const QString &)> &follow)
{
    const auto rekey = [&](auto &byPath) {
        std::remove_reference_t<decltype(byPath)> moved;
        for (auto it = byPath.cbegin(); it != byPath.cend(); ++it)
            moved.insert(follow(it.key()), it.value());
        byPath = std::move(moved);
    };
    rekey(_texts);
    rekey(_onTheirWay);
    rekey(_landed);
}

#pragma once

// Note texts typed in the raw editor and not saved, kept per note path for this run and user:
// an editor left for another note or a listing, or a save that failed. Each text gets a number
// when it is kept or sent (a kept text sent again gets a new one); an older text never takes the
// place of a newer one of the same note, whether that newer one is kept, on its way or landed.
//
// A text also remembers what its note held when the editor opened (its base): what was typed is
// where the two differ, and a text equal to its base holds nothing typed and is not kept. A tick
// made on the note is carried into its kept text and the texts of it on their way, and into their
// bases, so that saving them later does not undo the tick. A tick is matched by its line: the
// ticked box's whole line as the note held it before the tick, and how many equal lines come
// before it. A text holds that task when it has that many equal lines before one more; that one
// takes the tick. Where the user rewrote, ticked or removed the line, the typed text stands.

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class KeptNoteTexts
{
public:
    struct Text
    {
        // Without front matter, which a save puts back in front.
        QString text;
        QString frontMatter;
        // What the note held when the editor opened, with the ticks carried since.
        QString base;
        // When it was typed, as `nextOrder` counts.
        quint64 order = 0;
    };

    // A task box ticked in a note's text.
    struct Tick
    {
        // The box's whole line before the tick, and how many equal lines come before it.
        QString line;
        int repeat = 0;
        // Where the mark is in the line, and what it becomes.
        qsizetype column = 0;
        QChar after;

        // The tick of the mark at `at` in `text` (the text before the tick) to `after`.
        static Tick at(const QString &text, qsizetype at, QChar after);
        // Makes the tick in `text` where it holds the task: the number of the line ticked, or -1.
        int applyTo(QString &text) const;
    };

    // A tick carried into the texts of a note, to set it back.
    struct Carried
    {
        Tick tick;
        // The texts it was carried into, by order: the line ticked in the text and in its base,
        // -1 for none.
        struct Into
        {
            quint64 order = 0;
            int textLine = -1;
            int baseLine = -1;
        };
        QList<Into> into;
    };

    // The next typed text's place in the order.
    quint64 nextOrder() { return ++_lastOrder; }

    const Text *find(const QString &path) const;
    const QHash<QString, Text> &texts() const { return _texts; }
    // Where the text numbered `order` is held, kept or on its way; none when it is not.
    std::optional<QString> pathOf(quint64 order) const;

    // Keeps `text` as the note's, unless a newer text of the note is kept, on its way or landed.
    // True when kept. Equal to its base, it holds nothing typed: it is not kept, and an older
    // text of the note goes.
    bool keep(const QString &path, const Text &text);
    // The note's kept text goes (its editor was cancelled).
    void drop(const QString &path);
    // The text typed as `order` goes, wherever it is kept now; true when it was.
    bool dropOrder(quint64 order);
    // Another user's notes: everything goes, the order counts on.
    void clear();

    // A save of `text` went out for `path`.
    void sent(const QString &path, const Text &text);
    // The save of the text numbered `order` landed at `path` (where renames took it): the texts
    // typed before it go, and one equal to it.
    void landed(const QString &path, quint64 order);
    // That save failed: its text, with the ticks carried into it since, is kept unless a newer
    // one of the note is kept, on its way or landed. True when kept.
    bool failed(const QString &path, quint64 order);
    // A write whose outcome was unknown put `text` there after all: a kept text equal to it is
    // saved.
    void arrived(const QString &path, const QString &text);
    // A text of the note typed after `order` is kept, on its way or landed.
    bool isSuperseded(const QString &path, quint64 order) const;

    // A tick made on the note: carried into its kept text and its texts on their way, and into
    // their bases, where they hold the task. None where the note holds no such text.
    std::optional<Carried> carry(const QString &path, const Tick &tick);
    // The tick did not take effect: set back where it was carried, in the texts still held.
    void takeBack(const Carried &carried);

    // A rename took effect: every path held goes where `follow` says.
    void move(const std::function<QString(const QString &)> &follow);

private:
    // Calls `visit(path, text)` for each text `self` holds, kept or on its way.
    template<typename Self, typename Visit>
    static void _forEach(Self &self, Visit visit);

    QHash<QString, Text> _texts;
    // By path: the texts of the saves on their way, and the newest order that landed.
    QHash<QString, QList<Text>> _onTheirWay;
    QHash<QString, quint64> _landed;
    quint64 _lastOrder = 0;
};

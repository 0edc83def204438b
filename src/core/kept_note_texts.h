#pragma once

// Note texts typed in the raw editor and not saved, kept per note path for this run and user:
// an editor left for another note or a listing, or a save that failed. Each typed text gets a
// number when it is kept or sent, in the order it was typed; an older text never takes the place
// of a newer one of the same note, whether that newer one is kept, on its way or landed.
//
// A kept text also remembers what its note held when the editor opened (its base). A tick made
// on the note while the text is kept is carried into both, so that saving the text later does
// not undo the tick. A tick is matched by its line: the ticked box's whole line as the note held
// it before the tick, and how many equal lines come before it. The kept text holds that task when
// it has that many equal lines before one more; that one takes the tick. Where the user rewrote,
// ticked or removed the line, the typed text stands.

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

    // Where a tick was carried, to set it back.
    struct Carried
    {
        quint64 order = 0;
        // The line ticked in the text and in its base; -1 for none.
        int textLine = -1;
        int baseLine = -1;
        qsizetype column = 0;
        QChar before;
        QChar after;
    };

    // The next typed text's place in the order.
    quint64 nextOrder() { return ++_lastOrder; }

    const Text *find(const QString &path) const;
    const QHash<QString, Text> &texts() const { return _texts; }
    bool isEmpty() const { return _texts.isEmpty(); }

    // Keeps `text` as the note's, unless a newer text of the note is kept, on its way or landed.
    // True when kept.
    bool keep(const QString &path, const Text &text);
    // The note's kept text goes (its editor was cancelled).
    void drop(const QString &path);
    // The text typed as `order` goes, wherever it is kept now; true when it was.
    bool dropOrder(quint64 order);
    // Another user's notes: everything goes, the order counts on.
    void clear();

    // A save of the text typed as `order` went out for `path`.
    void sent(const QString &path, quint64 order);
    // That save landed at `path` (where renames took it): the texts typed before it go, and one
    // equal to it.
    void landed(const QString &path, quint64 order, const QString &text);
    // That save failed: its text is kept unless a newer one of the note is kept, on its way or
    // landed. True when kept.
    bool failed(const QString &path, const Text &text);
    // A write whose outcome was unknown put `text` there after all: a kept text equal to it is
    // saved.
    void arrived(const QString &path, const QString &text);
    // A text of the note typed after `order` is kept, on its way or landed.
    bool isSuperseded(const QString &path, quint64 order) const;

    // A tick made on the note: carried into its kept text and the text's base where they hold
    // the task. None where the note holds no kept text.
    std::optional<Carried> carry(const QString &path, const Tick &tick);
    // The tick did not take effect: set back where it was carried, while that text is kept.
    void takeBack(const Carried &carried);

    // A rename took effect: every path held goes where `follow` says.
    void move(const std::function<QString(const QString &)> &follow);

private:
    QHash<QString, Text> _texts;
    // By path: the orders of the saves on their way, and the newest order that landed.
    QHash<QString, QList<quint64>> _onTheirWay;
    QHash<QString, quint64> _landed;
    quint64 _lastOrder = 0;
};

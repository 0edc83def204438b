#pragma once

// Leaving with note changes: closing the window or logging out. One object decides what a press
// waits for, what a second press does and what each answer to the question does.
//
// A press while note text typed in the raw editor is not saved asks first (Save, Discard,
// Cancel, naming the notes). With nothing unsaved, closing waits for the note writes under way
// and logging out for the saves of typed text (whose failure would otherwise be told to whoever
// logs in next), each with a bar saying so; a second press while it waits goes at once. Save
// waits for the saves it sent, whatever was pressed before, then looks again; Discard drops the
// texts the question named and leaves as a press with nothing unsaved would; Cancel ends the
// leaving, also one that waited. Once the waits are over it looks again: a text kept meanwhile
// is asked about before leaving. A write made under this login (or a later one) that fails while
// it waits ends it (the failure was told, and the text stays); a write made under an earlier
// login neither ends nor cancels it. The newer press of the other kind takes the place of a
// leaving under way.

#include "notes_session.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class ChatSession;
class QDialog;
class QWidget;

class Leaving : public QObject
{
    Q_OBJECT

public:
    enum class Kind { close, logout };

    // `screen` shows the question and the bars; its window is the one that closes.
    Leaving(QWidget &screen, ChatSession &session, NotesSession &notes);
    ~Leaving() override;

    // The user asked to close the window or to log out: true when that goes now (the caller
    // closes or logs out). Otherwise it asked first or waits, and goes by itself once it may.
    bool request(Kind kind);
    // The question asked before note text not saved is dropped, while it is open.
    QDialog *question() const { return _question; }

    // What the window says while it waits before closing or logging out.
    static inline const QString closingText = QStringLiteral("Saving note changes before closing…");
    static inline const QString loggingOutText = QStringLiteral("Saving note changes before logging out…");

private:
    enum class Stage {
        idle,
        asking,  // the question is open
        waiting, // for the writes a press waits for
        saving,  // for the saves the question's Save sent
    };

    // What is not saved and may be asked about now: without a login, only closing asks.
    std::vector<NotesSession::Unsaved> _unsaved() const;
    // What this kind of leaving waits for is under way.
    bool _isWaitedFor() const;
    // A press with nothing unsaved: true when it goes now, else it waits.
    bool _proceed();
    // After a wait or an answer: asks about what is unsaved, waits, or goes.
    void _lookAgain();
    // Looks again from the event loop, after the write queue's own work and the ends it told.
    void _lookAgainSoon();
    void _go();
    void _ask(std::vector<NotesSession::Unsaved> texts);
    QCoro::Task<void> _save(std::vector<NotesSession::Unsaved> texts, quint64 leaving);
    // Moves to `stage`, showing the bar while it waits and withdrawing it after.
    void _setStage(Stage stage);
    // The leaving is over, gone or not.
    void _end();
    void _onWriteFailed(quint64 login, bool typedText);

    QWidget &_screen;
    ChatSession &_session;
    NotesSession &_notes;

    Kind _kind = Kind::close;
    Stage _stage = Stage::idle;
    // The login it began under (the session's logout count then).
    quint64 _login = 0;
    // Counts leavings: an answer or a save that ends late concerns its own only.
    quint64 _leaving = 0;
    QPointer<QDialog> _question;
};

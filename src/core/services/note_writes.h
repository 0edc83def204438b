#pragma once

// The user's changes to notes on the service: whole-text saves (the editor's, a tick's, a new
// note's) and renames of notes and folders.
//
// Order: writes are ordered per note path, never across notes, so one unanswered write holds
// only the writes of its own note. A rename orders with the writes of every path it moves or
// moves onto; writes queued behind it follow it to the new name once it took effect. A create
// checks that its path is free when its turn comes, after every earlier write touching it.
//
// Outcomes are read, never guessed. Every request is aborted once its time limit has passed on
// the queue's clock, counted from when it went out. A write whose answer was lost, cut or late
// is settled by reading the service: the note for a save, the tree for a rename. Until a read
// settles a note, its next write reads it again first, and fails unsent if it still cannot
// tell; `settleUnknowns` reads it as soon as the service answers again, and again on a backoff
// while it stays unknown. A rename that got no
// answer may still be carried out late: every later write to its old path reads the tree
// first, and follows the rename once it has happened.
//
// Writes are kept per account: one user's queued texts are never shown to another.

#include "../utils/clock.h"
#include "api_service.h"
#include "http_exchange.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>

#include <coroutine>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class NoteWriteQueue : public QObject
{
    Q_OBJECT

public:
    enum class Kind { save, create, tick, rename };
    Q_ENUM(Kind)

    // The change a tick makes: the mark character at `at` in the note's whole text.
    struct Mark
    {
        qsizetype at = 0;
        QChar before;
        QChar after;
    };

    // How a save ended: the path it went to (it follows renames) and the service's answer.
    struct SaveEnd
    {
        QString path;
        ApiResponse<NoData> answer;
        // False for the ticks taken into an earlier one: one request, told to the user once.
        bool primary = true;
        // The note's whole text as the service holds it, when this write learned it: the text
        // written, or the text a read found after the answer was lost.
        std::optional<QString> held = std::nullopt;
        // False when neither an answer nor a read told whether the write took effect.
        bool known = true;
    };

    // The end of one write, to be awaited by whoever made it. The awaiting coroutine resumes
    // from the event loop, never inside the queue's own work or its destructor, once the write
    // was answered or settled, or with a failure when the queue goes.
    template<typename T>
    class End
    {
    public:
        End() : _state(std::make_shared<State>()) {}
        bool await_ready() const noexcept { return _state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { _state->waiter = waiter; }
        T await_resume() { return std::move(*_state->value); }

        void finish(T value) const
        {
            if (_state->value)
                return;
            _state->value = std::move(value);
            if (const std::coroutine_handle<> waiter = std::exchange(_state->waiter, {}))
                QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); },
                                          Qt::QueuedConnection);
        }

    private:
        struct State
        {
            std::optional<T> value;
            std::coroutine_handle<> waiter;
        };
        std::shared_ptr<State> _state;
    };

    // One write as the queue keeps it (note_writes.cpp).
    struct Write;
    using WritePtr = std::shared_ptr<Write>;

    // The time limits of the queue's requests run on `clock` (none: Clock::forRequests()).
    explicit NoteWriteQueue(Clock *clock = nullptr, QObject *parent = nullptr);
    // Writes still under way end as failed; requests still out are no longer listened to.
    ~NoteWriteQueue() override;

    // Writes `content` as the whole text of `path`. A save takes the place of a tick of the
    // note still waiting to go: both end together.
    End<SaveEnd> save(const QString &account, const QString &path, const QString &content, const HttpHeaders &headers);
    // A new note: when its turn comes, the note is read first, and only a "not found" lets the
    // text be written; a note there fails it with "A note with this name already exists".
    End<SaveEnd> create(const QString &account, const QString &path, const QString &content,
                        const HttpHeaders &headers);
    // A tick: `content` is the text after `mark` changed. A tick still waiting for the same note
    // takes the newer text, so both go out as one request and end together. When it fails, the
    // mark is set back in the ticks still waiting behind it.
    End<SaveEnd> tick(const QString &account, const QString &path, const QString &content, Mark mark,
                      const HttpHeaders &headers);
    // Renames the note or folder at `path` to `newName` in the same folder. Success carries the
    // new path.
    End<ApiResponse<QString>> rename(const QString &account, const QString &path, const QString &newName,
                                     bool isFolder, const HttpHeaders &headers);

    // Where `path` is after a rename moved `from` to `to` (a folder with everything beneath it).
    static QString movedPath(const QString &path, const QString &from, const QString &to, bool isFolder);
    // The renames that took effect so far, for `followMoves`.
    quint64 moveCount() const { return quint64(_moves.size()); }
    // Where `path` of the account is now, after the renames that took effect since `moveCount`
    // was `since`.
    QString followMoves(const QString &account, const QString &path, quint64 since) const;

    // The newest text queued for the note while saves or ticks of it wait or run. A create's
    // text is not one: the service may hold another note there, which refuses the create.
    std::optional<QString> newestText(const QString &account, const QString &path) const;
    // The text of the note's last save or tick whose outcome no read could tell yet: what the
    // user last saw, and what the next write builds on.
    std::optional<QString> unsettledText(const QString &account, const QString &path) const;
    // A write queued or under way puts a note at `path`: a save or create of it, or a rename
    // onto it.
    bool isTaken(const QString &account, const QString &path) const;
    // Counts what happened to the writes of a note (queued, changed, ended): a read of the note
    // that saw it move may hold a text older than what the service has.
    quint64 changes(const QString &account, const QString &path) const;
    // Whether any write is waiting or under way.
    bool isUnderWay() const { return !_writes.empty(); }

    // Writes of the account whose outcome is not known: neither their answer nor the read after
    // it came.
    bool hasUnknowns(const QString &account) const;
    // Reads with `headers` what each of those left behind: the note, or the tree for a rename.
    // Each one a read tells is settled (`unknownWriteSettled`, `unknownRenameSettled`; a rename
    // carried out moves first); one the read cannot tell stays. Reads already under way are not
    // made twice. While the account's writes stay unknown (or a later one becomes unknown), they
    // are read again with the same headers 5, 15 and 30 s later, then every 60 s, on the
    // requests' clock, until `stopSettling` or the next call.
    void settleUnknowns(const QString &account, const HttpHeaders &headers);
    // The login the reads are made with ended: none is made again until `settleUnknowns`.
    void stopSettling();

Q_SIGNALS:
    // Nothing is under way any more.
    void settled();
    // A rename took effect: `from` (for a folder with everything beneath it) is now `to`.
    void moved(const QString &account, const QString &from, const QString &to, bool isFolder);
    // A write ended without the service known to hold it (told to its maker as a failure).
    void failed(const QString &account, const QString &path);
    // What the service holds at `path`, as a write's answer or one of the queue's reads told it:
    // the note's whole text, or a failure when it holds no note there. Told before the write
    // ends, so that it is known before the write's text leaves the queue.
    void noteLearned(const QString &account, const QString &path, const ApiResponse<QString> &found);
    // A read told whether a save, tick or create of `content` whose outcome was not known had
    // arrived (`noteLearned` told what the read found).
    void unknownWriteSettled(const QString &account, const QString &path, NoteWriteQueue::Kind kind,
                             const QString &content, bool arrived);
    // A tree read told whether a rename of `from` whose outcome was not known took effect (after
    // `moved` when it did).
    void unknownRenameSettled(const QString &account, const QString &from, bool arrived);

private:
    struct RenameDoubt
    {
        quint64 serial = 0;
        QString account;
        QString path;
        QString newName;
        bool isFolder = false;
        // No tree was read since it got no answer: its maker was told that nobody knows.
        bool unknown = false;
    };
    // A save, tick or create whose answer and the read after it were lost.
    struct NoteDoubt
    {
        quint64 serial = 0;
        QString content;
        Kind kind = Kind::save;
    };
    struct Move
    {
        QString account;
        QString from;
        QString to;
        bool isFolder = false;
    };

    void _enqueue(const WritePtr &write);
    // The tick of the note still waiting to go, when it is the newest write acting on the note.
    WritePtr _waitingTick(const QString &account, const QString &path) const;
    // Starts every waiting write that nothing earlier holds up.
    void _pump();
    bool _isHeldUp(const Write &write) const;
    QCoro::Task<void> _run(WritePtr write);
    // Reads what earlier writes without an answer left unknown about the write's paths; false
    // when that ended the write.
    QCoro::Task<bool> _check(WritePtr write);
    QCoro::Task<void> _sendSave(WritePtr write);
    QCoro::Task<void> _sendRename(WritePtr write);
    // A rename took effect: every write not sent yet, every doubt and the makers follow it.
    void _applyMove(const QString &account, const QString &from, const QString &to, bool isFolder);
    // The write's request is over: it leaves the queue.
    void _remove(const WritePtr &write);
    // A write's request is over: its makers are told, then the writes it held up may go.
    void _endSave(const WritePtr &write, const ApiResponse<NoData> &answer, std::optional<QString> held = std::nullopt,
                  bool known = true);
    void _endRename(const WritePtr &write, const ApiResponse<QString> &answer);
    // Ends a write that did not go out.
    void _endUnsent(const WritePtr &write, const ApiResponse<NoData> &answer);
    // The write leaves the queue and its makers are told; a rename that took effect moves
    // everything along first.
    void _finishSave(const WritePtr &write, const ApiResponse<NoData> &answer, const std::optional<QString> &held,
                     bool known);
    void _finishRename(const WritePtr &write, const ApiResponse<QString> &answer);
    // After a write ended: a refusal of its credentials ends the writes waiting with them.
    void _afterEnd(const Write &write, bool unauthorized);
    void _changed(const QString &account, const QString &path);
    void _endIfSettled();
    // The newest write of the note with a whole text (a create too, with `creates`).
    const Write *_newestSave(const QString &account, const QString &path, bool creates) const;
    // A read of the note told what the service holds: the doubt `serial` there ends.
    void _settleNote(const QString &account, const QString &path, quint64 serial, const ApiResponse<QString> &read);
    bool _hasUnknownRename(const QString &account) const;
    // A tree read told whether the renames in doubt took effect: those that did move everything
    // along, and those no read had told before are settled.
    void _settleRenames(const QString &account, const NoteTree &tree);
    QCoro::Task<void> _settle(QString account, HttpHeaders headers);
    // The next read of the unknowns on the backoff, unless one is due already or none remain.
    void _settleLater();

    Clock *_clock;
    std::list<WritePtr> _writes; // in the order they were made
    quint64 _nextSerial = 0;
    bool _pumping = false;
    bool _pumpAgain = false;
    // Writes were under way since `settled` was last told.
    bool _underWay = false;
    // Per account and path: how often its writes changed.
    QHash<QString, quint64> _changes;
    // Per account and path: the write whose outcome no read could tell.
    QHash<QString, NoteDoubt> _noteDoubts;
    // Accounts whose unknowns are being read by `settleUnknowns`.
    QSet<QString> _settling;
    // Whose unknowns the backoff reads, and with what.
    struct Settler
    {
        QString account;
        HttpHeaders headers;
    };
    std::optional<Settler> _settler;
    std::unique_ptr<ClockTimer> _settleRetry;
    // Reads made in a row on the backoff.
    int _settleRetries = 0;
    // Renames that got no answer and that no read showed carried out: the service may still do
    // them.
    std::vector<RenameDoubt> _renameDoubts;
    quint64 _nextDoubtSerial = 1;
    std::vector<Move> _moves;
};

#pragma once

// The user's changes to notes on the service: whole-text saves (the editor's, a tick's, a new
// note's) and renames of notes and folders.
//
// Order: writes are ordered per note path, never across notes, so one unanswered write holds
// only the writes of its own note. A rename orders with the writes of every path it moves or
// moves onto; writes queued behind it follow it to the new name once it took effect.
//
// Time: a write not answered within `answerLimit` of being made counts as failed. A save whose
// request is still out then goes on being listened to: should it land after a newer text of its
// note went out, the newest text the service took is written again, so an older text never has
// the last word. A rename is sent once only; when its answer is lost, refused as not found or
// unreadable, the notes tree tells whether it took effect.
//
// Writes are kept per account: one user's queued texts are never shown to another.

#include "api_service.h"
#include "http_exchange.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <list>
#include <memory>
#include <optional>
#include <utility>

class NoteWriteQueue : public QObject
{
    Q_OBJECT

public:
    // How long a write may go unanswered before it counts as failed; tests shorten it.
    static inline std::chrono::milliseconds answerLimit{30000};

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
    };

    // The end of one write, to be awaited by whoever made it. It resumes on the UI thread when
    // the write was answered, failed or timed out, or with a failure when the queue goes.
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
                waiter.resume();
        }

    private:
        struct State
        {
            std::optional<T> value;
            std::coroutine_handle<> waiter;
        };
        std::shared_ptr<State> _state;
    };

    enum class SaveKind { save, create };

    // One write as the queue keeps it (note_writes.cpp).
    struct Write;
    using WritePtr = std::shared_ptr<Write>;

    explicit NoteWriteQueue(QObject *parent = nullptr);
    // Writes still waiting end as failed; requests still out are no longer listened to.
    ~NoteWriteQueue() override;

    // Writes `content` as the whole text of `path` (a create sends the same request, with the
    // texts of a create in its answer). A save takes the place of a tick of the note still
    // waiting to go: both end together.
    End<SaveEnd> save(const QString &account, const QString &path, const QString &content, const HttpHeaders &headers,
                      SaveKind kind = SaveKind::save);
    // A tick: `content` is the text after `mark` changed. A tick still waiting for the same note
    // takes the newer text, so both go out as one request and end together. When it fails, the
    // mark is set back in the ticks still waiting behind it.
    End<SaveEnd> tick(const QString &account, const QString &path, const QString &content, Mark mark,
                      const HttpHeaders &headers);
    // Renames the note or folder at `path` to `newName` in the same folder. Success carries the
    // new path; a success without one (the service named none) changes nothing.
    End<ApiResponse<QString>> rename(const QString &account, const QString &path, const QString &newName,
                                     bool isFolder, const HttpHeaders &headers);

    // Where `path` is after a rename moved `from` to `to` (a folder with everything beneath it).
    static QString movedPath(const QString &path, const QString &from, const QString &to, bool isFolder);

    // The newest text queued for the note while writes of it wait or run.
    std::optional<QString> newestText(const QString &account, const QString &path) const;
    // Counts what happened to the writes of a note (queued, changed, ended): a read of the note
    // that saw it move may hold a text older than what the service has.
    quint64 changes(const QString &account, const QString &path) const;
    // Whether any write's request may still take effect.
    bool isUnderWay() const { return !_writes.empty(); }
    // Ends once nothing is under way, or once `limit` has passed.
    QCoro::Task<void> settle(std::chrono::milliseconds limit);

Q_SIGNALS:
    // Nothing is under way any more.
    void settled();
    // A rename took effect: `from` (for a folder with everything beneath it) is now `to`.
    void moved(const QString &account, const QString &from, const QString &to, bool isFolder);

private:

    void _enqueue(const WritePtr &write);
    // The tick of the note still waiting to go, when it is the newest write acting on the note.
    WritePtr _waitingTick(const QString &account, const QString &path) const;
    // Starts every waiting write that nothing earlier holds up.
    void _pump();
    bool _isHeldUp(const Write &write) const;
    QCoro::Task<void> _send(WritePtr write);
    QCoro::Task<void> _sendRename(WritePtr write);
    // Starts the timer for the nearest deadline that still decides something.
    void _armDeadline();
    void _deadlinePassed();
    // The write's request is over: it leaves the queue.
    void _remove(const WritePtr &write);
    void _saveEnded(const WritePtr &write, const ApiResponse<NoData> &answer);
    void _renameEnded(const WritePtr &write, const ApiResponse<QString> &answer, bool outcomeUnknown);
    // Reports a failed save or tick to its makers; a failed tick's marks are set back in the
    // ticks waiting behind it.
    void _reportSaveFailure(const WritePtr &write, const ApiResponse<NoData> &answer);
    void _finishSave(const Write &write, const ApiResponse<NoData> &answer);
    // Ends the waiting writes that `matches` picks, unsent, with `answer`.
    template<typename Matches>
    void _failWaiting(Matches matches, const ApiResponse<NoData> &answer);
    void _changed(const QString &account, const QString &path);
    void _endIfSettled();

    std::list<WritePtr> _writes; // in the order they were made
    quint64 _nextSerial = 0;
    QTimer _deadlineTimer;
    bool _pumping = false;
    bool _pumpAgain = false;
    // Writes were under way since `settled` was last told.
    bool _underWay = false;
    // Per account and path: how often its writes changed, and the newest text the service took
    // with the serial of its write.
    QHash<QString, quint64> _changes;
    QHash<QString, std::pair<quint64, QString>> _taken;
};

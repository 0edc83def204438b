#include "note_writes.h"

#include "../logger.h"
#include "../utils/json_fields.h"
#include "notes_service.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

bool isAtOrUnder(const QString &path, const QString &base)
{
    return path == base || (path.startsWith(base) && path.size() > base.size() && path[base.size()] == u'/');
}

// A path a write acts on; a folder's takes in everything beneath it.
struct Scope
{
    QString path;
    bool folder = false;
};

bool overlaps(const Scope &a, const Scope &b)
{
    return a.path == b.path || (a.folder && isAtOrUnder(b.path, a.path)) || (b.folder && isAtOrUnder(a.path, b.path));
}

// The path of `name` in the folder that holds `path`.
QString siblingPath(const QString &path, const QString &name)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? name : path.left(slash + 1) + name;
}

QString keyOf(const QString &account, const QString &path) { return account + QChar(u'\0') + path; }

template<typename T, typename U>
ApiResponse<T> failureAs(const ApiResponse<U> &answer)
{
    return {false, std::nullopt, answer.error, answer.isUnauthorized, answer.status};
}

} // namespace

struct NoteWriteQueue::Write
{
    enum class Kind { save, create, tick, rename, repair };
    enum class State {
        waiting,
        running,
        unheard, // counted as failed at its deadline, its request still out
    };

    quint64 serial = 0;
    Kind kind = Kind::save;
    State state = State::waiting;
    QString account;
    QString path; // a rename's old path
    QString content;
    QList<Mark> marks; // a tick's, and those of the ticks it took in
    QString newName;
    bool isFolder = false;
    HttpHeaders headers;
    QDeadlineTimer deadline;
    // An unheard save that a newer write of its note went out after.
    bool overtaken = false;
    // A repair's: the late save it answers; only a text taken after that one goes again.
    quint64 repairs = 0;
    std::vector<End<SaveEnd>> saveEnds;
    End<ApiResponse<QString>> renameEnd;

    bool isSave() const { return kind != Kind::rename; }
    QString target() const { return siblingPath(path, newName); }
    // Where the write acts: a save its note; a rename the old place and the new.
    std::vector<Scope> scopes() const
    {
        if (kind != Kind::rename)
            return {{path, false}};
        return {{path, isFolder}, {target(), isFolder}};
    }
    bool touches(const QString &otherAccount, const std::vector<Scope> &other) const
    {
        if (account != otherAccount)
            return false;
        for (const Scope &mine : scopes())
            for (const Scope &theirs : other)
                if (overlaps(mine, theirs))
                    return true;
        return false;
    }
    // The deadline still decides something: a waiting write fails unsent, a save stops being
    // waited for. A running rename's request carries its own limit.
    bool isTimed() const { return state == State::waiting || (state == State::running && kind != Kind::rename); }
    QString failureText() const
    {
        switch (kind) {
        case Kind::create: return QStringLiteral("Error creating note");
        case Kind::rename: return QStringLiteral("Error renaming note");
        default: return QStringLiteral("Error saving note");
        }
    }
};

namespace {

NoteWriteQueue::WritePtr newWrite(NoteWriteQueue::Write::Kind kind, const QString &account, const QString &path,
                                  const HttpHeaders &headers)
{
    auto write = std::make_shared<NoteWriteQueue::Write>();
    write->kind = kind;
    write->account = account;
    write->path = path;
    write->headers = headers;
    return write;
}

} // namespace

QString NoteWriteQueue::movedPath(const QString &path, const QString &from, const QString &to, bool isFolder)
{
    return (isFolder ? isAtOrUnder(path, from) : path == from) ? to + path.mid(from.size()) : path;
}

NoteWriteQueue::NoteWriteQueue(QObject *parent) : QObject(parent)
{
    _deadlineTimer.setSingleShot(true);
    connect(&_deadlineTimer, &QTimer::timeout, this, &NoteWriteQueue::_deadlinePassed);
}

NoteWriteQueue::~NoteWriteQueue()
{
    // Whoever awaits a write goes on, and finds its owner gone.
    const std::list<WritePtr> writes = std::exchange(_writes, {});
    const auto gone = ApiResponse<NoData>::failure(QStringLiteral("The notes are closing"));
    for (const WritePtr &write : writes) {
        _finishSave(*write, gone);
        write->renameEnd.finish(failureAs<QString>(gone));
    }
}

NoteWriteQueue::End<NoteWriteQueue::SaveEnd> NoteWriteQueue::save(const QString &account, const QString &path,
                                                                 const QString &content, const HttpHeaders &headers,
                                                                 SaveKind kind)
{
    const End<SaveEnd> end;
    if (kind == SaveKind::save) {
        // A tick still waiting has its text replaced anyway: the save goes in its place, and
        // tells the user for both.
        if (const WritePtr waiting = _waitingTick(account, path)) {
            waiting->kind = Write::Kind::save;
            waiting->content = content;
            waiting->marks.clear();
            waiting->headers = headers;
            waiting->saveEnds.insert(waiting->saveEnds.begin(), end);
            _changed(account, path);
            return end;
        }
    }
    const WritePtr write =
        newWrite(kind == SaveKind::create ? Write::Kind::create : Write::Kind::save, account, path, headers);
    write->content = content;
    write->saveEnds.push_back(end);
    _enqueue(write);
    return end;
}

NoteWriteQueue::End<NoteWriteQueue::SaveEnd> NoteWriteQueue::tick(const QString &account, const QString &path,
                                                                 const QString &content, Mark mark,
                                                                 const HttpHeaders &headers)
{
    const End<SaveEnd> end;
    if (const WritePtr waiting = _waitingTick(account, path)) {
        waiting->content = content;
        waiting->marks.push_back(mark);
        waiting->headers = headers;
        waiting->saveEnds.push_back(end);
        _changed(account, path);
        return end;
    }
    const WritePtr write = newWrite(Write::Kind::tick, account, path, headers);
    write->content = content;
    write->marks = {mark};
    write->saveEnds.push_back(end);
    _enqueue(write);
    return end;
}

NoteWriteQueue::End<ApiResponse<QString>> NoteWriteQueue::rename(const QString &account, const QString &path,
                                                                const QString &newName, bool isFolder,
                                                                const HttpHeaders &headers)
{
    const WritePtr write = newWrite(Write::Kind::rename, account, path, headers);
    write->newName = newName;
    write->isFolder = isFolder;
    const End<ApiResponse<QString>> end = write->renameEnd;
    _enqueue(write);
    return end;
}

NoteWriteQueue::WritePtr NoteWriteQueue::_waitingTick(const QString &account, const QString &path) const
{
    // Only the newest write that acts on the note: nothing may go out of order with it.
    const std::vector<Scope> note{{path, false}};
    const auto last = std::find_if(_writes.rbegin(), _writes.rend(),
                                   [&](const WritePtr &write) { return write->touches(account, note); });
    if (last == _writes.rend() || (*last)->kind != Write::Kind::tick || (*last)->state != Write::State::waiting)
        return nullptr;
    return *last;
}

std::optional<QString> NoteWriteQueue::newestText(const QString &account, const QString &path) const
{
    for (auto it = _writes.rbegin(); it != _writes.rend(); ++it) {
        const Write &write = **it;
        if (write.account == account && write.path == path && write.isSave() && write.kind != Write::Kind::repair
            && write.state != Write::State::unheard)
            return write.content;
    }
    return std::nullopt;
}

quint64 NoteWriteQueue::changes(const QString &account, const QString &path) const
{
    return _changes.value(keyOf(account, path));
}

QCoro::Task<void> NoteWriteQueue::settle(std::chrono::milliseconds limit)
{
    if (_writes.empty())
        co_return;
    co_await qCoro(this, &NoteWriteQueue::settled, limit);
}

void NoteWriteQueue::_enqueue(const WritePtr &write)
{
    write->serial = _nextSerial++;
    write->deadline = QDeadlineTimer(answerLimit);
    _writes.push_back(write);
    _underWay = true;
    _changed(write->account, write->path);
    _pump();
}

bool NoteWriteQueue::_isHeldUp(const Write &write) const
{
    const std::vector<Scope> scopes = write.scopes();
    for (const WritePtr &earlier : _writes) {
        if (earlier.get() == &write)
            return false;
        // A save that went unanswered past its deadline holds up no other save of its note, but
        // a rename waits for its request to be over: a late landing must not bring back a
        // path that the rename moved.
        if (earlier->state == Write::State::unheard && write.kind != Write::Kind::rename)
            continue;
        if (earlier->touches(write.account, scopes))
            return true;
    }
    return false;
}

void NoteWriteQueue::_pump()
{
    // Starting a write can end it at once (an unusable URL), which pumps again.
    if (_pumping) {
        _pumpAgain = true;
        return;
    }
    _pumping = true;
    do {
        _pumpAgain = false;
        std::vector<WritePtr> ready;
        for (const WritePtr &write : _writes)
            if (write->state == Write::State::waiting && !_isHeldUp(*write))
                ready.push_back(write);
        for (const WritePtr &write : ready) {
            if (write->state != Write::State::waiting || std::find(_writes.begin(), _writes.end(), write) == _writes.end())
                continue;
            if (write->kind == Write::Kind::repair) {
                const auto taken = _taken.constFind(keyOf(write->account, write->path));
                if (taken == _taken.cend() || taken->first <= write->repairs) {
                    _remove(write);
                    continue;
                }
                write->content = taken->second;
            }
            write->state = Write::State::running;
            if (write->isSave()) {
                for (const WritePtr &other : _writes)
                    if (other->state == Write::State::unheard && other->account == write->account && other->path == write->path)
                        other->overtaken = true;
            }
            _send(write);
        }
    } while (_pumpAgain);
    _pumping = false;
    _armDeadline();
    _endIfSettled();
}

QCoro::Task<void> NoteWriteQueue::_send(WritePtr write)
{
    if (write->kind == Write::Kind::rename) {
        co_await _sendRename(std::move(write));
        co_return;
    }
    QPointer<NoteWriteQueue> self = this;
    // One awaited call: the compiler mishandles co_await inside a conditional expression.
    QCoro::Task<ApiResponse<NoData>> request = write->kind == Write::Kind::create
                                                   ? ApiService::createNewNote(write->path, write->content, write->headers)
                                                   : ApiService::saveNoteFile(write->path, write->content, write->headers);
    const ApiResponse<NoData> answer = co_await std::move(request);
    if (self)
        _saveEnded(write, answer);
}

QCoro::Task<void> NoteWriteQueue::_sendRename(WritePtr write)
{
    QPointer<NoteWriteQueue> self = this;
    const std::chrono::milliseconds remaining(std::max<qint64>(1, write->deadline.remainingTime()));
    const ApiResponse<Json> answer = co_await ApiService::renameNote(write->path, write->newName, write->headers, remaining);
    if (!self)
        co_return;
    if (answer.success) {
        const Json body = answer.data.value_or(Json());
        const auto newPath = body.is_object() ? body.find("new_path") : body.end();
        _renameEnded(write,
                     ApiResponse<QString>::ok(newPath != body.end() && newPath->is_string()
                                                  ? std::optional(toQString(newPath->get_ref<const std::string &>()))
                                                  : std::nullopt),
                     false);
        co_return;
    }
    // Lost on the way back, refused as not found (a repeat of a rename that took effect would
    // be), or unreadable: the tree tells whether it took effect.
    const bool unclear = !answer.isUnauthorized && (!answer.status || *answer.status == 404 || *answer.status == 200);
    if (!unclear) {
        _renameEnded(write, failureAs<QString>(answer), false);
        co_return;
    }
    const ApiResponse<NoteTree> tree = co_await ApiService::fetchNotesTree(write->headers, answerLimit);
    if (!self)
        co_return;
    if (!tree.success || !tree.data) {
        _renameEnded(write, tree.isUnauthorized ? failureAs<QString>(tree) : failureAs<QString>(answer), true);
        co_return;
    }
    const auto holds = [&](const QString &path) {
        const NoteNode *node = NotesService::findNode(path, *tree.data);
        return node && node->isFolder() == write->isFolder;
    };
    const bool atOld = holds(write->path);
    const bool atNew = holds(write->target());
    if (atNew && !atOld) {
        AppLogger::info(QStringLiteral("Rename of ") + write->path + QStringLiteral(" took effect; its answer did not come"));
        _renameEnded(write, ApiResponse<QString>::ok(write->target()), false);
    } else {
        _renameEnded(write, failureAs<QString>(answer), atNew == atOld);
    }
}

void NoteWriteQueue::_armDeadline()
{
    std::optional<QDeadlineTimer> next;
    for (const WritePtr &write : _writes)
        if (write->isTimed() && (!next || write->deadline < *next))
            next = write->deadline;
    if (!next) {
        _deadlineTimer.stop();
        return;
    }
    _deadlineTimer.start(std::max<qint64>(0, next->remainingTime()));
}

void NoteWriteQueue::_deadlinePassed()
{
    std::vector<WritePtr> due;
    for (const WritePtr &write : _writes)
        if (write->isTimed() && write->deadline.hasExpired())
            due.push_back(write);
    for (const WritePtr &write : due) {
        const QString text = write->failureText() + QStringLiteral(": no answer within ") + describeTimeLimit(answerLimit);
        AppLogger::severe(write->failureText(), text);
        const auto answer = ApiResponse<NoData>::failure(text);
        if (write->state == Write::State::waiting) {
            _remove(write);
            if (write->kind == Write::Kind::rename)
                write->renameEnd.finish(failureAs<QString>(answer));
        } else {
            write->state = Write::State::unheard;
            _changed(write->account, write->path);
        }
        if (write->isSave())
            _reportSaveFailure(write, answer);
    }
    _pump();
}

void NoteWriteQueue::_remove(const WritePtr &write)
{
    const auto it = std::find(_writes.begin(), _writes.end(), write);
    if (it == _writes.end())
        return;
    _writes.erase(it);
    _changed(write->account, write->path);
}

void NoteWriteQueue::_saveEnded(const WritePtr &write, const ApiResponse<NoData> &answer)
{
    const bool heard = write->state == Write::State::running;
    _remove(write);
    const QString key = keyOf(write->account, write->path);
    const auto taken = _taken.constFind(key);
    if (answer.success && (taken == _taken.cend() || taken->first < write->serial))
        _taken.insert(key, {write->serial, write->content});
    if (heard) {
        if (answer.success) {
            _finishSave(*write, answer);
        } else {
            if (answer.isUnauthorized)
                _failWaiting([&](const Write &waiting) { return waiting.headers == write->headers; }, answer);
            _reportSaveFailure(write, answer);
        }
    } else if (write->overtaken && (answer.success || !answer.status)) {
        // It may have landed after a newer text of its note: once the writes under way are
        // over, the newest text the service took goes again, unless a newer one is waiting to
        // go anyway.
        const bool newerWaiting = std::any_of(_writes.begin(), _writes.end(), [&](const WritePtr &other) {
            return other->state == Write::State::waiting && other->isSave() && other->account == write->account
                && other->path == write->path;
        });
        if (!newerWaiting) {
            const WritePtr repair = newWrite(Write::Kind::repair, write->account, write->path, write->headers);
            repair->repairs = write->serial;
            _enqueue(repair);
        }
    }
    _pump();
}

void NoteWriteQueue::_reportSaveFailure(const WritePtr &write, const ApiResponse<NoData> &answer)
{
    if (write->kind == Write::Kind::tick) {
        // The ticks waiting behind it were made on the text it wrote: its marks go back there,
        // up to the first write that replaces the text or moves the note.
        const std::vector<Scope> note{{write->path, false}};
        for (const WritePtr &later : _writes) {
            if (later->serial <= write->serial || !later->touches(write->account, note))
                continue;
            if (later->kind != Write::Kind::tick || later->state != Write::State::waiting)
                break;
            for (auto mark = write->marks.crbegin(); mark != write->marks.crend(); ++mark)
                if (mark->at < later->content.size() && later->content[mark->at] == mark->after)
                    later->content[mark->at] = mark->before;
            _changed(later->account, later->path);
        }
    }
    _finishSave(*write, answer);
}

void NoteWriteQueue::_finishSave(const Write &write, const ApiResponse<NoData> &answer)
{
    for (std::size_t i = 0; i < write.saveEnds.size(); ++i)
        write.saveEnds[i].finish({write.path, answer, i == 0});
}

template<typename Matches>
void NoteWriteQueue::_failWaiting(Matches matches, const ApiResponse<NoData> &answer)
{
    std::vector<WritePtr> failed;
    for (const WritePtr &write : _writes)
        if (write->state == Write::State::waiting && matches(*write))
            failed.push_back(write);
    for (const WritePtr &write : failed)
        _remove(write);
    for (const WritePtr &write : failed) {
        if (write->isSave())
            _reportSaveFailure(write, answer);
        else
            write->renameEnd.finish(failureAs<QString>(answer));
    }
}

void NoteWriteQueue::_renameEnded(const WritePtr &write, const ApiResponse<QString> &answer, bool outcomeUnknown)
{
    _remove(write);
    const QString from = write->path;
    if (answer.success && answer.data && *answer.data != from) {
        const QString to = *answer.data;
        for (const WritePtr &waiting : _writes) {
            if (waiting->account != write->account || waiting->state != Write::State::waiting)
                continue;
            const QString before = std::exchange(waiting->path, movedPath(waiting->path, from, to, write->isFolder));
            if (waiting->path != before) {
                _changed(waiting->account, before);
                _changed(waiting->account, waiting->path);
            }
        }
        const QString prefix = keyOf(write->account, QString());
        const QHash<QString, std::pair<quint64, QString>> taken = _taken;
        for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
            if (!it.key().startsWith(prefix))
                continue;
            const QString path = it.key().mid(prefix.size());
            const QString after = movedPath(path, from, to, write->isFolder);
            if (after != path) {
                _taken.remove(it.key());
                _taken.insert(keyOf(write->account, after), it.value());
            }
        }
        _changed(write->account, to);
        Q_EMIT moved(write->account, from, to, write->isFolder);
    }
    // Told before the writes it takes along, whose failures follow from it.
    write->renameEnd.finish(answer);
    if (answer.isUnauthorized) {
        _failWaiting([&](const Write &waiting) { return waiting.headers == write->headers; }, failureAs<NoData>(answer));
    } else if (outcomeUnknown) {
        // Sent to the old place, they could bring back a path the rename moved.
        const std::vector<Scope> scopes = write->scopes();
        _failWaiting([&](const Write &waiting) { return waiting.touches(write->account, scopes); },
                     ApiResponse<NoData>::failure(QStringLiteral("Error saving note: the note may have been renamed")));
    }
    _pump();
}

void NoteWriteQueue::_changed(const QString &account, const QString &path)
{
    ++_changes[keyOf(account, path)];
}

void NoteWriteQueue::_endIfSettled()
{
    if (_writes.empty() && !_pumping && std::exchange(_underWay, false))
        Q_EMIT settled();
}

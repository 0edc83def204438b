#include "note_writes.h"

#include "../logger.h"
#include "../utils/json_fields.h"
#include "notes_service.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// How long an unknown write waits for its next settling read, by attempt; the last repeats.
constexpr std::array settleRetryDelays{5s, 15s, 30s, 60s};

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

// A note or folder path as a rename's answer may name it: text of non-empty segments, none of
// them "." or "..".
std::optional<QString> usablePath(const Json &answer)
{
    const auto it = answer.is_object() ? answer.find("new_path") : answer.end();
    if (it == answer.end() || !it->is_string())
        return std::nullopt;
    const QString path = toQString(it->get_ref<const std::string &>());
    for (const QString &segment : path.split(u'/'))
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::nullopt;
    return path;
}

// Whether the tree shows a rename of `from` to `to` carried out.
bool renameHappened(const NoteTree &tree, const QString &from, const QString &to, bool isFolder)
{
    const auto holds = [&](const QString &path) {
        const NoteNode *node = NotesService::findNode(path, tree);
        return node && node->isFolder() == isFolder;
    };
    return holds(to) && !holds(from);
}

} // namespace

struct NoteWriteQueue::Write
{
    using Kind = NoteWriteQueue::Kind;
    enum class State {
        waiting,
        checking, // reading what earlier writes left unknown, before it goes out
        sent,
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
    // The rename doubts before this serial were read from the tree for it.
    quint64 treeRead = 0;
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
    QString failureText() const
    {
        switch (kind) {
        case Kind::create: return QStringLiteral("Error creating note");
        case Kind::rename: return QStringLiteral("Error renaming note");
        default: return QStringLiteral("Error saving note");
        }
    }
    ApiResponse<NoData> failure(const QString &why) const
    {
        return ApiResponse<NoData>::failure(failureText() + QStringLiteral(": ") + why);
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

// A write of `content` as the note's whole text, whose end `end` tells.
NoteWriteQueue::WritePtr newSave(NoteWriteQueue::Write::Kind kind, const QString &account, const QString &path,
                                 const QString &content, const HttpHeaders &headers,
                                 const NoteWriteQueue::End<NoteWriteQueue::SaveEnd> &end)
{
    NoteWriteQueue::WritePtr write = newWrite(kind, account, path, headers);
    write->content = content;
    write->saveEnds.push_back(end);
    return write;
}

} // namespace

QString NoteWriteQueue::movedPath(const QString &path, const QString &from, const QString &to, bool isFolder)
{
    return (isFolder ? isAtOrUnder(path, from) : path == from) ? to + path.mid(from.size()) : path;
}

QString NoteWriteQueue::followMoves(const QString &account, const QString &path, quint64 since) const
{
    QString now = path;
    for (auto move = _moves.begin() + qsizetype(std::min<quint64>(since, _moves.size())); move != _moves.end(); ++move)
        if (move->account == account)
            now = movedPath(now, move->from, move->to, move->isFolder);
    return now;
}

NoteWriteQueue::NoteWriteQueue(Clock *clock, QObject *parent) : QObject(parent), _clock(clock) {}

NoteWriteQueue::~NoteWriteQueue()
{
    // Whoever awaits a write goes on from the event loop, and finds its owner gone.
    const std::list<WritePtr> writes = std::exchange(_writes, {});
    const auto gone = ApiResponse<NoData>::failure(QStringLiteral("The notes are closing"));
    for (const WritePtr &write : writes) {
        for (const End<SaveEnd> &end : write->saveEnds)
            end.finish({write->path, gone, false, std::nullopt, false});
        write->renameEnd.finish(failureAs<QString>(gone));
    }
}

NoteWriteQueue::End<NoteWriteQueue::SaveEnd> NoteWriteQueue::save(const QString &account, const QString &path,
                                                                 const QString &content, const HttpHeaders &headers)
{
    const End<SaveEnd> end;
    // A tick still waiting has its text replaced anyway: the save goes in its place, and tells
    // the user for both.
    if (const WritePtr waiting = _waitingTick(account, path)) {
        waiting->kind = Write::Kind::save;
        waiting->content = content;
        waiting->marks.clear();
        waiting->headers = headers;
        waiting->saveEnds.insert(waiting->saveEnds.begin(), end);
        _changed(account, path);
        return end;
    }
    _enqueue(newSave(Write::Kind::save, account, path, content, headers, end));
    return end;
}

NoteWriteQueue::End<NoteWriteQueue::SaveEnd> NoteWriteQueue::create(const QString &account, const QString &path,
                                                                   const QString &content, const HttpHeaders &headers)
{
    const End<SaveEnd> end;
    _enqueue(newSave(Write::Kind::create, account, path, content, headers, end));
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
    const WritePtr write = newSave(Write::Kind::tick, account, path, content, headers, end);
    write->marks = {mark};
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

const NoteWriteQueue::Write *NoteWriteQueue::_newestSave(const QString &account, const QString &path,
                                                         bool creates) const
{
    for (auto it = _writes.rbegin(); it != _writes.rend(); ++it) {
        const Write &write = **it;
        if (write.account == account && write.path == path && write.isSave()
            && (creates || write.kind != Write::Kind::create))
            return &write;
    }
    return nullptr;
}

std::optional<QString> NoteWriteQueue::newestText(const QString &account, const QString &path) const
{
    const Write *write = _newestSave(account, path, false);
    return write ? std::optional(write->content) : std::nullopt;
}

std::optional<QString> NoteWriteQueue::unsettledText(const QString &account, const QString &path) const
{
    const auto doubt = _noteDoubts.constFind(keyOf(account, path));
    return doubt == _noteDoubts.cend() || doubt->kind == Kind::create ? std::nullopt : std::optional(doubt->content);
}

bool NoteWriteQueue::isTaken(const QString &account, const QString &path) const
{
    return _newestSave(account, path, true) || std::any_of(_writes.begin(), _writes.end(), [&](const WritePtr &write) {
               return write->account == account && write->kind == Write::Kind::rename && write->target() == path;
           });
}

bool NoteWriteQueue::_hasUnknownRename(const QString &account) const
{
    return std::any_of(_renameDoubts.begin(), _renameDoubts.end(),
                       [&](const RenameDoubt &doubt) { return doubt.account == account && doubt.unknown; });
}

bool NoteWriteQueue::hasUnknowns(const QString &account) const
{
    const QString prefix = keyOf(account, QString());
    return std::any_of(_noteDoubts.keyBegin(), _noteDoubts.keyEnd(), [&](const QString &key) { return key.startsWith(prefix); })
        || _hasUnknownRename(account);
}

void NoteWriteQueue::settleUnknowns(const QString &account, const HttpHeaders &headers)
{
    _settler = Settler{account, headers};
    if (!_settling.contains(account) && hasUnknowns(account))
        _settle(account, headers);
    _settleLater();
}

void NoteWriteQueue::stopSettling()
{
    _settler.reset();
    if (_settleRetry)
        _settleRetry->stop();
    _settleRetries = 0;
}

void NoteWriteQueue::_settleLater()
{
    if (_settleRetry && _settleRetry->isActive())
        return;
    if (!_settler || !hasUnknowns(_settler->account)) {
        _settleRetries = 0;
        return;
    }
    const std::size_t attempt = std::min<std::size_t>(std::size_t(_settleRetries++), settleRetryDelays.size() - 1);
    // Made on the clock of the time: a test's clock may have gone since the last one. The last
    // one may be telling its timeout now.
    if (_settleRetry)
        _settleRetry.release()->deleteLater();
    _settleRetry.reset(new ClockTimer(_clock ? *_clock : Clock::forRequests(), this));
    connect(_settleRetry.get(), &ClockTimer::timeout, this, [this] {
        if (_settler)
            settleUnknowns(_settler->account, _settler->headers);
    });
    _settleRetry->start(settleRetryDelays[attempt]);
}

QCoro::Task<void> NoteWriteQueue::_settle(QString account, HttpHeaders headers)
{
    QPointer<NoteWriteQueue> self = this;
    _settling.insert(account);
    if (_hasUnknownRename(account)) {
        const ApiResponse<NoteTree> tree = co_await ApiService::fetchNotesTree(headers, _clock);
        if (!self)
            co_return;
        if (tree.success && tree.data)
            _settleRenames(account, *tree.data);
    }
    // Taken now: a read may end while a rename moves a note, whose doubt is then read next time.
    const QString prefix = keyOf(account, QString());
    std::vector<std::pair<QString, quint64>> notes;
    for (auto it = _noteDoubts.cbegin(); it != _noteDoubts.cend(); ++it)
        if (it.key().startsWith(prefix))
            notes.emplace_back(it.key().mid(prefix.size()), it->serial);
    for (const auto &[path, serial] : notes) {
        const auto doubt = _noteDoubts.constFind(keyOf(account, path));
        if (doubt == _noteDoubts.cend() || doubt->serial != serial)
            continue;
        const ApiResponse<QString> read = co_await ApiService::fetchNoteContent(path, headers, _clock);
        if (!self)
            co_return;
        if (read.success || read.status == 404)
            _settleNote(account, path, serial, read);
        else if (!read.status)
            break; // out of reach again: the rest waits for the next time the service answers
    }
    _settling.remove(account);
}

void NoteWriteQueue::_settleNote(const QString &account, const QString &path, quint64 serial,
                                 const ApiResponse<QString> &read)
{
    const auto doubt = _noteDoubts.find(keyOf(account, path));
    // Settled meanwhile, or a later write's outcome is in doubt now.
    if (doubt == _noteDoubts.end() || doubt->serial != serial)
        return;
    const NoteDoubt settled = *doubt;
    const bool arrived = read.data && *read.data == settled.content;
    AppLogger::info(QStringLiteral("The change of ") + path
                    + (arrived ? QStringLiteral(" whose answer was lost had arrived")
                               : QStringLiteral(" whose answer was lost had not arrived")));
    _noteDoubts.erase(doubt);
    Q_EMIT noteLearned(account, path, read);
    Q_EMIT unknownWriteSettled(account, path, settled.kind, settled.content, arrived);
}

void NoteWriteQueue::_settleRenames(const QString &account, const NoteTree &tree)
{
    std::vector<quint64> serials;
    for (const RenameDoubt &doubt : _renameDoubts)
        if (doubt.account == account)
            serials.push_back(doubt.serial);
    // Each looked up again: a move before it may have changed its path.
    for (const quint64 serial : serials) {
        const auto found = std::find_if(_renameDoubts.begin(), _renameDoubts.end(),
                                        [&](const RenameDoubt &doubt) { return doubt.serial == serial; });
        if (found == _renameDoubts.end())
            continue;
        const RenameDoubt doubt = *found;
        const QString to = siblingPath(doubt.path, doubt.newName);
        const bool happened = renameHappened(tree, doubt.path, to, doubt.isFolder);
        if (happened) {
            AppLogger::info(QStringLiteral("Rename of ") + doubt.path + QStringLiteral(" took effect late"));
            _applyMove(account, doubt.path, to, doubt.isFolder);
        } else {
            // It may still be carried out later, but it is no longer unknown now.
            found->unknown = false;
        }
        if (doubt.unknown)
            Q_EMIT unknownRenameSettled(account, doubt.path, happened);
    }
}

quint64 NoteWriteQueue::changes(const QString &account, const QString &path) const
{
    return _changes.value(keyOf(account, path));
}

void NoteWriteQueue::_enqueue(const WritePtr &write)
{
    write->serial = _nextSerial++;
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
            write->state = Write::State::checking;
            _run(write);
        }
    } while (_pumpAgain);
    _pumping = false;
    _endIfSettled();
}

QCoro::Task<void> NoteWriteQueue::_run(WritePtr write)
{
    QPointer<NoteWriteQueue> self = this;
    const QString path = write->path;
    const bool goesOn = co_await _check(write);
    if (!self || !goesOn)
        co_return;
    if (write->path != path) {
        // It moved with a rename: at its new path other writes may come first.
        write->state = Write::State::waiting;
        _pump();
        co_return;
    }
    write->state = Write::State::sent;
    if (write->kind == Write::Kind::rename)
        co_await _sendRename(std::move(write));
    else
        co_await _sendSave(std::move(write));
}

QCoro::Task<bool> NoteWriteQueue::_check(WritePtr write)
{
    QPointer<NoteWriteQueue> self = this;
    const auto unsettledRename = [&] {
        return std::any_of(_renameDoubts.begin(), _renameDoubts.end(), [&](const RenameDoubt &doubt) {
            return doubt.serial >= write->treeRead
                && write->touches(doubt.account, {{doubt.path, doubt.isFolder}});
        });
    };
    if (unsettledRename()) {
        write->treeRead = _nextDoubtSerial;
        const ApiResponse<NoteTree> tree = co_await ApiService::fetchNotesTree(write->headers, _clock);
        if (!self)
            co_return false;
        if (!tree.success || !tree.data) {
            _endUnsent(write, tree.isUnauthorized ? failureAs<NoData>(tree)
                                                  : write->failure(QStringLiteral("the note may have been renamed")));
            co_return false;
        }
        _settleRenames(write->account, *tree.data);
    }
    // An earlier write of the note whose outcome is unknown: a read tells what the service holds.
    const QString prefix = keyOf(write->account, QString());
    for (;;) {
        std::optional<QString> doubted;
        for (auto it = _noteDoubts.cbegin(); it != _noteDoubts.cend() && !doubted; ++it) {
            if (it.key().startsWith(prefix) && write->touches(write->account, {{it.key().mid(prefix.size()), false}}))
                doubted = it.key().mid(prefix.size());
        }
        if (!doubted)
            co_return true;
        const quint64 serial = _noteDoubts.value(keyOf(write->account, *doubted)).serial;
        const ApiResponse<QString> read = co_await ApiService::fetchNoteContent(*doubted, write->headers, _clock);
        if (!self)
            co_return false;
        if (read.success || read.status == 404) {
            _settleNote(write->account, *doubted, serial, read);
            continue;
        }
        _endUnsent(write, read.isUnauthorized
                              ? failureAs<NoData>(read)
                              : write->failure(QStringLiteral("it is not known whether the last change arrived")));
        co_return false;
    }
}

QCoro::Task<void> NoteWriteQueue::_sendSave(WritePtr write)
{
    QPointer<NoteWriteQueue> self = this;
    if (write->kind == Write::Kind::create) {
        // Whatever the listing said, only a "not found" lets a new note be written: over a note
        // of that name it would replace the note.
        const ApiResponse<QString> found = co_await ApiService::fetchNoteContent(write->path, write->headers, _clock);
        if (!self)
            co_return;
        if (found.success) {
            Q_EMIT noteLearned(write->account, write->path, found);
            _endSave(write, ApiResponse<NoData>::failure(QStringLiteral("A note with this name already exists")),
                     found.data);
            co_return;
        }
        if (found.status != 404) {
            _endSave(write, found.isUnauthorized ? failureAs<NoData>(found)
                                                 : ApiResponse<NoData>::failure(found.error.value_or(write->failureText())));
            co_return;
        }
    }
    // One awaited call: the compiler mishandles co_await inside a conditional expression.
    QCoro::Task<ApiResponse<NoData>> request =
        write->kind == Write::Kind::create
            ? ApiService::createNewNote(write->path, write->content, write->headers, _clock)
            : ApiService::saveNoteFile(write->path, write->content, write->headers, _clock);
    const ApiResponse<NoData> answer = co_await std::move(request);
    if (!self)
        co_return;
    if (answer.status) {
        if (answer.success)
            Q_EMIT noteLearned(write->account, write->path, ApiResponse<QString>::ok(write->content));
        _endSave(write, answer, answer.success ? std::optional(write->content) : std::nullopt);
        co_return;
    }
    // No answer: the note tells whether the text arrived. One limit remains: a save the service
    // carries out more than its limit after it was sent, after this read found the note unchanged
    // and the failure was told, can still land over a newer save. Only a version the service
    // checked on each write could prevent that, and its API has none.
    const ApiResponse<QString> read = co_await ApiService::fetchNoteContent(write->path, write->headers, _clock);
    if (!self)
        co_return;
    if (read.success || read.status == 404)
        Q_EMIT noteLearned(write->account, write->path, read);
    if (read.success && read.data && *read.data == write->content) {
        AppLogger::info(QStringLiteral("Save of ") + write->path + QStringLiteral(" took effect; its answer did not come"));
        _endSave(write, ApiResponse<NoData>::ok(), read.data);
    } else if (read.success || read.status == 404) {
        _endSave(write, answer, read.data);
    } else {
        _noteDoubts.insert(keyOf(write->account, write->path), {_nextDoubtSerial++, write->content, write->kind});
        _endSave(write,
                 read.isUnauthorized ? failureAs<NoData>(read)
                                     : write->failure(QStringLiteral("it is not known whether the change arrived")),
                 std::nullopt, false);
    }
}

QCoro::Task<void> NoteWriteQueue::_sendRename(WritePtr write)
{
    QPointer<NoteWriteQueue> self = this;
    const ApiResponse<Json> answer =
        co_await ApiService::renameNote(write->path, write->newName, write->headers, _clock);
    if (!self)
        co_return;
    std::optional<QString> renamed = answer.success ? usablePath(answer.data.value_or(Json())) : std::nullopt;
    if (renamed) {
        _endRename(write, ApiResponse<QString>::ok(*renamed));
        co_return;
    }
    // Lost on the way back, refused as not found (a repeat of a rename that took effect would
    // be), or without a usable new path: the tree tells whether it took effect.
    const bool refused = answer.status && *answer.status != 404 && (*answer.status < 200 || *answer.status >= 300);
    if (refused) {
        _endRename(write, failureAs<QString>(answer));
        co_return;
    }
    const ApiResponse<QString> failure =
        answer.success ? failureAs<QString>(write->failure(QStringLiteral("the answer named no new path")))
                       : failureAs<QString>(answer);
    const ApiResponse<NoteTree> tree = co_await ApiService::fetchNotesTree(write->headers, _clock);
    if (!self)
        co_return;
    if (tree.success && tree.data && renameHappened(*tree.data, write->path, write->target(), write->isFolder)) {
        AppLogger::info(QStringLiteral("Rename of ") + write->path + QStringLiteral(" took effect; its answer did not come"));
        _endRename(write, ApiResponse<QString>::ok(write->target()));
        co_return;
    }
    // Not carried out as far as anyone can tell; without an answer it may still be, later.
    if (!answer.status || !tree.success)
        _renameDoubts.push_back(
            {_nextDoubtSerial++, write->account, write->path, write->newName, write->isFolder, !tree.success});
    if (tree.isUnauthorized)
        _endRename(write, failureAs<QString>(tree));
    else if (!tree.success)
        _endRename(write, failureAs<QString>(write->failure(QStringLiteral("it is not known whether the rename arrived"))));
    else
        _endRename(write, failure);
}

void NoteWriteQueue::_applyMove(const QString &account, const QString &from, const QString &to, bool isFolder)
{
    _moves.push_back({account, from, to, isFolder});
    for (const WritePtr &write : _writes) {
        if (write->account != account || write->state == Write::State::sent)
            continue;
        const QString before = std::exchange(write->path, movedPath(write->path, from, to, isFolder));
        if (write->path != before) {
            _changed(account, before);
            _changed(account, write->path);
        }
    }
    const QString prefix = keyOf(account, QString());
    const QHash<QString, NoteDoubt> doubts = std::exchange(_noteDoubts, {});
    for (auto it = doubts.cbegin(); it != doubts.cend(); ++it) {
        const bool mine = it.key().startsWith(prefix);
        _noteDoubts.insert(mine ? keyOf(account, movedPath(it.key().mid(prefix.size()), from, to, isFolder)) : it.key(),
                           it.value());
    }
    // A rename that took effect cannot take effect again; the others' paths follow it.
    std::erase_if(_renameDoubts, [&](const RenameDoubt &doubt) {
        return doubt.account == account && doubt.path == from && siblingPath(doubt.path, doubt.newName) == to;
    });
    for (RenameDoubt &doubt : _renameDoubts)
        if (doubt.account == account)
            doubt.path = movedPath(doubt.path, from, to, isFolder);
    _changed(account, to);
    Q_EMIT moved(account, from, to, isFolder);
}

void NoteWriteQueue::_remove(const WritePtr &write)
{
    const auto it = std::find(_writes.begin(), _writes.end(), write);
    if (it == _writes.end())
        return;
    _writes.erase(it);
    _changed(write->account, write->path);
}

void NoteWriteQueue::_endSave(const WritePtr &write, const ApiResponse<NoData> &answer, std::optional<QString> held,
                              bool known)
{
    _finishSave(write, answer, std::move(held), known);
    _afterEnd(*write, answer.isUnauthorized);
}

void NoteWriteQueue::_endRename(const WritePtr &write, const ApiResponse<QString> &answer)
{
    _finishRename(write, answer);
    _afterEnd(*write, answer.isUnauthorized);
}

void NoteWriteQueue::_endUnsent(const WritePtr &write, const ApiResponse<NoData> &answer)
{
    if (write->isSave())
        _endSave(write, answer);
    else
        _endRename(write, failureAs<QString>(answer));
}

void NoteWriteQueue::_finishSave(const WritePtr &write, const ApiResponse<NoData> &answer,
                                 const std::optional<QString> &held, bool known)
{
    _remove(write);
    if (!answer.success && known && write->kind == Write::Kind::tick) {
        // The ticks waiting behind it were made on the text it wrote, which the service does not
        // hold: its marks go back there, up to the first write that replaces the text or moves
        // the note.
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
    for (std::size_t i = 0; i < write->saveEnds.size(); ++i)
        write->saveEnds[i].finish({write->path, answer, i == 0, held, known});
    if (!answer.success) {
        // It may have left its outcome unknown.
        _settleLater();
        Q_EMIT failed(write->account, write->path);
    }
}

void NoteWriteQueue::_finishRename(const WritePtr &write, const ApiResponse<QString> &answer)
{
    _remove(write);
    const QString from = write->path;
    if (answer.success && answer.data && *answer.data != from)
        _applyMove(write->account, from, *answer.data, write->isFolder);
    // Told before the writes it takes along, whose failures follow from it.
    write->renameEnd.finish(answer);
    if (!answer.success) {
        _settleLater();
        Q_EMIT failed(write->account, from);
    }
}

void NoteWriteQueue::_afterEnd(const Write &write, bool unauthorized)
{
    if (unauthorized) {
        // Sent with the same refused credentials, the writes still waiting would be refused too.
        std::vector<WritePtr> refused;
        for (const WritePtr &waiting : _writes)
            if (waiting->state == Write::State::waiting && waiting->headers == write.headers)
                refused.push_back(waiting);
        const auto answer = ApiResponse<NoData>::unauthorized();
        for (const WritePtr &waiting : refused) {
            if (waiting->isSave())
                _finishSave(waiting, answer, std::nullopt, true);
            else
                _finishRename(waiting, failureAs<QString>(answer));
        }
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

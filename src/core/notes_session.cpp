#include "notes_session.h"

#include "utils/note_text.h"
#include "utils/posix_path.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

const QString keptText = QStringLiteral("Changes kept, not saved: ");

} // namespace

NotesSession::NotesSession(ChatSession &session, QObject *parent) : QObject(parent), _session(session)
{
    connect(&_session, &ChatSession::loginStateChanged, this, [this] {
        if (_session.isLoggedIn())
            _notesOwner = _session.username();
        else
            _noteWrites.stopSettling();
    });
    connect(&_session, &ChatSession::anotherUserLoggedIn, this, &NotesSession::_forgetPreviousUser);
    connect(&_session, &ChatSession::serviceAnswered, this, &NotesSession::_serviceAnswered);
    connect(&_noteWrites, &NoteWriteQueue::moved, this,
            [this](const QString &account, const QString &from, const QString &to, bool isFolder) {
                if (_isNotesOwner(account))
                    _followNoteMove(from, to, isFolder);
            });
    connect(&_noteWrites, &NoteWriteQueue::noteLearned, this, &NotesSession::_onNoteLearned);
    connect(&_noteWrites, &NoteWriteQueue::unknownWriteSettled, this, &NotesSession::_onUnknownWriteSettled);
    connect(&_noteWrites, &NoteWriteQueue::unknownRenameSettled, this, &NotesSession::_onUnknownRenameSettled);
    connect(&_noteWrites, &NoteWriteQueue::settled, this, &NotesSession::writesSettled);
}

NotesSession::~NotesSession() = default;

bool NotesSession::isNoteContentLoading() const
{
    return _readingWithSpinner || isSavingEditor();
}

bool NotesSession::isSavingEditor() const
{
    return _isEditingRawNote && _savingOpening == _editorOpening;
}

// ---- What the open note shows ----

void NotesSession::_showOpenNote()
{
    std::optional<QString> whole;
    if (_selectedNotePath && !_readingWithSpinner) {
        whole = _noteWrites.newestText(_account(), *_selectedNotePath);
        if (!whole)
            whole = _noteWrites.unsettledText(_account(), *_selectedNotePath);
        if (!whole)
            whole = _held;
    }
    if (!whole && _selectedNotePath && !_readingWithSpinner && (_readError || _isEditingRawNote)) {
        // A read failed while writes of the note were out and showed their text; they failed
        // too, and nothing the service holds is known. The editor in use keeps its text, and
        // the front matter its saves put back.
        if (_isEditingRawNote) {
            Q_EMIT changed();
            return;
        }
        _closeWithError(*_readError);
        return;
    }
    _selectedNoteContent = whole ? std::optional(stripYamlFrontmatter(*whole)) : std::nullopt;
    // What is shown is the end of the text; what went before it is the front matter.
    _selectedNoteFrontMatter = whole ? whole->first(whole->size() - _selectedNoteContent->size()) : QString();
    Q_EMIT changed();
}

void NotesSession::_closeOpenNote()
{
    _selectedNotePath.reset();
    _selectedNoteContent.reset();
    _selectedNoteFrontMatter.clear();
    _held.reset();
    _readError.reset();
    _readingWithSpinner = false;
    _isEditingRawNote = false;
}

void NotesSession::_closeWithError(QString error)
{
    _closeOpenNote();
    Q_EMIT changed();
    Q_EMIT errorReported(error);
}

void NotesSession::_onNoteLearned(const QString &account, const QString &path, const ApiResponse<QString> &found)
{
    if (!_isNotesOwner(account) || _selectedNotePath != path)
        return;
    // Not found: the service holds no note there any more.
    _held = found.success ? found.data : std::nullopt;
    _readError = found.success ? std::nullopt : found.error;
    _showOpenNote();
}

// ---- Browsing ----

void NotesSession::_recordCurrentPlace()
{
    _notesNavigationStack.push(NotesService::getLocationToPush(_selectedNotePath, _currentPath));
}

void NotesSession::bringPanelUpToDate()
{
    if (_selectedNotePath)
        fetchAndDisplayNoteContent(*_selectedNotePath, false);
    else if (_notesTree.isEmpty() && !_isNotesLoading)
        fetchNotesTree();
    else if (!_notesTree.isEmpty())
        navigateToNotesPanelPath(_currentPath, false);
}

QCoro::Task<void> NotesSession::fetchNotesTree()
{
    if (!_canRequest())
        co_return;
    QPointer<NotesSession> self = this;
    const std::optional<QString> requestedAs = _session.username();
    const quint64 login = _session.logoutCount();
    const QString folderPath = _currentPath;
    const std::optional<QString> notePath = _selectedNotePath;
    _isNotesLoading = true;
    _currentItems = NoteTree::emptyListing();
    Q_EMIT changed();
    const quint64 moves = _noteWrites.moveCount();
    const ApiResponse<NoteTree> response = co_await ApiService::fetchNotesTree(_session.getAuthHeaders());
    if (!self || !_session.isMounted() || _session.isAnotherUsersLogin(requestedAs))
        co_return;
    if (response.success && response.data) {
        // A rename that took effect during the read moved the place to come back to, and maybe
        // what the tree shows.
        const QString account = requestedAs.value_or(QString());
        const auto follow = [&](const QString &path) { return _noteWrites.followMoves(account, path, moves); };
        _notesTree = _noteWrites.moveCount() == moves ? *response.data : response.data->withPaths(follow);
        _isNotesLoading = false;
        Q_EMIT changed();
        _serviceAnswered();
        std::optional<QString> note = notePath;
        if (note)
            note = follow(*note);
        co_await _restorePreviousLocation(follow(folderPath), std::move(note));
        co_return;
    }
    // Refused or failed, the read is over: nothing shows it as still loading.
    _isNotesLoading = false;
    Q_EMIT changed();
    if (!response.isUnauthorized) {
        Q_EMIT errorReported(response.error.value_or(QStringLiteral("Error fetching notes")));
    } else if (login == _session.logoutCount()) {
        _session.logout();
    } else if (_session.isLoggedIn()) {
        // Refused as sent with an earlier login: the login now may read it.
        co_await fetchNotesTree();
    }
}

QCoro::Task<void> NotesSession::_restorePreviousLocation(QString folderPath, std::optional<QString> notePath)
{
    if (!_session.isMounted())
        co_return;
    // The editor in use stays wherever it is: its note is read again instead, also when the
    // note's folder went.
    if (_isEditingRawNote && _selectedNotePath) {
        co_await fetchAndDisplayNoteContent(*_selectedNotePath, false);
        co_return;
    }
    if (notePath && NotesService::pathExistsInTree(NotesService::getParentPath(*notePath), _notesTree)) {
        co_await fetchAndDisplayNoteContent(*notePath, false);
        co_return;
    }
    navigateToNotesPanelPath(NotesService::findDeepestExistingPath(folderPath, _notesTree), false);
}

void NotesSession::navigateToNotesPanelPath(const QString &path, bool pushToHistory)
{
    if (!_session.isMounted())
        return;
    if (pushToHistory)
        _recordCurrentPlace();
    // A note answer still on its way must not reopen or close anything now.
    ++_noteRead;
    _leaveEditor();
    _closeOpenNote();
    _currentPath = path;
    _currentItems = NotesService::getChildrenForPath(path, _notesTree);
    Q_EMIT changed();
}

QCoro::Task<void> NotesSession::fetchAndDisplayNoteContent(QString path, bool pushToHistory)
{
    if (!_canRequest())
        co_return;
    QPointer<NotesSession> self = this;
    const std::optional<QString> requestedAs = _session.username();
    const QString account = requestedAs.value_or(QString());
    quint64 login = _session.logoutCount();
    if (pushToHistory)
        _recordCurrentPlace();
    const quint64 read = ++_noteRead;
    // The note being edited is read behind its editor, which keeps what was typed.
    const bool quiet = _selectedNotePath == path && _isEditingRawNote;
    if (!quiet) {
        // What the service holds of the note shown stays known; of another note nothing is.
        const bool another = _selectedNotePath != path;
        const std::optional<QString> held = another ? std::nullopt : _held;
        _leaveEditor();
        _closeOpenNote();
        _selectedNotePath = path;
        _held = held;
        _readingWithSpinner = true;
        Q_EMIT changed();
        // What it shows is what the service holds: Edit brings the text kept for it back.
        if (const KeptNoteTexts::Text *kept = _kept.find(path); another && kept && _isOffered(path, *kept))
            Q_EMIT errorReported(keptText + path);
    }
    // The service's text can be older than the writes of the note: while they wait or run, the
    // newest text queued is shown; when one ended or changed during the read, the note is read
    // again, and at its new path when a rename moved it meanwhile.
    for (;;) {
        const quint64 changes = _noteWrites.changes(account, path);
        const quint64 moves = _noteWrites.moveCount();
        const ApiResponse<QString> response =
            co_await ApiService::fetchNoteContent(path, _session.getAuthHeaders());
        if (!self || !_session.isMounted() || _session.isAnotherUsersLogin(requestedAs))
            co_return;
        if (response.isUnauthorized) {
            const bool earlierLogin = login != _session.logoutCount();
            // Refused as sent with an earlier login: the login now may read it.
            if (earlierLogin && _session.isLoggedIn() && read == _noteRead) {
                login = _session.logoutCount();
                continue;
            }
            // The credentials were refused, whichever note was asked for; the read is over.
            if (read == _noteRead && _readingWithSpinner) {
                _readingWithSpinner = false;
                Q_EMIT changed();
            }
            if (!earlierLogin)
                _session.logout();
            co_return;
        }
        // Another note, a listing or a newer read came since: this answer belongs to none.
        if (read != _noteRead)
            co_return;
        const QString movedTo = _noteWrites.followMoves(account, path, moves);
        if (movedTo != path && _session.isLoggedIn()) {
            path = movedTo;
            continue;
        }
        const bool queued = _noteWrites.newestText(account, path).has_value();
        const bool writesChanged = _noteWrites.changes(account, path) != changes;
        if (!queued && writesChanged && _session.isLoggedIn())
            continue;
        _readingWithSpinner = false;
        if (response.success && response.data) {
            // A write that ended during the read told what the service holds after it.
            if (!writesChanged || !_held)
                _held = response.data;
            _readError.reset();
            _showOpenNote();
            _serviceAnswered();
            co_return;
        }
        const QString error = response.error.value_or(QStringLiteral("Error loading note"));
        // Not found: the service holds no note there any more.
        if (response.status == 404)
            _held.reset();
        if (quiet || queued || _noteWrites.unsettledText(account, path)) {
            // What is shown stays: the editor's text, or the text of the writes still out,
            // which the failure is told with if they fail too.
            _readError = error;
            _showOpenNote();
            if (quiet)
                Q_EMIT errorReported(error);
            co_return;
        }
        _closeWithError(error);
        co_return;
    }
}

bool NotesSession::goBackInNotesPanel()
{
    if (!_session.isMounted())
        return true;
    if (_isEditingRawNote) {
        toggleEditRawNote();
        return true;
    }
    if (const std::optional<QString> location = _notesNavigationStack.pop()) {
        _navigateToLocation(*location);
        return true;
    }
    if (_selectedNotePath) {
        navigateToNotesPanelPath(NotesService::getParentPath(*_selectedNotePath), false);
        return true;
    }
    if (_currentPath != QLatin1String(".")) {
        navigateToNotesPanelPath(NotesService::getParentPath(_currentPath), false);
        return true;
    }
    return false;
}

void NotesSession::_navigateToLocation(const QString &location)
{
    if (location.endsWith(QLatin1Char('/'))) {
        const QString folder = location.chopped(1);
        navigateToNotesPanelPath(folder.isEmpty() ? QStringLiteral(".") : folder, false);
        return;
    }
    fetchAndDisplayNoteContent(location, false);
}

void NotesSession::_followNoteMove(const QString &from, const QString &to, bool isFolder)
{
    const auto follow = [&](const QString &path) { return NoteWriteQueue::movedPath(path, from, to, isFolder); };
    if (_selectedNotePath)
        _selectedNotePath = follow(*_selectedNotePath);
    _currentPath = follow(_currentPath);
    // A folder's place ends with "/".
    for (QString &location : _notesNavigationStack.entries)
        location = location.endsWith(u'/') ? follow(location.chopped(1)) + u'/' : follow(location);
    _kept.move(follow);
    // Until the tree is read again, the one shown says where things went.
    _notesTree = _notesTree.withPaths(follow);
    if (!_isNotesLoading)
        _currentItems = NotesService::getChildrenForPath(_currentPath, _notesTree);
    _showOpenNote();
}

// ---- Editing ----

void NotesSession::_setRawNoteText(const QString &text)
{
    _rawNoteText = text;
    Q_EMIT rawNoteTextReplaced(text);
}

void NotesSession::setRawNoteText(const QString &text)
{
    _rawNoteText = text;
}

void NotesSession::toggleEditRawNote()
{
    if (!_session.isMounted())
        return;
    // Without the open note's text (still loading, or failed) the editor would hold another
    // note's text or none, and a save would write that over this note.
    if (!_isEditingRawNote && (!_selectedNotePath || !_selectedNoteContent || isNoteContentLoading()))
        return;
    _isEditingRawNote = !_isEditingRawNote;
    if (_isEditingRawNote) {
        ++_editorOpening;
        // The newest text of the note: one kept, unless a newer one is queued or landed.
        const KeptNoteTexts::Text *kept = _kept.find(*_selectedNotePath);
        if (kept && _kept.isSuperseded(*_selectedNotePath, kept->order))
            kept = nullptr;
        _editorOpenedOn = kept ? kept->text : *_selectedNoteContent;
        _editorBase = kept ? kept->base : *_selectedNoteContent;
        _setRawNoteText(_editorOpenedOn);
    } else {
        // Cancelled: a text kept from before is given up too.
        if (_selectedNotePath)
            _kept.drop(*_selectedNotePath);
        _setRawNoteText(QString());
    }
    // Closed, the note shows what it holds, or goes when nothing is known of it.
    _showOpenNote();
}

bool NotesSession::_isKnownSaved(const QString &text) const
{
    // A write of the note queued or of unknown outcome may still change what it holds.
    if (!_selectedNotePath || _noteWrites.newestText(_account(), *_selectedNotePath)
        || _noteWrites.unsettledText(_account(), *_selectedNotePath))
        return false;
    return _held && stripYamlFrontmatter(*_held) == text;
}

void NotesSession::_leaveEditor()
{
    if (!_isEditingRawNote || !_selectedNotePath)
        return;
    const QString path = *_selectedNotePath;
    // Unchanged, it leaves what was kept before as it was.
    if (_rawNoteText != _editorOpenedOn) {
        if (_isKnownSaved(_rawNoteText)) {
            _kept.drop(path);
        } else {
            _kept.keep(path, _editorText(_kept.nextOrder()));
            // What the note shows is on its way, or was told as not known to have arrived.
            if (_rawNoteText != _selectedNoteContent)
                Q_EMIT errorReported(keptText + path);
        }
    }
    _isEditingRawNote = false;
    _setRawNoteText(QString());
}

KeptNoteTexts::Text NotesSession::_editorText(quint64 order) const
{
    return {_rawNoteText, _selectedNoteFrontMatter, _editorBase, order};
}

bool NotesSession::_isOnItsWay(const QString &path, const QString &text) const
{
    const std::optional<QString> queued = _noteWrites.newestText(_account(), path);
    return queued && stripYamlFrontmatter(*queued) == text;
}

bool NotesSession::_isOffered(const QString &path, const KeptNoteTexts::Text &kept) const
{
    return !_kept.isSuperseded(path, kept.order) && !(path == _selectedNotePath && _isKnownSaved(kept.text))
        && !_isOnItsWay(path, kept.text);
}

std::vector<NotesSession::Unsaved> NotesSession::unsavedTexts() const
{
    std::vector<Unsaved> unsaved;
    const std::optional<QString> editorNote = _isEditingRawNote ? _selectedNotePath : std::nullopt;
    if (editorNote) {
        const KeptNoteTexts::Text *kept = _kept.find(*editorNote);
        const bool changed = _rawNoteText != _editorOpenedOn || kept;
        if (changed && !_isKnownSaved(_rawNoteText) && !_isOnItsWay(*editorNote, _rawNoteText))
            unsaved.push_back({*editorNote, _editorOpening, kept ? kept->order : 0});
    }
    for (auto it = _kept.texts().cbegin(); it != _kept.texts().cend(); ++it) {
        // The editor open on the note holds the newer text.
        if (it.key() != editorNote && _isOffered(it.key(), *it))
            unsaved.push_back({it.key(), 0, it->order});
    }
    std::sort(unsaved.begin(), unsaved.end(), [](const Unsaved &a, const Unsaved &b) { return a.path < b.path; });
    return unsaved;
}

QCoro::Task<bool> NotesSession::saveUnsaved(std::vector<Unsaved> texts)
{
    if (!_canRequest()) {
        Q_EMIT errorReported(QStringLiteral("Error saving note: not logged in"));
        co_return false;
    }
    QPointer<NotesSession> self = this;
    // All go out at once; each is told as it ends.
    std::vector<QCoro::Task<bool>> saves;
    for (const Unsaved &named : texts) {
        if (named.editorOpening) {
            if (_isEditingRawNote && _editorOpening == named.editorOpening)
                saves.push_back(_saveEditor());
            continue;
        }
        // Where it is kept now: a rename may have moved it.
        for (auto it = _kept.texts().cbegin(); it != _kept.texts().cend(); ++it) {
            if (it->order == named.order) {
                saves.push_back(_saveTyped(it.key(), *it, false));
                break;
            }
        }
    }
    bool saved = true;
    for (QCoro::Task<bool> &save : saves) {
        const bool landed = co_await std::move(save);
        if (!self)
            co_return false;
        saved = saved && landed;
    }
    co_return saved;
}

void NotesSession::discardUnsaved(const std::vector<Unsaved> &texts)
{
    for (const Unsaved &named : texts) {
        if (named.order)
            _kept.dropOrder(named.order);
        if (named.editorOpening && _isEditingRawNote && _editorOpening == named.editorOpening) {
            _isEditingRawNote = false;
            _setRawNoteText(QString());
        }
    }
    _showOpenNote();
}

template<typename T>
void NotesSession::_tellWriteFailure(const ApiResponse<T> &answer, const Ticket &ticket, const QString &fallback,
                                     bool typedText)
{
    Q_EMIT writeFailed(ticket.login, typedText);
    if (!answer.isUnauthorized) {
        Q_EMIT errorReported(answer.error.value_or(fallback));
    } else if (_isSameLogin(ticket)) {
        _refusedLogin = ticket.login;
        _session.logout();
    } else if (ticket.login != _refusedLogin) {
        // Sent with an earlier login, the refusal does not concern the login now. Refusals of
        // the login a refusal logged out were told by that.
        Q_EMIT errorReported(fallback + QStringLiteral(": the login it was sent with was refused"));
    }
}

QCoro::Task<void> NotesSession::saveNoteFileChanges()
{
    co_await _saveEditor();
}

QCoro::Task<bool> NotesSession::_saveEditor()
{
    if (!_canRequest() || !_selectedNotePath || !_isEditingRawNote || isSavingEditor())
        co_return false;
    co_return co_await _saveTyped(*_selectedNotePath, _editorText(0), true);
}

QCoro::Task<bool> NotesSession::_saveTyped(QString path, KeptNoteTexts::Text text, bool fromEditor)
{
    QPointer<NotesSession> self = this;
    const std::optional<QString> requestedAs = _session.username();
    const Ticket ticket = _ticket();
    // Sent, it is newer than every text of the note kept or sent before.
    text.order = _kept.nextOrder();
    _kept.sent(path, text);
    NoteWriteQueue::End<NoteWriteQueue::SaveEnd> saving = _noteWrites.save(
        requestedAs.value_or(QString()), path, joinFrontMatter(text.frontMatter, text.text), _session.getAuthHeaders());
    ++_typedSavesOut;
    if (fromEditor)
        _savingOpening = _editorOpening;
    _showOpenNote();
    const NoteWriteQueue::SaveEnd end = co_await std::move(saving);
    if (!self)
        co_return false;
    // Another user's login since: nothing of it concerns the notes held now.
    const bool mine = _session.isMounted() && _isNotesOwner(requestedAs);
    const bool landed = mine && end.answer.success;
    if (mine) {
        if (fromEditor && _savingOpening == ticket.editor)
            _savingOpening = 0;
        // The save closes the editor only while that is still the one that saved, on its note,
        // with nothing typed since.
        if (fromEditor && landed && _isEditingRawNote && _editorOpening == ticket.editor
            && _selectedNotePath == end.path && _rawNoteText == text.text) {
            _isEditingRawNote = false;
            _setRawNoteText(QString());
        }
        _showOpenNote();
        // A text typed later than this one (kept when its editor was left, on its way, landed)
        // stays, whatever came of this one; one typed before it goes once it landed.
        if (landed) {
            _kept.landed(end.path, text.order);
            Q_EMIT successReported(QStringLiteral("Note saved: ") + posix_path::basename(end.path));
            _serviceAnswered();
        } else {
            // What was typed stays with its note, also across a logout, until saved or cancelled.
            _kept.failed(end.path, text.order);
            _tellWriteFailure(end.answer, ticket, QStringLiteral("Error saving note"), true);
        }
    }
    // The last of the typed texts on their way is told after what came of it.
    if (--_typedSavesOut == 0)
        Q_EMIT typedSavesEnded();
    co_return landed;
}

QCoro::Task<void> NotesSession::createNewNote(QString name)
{
    if (!_canRequest())
        co_return;
    const QString fileName =
        name.endsWith(QLatin1String(".md"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".md");
    const QString notePath = _currentPath == QLatin1String(".") || _currentPath.isEmpty()
                                 ? fileName
                                 : _currentPath + QLatin1Char('/') + fileName;
    if (fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\'))) {
        Q_EMIT errorReported(QStringLiteral("Filename cannot contain path separators"));
        co_return;
    }
    // A create is a whole-text write: over a note of that name it would replace the note. The
    // queue reads the path when the create's turn comes; what is known here already stops it.
    const std::optional<QString> requestedAs = _session.username();
    const QString account = requestedAs.value_or(QString());
    if (std::any_of(_currentItems->begin(), _currentItems->end(), [&](const NoteNode &node) { return node.name == fileName; })
        || _noteWrites.isTaken(account, notePath)) {
        Q_EMIT errorReported(QStringLiteral("A note with this name already exists"));
        co_return;
    }
    QPointer<NotesSession> self = this;
    const Ticket ticket = _ticket();
    const NoteWriteQueue::SaveEnd end =
        co_await _noteWrites.create(account, notePath, QStringLiteral("# ") + name + QStringLiteral("\n\n"),
                                    _session.getAuthHeaders());
    if (!self || !_session.isMounted() || !_isNotesOwner(requestedAs))
        co_return;
    if (!end.answer.success) {
        _tellWriteFailure(end.answer, ticket, QStringLiteral("Error creating note"));
        co_return;
    }
    _serviceAnswered();
    // The list learns of the new note wherever the panel is now; it opens only where the user
    // neither went elsewhere nor started editing since.
    co_await fetchNotesTree();
    if (!self)
        co_return;
    if (_isUntouched(ticket)) {
        co_await fetchAndDisplayNoteContent(end.path);
        if (!self)
            co_return;
    }
    Q_EMIT successReported(QStringLiteral("Note created: ") + posix_path::basename(end.path));
}

QCoro::Task<void> NotesSession::renameNote(QString path, QString newName, bool isFolder)
{
    if (!_canRequest())
        co_return;
    QPointer<NotesSession> self = this;
    const std::optional<QString> requestedAs = _session.username();
    const Ticket ticket = _ticket();
    const ApiResponse<QString> answer = co_await _noteWrites.rename(requestedAs.value_or(QString()), path, newName,
                                                                    isFolder, _session.getAuthHeaders());
    if (!self || !_session.isMounted() || !_isNotesOwner(requestedAs))
        co_return;
    if (!answer.success) {
        _tellWriteFailure(answer, ticket, QStringLiteral("Error renaming"));
        co_return;
    }
    // The open note, the listed folder and the history followed the rename already, wherever
    // the panel is; the list learns the new name.
    co_await fetchNotesTree();
}

QCoro::Task<void> NotesSession::saveCheckboxToggleToServer(QString text, NoteWriteQueue::Mark mark)
{
    if (!_canRequest() || !_selectedNotePath)
        co_return;
    QPointer<NotesSession> self = this;
    const std::optional<QString> requestedAs = _session.username();
    const Ticket ticket = _ticket();
    // A text kept for the note takes the tick too: saving it later must not undo it.
    QString before = text;
    before[mark.at] = mark.before;
    const std::optional<KeptNoteTexts::Carried> carried =
        _kept.carry(*_selectedNotePath, KeptNoteTexts::Tick::at(before, mark.at, mark.after));
    const QString whole = joinFrontMatter(_selectedNoteFrontMatter, text);
    mark.at += whole.size() - text.size();
    NoteWriteQueue::End<NoteWriteQueue::SaveEnd> ticking = _noteWrites.tick(
        requestedAs.value_or(QString()), *_selectedNotePath, whole, mark, _session.getAuthHeaders());
    _showOpenNote();
    const NoteWriteQueue::SaveEnd end = co_await std::move(ticking);
    if (!self || !_session.isMounted() || !_isNotesOwner(requestedAs))
        co_return;
    // A tick the service did not take: the box shows what the service holds again; ticks still
    // waiting to go keep theirs. The texts it was carried into lose it, once a read tells where
    // nobody knows.
    if (carried && !end.answer.success) {
        if (end.known)
            _kept.takeBack(*carried);
        else
            _ticksInDoubt.append(*carried);
    }
    _showOpenNote();
    if (end.answer.success)
        _serviceAnswered();
    else if (end.primary)
        _tellWriteFailure(end.answer, ticket, QStringLiteral("Error saving note"));
}

// ---- Writes whose outcome was unknown ----

void NotesSession::_serviceAnswered()
{
    if (_session.isLoggedIn())
        _noteWrites.settleUnknowns(_account(), _session.getAuthHeaders());
}

void NotesSession::_onUnknownWriteSettled(const QString &account, const QString &path, NoteWriteQueue::Kind kind,
                                          const QString &content, bool arrived)
{
    if (!_isNotesOwner(account))
        return;
    const bool create = kind == NoteWriteQueue::Kind::create;
    // Ticks of unknown outcome carried into the note's texts: kept where the read found them,
    // set back where it did not. Those whose texts went are forgotten.
    _ticksInDoubt.removeIf([&](const KeptNoteTexts::Carried &tick) {
        bool held = false;
        bool here = false;
        for (const KeptNoteTexts::Carried::Into &into : tick.into) {
            const std::optional<QString> at = _kept.pathOf(into.order);
            held = held || at;
            here = here || at == path;
        }
        if (here && !arrived && !create)
            _kept.takeBack(tick);
        return !held || (here && !create);
    });
    if (arrived) {
        const QString text = stripYamlFrontmatter(content);
        // The edit that save carried is saved.
        _kept.arrived(path, text);
        if (create) {
            Q_EMIT successReported(QStringLiteral("Note created: ") + posix_path::basename(path));
            fetchNotesTree();
        } else if (kind == NoteWriteQueue::Kind::save) {
            // An editor's text: saved after all, it closes an editor that still holds just that.
            if (_isEditingRawNote && _selectedNotePath == path && _rawNoteText == text) {
                _isEditingRawNote = false;
                _setRawNoteText(QString());
            }
            Q_EMIT successReported(QStringLiteral("Note saved: ") + posix_path::basename(path));
        }
    } else if (!_noteWrites.newestText(account, path)) {
        // A write of the note still out carries its own text anyway, and tells how it went.
        Q_EMIT errorReported((create ? QStringLiteral("Error creating note") : QStringLiteral("Error saving note"))
                             + QStringLiteral(": the change did not arrive"));
    }
    _showOpenNote();
}

void NotesSession::_onUnknownRenameSettled(const QString &account, const QString &, bool arrived)
{
    // One that took effect moved everything along already.
    if (_isNotesOwner(account) && !arrived)
        Q_EMIT errorReported(QStringLiteral("Error renaming note: the rename did not arrive"));
}

void NotesSession::_forgetPreviousUser()
{
    ++_noteRead;
    _closeOpenNote();
    _notesTree = NoteTree();
    _isNotesLoading = false;
    _currentPath = QStringLiteral(".");
    _currentItems = NoteTree::emptyListing();
    _notesNavigationStack.entries.clear();
    _kept.clear();
    _ticksInDoubt.clear();
    _setRawNoteText(QString());
    Q_EMIT changed();
}

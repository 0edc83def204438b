// The notes panel: the end drawer that lists the user's notes tree, opens a note as rendered
// markdown, walks back through the places visited, and quotes a note's selected text in the chat.

#include "chat_screen.h"

#include "services/api_service.h"
#include "utils/formatting_utils.h"
#include "widgets/notes_panel.h"
#include "widgets/slide_over_drawer.h"

#include <QStackedLayout>

NotesPanelContent::Props ChatScreen::_buildNotesPanel()
{
    return NotesPanelContent::Props{
        .currentPath = _currentPath,
        .isEditingRawNote = _isEditingRawNote,
        .selectedNotePath = _selectedNotePath,
        .isNotesLoading = _isNotesLoading,
        .notesTree = _notesTree,
        .currentItems = _currentItems,
        .isNotesPanelExpanded = _isNotesPanelExpanded,
        .onToggleEditRawNote = [this] { _toggleEditRawNote(); },
        .onBack = [this] { _goBackInNotesPanel(); },
        .onRename = [this](const QString &path, bool isFolder) { _showRenameNoteDialog(path, isFolder); },
        .onCreateNote = [this] { _showCreateNoteDialog(); },
        .onRefresh = [this] { _fetchNotesTree(); },
        .onSave = [this] { _handleSaveAction(); },
        .onToggleExpand = [this] { _toggleNotesPanelExpand(); },
        .onItemTap = [this](const NoteNode &node) { _handleNoteListItemTap(node); },
        .formatRelativeTime = [](const QString &text) { return formatRelativeTime(text); },
        // Runs when the note is shown, so it reads the fields of that moment.
        .noteViewBuilder =
            [this] {
                return SelectedNoteView::Props{
                    .isNoteContentLoading = _isNoteContentLoading,
                    .isEditingRawNote = _isEditingRawNote,
                    .rawNoteController = &_rawNoteController,
                    .selectedNoteContent = _selectedNoteContent,
                    .onTapLink = [this](const QString &url) { _handleLinkTap(url); },
                    .onCheckboxToggle = [this](int taskIndex,
                                               bool checked) { _handleCheckboxToggleAtIndex(taskIndex, checked); },
                    .getCheckboxStates = [this](const QString &text) { return _getCheckboxStates(text); },
                    .onTextSelected = [this](const QString &text, QWidget *context) {
                        _onTextSelectedInNotes(text, context);
                    },
                };
            },
    };
}

void ChatScreen::_updateNotesPanel()
{
    NotesPanelContent::Props props = _buildNotesPanel();
    if (auto *panel = qobject_cast<NotesPanel *>(_notesDrawer->content())) {
        auto *content = qobject_cast<NotesPanelContent *>(panel->props().child);
        content->setProps(std::move(props));
        panel->setProps({.isNotesPanelExpanded = _isNotesPanelExpanded, .child = content});
    } else {
        auto *content = new NotesPanelContent(std::move(props));
        _notesDrawer->setContent(new NotesPanel({.isNotesPanelExpanded = _isNotesPanelExpanded, .child = content}));
    }
}

SlideOverDrawer *ChatScreen::_notesScaffold() const
{
    return _notesDrawer && _pages->currentWidget() == _chatPage ? _notesDrawer : nullptr;
}

void ChatScreen::_recordCurrentNotesPlace()
{
    _notesNavigationStack.push(NotesService::getLocationToPush(_selectedNotePath, _currentPath));
}

void ChatScreen::_followNoteMove(const QString &from, const QString &to, bool isFolder)
{
    const auto follow = [&](const QString &path) { return NoteWriteQueue::movedPath(path, from, to, isFolder); };
    redraw(Area::notes, [&] {
        if (_selectedNotePath)
            _selectedNotePath = follow(*_selectedNotePath);
        _currentPath = follow(_currentPath);
        // A folder's place ends with "/".
        for (QString &location : _notesNavigationStack.entries)
            location = location.endsWith(u'/') ? follow(location.chopped(1)) + u'/' : follow(location);
        const QHash<QString, QString> edits = std::exchange(_unsavedEdits, {});
        for (auto it = edits.cbegin(); it != edits.cend(); ++it)
            _unsavedEdits.insert(follow(it.key()), it.value());
        // Until the tree is read again, the one shown says where things went.
        _notesTree = _notesTree.withPaths(follow);
        if (!_isNotesLoading)
            _currentItems = NotesService::getChildrenForPath(_currentPath, _notesTree);
    });
}

void ChatScreen::_toggleNotesPanel()
{
    SlideOverDrawer *drawer = _notesScaffold();
    if (drawer && drawer->isOpen()) {
        drawer->close();
        return;
    }
    if (drawer)
        drawer->open();
    if (_selectedNotePath)
        _fetchAndDisplayNoteContent(*_selectedNotePath, false);
    else if (_notesTree.isEmpty() && !_isNotesLoading)
        _fetchNotesTree();
    else if (!_notesTree.isEmpty())
        _navigateToNotesPanelPath(_currentPath, false);
}

void ChatScreen::_toggleNotesPanelExpand()
{
    redraw(Area::notes, [this] { _isNotesPanelExpanded = !_isNotesPanelExpanded; });
}

QCoro::Task<void> ChatScreen::_fetchNotesTree()
{
    if (!isMounted() || !_session.isLoggedIn())
        co_return;
    QPointer<ChatScreen> self = this;
    const std::optional<QString> requestedAs = _session.username();
    const QString folderPath = _currentPath;
    const std::optional<QString> notePath = _selectedNotePath;
    redraw(Area::notes, [this] {
        _isNotesLoading = true;
        _currentItems = NoteTree::emptyListing();
    });
    const quint64 moves = _noteWrites.moveCount();
    const ApiResponse<NoteTree> response = co_await ApiService::fetchNotesTree(_getAuthHeaders());
    if (!self || !self->isMounted() || _session.isAnotherUsersLogin(requestedAs))
        co_return;
    if (response.success && response.data) {
        // A rename that took effect during the read moved the place to come back to, and maybe
        // what the tree shows.
        const QString account = requestedAs.value_or(QString());
        const auto follow = [&](const QString &path) { return _noteWrites.followMoves(account, path, moves); };
        redraw(Area::notes, [&] {
            _notesTree = _noteWrites.moveCount() == moves ? *response.data : response.data->withPaths(follow);
            _isNotesLoading = false;
        });
        std::optional<QString> note = notePath;
        if (note)
            note = follow(*note);
        co_await _restorePreviousLocation(follow(folderPath), std::move(note));
    } else {
        // Refused or failed, the read is over: nothing shows it as still loading.
        redraw(Area::notes, [this] { _isNotesLoading = false; });
        if (response.isUnauthorized)
            _logout();
        else
            _showError(response.error.value_or(QStringLiteral("Error fetching notes")));
    }
}

QCoro::Task<void> ChatScreen::_restorePreviousLocation(QString folderPath, std::optional<QString> notePath)
{
    if (!isMounted())
        co_return;
    if (notePath && NotesService::pathExistsInTree(NotesService::getParentPath(*notePath), _notesTree)) {
        co_await _fetchAndDisplayNoteContent(*notePath, false);
        co_return;
    }
    _navigateToNotesPanelPath(NotesService::findDeepestExistingPath(folderPath, _notesTree), false);
}

void ChatScreen::_handleNoteListItemTap(const NoteNode &node)
{
    if (!isMounted() || !node.path)
        return;
    // The node may belong to the listing that the navigation below replaces.
    const QString path = *node.path;
    if (node.isFolder())
        _navigateToNotesPanelPath(path);
    else if (node.type == QLatin1String("file"))
        _fetchAndDisplayNoteContent(path);
}

void ChatScreen::_navigateToNotesPanelPath(const QString &path, bool pushToHistory)
{
    if (!isMounted())
        return;
    if (pushToHistory)
        _recordCurrentNotesPlace();
    // A note answer still on its way must not reopen or close anything now.
    ++_noteOpening;
    redraw(Area::notes, [&] {
        _currentPath = path;
        _currentItems = NotesService::getChildrenForPath(path, _notesTree);
        _selectedNotePath.reset();
        _selectedNoteContent.reset();
        _selectedNoteHeld.reset();
        _selectedNoteFrontMatter.clear();
        _isNoteContentLoading = false;
        _isEditingRawNote = false;
    });
}

QCoro::Task<void> ChatScreen::_fetchAndDisplayNoteContent(QString path, bool pushToHistory)
{
    if (!isMounted() || !_session.isLoggedIn())
        co_return;
    QPointer<ChatScreen> self = this;
    const std::optional<QString> requestedAs = _session.username();
    const QString account = _notesAccount();
    if (pushToHistory)
        _recordCurrentNotesPlace();
    const quint64 opening = ++_noteOpening;
    redraw(Area::notes, [&] {
        _isNoteContentLoading = true;
        _selectedNotePath = path;
        _selectedNoteContent.reset();
        _selectedNoteHeld.reset();
        _selectedNoteFrontMatter.clear();
        _isEditingRawNote = false;
    });
    // The service's text can be older than the writes of the note: while they wait or run, the
    // newest text queued is shown; when one ended or changed during the read, the note is read
    // again, and at its new path when a rename moved it meanwhile.
    for (;;) {
        const quint64 changes = _noteWrites.changes(account, path);
        const quint64 moves = _noteWrites.moveCount();
        const ApiResponse<QString> response = co_await ApiService::fetchNoteContent(path, _getAuthHeaders());
        if (!self || !self->isMounted() || _session.isAnotherUsersLogin(requestedAs))
            co_return;
        if (response.isUnauthorized) {
            // The credentials were refused, whichever note was asked for; the read is over.
            if (opening == _noteOpening)
                redraw(Area::notes, [this] { _isNoteContentLoading = false; });
            _logout();
            co_return;
        }
        // Another note or a listing came since: this answer belongs to neither.
        if (opening != _noteOpening)
            co_return;
        const QString movedTo = _noteWrites.followMoves(account, path, moves);
        if (movedTo != path && _session.isLoggedIn()) {
            path = movedTo;
            continue;
        }
        const std::optional<QString> queued = _noteWrites.newestText(account, path);
        if (!queued && _noteWrites.changes(account, path) != changes && _session.isLoggedIn())
            continue;
        if (queued || (response.success && response.data)) {
            redraw(Area::notes, [&] {
                _showWholeNoteText(queued ? *queued : *response.data);
                _selectedNoteHeld = response.success ? response.data : std::nullopt;
                _isNoteContentLoading = false;
            });
        } else {
            redraw(Area::notes, [this] {
                _isNoteContentLoading = false;
                _selectedNotePath.reset();
            });
            _showError(response.error.value_or(QStringLiteral("Error loading note")));
        }
        co_return;
    }
}

void ChatScreen::_goBackInNotesPanel()
{
    if (!isMounted())
        return;
    if (_isEditingRawNote) {
        _toggleEditRawNote();
        return;
    }
    if (const std::optional<QString> location = _notesNavigationStack.pop()) {
        _navigateToLocation(*location);
        return;
    }
    if (_selectedNotePath) {
        _navigateToNotesPanelPath(NotesService::getParentPath(*_selectedNotePath), false);
        return;
    }
    if (_currentPath != QLatin1String(".")) {
        _navigateToNotesPanelPath(NotesService::getParentPath(_currentPath), false);
        return;
    }
    // Closing a drawer that is already closed does nothing, so this never takes away more
    // than the panel.
    if (_notesDrawer)
        _notesDrawer->close();
}

void ChatScreen::_navigateToLocation(const QString &location)
{
    if (location.endsWith(QLatin1Char('/'))) {
        const QString folder = location.chopped(1);
        _navigateToNotesPanelPath(folder.isEmpty() ? QStringLiteral(".") : folder, false);
        return;
    }
    _fetchAndDisplayNoteContent(location, false);
}

void ChatScreen::_onTextSelectedInNotes(const QString &text, QWidget *context)
{
    _textSelectionService.onTextSelectedInNotes(text, context, _quoteOverlayBuilder());
}

void ChatScreen::_toggleEditRawNote()
{
    if (!isMounted())
        return;
    // Without the open note's text (still loading, or failed) the editor would hold another
    // note's text or none, and a save would write that over this note.
    if (!_isEditingRawNote && (!_selectedNotePath || !_selectedNoteContent || _isNoteContentLoading))
        return;
    redraw(Area::notes, [this] {
        _isEditingRawNote = !_isEditingRawNote;
        if (!_isEditingRawNote) {
            // Cancelled: a text whose save failed is given up too.
            if (_selectedNotePath)
                _unsavedEdits.remove(*_selectedNotePath);
            _rawNoteController.clear();
        } else {
            ++_editorOpening;
            _rawNoteController.setText(_unsavedEdits.value(*_selectedNotePath, *_selectedNoteContent));
        }
    });
}

void ChatScreen::_addSelectedTextAsBlockquoteWithText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    const QString quote = QStringLiteral("> ") + trimmed + QStringLiteral("\n\n");
    QString input = _messageController.text();
    const TextSelection selection = _messageController.selection();
    const int start = selection.start();
    const int end = selection.end();
    int caret = 0;
    if (start >= 0 && end >= 0 && start != end) {
        input.replace(start, end - start, quote);
        caret = start + int(quote.size());
    } else {
        const int at = start >= 0 && end >= 0 ? start : int(input.size());
        input.insert(at, quote);
        caret = at + int(quote.size());
    }
    redraw(Area::input, [&] { _messageController.setValue(input, TextSelection::collapsed(caret)); });
    _focusNode.requestFocus();
}

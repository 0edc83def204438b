// The notes panel: the end drawer that lists the user's notes tree, opens a note as rendered
// markdown, walks back through the places visited, and quotes a note's selected text in the chat.

#include "chat_screen.h"

#include "utils/formatting_utils.h"
#include "widgets/notes_panel.h"
#include "widgets/slide_over_drawer.h"

#include <QStackedLayout>

NotesPanelContent::Props ChatScreen::_buildNotesPanel()
{
    return NotesPanelContent::Props{
        .currentPath = _notes.currentPath(),
        .isEditingRawNote = _notes.isEditingRawNote(),
        .selectedNotePath = _notes.selectedNotePath(),
        .isNotesLoading = _notes.isNotesLoading(),
        .notesTree = _notes.notesTree(),
        .currentItems = _notes.currentItems(),
        .isNotesPanelExpanded = _isNotesPanelExpanded,
        .onToggleEditRawNote = [this] { _toggleEditRawNote(); },
        .onBack = [this] { _goBackInNotesPanel(); },
        .onRename = [this](const QString &path, bool isFolder) { _showRenameNoteDialog(path, isFolder); },
        .onCreateNote = [this] { _showCreateNoteDialog(); },
        .onRefresh = [this] { _fetchNotesTree(); },
        // Not offered while the editor's own save is under way.
        .onSave = _notes.isSavingEditor() ? std::function<void()>() : [this] { _handleSaveAction(); },
        .onToggleExpand = [this] { _toggleNotesPanelExpand(); },
        .onItemTap = [this](const NoteNode &node) { _handleNoteListItemTap(node); },
        .formatRelativeTime = [](const QString &text) { return formatRelativeTime(text); },
        // Runs when the note is shown, so it reads the state of that moment.
        .noteViewBuilder =
            [this] {
                return SelectedNoteView::Props{
                    .isNoteContentLoading = _notes.isNoteContentLoading(),
                    .isEditingRawNote = _notes.isEditingRawNote(),
                    .rawNoteController = &_rawNoteController,
                    .selectedNoteContent = _notes.selectedNoteContent(),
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

void ChatScreen::_toggleNotesPanel()
{
    SlideOverDrawer *drawer = _notesScaffold();
    if (drawer && drawer->isOpen()) {
        drawer->close();
        return;
    }
    if (drawer)
        drawer->open();
    _notes.bringPanelUpToDate();
}

void ChatScreen::_toggleNotesPanelExpand()
{
    redraw(Area::notes, [this] { _isNotesPanelExpanded = !_isNotesPanelExpanded; });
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

void ChatScreen::_goBackInNotesPanel()
{
    // At the root with nothing open, Back closes the panel. Closing a drawer that is already
    // closed does nothing, so this never takes away more than the panel.
    if (!_notes.goBackInNotesPanel() && _notesDrawer)
        _notesDrawer->close();
}

void ChatScreen::_onTextSelectedInNotes(const QString &text, QWidget *context)
{
    _textSelectionService.onTextSelectedInNotes(text, context, _quoteOverlayBuilder());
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

// Editing in the notes panel: saving the raw editor's text, creating a note in the listed folder,
// renaming a note or a folder, and ticking task boxes, which saves the note at once. Every save
// puts the note's front matter back in front of its text; the note write queue orders the
// writes of each note and tells when one failed for want of an answer.

#include "chat_screen.h"

#include "markdown_parser.h"
#include "utils/formatting_utils.h"
#include "utils/json_fields.h"
#include "utils/posix_path.h"

#include <algorithm>

namespace {

// The task items in the order a markdown view draws and numbers them: quotes are entered, and
// only what the parser makes a task item counts, so a box and the line it rewrites agree.
void collectTaskBoxes(const BlockElements &blocks, std::vector<std::pair<qsizetype, bool>> &boxes)
{
    for (const BlockElement *block : blocks) {
        if (const auto *task = markdownCast<TaskListItemElement>(block))
            boxes.emplace_back(task->boxOffset(), task->checked());
        else if (const auto *quote = markdownCast<BlockquoteElement>(block))
            collectTaskBoxes(quote->children(), boxes);
    }
}

} // namespace

QString ChatScreen::_wholeNoteText(const QString &text) const
{
    const QString &frontMatter = _selectedNoteFrontMatter;
    // Front matter that ended the note without a line break would run into the text.
    if (frontMatter.isEmpty() || text.isEmpty() || frontMatter.endsWith(u'\n') || frontMatter.endsWith(u'\r'))
        return frontMatter + text;
    return frontMatter + noteLineBreak(frontMatter) + text;
}

void ChatScreen::_showWholeNoteText(const QString &text)
{
    _selectedNoteContent = stripYamlFrontmatter(text);
    // What is shown is the end of the text; what went before it is the front matter.
    _selectedNoteFrontMatter = text.first(text.size() - _selectedNoteContent->size());
}

QCoro::Task<void> ChatScreen::_handleSaveAction()
{
    if (_selectedNotePath)
        co_await _saveNoteFileChanges();
}

QCoro::Task<void> ChatScreen::_saveNoteFileChanges()
{
    if (!isMounted() || !_session.isLoggedIn() || !_selectedNotePath || !_isEditingRawNote)
        co_return;
    const QString text = _rawNoteController.text();
    const std::optional<QString> requestedAs = _session.username();
    const QString account = _notesAccount();
    const NotesTicket ticket = _notesTicket();
    const quint64 editor = _editorOpening;
    const quint64 opening = _noteOpening;
    redraw(Area::notes, [this] { _isNoteContentLoading = true; });
    QPointer<ChatScreen> self = this;
    const NoteWriteQueue::SaveEnd end =
        co_await _noteWrites.save(account, *_selectedNotePath, _wholeNoteText(text), _getAuthHeaders());
    if (!self || !self->isMounted() || !_isNotesOwner(requestedAs))
        co_return;
    // The loading shown is the save's own while nothing was opened since; the save closes the
    // editor only while that is still the one that saved.
    const bool ownsLoading = _noteOpening == opening;
    const bool sameEditor =
        ownsLoading && _selectedNotePath == end.path && _isEditingRawNote && _editorOpening == editor;
    const bool saved = end.answer.success;
    redraw(Area::notes, [&] {
        if (ownsLoading)
            _isNoteContentLoading = false;
        if (saved && sameEditor) {
            _isEditingRawNote = false;
            _rawNoteController.clear();
        }
    });
    _showNoteAfterWrite(end, account);
    if (saved) {
        _unsavedEdits.remove(end.path);
        _showSuccess(QStringLiteral("Note saved: ") + posix_path::basename(end.path));
        co_return;
    }
    // What was typed stays with its note, also across a logout, until saved or cancelled.
    _unsavedEdits.insert(end.path, text);
    _tellWriteFailure(end.answer, ticket, QStringLiteral("Error saving note"));
}

void ChatScreen::_showNoteAfterWrite(const NoteWriteQueue::SaveEnd &end, const QString &account)
{
    // A note being read again shows what that read finds.
    if (_selectedNotePath != end.path || !_selectedNoteContent || _isNoteContentLoading)
        return;
    if (end.held)
        _selectedNoteHeld = end.held;
    // Unknown: nothing read tells what to show instead.
    if (!end.known)
        return;
    std::optional<QString> shown = _noteWrites.newestText(account, end.path);
    if (!shown)
        shown = _selectedNoteHeld;
    if (shown && _wholeNoteText(*_selectedNoteContent) != *shown)
        redraw(Area::notes, [&] { _showWholeNoteText(*shown); });
}

void ChatScreen::_showNoteNameDialog(const QString &title, const QString &hint, const QString &text,
                                     const QString &action, std::function<void(TextEditingController &)> submit)
{
    _noteDialog = _showNameDialog(
        {
            .objectName = QStringLiteral("noteDialog"),
            .title = title,
            .hint = hint,
            .text = text,
            .action = action,
            .border = InputDecoration::Border::outline,
        },
        std::move(submit));
}

void ChatScreen::_showCreateNoteDialog()
{
    _showNoteNameDialog(QStringLiteral("Create New Note"), QStringLiteral("Enter filename (without .md)"), QString(),
                        QStringLiteral("Create"),
                        [this](TextEditingController &controller) { _submitCreateNote(controller); });
}

void ChatScreen::_submitCreateNote(TextEditingController &controller)
{
    if (const std::optional<QString> name = _takeDialogName(_noteDialog, controller, QStringLiteral("Filename cannot be empty")))
        _createNewNote(*name);
}

QCoro::Task<void> ChatScreen::_createNewNote(QString name)
{
    if (!isMounted() || !_session.isLoggedIn())
        co_return;
    const QString fileName =
        name.endsWith(QLatin1String(".md"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".md");
    const QString notePath = _currentPath == QLatin1String(".") || _currentPath.isEmpty()
                                 ? fileName
                                 : _currentPath + QLatin1Char('/') + fileName;
    if (fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\'))) {
        _showError(QStringLiteral("Filename cannot contain path separators"));
        co_return;
    }
    redraw(Area::notes);
    // A create is a whole-text write: over a note of that name it would replace the note. The
    // queue reads the path when the create's turn comes; what is known here already stops it.
    const QString account = _notesAccount();
    if (std::any_of(_currentItems->begin(), _currentItems->end(), [&](const NoteNode &node) { return node.name == fileName; })
        || _noteWrites.isTaken(account, notePath)) {
        _showError(QStringLiteral("A note with this name already exists"));
        co_return;
    }
    QPointer<ChatScreen> self = this;
    const std::optional<QString> requestedAs = _session.username();
    const NotesTicket ticket = _notesTicket();
    const NoteWriteQueue::SaveEnd end =
        co_await _noteWrites.create(account, notePath, QStringLiteral("# ") + name + QStringLiteral("\n\n"),
                                    _getAuthHeaders());
    if (!self || !self->isMounted() || !_isNotesOwner(requestedAs))
        co_return;
    if (!end.answer.success) {
        redraw(Area::notes);
        _tellWriteFailure(end.answer, ticket, QStringLiteral("Error creating note"));
        co_return;
    }
    // The list learns of the new note wherever the panel is now; with another place opened
    // since, the new note is not opened over it.
    const bool current = _isCurrent(ticket);
    redraw(Area::notes);
    co_await _fetchNotesTree();
    if (!self)
        co_return;
    if (current) {
        co_await _fetchAndDisplayNoteContent(end.path);
        if (!self)
            co_return;
    }
    _showSuccess(QStringLiteral("Note created: ") + posix_path::basename(end.path));
}

void ChatScreen::_showRenameNoteDialog(const QString &path, bool isFolder)
{
    _showNoteNameDialog(isFolder ? QStringLiteral("Rename Folder") : QStringLiteral("Rename Note"),
                        isFolder ? QStringLiteral("Enter folder name") : QStringLiteral("Enter filename (without .md)"),
                        posix_path::basename(path), QStringLiteral("Rename"),
                        [this, path, isFolder](TextEditingController &controller) {
                            _submitRenameNote(path, controller, isFolder);
                        });
}

QCoro::Task<void> ChatScreen::_submitRenameNote(QString path, TextEditingController &controller, bool isFolder)
{
    const std::optional<QString> name = _takeDialogName(_noteDialog, controller, QStringLiteral("Name cannot be empty"));
    if (!name || !isMounted() || !_session.isLoggedIn())
        co_return;
    const std::optional<QString> requestedAs = _session.username();
    const NotesTicket ticket = _notesTicket();
    QPointer<ChatScreen> self = this;
    const ApiResponse<QString> answer =
        co_await _noteWrites.rename(_notesAccount(), path, *name, isFolder, _getAuthHeaders());
    if (!self || !self->isMounted() || !_isNotesOwner(requestedAs))
        co_return;
    if (!answer.success) {
        _tellWriteFailure(answer, ticket, QStringLiteral("Error renaming"));
        co_return;
    }
    // The open note, the listed folder and the history followed the rename already, wherever
    // the panel is; the list learns the new name.
    co_await _fetchNotesTree();
}

const std::vector<std::pair<qsizetype, bool>> &ChatScreen::_taskBoxes(const QString &text)
{
    // The view asks at every build; the text changes far less often.
    if (_taskBoxesText != text) {
        _taskBoxesFound.clear();
        collectTaskBoxes(MarkdownParser::parse(text).blocks(), _taskBoxesFound);
        _taskBoxesText = text;
    }
    return _taskBoxesFound;
}

QList<bool> ChatScreen::_getCheckboxStates(const QString &text)
{
    QList<bool> states;
    for (const auto &[offset, checked] : _taskBoxes(text))
        states.push_back(checked);
    return states;
}

void ChatScreen::_handleCheckboxToggleAtIndex(int taskIndex, bool value)
{
    if (!isMounted() || !_selectedNotePath || !_selectedNoteContent)
        return;
    const auto &boxes = _taskBoxes(*_selectedNoteContent);
    if (taskIndex < 0 || std::size_t(taskIndex) >= boxes.size())
        return;
    QString text = *_selectedNoteContent;
    // Only the mark between "[" and "]" changes: the rest of the line, and of the note, stays
    // character for character.
    const qsizetype at = boxes[std::size_t(taskIndex)].first + 1;
    const NoteWriteQueue::Mark mark{at, text[at], value ? QChar(u'x') : QChar(u' ')};
    text[at] = mark.after;
    redraw(Area::notes, [&] { _selectedNoteContent = text; });
    _saveCheckboxToggleToServer(text, mark);
}

QCoro::Task<void> ChatScreen::_saveCheckboxToggleToServer(QString text, NoteWriteQueue::Mark mark)
{
    if (!isMounted() || !_session.isLoggedIn() || !_selectedNotePath)
        co_return;
    const std::optional<QString> requestedAs = _session.username();
    const QString account = _notesAccount();
    const NotesTicket ticket = _notesTicket();
    const QString whole = _wholeNoteText(text);
    mark.at += whole.size() - text.size();
    QPointer<ChatScreen> self = this;
    const NoteWriteQueue::SaveEnd end = co_await _noteWrites.tick(account, *_selectedNotePath, whole, mark, _getAuthHeaders());
    if (!self || !self->isMounted() || !_isNotesOwner(requestedAs))
        co_return;
    // A tick the service did not take: the box shows what the service holds again; ticks still
    // waiting to go keep theirs.
    _showNoteAfterWrite(end, account);
    if (!end.answer.success && end.primary)
        _tellWriteFailure(end.answer, ticket, QStringLiteral("Error saving note"));
}

// Editing in the notes panel: saving the raw editor's text, creating a note in the listed folder,
// renaming a note or a folder, and ticking task boxes, which saves the note at once. Every save
// puts the note's front matter back in front of its text, and saves go out one at a time.

#include "chat_screen.h"

#include "markdown_parser.h"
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

QCoro::Task<void> ChatScreen::_handleSaveAction()
{
    if (_selectedNotePath)
        co_await _saveNoteFileChanges();
}

QCoro::Task<void> ChatScreen::_saveNoteFileChanges()
{
    if (!isMounted() || !_session.isLoggedIn() || !_selectedNotePath || !_isEditingRawNote)
        co_return;
    const QString path = *_selectedNotePath;
    const QString text = _rawNoteController.text();
    redraw(Area::notes, [this] { _isNoteContentLoading = true; });
    const NotesTicket ticket = _notesTicket();
    _queueNoteSave({
        .path = path,
        .content = _selectedNoteFrontMatter + text,
        .headers = _getAuthHeaders(),
        .ticket = ticket,
        .onAnswer =
            [this, path, text, ticket](const ApiResponse<NoData> &response) {
                if (!_isSameLogin(ticket))
                    return;
                if (response.isUnauthorized) {
                    _logout();
                    return;
                }
                // With another note opened since, the answer leaves that note alone; the bar
                // still tells how the save went.
                const bool current = _isCurrent(ticket);
                if (response.success) {
                    if (current) {
                        redraw(Area::notes, [&] {
                            _selectedNoteContent = text;
                            _isEditingRawNote = false;
                            _isNoteContentLoading = false;
                            _rawNoteController.clear();
                        });
                    }
                    _showSuccess(QStringLiteral("Note saved: ") + posix_path::basename(path));
                } else {
                    if (current)
                        redraw(Area::notes, [this] { _isNoteContentLoading = false; });
                    _showError(response.error.value_or(QStringLiteral("Error saving note")));
                }
            },
    });
    co_await _runNoteSaves();
}

bool ChatScreen::_hasUnsavedText(const QString &path) const
{
    return _noteSaveInFlight == path || std::any_of(_noteSaves.begin(), _noteSaves.end(), [&](const NoteSave &queued) {
               return !queued.rename && queued.path == path;
           });
}

void ChatScreen::_queueNoteSave(NoteSave save)
{
    ++_noteSavesQueued;
    // A tick still waiting holds an older text of the same note: the newer text takes its turn.
    const auto last = std::find_if(_noteSaves.rbegin(), _noteSaves.rend(),
                                   [&](const NoteSave &queued) { return !queued.rename && queued.path == save.path; });
    if (last != _noteSaves.rend() && !last->onAnswer)
        *last = std::move(save);
    else
        _noteSaves.push_back(std::move(save));
}

QCoro::Task<void> ChatScreen::_runNoteSaves()
{
    // The run under way sends what was queued meanwhile.
    if (_isSavingNote)
        co_return;
    _isSavingNote = true;
    QPointer<ChatScreen> self = this;
    while (!_noteSaves.empty()) {
        NoteSave save = std::move(_noteSaves.front());
        _noteSaves.pop_front();
        if (save.rename) {
            co_await save.rename();
            if (!self || !self->isMounted())
                co_return;
            continue;
        }
        _noteSaveInFlight = save.path;
        const ApiResponse<NoData> response = co_await ApiService::saveNoteFile(save.path, save.content, save.headers);
        if (!self || !self->isMounted())
            co_return;
        _noteSaveInFlight.reset();
        if (response.isUnauthorized) {
            // The same credentials would be refused again.
            std::erase_if(_noteSaves, [&](const NoteSave &queued) { return queued.headers == save.headers; });
        }
        if (save.onAnswer)
            save.onAnswer(response);
        else if (response.isUnauthorized && _isSameLogin(save.ticket))
            _logout();
    }
    _isSavingNote = false;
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
    QPointer<ChatScreen> self = this;
    const NotesTicket ticket = _notesTicket();
    const ApiResponse<NoData> response = co_await ApiService::createNewNote(
        notePath, QStringLiteral("# ") + name + QStringLiteral("\n\n"), _getAuthHeaders());
    if (!self || !self->isMounted() || !_isSameLogin(ticket))
        co_return;
    if (!_notesAnswerSucceeded(response, QStringLiteral("Error creating note"))) {
        redraw(Area::notes);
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
        co_await _fetchAndDisplayNoteContent(notePath);
        if (!self)
            co_return;
    }
    _showSuccess(QStringLiteral("Note created: ") + fileName);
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
    const NotesTicket ticket = _notesTicket();
    _noteSaves.push_back({.ticket = ticket, .rename = [this, path, name = *name, isFolder, ticket] {
                              return _renameNoteInTurn(path, name, isFolder, ticket);
                          }});
    co_await _runNoteSaves();
}

QCoro::Task<void> ChatScreen::_renameNoteInTurn(QString path, QString name, bool isFolder, NotesTicket ticket)
{
    if (!_isSameLogin(ticket))
        co_return;
    QPointer<ChatScreen> self = this;
    const ApiResponse<Json> response = co_await ApiService::renameNote(path, name, _getAuthHeaders());
    if (!self || !self->isMounted() || !_isSameLogin(ticket) ||
        !_notesAnswerSucceeded(response, QStringLiteral("Error renaming")))
        co_return;
    const Json answer = response.data.value_or(Json());
    const auto newPath = answer.is_object() ? answer.find("new_path") : answer.end();
    if (newPath == answer.end() || !newPath->is_string())
        co_return;
    const QString renamed = toQString(newPath->get_ref<const std::string &>());
    // Saves still waiting follow the note, or the notes of the folder, to the new name.
    for (NoteSave &queued : _noteSaves) {
        if (queued.rename)
            continue;
        if (queued.path == path)
            queued.path = renamed;
        else if (isFolder && queued.path.startsWith(path + QLatin1Char('/')))
            queued.path = renamed + queued.path.mid(path.size());
    }
    // With another place opened since, that place stays; the list learns the new name anyway.
    if (_isCurrent(ticket)) {
        redraw(Area::notes, [&] {
            if (isFolder)
                _currentPath = renamed;
            else
                _selectedNotePath = renamed;
        });
    }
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
    text[boxes[std::size_t(taskIndex)].first + 1] = value ? u'x' : u' ';
    redraw(Area::notes, [&] { _selectedNoteContent = text; });
    _saveCheckboxToggleToServer(text);
}

QCoro::Task<void> ChatScreen::_saveCheckboxToggleToServer(QString text)
{
    if (!isMounted() || !_session.isLoggedIn() || !_selectedNotePath)
        co_return;
    _queueNoteSave({
        .path = *_selectedNotePath,
        .content = _selectedNoteFrontMatter + text,
        .headers = _getAuthHeaders(),
        .ticket = _notesTicket(),
        .onAnswer = {},
    });
    co_await _runNoteSaves();
}

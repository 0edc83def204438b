// Editing in the notes panel: the dialogs that name a new note or a new name, and the task boxes
// of the note view, which tick the line of the box the user ticked. The notes session makes the
// writes and decides what the note shows after them.

#include "chat_screen.h"

#include "markdown_parser.h"
#include "utils/posix_path.h"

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
    if (_notes.selectedNotePath())
        co_await _notes.saveNoteFileChanges();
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
    if (const std::optional<QString> name = _takeDialogName(_noteDialog, controller, QStringLiteral("Name cannot be empty")))
        co_await _notes.renameNote(std::move(path), *name, isFolder);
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
    const std::optional<QString> &content = _notes.selectedNoteContent();
    if (!isMounted() || !_notes.selectedNotePath() || !content)
        return;
    const auto &boxes = _taskBoxes(*content);
    if (taskIndex < 0 || std::size_t(taskIndex) >= boxes.size())
        return;
    QString text = *content;
    // Only the mark between "[" and "]" changes: the rest of the line, and of the note, stays
    // character for character.
    const qsizetype at = boxes[std::size_t(taskIndex)].first + 1;
    const NoteWriteQueue::Mark mark{at, text[at], value ? QChar(u'x') : QChar(u' ')};
    text[at] = mark.after;
    _notes.saveCheckboxToggleToServer(text, mark);
}

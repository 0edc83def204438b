#pragma once

// The notes panel apart from any view: the tree and the listed folder, the open note with the
// text last known on the service, the raw editor's text and whether it is open, the back
// history, and the writes on their way to the service (NoteWriteQueue). Every read, write and
// refresh ends here, and what the open note shows is decided in one place (`_showOpenNote`):
// the newest text queued for it, else the text of a write whose outcome is unknown, else what
// the service was last known to hold. The chat screen shows this state and hands in what the
// user does; the raw editor's field mirrors the editor's text (`setRawNoteText`,
// `rawNoteTextReplaced`).
//
// Rules kept here: the editor in use is closed only by the user (a listing, another note, Back,
// Cancel, a save of it that landed), never by a read that comes back to its note; a note
// created while the user went elsewhere or started editing does not open over it. What was typed
// and not saved leaves only by Cancel, Back out of the editor or a save of it that landed: an
// editor left for another note or a listing, or whose save failed, keeps its text with its note
// (KeptNoteTexts) for this run and user, and Edit opens on it again. `unsavedTexts` says which
// notes hold such text, for whoever is about to drop it (closing the window, logging out).

#include "chat_session.h"
#include "kept_note_texts.h"
#include "models/note_tree.h"
#include "services/api_service.h"
#include "services/note_writes.h"
#include "services/notes_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class NotesSession : public QObject
{
    Q_OBJECT

public:
    // Reads and writes go out with `session`'s login; a refused login logs it out.
    explicit NotesSession(ChatSession &session, QObject *parent = nullptr);
    ~NotesSession() override;

    // ---- State ----

    const NoteTree &notesTree() const { return _notesTree; }
    // A tree read is under way.
    bool isNotesLoading() const { return _isNotesLoading; }
    // The listed folder ("." for the root) and its entries, the list the tree holds.
    const QString &currentPath() const { return _currentPath; }
    const NoteListing &currentItems() const { return _currentItems; }
    const std::optional<QString> &selectedNotePath() const { return _selectedNotePath; }
    // The open note's text without its front matter; none while it is read.
    const std::optional<QString> &selectedNoteContent() const { return _selectedNoteContent; }
    // The open note is read (with its spinner shown), or the editor's save of it is under way.
    bool isNoteContentLoading() const;
    bool isEditingRawNote() const { return _isEditingRawNote; }
    const NotesNavigationStack &notesNavigationStack() const { return _notesNavigationStack; }
    const NoteWriteQueue &noteWrites() const { return _noteWrites; }

    // ---- Browsing ----

    // Reads the tree, then comes back to the place that was current (or the note being edited).
    QCoro::Task<void> fetchNotesTree();
    // The panel was opened: its content is brought up to date.
    void bringPanelUpToDate();
    void navigateToNotesPanelPath(const QString &path, bool pushToHistory = true);
    // Opens the note and reads it. Read again while its editor is open, the editor stays with
    // what was typed, and the read shows no spinner.
    QCoro::Task<void> fetchAndDisplayNoteContent(QString path, bool pushToHistory = true);
    // Back: leaves the editor, or walks the history, or climbs the folders. False at the root
    // with nothing open: the panel closes.
    bool goBackInNotesPanel();

    // ---- Editing ----

    void toggleEditRawNote();
    // The user changed the editor's text.
    void setRawNoteText(const QString &text);
    // Not while the editor's own save is under way: the same text would go twice.
    QCoro::Task<void> saveNoteFileChanges();
    // The editor's save is under way: Save is not offered until it ended.
    bool isSavingEditor() const;
    // `name` as entered, trimmed.
    QCoro::Task<void> createNewNote(QString name);
    // `newName` as entered, trimmed.
    QCoro::Task<void> renameNote(QString path, QString newName, bool isFolder);
    // A task box was ticked: `text` is the open note's shown text after `mark` changed in it.
    QCoro::Task<void> saveCheckboxToggleToServer(QString text, NoteWriteQueue::Mark mark);

    // ---- Text not saved, and writes under way ----

    // A text typed in the raw editor and not saved: the open editor's (typed in `editorOpening`),
    // or one kept when an editor was left or a save failed (typed as `order`).
    struct Unsaved
    {
        QString path;
        quint64 editorOpening = 0;
        // A kept text's; the editor's note's kept text, which the editor took over, for the editor.
        quint64 order = 0;
    };
    // The texts not saved, by path. A text whose save is on its way is not one, nor one older
    // than a text of its note that is queued, on its way or landed; if that save fails, it is
    // again.
    std::vector<Unsaved> unsavedTexts() const;
    // Sends each of `texts` still held through the write queue; true once every one of them
    // landed. A failure is told and its text stays.
    QCoro::Task<bool> saveUnsaved(std::vector<Unsaved> texts);
    // Drops each of `texts` still held; an editor among them closes. Texts typed or kept since
    // stay.
    void discardUnsaved(const std::vector<Unsaved> &texts);
    // Saves of typed text (the editor's, or kept texts) are under way: `typedSavesEnded` tells
    // when the last of them ended.
    bool isSavingTypedText() const { return _typedSavesOut > 0; }
    // Note writes are waiting or under way.
    bool isWriting() const { return _noteWrites.isUnderWay(); }

Q_SIGNALS:
    // Any of the state above changed.
    void changed();
    // The editor's text was set here (opened, closed, another user): the field takes it.
    void rawNoteTextReplaced(const QString &text);
    // For the user: message bars.
    void errorReported(const QString &message);
    void successReported(const QString &message);
    // Every note write ended.
    void writesSettled();
    // A write made under `login` (the session's logout count then) ended without the service
    // known to hold it, told already; `typedText` for a save of typed text.
    void writeFailed(quint64 login, bool typedText);
    // The saves of typed text under way all ended, each told already.
    void typedSavesEnded();

private:
    // Where the panel stood when a request went out.
    struct Ticket
    {
        std::optional<QString> note;
        QString folder;
        quint64 login = 0;
        quint64 editor = 0;
    };
    Ticket _ticket() const { return {_selectedNotePath, _currentPath, _session.logoutCount(), _editorOpening}; }
    bool _isSameLogin(const Ticket &ticket) const
    {
        return _session.isLoggedIn() && ticket.login == _session.logoutCount();
    }
    // The same note or listing is shown in the same login, and no editor was opened since.
    bool _isUntouched(const Ticket &ticket) const
    {
        return _isSameLogin(ticket) && ticket.note == _selectedNotePath && ticket.folder == _currentPath
            && ticket.editor == _editorOpening && !_isEditingRawNote;
    }
    bool _canRequest() const { return _session.isMounted() && _session.isLoggedIn(); }
    // Whose notes the panel holds: the last user logged in. Writes are kept under this name.
    QString _account() const { return _notesOwner.value_or(QString()); }
    // An answer to a request made as `account` concerns the notes the panel holds.
    bool _isNotesOwner(const std::optional<QString> &account) const { return account && account == _notesOwner; }

    QCoro::Task<void> _restorePreviousLocation(QString folderPath, std::optional<QString> notePath);
    void _navigateToLocation(const QString &location);
    // The open note's text as `_showOpenNote` decides it, told to the views.
    void _showOpenNote();
    // The open note's place is left (or another note opened): what was known of it goes.
    void _closeOpenNote();
    // The open note cannot be shown: the panel lists its folder again, and says why.
    void _closeWithError(QString error);
    void _recordCurrentPlace();
    void _setRawNoteText(const QString &text);
    // The user goes to another note or a listing: the editor closes, and what was typed in it
    // stays with its note.
    void _leaveEditor();
    // The service is known to hold this text (without front matter) as the open note, and no
    // write of it is queued or of unknown outcome.
    bool _isKnownSaved(const QString &text) const;
    // `text` is what the newest write queued for the note carries.
    bool _isOnItsWay(const QString &path, const QString &text) const;
    // A kept text is one to offer: nothing newer of its note is queued, on its way or landed,
    // and the service is not known to hold it.
    bool _isOffered(const QString &path, const KeptNoteTexts::Text &kept) const;
    // The editor's text as a kept text would hold it.
    KeptNoteTexts::Text _editorText(quint64 order) const;
    // Saves the editor's text; false at once where it cannot (or its save is out already).
    QCoro::Task<bool> _saveEditor();
    // Saves `text` typed for `path` (from the open editor, or kept): true once it landed. A
    // landed save takes the texts typed before it; a failed one is kept unless a text typed
    // later is kept, on its way or landed.
    QCoro::Task<bool> _saveTyped(QString path, KeptNoteTexts::Text text, bool fromEditor);
    // A write or the queue's read told what the service holds of a note.
    void _onNoteLearned(const QString &account, const QString &path, const ApiResponse<QString> &found);
    // A note write that did not take effect, told wherever the user is now: a refused login
    // logs out while it is still the login that wrote; under an earlier login it is told like
    // any failure.
    template<typename T>
    void _tellWriteFailure(const ApiResponse<T> &answer, const Ticket &ticket, const QString &fallback,
                           bool typedText = false);
    // A rename took effect: everything held of the old path follows it.
    void _followNoteMove(const QString &from, const QString &to, bool isFolder);
    // A write whose outcome was unknown was settled by a read: the user learns of one that did
    // not arrive, and of a note created after all.
    void _onUnknownWriteSettled(const QString &account, const QString &path, NoteWriteQueue::Kind kind,
                                const QString &content, bool arrived);
    void _onUnknownRenameSettled(const QString &account, const QString &from, bool arrived);
    // The service answered: the writes whose outcome is unknown are read again, and on a
    // backoff while they stay unknown.
    void _serviceAnswered();
    // Another user logged in: the previous user's notes go.
    void _forgetPreviousUser();

    ChatSession &_session;
    NoteWriteQueue _noteWrites;
    std::optional<QString> _notesOwner;
    // The login a refused write logged out (its other refusals go untold).
    std::optional<quint64> _refusedLogin;

    NoteTree _notesTree;
    bool _isNotesLoading = false;
    QString _currentPath = QStringLiteral(".");
    NoteListing _currentItems = NoteTree::emptyListing();
    NotesNavigationStack _notesNavigationStack;

    std::optional<QString> _selectedNotePath;
    std::optional<QString> _selectedNoteContent;
    // Cut off the shown text; every save puts it back in front.
    QString _selectedNoteFrontMatter;
    // The open note's whole text as the service was last known to hold it. A failed read of
    // the same note keeps it.
    std::optional<QString> _held;
    // Why what the service holds of the open note is not known (a read failed while writes of
    // it were out and showed their text, or it holds no note there): told when nothing is left
    // to show.
    std::optional<QString> _readError;
    // Counts reads and listings: only the newest one's answer is applied.
    quint64 _noteRead = 0;
    // The newest read of the open note shows its spinner (one behind the editor does not).
    bool _readingWithSpinner = false;

    bool _isEditingRawNote = false;
    QString _rawNoteText;
    // Counts the editor's openings, from 1.
    quint64 _editorOpening = 0;
    // The opening whose save is under way (one at a time), 0 for none: it shows a spinner while
    // that opening is open.
    quint64 _savingOpening = 0;
    // What the editor opened on: it holds changes while its text differs.
    QString _editorOpenedOn;
    // What the note held when the editor opened (a kept text's base when it opened on one).
    QString _editorBase;
    // Editor texts left unsaved (the editor was left, or their save failed): the editor opens on
    // them again until they are saved or the editor is cancelled.
    KeptNoteTexts _kept;
    // Ticks carried into kept texts whose outcome nobody knows yet.
    QList<KeptNoteTexts::Carried> _ticksInDoubt;
    int _typedSavesOut = 0;
};

#pragma once

// The single screen of the client and its controller: it owns the session (ChatSession, which
// keeps the login, the stores and the connection), keeps the screen's own state (the inputs and
// the notes panel), and rebuilds the views from that state after the session says what changed.
//
// Operations are grouped by file: chat_screen.cpp (start, end, redraw, composition, reporting),
// chat_screen_session.cpp (connection and sending, handed to the session), chat_screen_login.cpp
// (login and logout), chat_screen_conversations.cpp (conversations and tool approvals),
// chat_screen_delegates.cpp (formatting, links and selection handed to the views),
// chat_screen_notes.cpp (browsing the notes panel), chat_screen_notes_edit.cpp (saving, creating,
// renaming and ticking task boxes in notes). Closing the window and logging out while note text
// is not saved or note writes are under way is the `Leaving` object's.

#include "auto_direction_textfield.h"
#include "chat_message.h"
#include "chat_session.h"
#include "focus_node.h"
#include "leaving.h"
#include "models/conversation_info.h"
#include "models/note_tree.h"
#include "models/token_usage.h"
#include "notes_session.h"
#include "services/api_service.h"
#include "services/http_exchange.h"
#include "text_editing_controller.h"
#include "text_selection_service.h"
#include "utils/json_text.h"
#include "widgets/chat_app_bar.h"
#include "widgets/chat_body.h"
#include "widgets/chat_message_list.h"
#include "widgets/conversations_drawer.h"
#include "widgets/notes_panel_content.h"
#include "widgets/scroll_controller.h"
#include "widgets/selected_note_view.h"

#include <QCoroTask>
#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCloseEvent;
class QKeyEvent;
class QStackedLayout;
class LoginForm;
class SlideOverDrawer;

class ChatScreen : public QWidget
{
    Q_OBJECT

public:
    explicit ChatScreen(QWidget *parent = nullptr);
    ~ChatScreen() override;

    // Period of the redraw tick that also steps the typing dots; tests shorten it before the
    // screen is made.
    static inline std::chrono::milliseconds tickInterval{600};
    // The shortest time between two builds: one display frame.
    static constexpr std::chrono::milliseconds frameInterval{16};

    // What a change touches; a build hands new inputs only to the views that show it.
    enum class Area {
        messages = 0x1,      // the history as a whole: emptied, replaced, messages taken out
        rows = 0x2,          // messages added at the newest end or changed, tool tiles' states
        conversations = 0x4, // the list, the current one, unread counts, loading flags
        notes = 0x8,         // the notes panel
        connection = 0x10,   // reconnection, rate-limit and server-error banners
        progress = 0x20,     // the progress line and the send or stop button
        input = 0x40,        // the chat input
        login = 0x80,        // which page shows
        ellipsis = 0x100,    // the typing dots
        clock = 0x200,       // times told relative to now: the notes' ages, the messages' dates
    };
    Q_DECLARE_FLAGS(Areas, Area)
    static constexpr Areas allAreas = Areas::fromInt(0x3ff);

    // The session the screen shows: login, messages, conversations and the connection.
    ChatSession &session() { return _session; }
    const ChatSession &session() const { return _session; }
    // The chat input's text and its focus (the Enter key's handler sits on it).
    TextEditingController &messageController() { return _messageController; }
    FocusNode &focusNode() { return _focusNode; }

    // False from the start of the screen's end on; late callbacks and async results check it.
    bool isMounted() const { return _mounted; }
    // Applies `change` now and rebuilds the views at the next flush, so every change made while
    // one frame or event is handled shows together. Flushes come at most once per frame
    // interval: the first change after a quiet frame on the next turn of the event loop, a
    // change right after a flush when the interval is over. Each flush shows the state as it is
    // then, so the newest text is never skipped.
    void redraw(const std::function<void()> &change = {}) { redraw(allAreas, change); }
    void redraw(Areas areas, const std::function<void()> &change = {});
    // How many times the views were rebuilt (one per flush); the redraw model's tests read it.
    int buildCount() const { return _buildCount; }
    // Whether a flush is due; what it will hand to the views.
    bool isFlushPending() const { return _flushTimer.isActive(); }
    Areas pendingAreas() const { return _dirty; }

    // The login form; null until it is first shown.
    LoginForm *loginForm() const { return _loginForm; }
    // The chat page's title bar and body; null until the chat page is first shown.
    ChatAppBar *appBar() const { return _appBar; }
    ChatBody *chatBody() const { return _chatBody; }
    // The chat page's start drawer; null while the login form is shown for the first time.
    SlideOverDrawer *conversationsDrawer() const { return _conversationsDrawer; }
    // The chat page's end drawer holding the notes panel; null until the chat page exists.
    SlideOverDrawer *notesDrawer() const { return _notesDrawer; }
    // The open rename dialog, if any.
    QDialog *renameDialog() const { return _renameDialog; }
    // The open create or rename dialog of the notes panel, if any.
    QDialog *noteDialog() const { return _noteDialog; }
    // The question asked before closing or logging out drops note text not saved, while open.
    QDialog *unsavedQuestion() const { return _leaving.question(); }

    // The notes panel's inputs as they are now (what the panel shows and what its actions do),
    // the open note's, and the panel's back history.
    NotesPanelContent::Props notesPanelProps() { return _buildNotesPanel(); }
    SelectedNoteView::Props noteViewProps() { return _buildNotesPanel().noteViewBuilder(); }
    const NotesNavigationStack &notesNavigationStack() const { return _notes.notesNavigationStack(); }
    // What the notes panel's user does, each done when its request has been answered (or has
    // counted as failed for want of an answer): fetch the tree again, open a note (as a link to
    // it does), list a folder, save the open note's editor, create a note in the listed folder,
    // rename a note or folder to the name in `name` (as the dialogs submit). A save or rename
    // made while earlier writes of the same note are under way takes its turn after them.
    QCoro::Task<void> fetchNotesTree() { return _fetchNotesTree(); }
    QCoro::Task<void> openNote(QString path, bool pushToHistory = true)
    {
        return _fetchAndDisplayNoteContent(std::move(path), pushToHistory);
    }
    void showNotesFolder(const QString &path) { _navigateToNotesPanelPath(path); }
    QCoro::Task<void> saveNote() { return _handleSaveAction(); }
    QCoro::Task<void> createNote(QString name) { return _createNewNote(std::move(name)); }
    QCoro::Task<void> renameNote(QString path, TextEditingController &name, bool isFolder)
    {
        return _submitRenameNote(std::move(path), name, isFolder);
    }
    // The quote overlay of a selection in a reply or a note, while one is shown.
    QWidget *selectionOverlay() const;

    const NoteWriteQueue &noteWrites() const { return _notes.noteWrites(); }
    // Whether the window may close now. Not while note text is not saved: the user is asked
    // first (Save, Discard, Cancel). Not while note writes are under way: the window stays, says
    // so, and once they are over looks again, unless one made under this login failed (it then
    // stays open with the failure told). Asked again while it waits for writes, it closes at
    // once.
    bool readyToClose() { return _leaving.request(Leaving::Kind::close); }
    // What the window says while it waits for note writes before closing, or for saves of
    // typed text before logging out.
    static inline const QString &closingText = Leaving::closingText;
    static inline const QString &loggingOutText = Leaving::loggingOutText;

Q_SIGNALS:
    // A flush has rebuilt the views (after `buildCount` went up).
    void flushed();

protected:
    // Shown as a window of its own, the screen asks `readyToClose` itself.
    void closeEvent(QCloseEvent *event) override;

private:
    // The formatting delegates handed to the message views call the ones below.
    friend class ChatScreenFormatting;

    // ---- Start, end, redraw ----

    void build(Areas areas);
    void _flush();
    void _dispose();
    // The ellipsis tick: rebuilds the views for the next dots; the state is unchanged.
    void _onEllipsisTick();
    // The session's signals, each to the redraw of what it changed.
    void _observeSession();

    // ---- Reporting ----

    void _showError(const QString &message);
    void _showSuccess(const QString &message);

    // ---- Name dialogs (conversation rename, note create and rename) ----

    struct NameDialog
    {
        QString objectName;
        QString title;
        QString hint;
        QString text;
        QString action;
        InputDecoration::Border border = InputDecoration::Border::underline;
        TextCapitalization capitalization = TextCapitalization::none;
        // The given text is selected once the dialog shows.
        bool selectText = false;
    };
    // One name field, then "Cancel" and the action; Enter and the action both submit.
    QDialog *_showNameDialog(const NameDialog &look, std::function<void(TextEditingController &)> submit);
    // The dialog's name without surrounding white space; an empty one is refused with
    // `emptyError` and the dialog stays, any other closes the dialog.
    std::optional<QString> _takeDialogName(QDialog *dialog, TextEditingController &controller,
                                           const QString &emptyError);
    QCoro::Task<void> _showLogs();
    void _onToggleToolExpansion(const QString &messageId, bool expanded);

    // ---- Connection and sending (the session does the work) ----

    void _connectWebSocket() { _session.connectWebSocket(); }
    void _onWebSocketData(const QString &text) { _session.onWebSocketData(text); }
    void _handleConnectionLoss(const QString &reason) { _session.handleConnectionLoss(reason); }
    void _scheduleReconnection() { _session.scheduleReconnection(); }
    void _silentReconnect() { _session.silentReconnect(); }
    void _addMessage(ChatMessage message) { _session.addMessage(std::move(message)); }
    void _finalizeStreamingMessage() { _session.finalizeStreamingMessage(); }
    void _removeConnectionStatusMessages() { _session.removeConnectionStatusMessages(); }
    QCoro::Task<void> _updateTimezoneOnServer(QString timezone)
    {
        return _session.updateTimezoneOnServer(std::move(timezone));
    }
    void _sendWebSocketMessage(const QString &type, const Json &data) { _session.sendWebSocketMessage(type, data); }
    void _reconnectNow();
    // Puts messages a connection lost back into the input, before what was typed since.
    void _restoreUnsentMessages(const QStringList &texts);
    QCoro::Task<void> _sendMessage();
    FocusNode::KeyEventResult _handleKeyEvent(FocusNode &node, QKeyEvent *event);
    void _stopRun();
    void _retryAfterServerError();

    // ---- Login and logout ----

    QCoro::Task<void> _login();
    QCoro::Task<void> _attemptLogin(QString username, QString password);
    QCoro::Task<void> _initializeTimezone() { return _session.initializeTimezone(); }
    HttpHeaders _getAuthHeaders() const;
    // The user logs out: with note text not saved, after asking; while typed text is being
    // saved, once it landed (asked again meanwhile, at once).
    void _logout()
    {
        if (_leaving.request(Leaving::Kind::logout))
            _session.logout();
    }
    // Another user logged in: the notes, the input and the quote overlay of the previous user go.
    void _forgetPreviousUser();

    // ---- Conversations and tool approvals ----

    QCoro::Task<void> _fetchConversations();
    QCoro::Task<void> _createNewConversation();
    void _switchConversation(ConversationId id);
    void _reloadConversation();
    // The start drawer's builder, run at every build while the drawer is out.
    ConversationsDrawer::Props _buildConversationsDrawer();
    // The title bar's tap: renames the conversation named at this build; none while the
    // current conversation is not listed.
    std::function<void()> _titleTap();
    void _showRenameDialog(ConversationId id, const QString &name);
    void _submitRename(ConversationId id, TextEditingController &controller);
    QCoro::Task<void> _renameConversationOnServer(ConversationId id, QString name);
    void _approveToolApproval(const QString &toolCallId);
    void _rejectToolApproval(const QString &toolCallId);
    void _removeApprovalMessage(const QString &toolCallId) { _session.removeApprovalMessage(toolCallId); }

    // ---- Notes panel: browsing (the notes session does the work) ----

    // The inputs of the end drawer's content, read at every build while the drawer is out.
    NotesPanelContent::Props _buildNotesPanel();
    void _toggleNotesPanel();
    void _toggleNotesPanelExpand();
    QCoro::Task<void> _fetchNotesTree() { return _notes.fetchNotesTree(); }
    void _handleNoteListItemTap(const NoteNode &node);
    void _navigateToNotesPanelPath(const QString &path, bool pushToHistory = true)
    {
        _notes.navigateToNotesPanelPath(path, pushToHistory);
    }
    QCoro::Task<void> _fetchAndDisplayNoteContent(QString path, bool pushToHistory = true)
    {
        return _notes.fetchAndDisplayNoteContent(std::move(path), pushToHistory);
    }
    void _goBackInNotesPanel();
    void _onTextSelectedInNotes(const QString &text, QWidget *context);
    void _toggleEditRawNote() { _notes.toggleEditRawNote(); }
    void _addSelectedTextAsBlockquoteWithText(const QString &text);

    // ---- Notes panel: editing ----

    QCoro::Task<void> _handleSaveAction();
    void _showCreateNoteDialog();
    void _submitCreateNote(TextEditingController &controller);
    QCoro::Task<void> _createNewNote(QString name) { return _notes.createNewNote(std::move(name)); }
    void _showRenameNoteDialog(const QString &path, bool isFolder);
    // Ends when the rename has been answered, or at once when saves are under way: the rename
    // then waits its turn after them.
    QCoro::Task<void> _submitRenameNote(QString path, TextEditingController &controller, bool isFolder);
    // The states of the task boxes the note view draws for this text, in its drawing order.
    QList<bool> _getCheckboxStates(const QString &text);
    void _handleCheckboxToggleAtIndex(int taskIndex, bool value);

    // ---- Delegates handed to the views ----

    static QString _formatToolName(const QString &name);
    static QString _formatArgumentsAsMarkdown(const Json &arguments);
    static void _formatObjectAsMarkdown(const Json &value, QString &buffer, int depth);
    static QString _formatTimestampForDisplay(const QString &timestamp);
    static QString _formatTokenUsageForDisplay(const TokenUsage &usage);
    static bool _isUrl(const QString &text);
    static Qt::LayoutDirection _getTextDirection(const QString &text);
    void _handleTapOutsideSelection();
    void _hideSelectionOverlay();
    QCoro::Task<void> _handleLinkTap(QString url);
    static bool _isLocalNoteLink(const QString &url);
    QCoro::Task<void> _handleExternalLink(QString url);
    QCoro::Task<void> _handleNoteLink(QString link);
    QString _resolveNotePath(const QString &link) const;
    void _onTextSelectedWithContext(const QString &text, int messageIndex, QWidget *context);

    // ---- Composition ----

    void _updateConversationsDrawer();
    void _updateNotesPanel();
    // The notes drawer while the chat page is shown, else null.
    SlideOverDrawer *_notesScaffold() const;
    ChatAppBar::Props _buildAppBar();
    ChatBody::Props _buildChatBody();
    // The "add to chat" pill of a selection in a reply or a note: quotes the text in the input.
    OverlayBuilder _quoteOverlayBuilder();
    // Opens the notes drawer while the chat page is shown; nothing otherwise.
    void _ensureNotesPanelOpen();

    // ---- State ----

    ChatSession _session;
    TextEditingController _messageController;
    // The message list's position, kept across rebuilds of the list.
    ScrollController _scrollController;
    FocusNode _focusNode;
    TextEditingController _usernameController;
    TextEditingController _passwordController;
    // The notes panel's state; the raw editor's field shows its text through the controller.
    NotesSession _notes{_session};
    // Closing the window and logging out with note changes.
    Leaving _leaving{*this, _session, _notes};
    TextEditingController _rawNoteController;
    bool _isNotesPanelExpanded = false;
    TextSelectionService _textSelectionService;

    bool _mounted = true;
    // What changed since the last build, and the flush that will show it.
    Areas _dirty;
    QTimer _flushTimer;
    QElapsedTimer _sinceFlush;
    int _buildCount = 0;
    // The minute the times shown were told in.
    qint64 _shownMinute = 0;

    QStackedLayout *_pages = nullptr;
    LoginForm *_loginForm = nullptr;
    QWidget *_chatPage = nullptr;
    ChatAppBar *_appBar = nullptr;
    ChatBody *_chatBody = nullptr;
    SlideOverDrawer *_conversationsDrawer = nullptr;
    SlideOverDrawer *_notesDrawer = nullptr;
    QPointer<QDialog> _renameDialog;

    // ---- Notes editing (chat_screen_notes_edit.cpp) ----

    // The create and rename dialogs, with an outlined name field.
    void _showNoteNameDialog(const QString &title, const QString &hint, const QString &text,
                             const QString &action, std::function<void(TextEditingController &)> submit);
    // Where each task box the note view draws for this text has its "[", in drawing order.
    const std::vector<std::pair<qsizetype, bool>> &_taskBoxes(const QString &text);

    QPointer<QDialog> _noteDialog;
    std::optional<QString> _taskBoxesText;
    std::vector<std::pair<qsizetype, bool>> _taskBoxesFound;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ChatScreen::Areas)

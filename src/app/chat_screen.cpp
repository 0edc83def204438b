/*
 * Builds and drives the client's single screen. The constructor wires ChatSession and NotesSession
 * signals to redraw with the Areas each change touches, and redraw gathers those areas in _dirty
 * behind a single-shot timer, so at most one build runs per frameInterval. A flush hands the
 * gathered areas to build: while logged out it shows the login form; otherwise it creates the chat
 * page once (title bar, width-capped body, two slide-over drawers) and afterwards passes fresh
 * props only to the views whose areas changed. _buildAppBar and _buildChatBody assemble those
 * props from the session's services at every build.
 */
#include "chat_screen.h"

#include "chat_screen_formatting.h"
#include "logger.h"
#include "platform/platform_hooks.h"
#include "services/notification_service.h"
#include "widgets/login_form.h"
#include "widgets/material_button.h"
#include "widgets/material_dialog.h"
#include "widgets/material_markdown.h"
#include "widgets/slide_over_drawer.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The chat body is at most this wide and centred; the title bar and drawers span the window.
constexpr int maxBodyWidth = 700;

} // namespace

ChatScreen::ChatScreen(QWidget *parent) : QWidget(parent)
{
    _pages = new QStackedLayout(this);
    _pages->setContentsMargins(0, 0, 0, 0);

    // Key presses on the chat input reach _handleKeyEvent through this node.
    _focusNode.setOnKeyEvent([this](FocusNode &node, QKeyEvent *event) { return _handleKeyEvent(node, event); });
    _flushTimer.setSingleShot(true);
    // A precise timer keeps the short frame delay from being coarsened by Qt's default timer
    // accuracy.
    _flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&_flushTimer, &QTimer::timeout, this, &ChatScreen::_flush);
    // Seeded from the same clock the ellipsis tick reads, so the first tick flags clock only when
    // the minute really rolls over.
    _shownMinute = _session.connectionState().timing.now().toSecsSinceEpoch() / 60;

    // Connected before the session starts, so signals emitted while starting already reach redraw.
    _observeSession();
    // Before the lifecycle observer registers, so it hears the application's state.
    installPlatformHooks();
    _session.start(tickInterval);
    // Marks all areas; since no flush has run yet, the timer fires with zero delay on a later turn
    // of the event loop.
    redraw();
}

ChatScreen::~ChatScreen()
{
    _dispose();
}

void ChatScreen::_dispose()
{
    // Cleared first, so redraw, _flush, the notifications and the deferred text selection all do
    // nothing during teardown.
    _mounted = false;
    _flushTimer.stop();
    _session.dispose();
    _hideSelectionOverlay();
    // The views hold the text controllers and the focus node, which go with the members: the
    // views go first. The rename dialog lives on the window and calls back into the screen.
    delete _renameDialog;
    delete _noteDialog;
    delete _loginForm;
    delete _chatPage;
    // The title bar, body and drawers are children of the chat page and went with it; only the
    // pointers are left to clear.
    _loginForm = nullptr;
    _chatPage = nullptr;
    _appBar = nullptr;
    _chatBody = nullptr;
    _conversationsDrawer = nullptr;
    _notesDrawer = nullptr;
}

void ChatScreen::closeEvent(QCloseEvent *event)
{
    // Leaving decides: a refused close keeps the window while it asks or waits for note writes.
    if (readyToClose())
        event->accept();
    else
        event->ignore();
}

void ChatScreen::_observeSession()
{
    // changed(areas) makes a slot that redraws just those areas, so each signal marks only what it
    // touches.
    const auto changed = [this](Areas areas) { return [this, areas] { redraw(areas); }; };
    connect(&_session, &ChatSession::messagesReset, this, changed(Area::messages));
    connect(&_session, &ChatSession::messagesRemoved, this, changed(Area::messages));
    connect(&_session, &ChatSession::messageAdded, this, changed(Area::rows));
    connect(&_session, &ChatSession::messageChanged, this, changed(Area::rows));
    connect(&_session, &ChatSession::toolExpansionChanged, this, changed(Area::rows));
    connect(&_session, &ChatSession::conversationsChanged, this, changed(Area::conversations));
    connect(&_session, &ChatSession::connectionStateChanged, this, changed(Area::connection));
    connect(&_session, &ChatSession::progressChanged, this, changed(Area::progress));
    connect(&_session, &ChatSession::loginStateChanged, this, changed(Area::login));
    connect(&_session, &ChatSession::ellipsisTicked, this, &ChatScreen::_onEllipsisTick);
    connect(&_session, &ChatSession::anotherUserLoggedIn, this, &ChatScreen::_forgetPreviousUser);
    connect(&_session, &ChatSession::loggedOut, this, [this] {
        _usernameController.clear();
        _passwordController.clear();
    });
    connect(&_session, &ChatSession::errorReported, this, &ChatScreen::_showError);
    connect(&_session, &ChatSession::unsentMessagesReturned, this, &ChatScreen::_restoreUnsentMessages);
    // The text is set inside the change callback, which runs even after unmounting; only the
    // rebuild is skipped then.
    connect(&_session, &ChatSession::inputTextRequested, this,
            [this](const QString &text) { redraw(Area::input, [&] { _messageController.setText(text); }); });
    connect(&_session, &ChatSession::messageSent, this,
            [this] { redraw(Area::input, [this] { _messageController.clear(); }); });
    connect(&_notes, &NotesSession::changed, this, changed(Area::notes));
    connect(&_notes, &NotesSession::errorReported, this, &ChatScreen::_showError);
    connect(&_notes, &NotesSession::successReported, this, &ChatScreen::_showSuccess);
    // The raw editor's field and the notes session hold the same text: the field's edits go in,
    // and what the session sets comes out.
    connect(&_notes, &NotesSession::rawNoteTextReplaced, this,
            [this](const QString &text) { _rawNoteController.setText(text); });
    // Each edit of the field pushes its whole text into the notes session.
    connect(&_rawNoteController, &TextEditingController::changed, this,
            [this] { _notes.setRawNoteText(_rawNoteController.text()); });
    // Closing a drawer that is already closed does nothing, so this never takes away more than
    // the drawer.
    connect(&_session, &ChatSession::conversationChosen, this, [this] {
        // Null until the chat page first exists.
        if (_conversationsDrawer)
            _conversationsDrawer->close();
    });
}

QWidget *ChatScreen::selectionOverlay() const
{
    return _textSelectionService.overlayEntry;
}

// Worked timing: with the last flush 10 ms ago the timer waits 16 − 10 = 6 ms; 40 ms ago it waits
// max(0, 16 − 40) = 0; before any flush _sinceFlush is invalid, so since counts as 16 and the wait
// is 0.
void ChatScreen::redraw(Areas areas, const std::function<void()> &change)
{
    if (change)
        change();
    if (!_mounted)
        return;
    _dirty |= areas;
    // The pending flush reads _dirty when it fires, so the areas just added ride along with it.
    if (_flushTimer.isActive())
        return;
    // A frame after the last flush at the earliest; at once after a quiet one.
    const qint64 since = _sinceFlush.isValid() ? _sinceFlush.elapsed() : qint64(frameInterval.count());
    _flushTimer.start(int(std::max<qint64>(0, frameInterval.count() - since)));
}

void ChatScreen::_onEllipsisTick()
{
    // Nothing but the dots changes: the history snapshot stays. Once a minute, the times shown
    // relative to now are told again.
    Areas areas = Area::ellipsis;
    const qint64 minute = _session.connectionState().timing.now().toSecsSinceEpoch() / 60;
    // exchange stores the new minute and returns the old one; clock is added only when they
    // differ, e.g. shown 100 and now 101.
    if (std::exchange(_shownMinute, minute) != minute)
        areas |= Area::clock;
    redraw(areas);
}

void ChatScreen::_flush()
{
    // Taken and reset before building, so redraws made during the build start a new batch.
    const Areas areas = std::exchange(_dirty, {});
    if (!_mounted || !areas)
        return;
    // Started before the build, so the next interval counts from the build's start.
    _sinceFlush.start();
    build(areas);
    Q_EMIT flushed();
}

void ChatScreen::build(Areas areas)
{
    ++_buildCount;
    // The login page is updated at every flush, whatever the areas.
    if (!_session.isLoggedIn()) {
        LoginForm::Props props{
            .usernameController = &_usernameController,
            .passwordController = &_passwordController,
            .isLoading = _session.isLoggingIn(),
            .onLogin = [this] { _login(); },
        };
        // Created once and kept in the stack; later builds only replace its props.
        if (!_loginForm) {
            _loginForm = new LoginForm(std::move(props), this);
            _pages->addWidget(_loginForm);
        } else {
            _loginForm->setProps(std::move(props));
        }
        _pages->setCurrentWidget(_loginForm);
        // The chat page's drawer does not outlive the page being shown: the next login starts
        // with it closed.
        if (_conversationsDrawer)
            _conversationsDrawer->close();
        if (_notesDrawer)
            _notesDrawer->close();
        return;
    }

    const QDateTime now = _session.connectionState().timing.now();
    ChatAppBar::Props bar = _buildAppBar();
    ChatBody::Props body = _buildChatBody();
    // The chat page's first build ignores areas and constructs every view from full props.
    if (!_chatPage) {
        _chatPage = new QWidget(this);
        _chatPage->setAutoFillBackground(true);
        auto *column = new QVBoxLayout(_chatPage);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        _appBar = new ChatAppBar(std::move(bar), _chatPage);
        column->addWidget(_appBar);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        _chatBody = new ChatBody(std::move(body), _chatPage, now);
        // The two zero-stretch spacers share what the body leaves beyond 700 pixels, centring it.
        _chatBody->setMaximumWidth(maxBodyWidth);
        // Margins take only what the body leaves above its greatest width.
        row->addStretch(0);
        row->addWidget(_chatBody, 1);
        row->addStretch(0);
        column->addLayout(row, 1);
        // The drawers are children of the chat page and slide over it.
        _conversationsDrawer = new SlideOverDrawer(SlideOverDrawer::Side::start, _chatPage);
        // The drawer is built when it comes out and at every build while it is out.
        connect(_conversationsDrawer, &SlideOverDrawer::openChanged, this, [this](bool open) {
            if (open)
                _updateConversationsDrawer();
        });
        _notesDrawer = new SlideOverDrawer(SlideOverDrawer::Side::end, _chatPage);
        connect(_notesDrawer, &SlideOverDrawer::openChanged, this, [this](bool open) {
            if (open)
                _updateNotesPanel();
        });
        _pages->addWidget(_chatPage);
    } else {
        // Each view takes new inputs only when something it shows changed.
        if (areas & (Area::conversations | Area::login))
            _appBar->setProps(std::move(bar));
        ChatBody::Parts parts;
        if (areas & (Area::messages | Area::rows | Area::login))
            parts |= ChatBody::Part::list;
        if (areas & (Area::conversations | Area::connection | Area::progress | Area::login | Area::ellipsis))
            parts |= ChatBody::Part::statusBar;
        if (areas & (Area::conversations | Area::connection | Area::progress | Area::login | Area::input))
            parts |= ChatBody::Part::inputArea;
        if (parts)
            _chatBody->setProps(std::move(body), parts, now);
        if (areas & Area::clock)
            _chatBody->messageList()->refreshShownTimes();
    }
    // Right after creation the drawers are closed, so this only refreshes a drawer already out.
    if (_conversationsDrawer->isOpen() && (areas & (Area::conversations | Area::login)))
        _updateConversationsDrawer();
    if (_notesDrawer->isOpen() && (areas & (Area::notes | Area::login | Area::clock)))
        _updateNotesPanel();
    // Switched after the props are set, so the page appears with current contents.
    _pages->setCurrentWidget(_chatPage);
}

ChatAppBar::Props ChatScreen::_buildAppBar()
{
    const ConversationService &conversations = _session.conversationService();
    const std::optional<ConversationId> id = conversations.currentConversationId;
    // If the current id is not in the list, the title is empty and current is nullopt.
    const std::optional<ConversationInfo> current =
        id ? conversations.getConversationById(*id) : std::optional<ConversationInfo>();
    return ChatAppBar::Props{
        .title = current ? current->name : QString(),
        .currentConversation = current,
        .currentConversationId = id,
        .onToggleNotesPanel = [this] { _toggleNotesPanel(); },
        .onShowLogs = [this] { _showLogs(); },
        .onReload = [this] { _reloadConversation(); },
        .onLogout = [this] { _logout(); },
        .onTitleTap = _titleTap(),
        .onOpenDrawer =
            [this] {
                // Checked because the bar's props are built before the drawer exists on the chat
                // page's first build.
                if (_conversationsDrawer)
                    _conversationsDrawer->open();
            },
    };
}

ChatBody::Props ChatScreen::_buildChatBody()
{
    const ConnectionStateService &connection = _session.connectionState();
    const AppStateService &app = _session.appStateService();
    const ProgressStateService &progress = app.progressState;
    const ConversationService &conversations = _session.conversationService();
    // The reconnect, retry and stop callbacks are left empty unless reconnecting, a server error,
    // or an uncancelled run applies.
    return ChatBody::Props{
        .messages = _session.messageService().snapshot(),
        .scrollController = &_scrollController,
        .isLoadingHistory = conversations.isLoadingHistory,
        .expansionStates = _session.messageService().expansionStates,
        .onToggleToolExpansion = [this](const QString &messageId,
                                        bool expanded) { _onToggleToolExpansion(messageId, expanded); },
        .onRefresh = [this] { return _fetchConversations(); },
        .onTapOutsideSelection = [this] { _handleTapOutsideSelection(); },
        .formatting = ChatScreenFormatting::shared(),
        .onTapLink = [this](const QString &url) { _handleLinkTap(url); },
        .onApproveTool = [this](const QString &toolCallId) { _approveToolApproval(toolCallId); },
        .onRejectTool = [this](const QString &toolCallId) { _rejectToolApproval(toolCallId); },
        .onTextSelectedWithContext = [this](const QString &text, int messageIndex,
                                            QWidget *context) { _onTextSelectedWithContext(text, messageIndex, context); },
        .isReconnecting = connection.isReconnecting,
        .nextReconnectTime = connection.nextReconnectTime,
        .onReconnectNow = connection.isReconnecting ? std::function<void()>([this] { _reconnectNow(); })
                                                    : std::function<void()>(),
        .isRateLimited = connection.isRateLimited,
        .rateLimitRetryTime = connection.rateLimitRetryTime,
        .rateLimitAttempt = connection.rateLimitAttempt,
        .rateLimitMaxAttempts = connection.rateLimitMaxAttempts,
        .rateLimitMessage = connection.rateLimitMessage,
        .hasServerError = connection.hasServerError,
        .serverErrorMessage = connection.serverErrorMessage,
        .onRetryAfterServerError = connection.hasServerError
                                       ? std::function<void()>([this] { _retryAfterServerError(); })
                                       : std::function<void()>(),
        .showBottomProgress = app.shouldShowBottomProgress(),
        .ellipsis = app.ellipsis(),
        .messageController = &_messageController,
        .focusNode = &_focusNode,
        .currentConversationId = conversations.currentConversationId,
        .isCancelling = progress.isCancelling,
        .isProcessing = progress.isProcessing,
        .onSendMessage = [this] { _sendMessage(); },
        .onStop = progress.isProcessing && !progress.isCancelling ? std::function<void()>([this] { _stopRun(); })
                                                                   : std::function<void()>(),
    };
}

void ChatScreen::_updateConversationsDrawer()
{
    ConversationsDrawer::Props props = _buildConversationsDrawer();
    // Reuses the drawer's content when it already is a ConversationsDrawer; otherwise a new one is
    // handed to setContent.
    if (auto *drawer = qobject_cast<ConversationsDrawer *>(_conversationsDrawer->content()))
        drawer->setProps(std::move(props));
    else
        _conversationsDrawer->setContent(new ConversationsDrawer(std::move(props)));
}

void ChatScreen::_showError(const QString &message)
{
    // No notification once disposal has begun.
    if (isMounted())
        NotificationService::showError(this, message);
}

void ChatScreen::_showSuccess(const QString &message)
{
    if (isMounted())
        NotificationService::showSuccess(this, message);
}

QDialog *ChatScreen::_showNameDialog(const NameDialog &look, std::function<void(TextEditingController &)> submit)
{
    auto *dialog = new MaterialDialog(this, look.title);
    dialog->setObjectName(look.objectName);
    // The dialog's own controller, gone with the dialog.
    auto *controller = new TextEditingController(look.text, dialog);
    // Deferred to the next turn of the event loop so the selection lands after the dialog shows;
    // the QPointer skips it if the dialog, and with it the controller, is gone.
    if (look.selectText) {
        QPointer<TextEditingController> selected = controller;
        QTimer::singleShot(0, this, [this, selected] {
            if (selected && isMounted())
                selected->setSelection({0, int(selected->text().size())});
        });
    }
    InputDecoration decoration;
    decoration.hintText = look.hint;
    decoration.border = look.border;
    // Enter and the confirm button both call submit with the dialog's own controller; neither
    // closes the dialog, so submit decides, typically through _takeDialogName.
    auto *field = new AutoDirectionTextField(
        {
            .controller = controller,
            .decoration = decoration,
            .onSubmitted = [submit, controller](const QString &) { submit(*controller); },
            .keyboardType = TextInputType::text,
            .maxLines = 1,
            .autofocus = true,
            .textCapitalization = look.capitalization,
            .ambient = materialMarkdownAmbient(),
        },
        dialog);
    field->setObjectName(look.objectName + QStringLiteral("Field"));
    dialog->setContent(field);
    MaterialButton *cancel = dialog->addAction(QStringLiteral("Cancel"));
    // Only Cancel closes by itself, by rejecting.
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    MaterialButton *confirm = dialog->addAction(look.action);
    connect(confirm, &QPushButton::clicked, this, [submit, controller] { submit(*controller); });
    dialog->present();
    return dialog;
}

std::optional<QString> ChatScreen::_takeDialogName(QDialog *dialog, TextEditingController &controller,
                                                   const QString &emptyError)
{
    // Example: "  " trims to empty, so the error shows and the dialog stays; " Work " gives "Work"
    // and the dialog is accepted.
    const QString name = controller.text().trimmed();
    if (name.isEmpty()) {
        _showError(emptyError);
        return std::nullopt;
    }
    // A null dialog is allowed: the name is still returned.
    if (dialog)
        dialog->accept();
    return name;
}

QCoro::Task<void> ChatScreen::_showLogs()
{
    // Checked before awaiting; the screen goes in as a QPointer, which tells the logs view if the
    // screen is deleted meanwhile.
    if (!isMounted())
        co_return;
    co_await NotificationService::showLogs(QPointer<QWidget>(this));
}

void ChatScreen::_onToggleToolExpansion(const QString &messageId, bool expanded)
{
    _session.setToolExpansion(messageId, expanded);
}

/*
 * Ties login, the WebSocket connection, sending and the conversation requests together, and
 * re-emits the message and conversation services' signals as its own. Each connectWebSocket call
 * makes a new WebSocketService tagged with a generation number. Incoming text goes to
 * _frameIntake, and _handleFrame processes a frame: it completes a pending reconnection, hands the
 * frame to the message handler, and signals the first answer of each connection. Connection losses
 * are resolved by ConnectionStateService through callbacks into the session. The coroutine methods
 * remember the user who made a request and drop the answer if the session is gone or another user
 * has logged in since.
 */
#include "chat_session.h"

#include "logger.h"
#include "server_url.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/timezone_service.h"
#include "utils/json_fields.h"

#include <QSet>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

// Assumes what() holds UTF-8.
QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

ChatSession::ChatSession(QObject *parent) : QObject(parent)
{
    // Signal-to-signal connections, so the session's listeners see the service events directly.
    connect(&_messageService, &MessageService::messagesReset, this, &ChatSession::messagesReset);
    connect(&_messageService, &MessageService::messageAdded, this, &ChatSession::messageAdded);
    connect(&_messageService, &MessageService::messageChanged, this, &ChatSession::messageChanged);
    connect(&_messageService, &MessageService::messagesRemoved, this, &ChatSession::messagesRemoved);
    connect(&_conversationService, &ConversationService::changed, this, &ChatSession::conversationsChanged);

    // The services live inside the session and die with it, so binding `this` is safe.
    _appStateService = std::make_unique<AppStateService>(
        [this] { return _isLoggedIn; }, _messageService, [this] { silentReconnect(); },
        [this] { return isConnected(); });
    // The handler receives the same services plus callbacks that route its side effects back into
    // the session.
    AppStateService &app = *_appStateService;
    _websocketMessageHandler = std::make_unique<WebSocketMessageHandlerService>(
        _messageService, _conversationService, app.connection, app, [this] { return isMounted(); },
        [this] { _stateChanged(); }, [this](ChatMessage message) { addMessage(std::move(message)); },
        [this] { finalizeStreamingMessage(); }, [this] { removeConnectionStatusMessages(); });
    // The handler works on the session's own list, the same one connectWebSocket and attemptLogin
    // update.
    _websocketMessageHandler->unconfirmedMessages = &_unconfirmedMessages;
    _websocketMessageHandler->onMessagesNotSent = [this](const QStringList &texts) { _restoreUnsentMessages(texts); };
}

// dispose runs at most once, whether it was called explicitly or not.
ChatSession::~ChatSession()
{
    if (!_disposed)
        dispose();
}

// Ticks reach listeners only while the session is mounted.
void ChatSession::start(std::chrono::milliseconds tickInterval)
{
    AppStateService &app = appStateService();
    app.ellipsisAnimation.interval = tickInterval;
    app.initialize([this] {
        if (isMounted())
            Q_EMIT ellipsisTicked();
    });
}

void ChatSession::dispose()
{
    // Set first, so the destructor does not dispose a second time.
    _disposed = true;
    _frameIntake.discard();
    appStateService().dispose();
    // Set before the disconnect, so loss handling reads the drop as intentional through its
    // isIntentionalDisconnect callback.
    connectionState().isIntentionalDisconnect = true;
    if (_webSocketService)
        _webSocketService->disconnect();
}

void ChatSession::_stateChanged()
{
    Q_EMIT connectionStateChanged();
    Q_EMIT progressChanged();
}

// The flag is picked by member pointer, for example &ProgressStateService::isConnecting.
void ChatSession::_setProgress(bool ProgressStateService::*flag, bool value)
{
    appStateService().progressState.*flag = value;
    Q_EMIT progressChanged();
}

HttpHeaders ChatSession::getAuthHeaders() const
{
    // Built from the stored credentials, which are empty after logout.
    return ApiService::buildAuthHeaders(_username, _password);
}

// ---- Connection ----

void ChatSession::connectWebSocket()
{
    // Also stops when credentials are missing, so a reconnection timer that fires after logout
    // connects nothing.
    if (!isMounted() || !_isLoggedIn || !_username || !_password)
        return;
    ConnectionStateService &connection = connectionState();
    // Clears the mark left by an earlier logout or dispose, so losses of this connection are
    // handled again.
    connection.isIntentionalDisconnect = false;
    if (_webSocketService)
        _webSocketService->disconnect();
    // The connecting indicator shows only on a first attempt in the foreground; retries and
    // background connects stay quiet.
    if (connection.reconnectAttempts == 0 && !appStateService().lifecycle.isInBackground)
        _setProgress(&ProgressStateService::isConnecting, true);

    // Reports of a replaced connection are told apart by their generation and ignored, so a
    // late end of an old connection cannot close the one that replaced it.
    const quint64 generation = ++_connectionGeneration;
    // Frames still queued from the old connection are dropped before the new one can deliver any.
    _frameIntake.discard();
    // Whatever the old connection did not confirm can only be found in the next history now.
    _unconfirmedMessages.connectionEnded();
    // A replaced connection goes once its end has been reported.
    if (_webSocketService && _webSocketService->hasEnded())
        _webSocketService->deleteLater();
    try {
        // Parented to the session, so it is destroyed with it at the latest.
        auto *service = new WebSocketService(serverBaseUrl(), this);
        _webSocketService = service;
        connect(service, &WebSocketService::textReceived, this, &ChatSession::onWebSocketData);
        // Captures the generation this connection was made under, so an error reported later is
        // matched to it and not to a newer connection.
        connect(service, &WebSocketService::errorOccurred, this,
                [this, generation](const QString &message, const QString &innerError) {
                    AppLogger::severe(QStringLiteral("WebSocket Stream Error"), message);
                    AppLogger::severe(QStringLiteral("WebSocketChannelException Details: ") + message
                                      + QStringLiteral(", Inner exception: ") + innerError);
                    _reportConnectionLoss(QStringLiteral("Connection Error: ") + message, generation);
                });
        // The current service is kept after closing; a replaced one deletes itself once its close
        // arrives. A replaced service that had already ended is deleted during the replacement
        // instead.
        connect(service, &WebSocketService::closed, this, [this, generation, service] {
            AppLogger::websocket(QStringLiteral("WebSocket connection closed"));
            _reportConnectionLoss(QStringLiteral("Connection closed"), generation);
            if (service != _webSocketService)
                service->deleteLater();
        });
        // Called only after every signal is connected, so no report from the new connection is
        // missed.
        service->connect(*_username, *_password);
        // Clears the "Connecting..." and "Reconnected" info lines as soon as the attempt starts.
        removeConnectionStatusMessages();
    } catch (const std::exception &error) {
        AppLogger::severe(QStringLiteral("Error connecting WebSocket"), errorText(error));
        // Reported under the current generation, which is the new one, so the failure counts as a
        // loss of the current connection.
        handleConnectionLoss(QStringLiteral("Connection Error: ") + errorText(error));
    }
}

void ChatSession::onWebSocketData(const QString &text)
{
    _frameIntake.receive(text);
}

void ChatSession::_handleFrame(const QString &text, std::optional<DecodedFrame> decoded)
{
    // Any frame at all ends the connecting state.
    if (appStateService().progressState.isConnecting)
        _setProgress(&ProgressStateService::isConnecting, false);
    // Must run before isInitialConnect is cleared, because it reads that flag: with attempts above
    // 0 and isInitialConnect still true, the first frame does not complete a reconnection.
    _completeReconnectionIfNeeded();
    ConnectionStateService &connection = connectionState();
    if (connection.isInitialConnect)
        connection.isInitialConnect = false;
    // Handler errors are logged and swallowed, so the answered check below still runs.
    try {
        if (decoded)
            websocketMessageHandler().handleMessage(std::move(*decoded));
        else
            websocketMessageHandler().handleMessage(text);
    } catch (const std::exception &error) {
        AppLogger::warning(QStringLiteral("Error handling WebSocket message: ") + errorText(error), errorText(error));
    }
    // Emits once per connection: the first frame under generation n stores n, and later frames
    // under n find it already stored.
    if (std::exchange(_heardConnection, _connectionGeneration) != _connectionGeneration)
        Q_EMIT serviceAnswered();
}

void ChatSession::_completeReconnectionIfNeeded()
{
    ConnectionStateService &connection = connectionState();
    // Read before the flag is cleared below, so the resume sync at the end still happens.
    const bool wasResuming = connection.isResumingFromBackground;
    // For example, 2 failed attempts followed by a frame after the first connect completes here
    // and adds the success message. A resume with no failed attempts completes silently apart from
    // syncing the conversations.
    const bool completesReconnection = connection.isReconnecting
                                       || (connection.reconnectAttempts > 0 && !connection.isInitialConnect)
                                       || connection.isResumingFromBackground;
    if (!completesReconnection || !isMounted())
        return;
    connection.isReconnecting = false;
    connection.nextReconnectTime.reset();
    connection.isResumingFromBackground = false;
    Q_EMIT connectionStateChanged();
    TimerService &timers = appStateService().timers;
    // Pending retry and countdown timers are cancelled, so no extra attempt fires after success.
    timers.cancelTimer(ConnectionStateService::reconnectionTimer);
    timers.cancelTimer(ConnectionStateService::countdownTimer);
    if (connection.reconnectAttempts > 0)
        addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("Reconnected successfully!")));
    connection.reconnectAttempts = 0;
    if (wasResuming) {
        AppLogger::websocket(QStringLiteral("Syncing conversations after background resume"));
        fetchConversations();
    }
}

void ChatSession::handleConnectionLoss(const QString &reason)
{
    // Uses the latest generation, so this report is always treated as about the current
    // connection.
    _reportConnectionLoss(reason, _connectionGeneration);
}

void ChatSession::_reportConnectionLoss(const QString &reason, quint64 generation)
{
    AppStateService &app = appStateService();
    // The app reference captured by the lambdas refers to the session-owned service.
    // isCurrentConnection compares the captured generation with the latest one, which lets reports
    // from replaced connections be ignored.
    app.connection.handleConnectionLoss(
        reason, {
                    .isMounted = [this] { return isMounted(); },
                    .isIntentionalDisconnect = [&app] { return app.connection.isIntentionalDisconnect; },
                    .disconnectWebSocket =
                        [this] {
                            _frameIntake.discard();
                            if (_webSocketService)
                                _webSocketService->disconnect();
                        },
                    .isAppInBackground = [&app] { return app.lifecycle.isInBackground; },
                    .markHistoryReload = [this] { _conversationService.markHistoryLoading(); },
                    .onStateChanged = [this] { _stateChanged(); },
                    .scheduleReconnection = [this] { scheduleReconnection(); },
                    .isCurrentConnection = [this, generation] { return generation == _connectionGeneration; },
                });
}

void ChatSession::scheduleReconnection()
{
    // The timers that hold these callbacks belong to the session and stop with it.
    AppStateService &app = appStateService();
    // Each attempt made by the timer goes through connectWebSocket, with its mounted and login
    // checks.
    app.connection.scheduleReconnection({.connect = [this] { connectWebSocket(); },
                                         .isConnected = [this] { return isConnected(); },
                                         .isMounted = [this] { return isMounted(); },
                                         .onStateChanged = [this] { _stateChanged(); }},
                                        app.timers);
}

void ChatSession::silentReconnect()
{
    AppStateService &app = appStateService();
    app.connection.silentReconnect([this] { connectWebSocket(); }, [this] { _stateChanged(); }, app.timers);
}

void ChatSession::reconnectNow()
{
    AppStateService &app = appStateService();
    // Pending timers are cancelled first, so the scheduled attempt does not also fire after this
    // one.
    app.timers.cancelTimer(ConnectionStateService::reconnectionTimer);
    app.timers.cancelTimer(ConnectionStateService::countdownTimer);
    app.connection.nextReconnectTime.reset();
    Q_EMIT connectionStateChanged();
    connectWebSocket();
}

// ---- Messages and sending ----

void ChatSession::addMessage(ChatMessage message)
{
    // Messages are dropped while the session is not mounted.
    if (isMounted())
        _messageService.addMessage(std::move(message));
}

void ChatSession::finalizeStreamingMessage()
{
    _messageService.finalizeStreamingMessage();
    // Emitted because finishing a stream changes progress.
    Q_EMIT progressChanged();
}

void ChatSession::removeConnectionStatusMessages()
{
    if (!isMounted())
        return;
    // Matches info messages by substring, for example "Reconnected successfully!"; messages of
    // other types are kept even with the same text.
    _messageService.removeMessagesIf([](const ChatMessage &message) {
        return message.type == QLatin1String("info")
               && (message.text().contains(QLatin1String("Connecting..."))
                   || message.text().contains(QLatin1String("Reconnected")));
    });
}

void ChatSession::_restoreUnsentMessages(const QStringList &texts)
{
    if (!isMounted())
        return;
    Q_EMIT unsentMessagesReturned(texts);
    // The wording is singular for one text and plural otherwise.
    Q_EMIT errorReported(texts.size() == 1 ? QStringLiteral("Message not sent: connection lost")
                                           : QStringLiteral("Messages not sent: connection lost"));
}

bool ChatSession::sendMessage(const QString &text)
{
    ConnectionStateService &connection = connectionState();
    const std::optional<ConversationId> conversationId = _conversationService.currentConversationId;
    // Empty text with everything else ready fails this test but matches no branch below, so it
    // returns false without adding any message.
    const bool canSend = !text.isEmpty() && isConnected() && conversationId && !_conversationService.isLoadingHistory
                         && !connection.isRateLimited && !connection.hasServerError;
    if (!canSend) {
        const auto info = [this](const QString &why) { addMessage(ChatMessage(false, QStringLiteral("info"), why)); };
        // Checked first, so while disconnected or reconnecting this error wins over the rate-limit
        // and server-error notes. A reconnection is scheduled only when none is in progress and
        // the retry timer is not already running.
        if (!isConnected() || connection.isReconnecting) {
            addMessage(ChatMessage(false, QStringLiteral("error"), QStringLiteral("Not connected. Please wait...")));
            if (!connection.isReconnecting
                && !appStateService().timers.isTimerActive(ConnectionStateService::reconnectionTimer))
                scheduleReconnection();
        } else if (connection.isRateLimited) {
            info(QStringLiteral("Rate limited. Please wait for automatic retry..."));
        } else if (connection.hasServerError) {
            info(QStringLiteral("Server error occurred. Please use the retry button..."));
        } else if (!conversationId || _conversationService.isLoadingHistory) {
            info(QStringLiteral("Please select or load a conversation."));
        }
        return false;
    }

    // The zone is read from the system at once, so nothing else can run between taking the
    // text and writing the frame: a second Enter cannot send the same text twice.
    try {
        // The returned task is not awaited; the frame is written right after it starts.
        updateTimezoneOnServer(TimezoneService::localTimezone());
    } catch (const std::exception &error) {
        AppLogger::warning(QStringLiteral("Error getting timezone"), errorText(error));
    }
    // The conversation id is always present here, because canSend required it.
    return _writeChatFrame(text, *conversationId);
}

bool ChatSession::_writeChatFrame(const QString &text, ConversationId conversationId)
{
    Json frame = Json::object();
    frame["message"] = toStdString(text);
    frame["conversation_id"] = conversationId;
    const std::optional<QString> failure =
        _webSocketService ? _webSocketService->send(encodeJson(frame)) : WebSocketService::notOpenError;
    if (!failure) {
        // Recorded as unconfirmed for this conversation before the local echo is added and
        // messageSent is emitted.
        _unconfirmedMessages.messageSent(conversationId, text);
        addMessage(ChatMessage(true, QStringLiteral("user"), text));
        Q_EMIT messageSent(text);
        return true;
    }
    AppLogger::severe(QStringLiteral("Error sending message"), *failure);
    addMessage(ChatMessage(false, QStringLiteral("error"), QStringLiteral("Error sending message: ") + *failure));
    // A failed write drops the connection and reports it as a loss named "Send Error".
    if (_webSocketService)
        _webSocketService->disconnect();
    handleConnectionLoss(QStringLiteral("Send Error"));
    return false;
}

QCoro::Task<void> ChatSession::updateTimezoneOnServer(QString timezone)
{
    if (!isMounted() || !_isLoggedIn)
        co_return;
    // The session may be destroyed while the request is awaited, so afterwards only self is
    // trusted. requestedAs keeps the user who made the request.
    QPointer<ChatSession> self = this;
    const std::optional<QString> requestedAs = _username;
    bool authenticationExpired = false;
    try {
        co_await TimezoneService::updateTimezoneOnServerWithAuth(timezone, getAuthHeaders());
    } catch (const std::exception &error) {
        // Only an error whose text contains "Authentication expired" has any effect; every other
        // failure is ignored.
        authenticationExpired = errorText(error).contains(QLatin1String("Authentication expired"));
    }
    // Logs out only if the same user is still logged in.
    if (authenticationExpired && self && self->isMounted() && !self->isAnotherUsersLogin(requestedAs))
        self->logout();
}

void ChatSession::sendWebSocketMessage(const QString &type, const Json &data)
{
    if (!isConnected()) {
        AppLogger::warning(QStringLiteral("Cannot send WebSocket message: channel is null"));
        return;
    }
    Json frame = Json::object();
    frame["type"] = toStdString(type);
    // Keys from data are copied after "type", so a "type" key in data overwrites it. stopRun, for
    // example, sends {"type": "cancel_conversation_run", "conversation_id": ...}.
    for (const auto &[key, value] : data.items())
        frame[key] = value;
    // send answers with failure text, and an empty optional means the frame went out.
    if (const std::optional<QString> failure = _webSocketService->send(encodeJson(frame))) {
        AppLogger::severe(QStringLiteral("Error sending WebSocket message"), *failure);
        return;
    }
    AppLogger::websocket(QStringLiteral("Sent WebSocket message: ") + type);
}

Json ChatSession::_currentConversationIdJson() const
{
    const std::optional<ConversationId> &id = _conversationService.currentConversationId;
    // Becomes JSON null when no conversation is selected.
    return id ? Json(*id) : Json(nullptr);
}

void ChatSession::stopRun()
{
    // The cancelling flag is set before the send, and it stays set even when the send is refused
    // for lack of a connection.
    _setProgress(&ProgressStateService::isCancelling, true);
    Json data = Json::object();
    data["conversation_id"] = _currentConversationIdJson();
    sendWebSocketMessage(QStringLiteral("cancel_conversation_run"), data);
}

void ChatSession::retryAfterServerError(const QString &input)
{
    ConnectionStateService &connection = connectionState();
    connection.hasServerError = false;
    connection.serverErrorMessage.clear();
    Q_EMIT connectionStateChanged();
    // Typed input is sent in preference to resending an earlier message.
    if (!input.isEmpty()) {
        sendMessage(input);
        return;
    }
    const auto &messages = _messageService.messages();
    // The first user message in the list's order is resent, and it also fills the input field.
    const auto newestFromUser =
        std::find_if(messages.begin(), messages.end(), [](const ChatMessage &message) { return message.isUser; });
    if (newestFromUser == messages.end() || newestFromUser->text().isEmpty())
        return;
    const QString text = newestFromUser->text();
    Q_EMIT inputTextRequested(text);
    sendMessage(text);
}

void ChatSession::setToolExpansion(const QString &messageId, bool expanded)
{
    // Kept under the message id, which the tool tiles look up when a different message is shown.
    _messageService.expansionStates.insert(messageId, expanded);
    Q_EMIT toolExpansionChanged(messageId);
}

// ---- Login ----

QCoro::Task<void> ChatSession::attemptLogin(QString username, QString password)
{
    QPointer<ChatSession> self = this;
    _isLoggingIn = true;
    Q_EMIT loginStateChanged();
    const AuthResult result = co_await AuthService::attemptLogin(username, password);
    // The session may be gone or unmounted after the await, and then nothing else is changed.
    if (!self || !self->isMounted())
        co_return;
    if (!result.success) {
        Q_EMIT errorReported(result.errorMessage.value_or(QString()));
        _isLoggingIn = false;
        Q_EMIT loginStateChanged();
        co_return;
    }
    // Runs only when a different user logs in after an earlier one; a first login or the same user
    // again keeps the unread counts and unconfirmed messages.
    if (_lastLoggedInUser && _lastLoggedInUser != result.username) {
        // What the previous user left behind must not show for another user.
        _conversationService.clearUnreadCounts();
        _unconfirmedMessages.clear();
        Q_EMIT anotherUserLoggedIn();
    }
    _lastLoggedInUser = result.username;
    _isLoggedIn = true;
    _username = result.username;
    _password = result.password;
    _isLoggingIn = false;
    Q_EMIT loginStateChanged();
    // Set before connecting, so the first frame of this connection is not taken as a reconnection.
    connectionState().isInitialConnect = true;
    fetchConversations();
    connectWebSocket();
    initializeTimezone();
}

QCoro::Task<void> ChatSession::initializeTimezone()
{
    // The server address is set before initialization runs.
    TimezoneService::serverUrl = serverBaseUrl();
    co_await TimezoneService::initializeTimezone();
}

void ChatSession::logout()
{
    // Queued frames are dropped before the user's data is cleared.
    _frameIntake.discard();
    _isLoggedIn = false;
    ++_logoutCount;
    _username.reset();
    _password.reset();
    _messageService.clearMessages();
    _conversationService.clearConversations();
    connectionState().reset();
    Q_EMIT loginStateChanged();
    Q_EMIT connectionStateChanged();
    Q_EMIT loggedOut();
    appStateService().timers.cancelAll();
    // Set after connectionState().reset(), so the disconnect below is read as intentional.
    connectionState().isIntentionalDisconnect = true;
    if (_webSocketService)
        _webSocketService->disconnect();
}

// ---- Conversations and approvals ----

QCoro::Task<void> ChatSession::fetchConversations()
{
    co_await _listConversations();
}

// Answers true only when the list was fetched and stored; a failure either logs out on an
// unauthorized answer or marks the list as failed and adds an error message.
QCoro::Task<bool> ChatSession::_listConversations()
{
    if (!isMounted() || !_isLoggedIn)
        co_return false;
    QPointer<ChatSession> self = this;
    const std::optional<QString> requestedAs = _username;
    _conversationService.setLoadingConversations();
    const ApiResponse<QList<ConversationInfo>> response = co_await ApiService::fetchConversations(getAuthHeaders());
    // A different user logging in during the request also discards the result.
    if (!self || !self->isMounted() || isAnotherUsersLogin(requestedAs))
        co_return false;
    if (response.success && response.data) {
        _conversationService.updateConversations({response.data->begin(), response.data->end()});
        Q_EMIT serviceAnswered();
        co_return true;
    }
    if (response.isUnauthorized) {
        logout();
    } else {
        _conversationService.setConversationsError();
        addMessage(ChatMessage(false, QStringLiteral("error"),
                               response.error.value_or(QStringLiteral("Error fetching conversations"))));
    }
    co_return false;
}

QCoro::Task<void> ChatSession::createNewConversation()
{
    if (!isMounted() || !_isLoggedIn)
        co_return;
    QPointer<ChatSession> self = this;
    const std::optional<QString> requestedAs = _username;
    // Taken before the request goes out: the service pushes the conversation it made, maybe
    // before its answer, and that one must still count as new.
    QSet<ConversationId> known;
    for (const ConversationInfo &conversation : _conversationService.conversations)
        known.insert(conversation.id);
    const ApiResponse<Json> response = co_await ApiService::createNewConversation(getAuthHeaders());
    if (!self || isAnotherUsersLogin(requestedAs))
        co_return;
    if (response.isUnauthorized) {
        logout();
        co_return;
    }
    if (response.success && response.data) {
        const Json id = response.data->value("id", Json());
        // A null id only refreshes the list; an integer id refreshes it and then switches to that
        // conversation. Any other id falls through to the recovery path below.
        if (id.is_null() || id.is_number_integer()) {
            co_await fetchConversations();
            if (!self || isAnotherUsersLogin(requestedAs))
                co_return;
            if (!id.is_null())
                switchConversation(id.get<ConversationId>());
            co_return;
        }
        AppLogger::warning(QStringLiteral("Created conversation has no integer id: ") + jsonTextForm(id));
    }
    // No answer, or a success that cannot be read: the service may have made the conversation
    // all the same, and a retry would make a second one. The list tells.
    const bool mayHaveCreated =
        response.success || !response.status || *response.status == 200 || *response.status == 201;
    if (mayHaveCreated) {
        const bool listed = co_await _listConversations();
        if (!self || !self->isMounted() || !_isLoggedIn || isAnotherUsersLogin(requestedAs))
            co_return;
        std::vector<ConversationId> added;
        for (const ConversationInfo &conversation : _conversationService.conversations)
            if (!known.contains(conversation.id))
                added.push_back(conversation.id);
        // Exactly one new conversation in the list must be the one just made.
        if (listed && added.size() == 1) {
            switchConversation(added.front());
            co_return;
        }
        if (listed && added.size() > 1) {
            // Created, but which of them is ours is unknown: the list shows them all.
            AppLogger::warning(QStringLiteral("Created conversation is one of %1 new ones listed; not switching")
                                   .arg(added.size()));
            co_return;
        }
    }
    // Reached when no conversation can be identified, whether the list failed or showed none new.
    addMessage(ChatMessage(false, QStringLiteral("error"),
                           response.error.value_or(QStringLiteral("Error creating conversation"))));
}

// Everything the previous history left is cleared, including rate-limit and server-error state,
// before a new history is requested.
void ChatSession::_resetForHistory()
{
    _messageService.clearMessages();
    _messageService.clearToolState();
    _messageService.clearStreamingState();
    ConnectionStateService &connection = connectionState();
    connection.isRateLimited = false;
    connection.rateLimitRetryTime.reset();
    connection.hasServerError = false;
    connection.serverErrorMessage.clear();
    _stateChanged();
}

void ChatSession::_writeConversationFrame(const char *type, ConversationId id)
{
    // Without a service no frame is written.
    if (!_webSocketService)
        return;
    Json frame = Json::object();
    frame["type"] = type;
    frame["conversation_id"] = id;
    // Refused without an open connection: the next connection's history brings the conversation.
    std::ignore = _webSocketService->send(encodeJson(frame));
}

void ChatSession::switchConversation(ConversationId id)
{
    // When switching is refused, the current conversation and its messages stay.
    if (_conversationService.canSwitchConversation(id)) {
        AppLogger::info(QStringLiteral("Switching to conversation: ") + QString::number(id));
        _conversationService.switchToConversation(id);
        _resetForHistory();
        _writeConversationFrame("switch_conversation", id);
    }
    // Emitted even when the switch was refused.
    Q_EMIT conversationChosen(id);
}

void ChatSession::reloadConversation()
{
    // The current id is read only after canReloadConversation has passed.
    if (!_conversationService.canReloadConversation())
        return;
    const ConversationId id = *_conversationService.currentConversationId;
    AppLogger::info(QStringLiteral("Reloading current conversation: ") + QString::number(id));
    _conversationService.startReloading();
    _resetForHistory();
    _writeConversationFrame("reload_conversation", id);
}

QCoro::Task<void> ChatSession::renameConversationOnServer(ConversationId id, QString name)
{
    if (!isMounted() || !_isLoggedIn)
        co_return;
    QPointer<ChatSession> self = this;
    const std::optional<QString> requestedAs = _username;
    const ApiResponse<NoData> response = co_await ApiService::renameConversation(id, name, getAuthHeaders());
    if (!self || isAnotherUsersLogin(requestedAs))
        co_return;
    if (response.success) {
        // The new name arrives with the list.
        co_await fetchConversations();
    } else if (response.isUnauthorized) {
        logout();
    } else if (isMounted()) {
        Q_EMIT errorReported(response.error.value_or(QStringLiteral("Error renaming conversation")));
    }
}

void ChatSession::_answerToolApproval(const QString &toolCallId, bool approved)
{
    Json data = Json::object();
    data["tool_call_id"] = toStdString(toolCallId);
    data["approved"] = approved;
    data["conversation_id"] = _currentConversationIdJson();
    // Not sent when there is no connection, and the send reports no failure to this method.
    sendWebSocketMessage(QStringLiteral("tool_approval_response"), data);
    // The approval message is removed locally whether or not the answer was sent.
    removeApprovalMessage(toolCallId);
}

void ChatSession::approveToolApproval(const QString &toolCallId)
{
    _answerToolApproval(toolCallId, true);
}

void ChatSession::rejectToolApproval(const QString &toolCallId)
{
    _answerToolApproval(toolCallId, false);
}

void ChatSession::removeApprovalMessage(const QString &toolCallId)
{
    // Matches only tool approval requests that carry approvalInfo with this tool call id.
    _messageService.removeMessagesIf([&](const ChatMessage &message) {
        return message.type == QLatin1String("tool_approval_request") && message.approvalInfo
            && message.approvalInfo->toolCallId == toolCallId;
    });
}

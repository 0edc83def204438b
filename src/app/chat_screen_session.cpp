// The screen's side of the session: opening and watching connections, restoring them after a
// loss, adding and removing bubbles for the services, and sending the user's message, stops and
// the other client frames.

#include "chat_screen.h"

#include "logger.h"
#include "server_url.h"
#include "services/timezone_service.h"

#include <QKeyEvent>

#include <algorithm>

namespace {

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

void ChatScreen::_connectWebSocket()
{
    if (!isMounted() || !_isLoggedIn || !_username || !_password)
        return;
    ConnectionStateService &connection = connectionState();
    connection.isIntentionalDisconnect = false;
    if (_webSocketService)
        _webSocketService->disconnect();
    if (connection.reconnectAttempts == 0 && !appStateService().lifecycle.isInBackground)
        redraw([this] { appStateService().progressState.isConnecting = true; });

    // Reports of a replaced connection are told apart by their generation and ignored, so a
    // late end of an old stream cannot close the connection that replaced it.
    const quint64 generation = ++_connectionGeneration;
    // Whatever the old connection did not confirm can only be found in the next history now.
    _unconfirmedMessages.connectionEnded();
    try {
        _webSocketService = std::make_unique<WebSocketService>(serverBaseUrl());
        const std::shared_ptr<WebSocketChannel> channel = _webSocketService->connect(*_username, *_password);
        _removeConnectionStatusMessages();
        // The stream outlives the screen; its listeners stay attached until it ends.
        QPointer<ChatScreen> self = this;
        channel->listen(
            [self](const QString &text) {
                if (self)
                    self->_onWebSocketData(text);
            },
            [self, generation](const WebSocketChannelException &error) {
                AppLogger::severe(QStringLiteral("WebSocket Stream Error"), error.text());
                AppLogger::severe(QStringLiteral("WebSocketChannelException Details: ") + error.message
                                  + QStringLiteral(", Inner exception: ") + error.innerError);
                if (self)
                    self->_reportConnectionLoss(QStringLiteral("Connection Error: ") + error.text(), generation);
            },
            [self, generation] {
                AppLogger::websocket(QStringLiteral("WebSocket connection closed"));
                if (self)
                    self->_reportConnectionLoss(QStringLiteral("Connection closed"), generation);
            });
    } catch (const std::exception &error) {
        AppLogger::severe(QStringLiteral("Error connecting WebSocket"), errorText(error));
        _handleConnectionLoss(QStringLiteral("Connection Error: ") + errorText(error));
    }
}

void ChatScreen::_onWebSocketData(const QString &text)
{
    ProgressStateService &progress = appStateService().progressState;
    if (progress.isConnecting)
        redraw([&progress] { progress.isConnecting = false; });
    _completeReconnectionIfNeeded();
    ConnectionStateService &connection = connectionState();
    if (connection.isInitialConnect)
        connection.isInitialConnect = false;
    // A frame that cannot be handled is lost; the session goes on with the next one.
    try {
        websocketMessageHandler().handleMessage(text);
    } catch (const std::exception &error) {
        AppLogger::warning(QStringLiteral("Error handling WebSocket message: ") + errorText(error), errorText(error));
    }
}

void ChatScreen::_completeReconnectionIfNeeded()
{
    ConnectionStateService &connection = connectionState();
    const bool wasResuming = connection.isResumingFromBackground;
    const bool completesReconnection = connection.isReconnecting
                                       || (connection.reconnectAttempts > 0 && !connection.isInitialConnect)
                                       || connection.isResumingFromBackground;
    if (!completesReconnection || !isMounted())
        return;
    redraw([&connection] {
        connection.isReconnecting = false;
        connection.nextReconnectTime.reset();
        connection.isResumingFromBackground = false;
    });
    TimerService &timers = appStateService().timers;
    timers.cancelTimer(ConnectionStateService::reconnectionTimer);
    timers.cancelTimer(ConnectionStateService::countdownTimer);
    if (connection.reconnectAttempts > 0)
        _addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("Reconnected successfully!")));
    connection.reconnectAttempts = 0;
    if (wasResuming) {
        AppLogger::websocket(QStringLiteral("Syncing conversations after background resume"));
        _fetchConversations();
    }
}

void ChatScreen::_handleConnectionLoss(const QString &reason)
{
    _reportConnectionLoss(reason, _connectionGeneration);
}

void ChatScreen::_reportConnectionLoss(const QString &reason, quint64 generation)
{
    AppStateService &app = appStateService();
    app.connection.handleConnectionLoss(
        reason, {
                    .isMounted = [this] { return isMounted(); },
                    .isIntentionalDisconnect = [&app] { return app.connection.isIntentionalDisconnect; },
                    .disconnectWebSocket =
                        [this] {
                            if (_webSocketService)
                                _webSocketService->disconnect();
                        },
                    .isAppInBackground = [&app] { return app.lifecycle.isInBackground; },
                    .markHistoryReload = [this] { _conversationService.isLoadingHistory = true; },
                    .onStateChanged = [this] { redraw(); },
                    .scheduleReconnection = [this] { _scheduleReconnection(); },
                    .isCurrentConnection = [this, generation] { return generation == _connectionGeneration; },
                });
}

void ChatScreen::_scheduleReconnection()
{
    // The timers that hold these callbacks belong to the screen and stop with it.
    AppStateService &app = appStateService();
    app.connection.scheduleReconnection({.connect = [this] { _connectWebSocket(); },
                                         .isConnected = [this] { return _isConnected(); },
                                         .isMounted = [this] { return isMounted(); },
                                         .onStateChanged = [this] { redraw(); }},
                                        app.timers);
}

void ChatScreen::_silentReconnect()
{
    AppStateService &app = appStateService();
    app.connection.silentReconnect([this] { _connectWebSocket(); }, [this] { redraw(); }, app.timers);
}

void ChatScreen::_reconnectNow()
{
    AppStateService &app = appStateService();
    app.timers.cancelTimer(ConnectionStateService::reconnectionTimer);
    app.timers.cancelTimer(ConnectionStateService::countdownTimer);
    redraw([&app] { app.connection.nextReconnectTime.reset(); });
    _connectWebSocket();
}

void ChatScreen::_addMessage(ChatMessage message)
{
    if (!isMounted())
        return;
    redraw([&] { _messageService.addMessage(std::move(message)); });
}

void ChatScreen::_finalizeStreamingMessage()
{
    redraw([this] { _messageService.finalizeStreamingMessage(); });
}

void ChatScreen::_removeConnectionStatusMessages()
{
    if (!isMounted())
        return;
    redraw([this] {
        std::erase_if(_messageService.messages, [](const ChatMessage &message) {
            return message.type == QLatin1String("info")
                   && (message.text().contains(QLatin1String("Connecting..."))
                       || message.text().contains(QLatin1String("Reconnected")));
        });
    });
}

void ChatScreen::_restoreUnsentMessages(const QStringList &texts)
{
    if (!isMounted())
        return;
    redraw([&] {
        _messageController.setText(UnconfirmedMessageService::restoredInput(texts, _messageController.text()));
    });
    _showError(texts.size() == 1 ? QStringLiteral("Message not sent: connection lost")
                                 : QStringLiteral("Messages not sent: connection lost"));
}

QCoro::Task<void> ChatScreen::_sendMessage()
{
    const QString text = _messageController.text();
    ConnectionStateService &connection = connectionState();
    const std::optional<ConversationId> conversationId = _conversationService.currentConversationId;
    const bool canSend = !text.isEmpty() && _isConnected() && conversationId
                         && !_conversationService.isLoadingHistory && !connection.isRateLimited
                         && !connection.hasServerError;
    if (!canSend) {
        const auto info = [this](const QString &why) { _addMessage(ChatMessage(false, QStringLiteral("info"), why)); };
        if (!_isConnected() || connection.isReconnecting) {
            _addMessage(ChatMessage(false, QStringLiteral("error"), QStringLiteral("Not connected. Please wait...")));
            if (!connection.isReconnecting
                && !appStateService().timers.isTimerActive(ConnectionStateService::reconnectionTimer))
                _scheduleReconnection();
        } else if (connection.isRateLimited) {
            info(QStringLiteral("Rate limited. Please wait for automatic retry..."));
        } else if (connection.hasServerError) {
            info(QStringLiteral("Server error occurred. Please use the retry button..."));
        } else if (!conversationId || _conversationService.isLoadingHistory) {
            info(QStringLiteral("Please select or load a conversation."));
        }
        co_return;
    }

    // The zone is read from the system at once, so nothing else can run between taking the
    // text and writing the frame: a second Enter cannot send the same text twice.
    try {
        _updateTimezoneOnServer(TimezoneService::localTimezone());
    } catch (const std::exception &error) {
        AppLogger::warning(QStringLiteral("Error getting timezone"), errorText(error));
    }
    _writeChatFrame(text, *conversationId);
}

void ChatScreen::_writeChatFrame(const QString &text, ConversationId conversationId)
{
    try {
        Json frame = Json::object();
        frame["message"] = toStdString(text);
        frame["conversation_id"] = conversationId;
        if (!_webSocketService || !_webSocketService->channel)
            throw std::runtime_error("WebSocket channel is not open");
        _webSocketService->channel->add(encodeJson(frame));
        _unconfirmedMessages.messageSent(conversationId, text);
        _addMessage(ChatMessage(true, QStringLiteral("user"), text));
        _messageController.clear();
    } catch (const std::exception &error) {
        AppLogger::severe(QStringLiteral("Error sending message"), errorText(error));
        _addMessage(
            ChatMessage(false, QStringLiteral("error"), QStringLiteral("Error sending message: ") + errorText(error)));
        if (_webSocketService)
            _webSocketService->disconnect();
        _handleConnectionLoss(QStringLiteral("Send Error"));
    }
}

QCoro::Task<void> ChatScreen::_updateTimezoneOnServer(QString timezone)
{
    if (!isMounted() || !_isLoggedIn)
        co_return;
    QPointer<ChatScreen> self = this;
    const std::optional<QString> requestedAs = _username;
    bool authenticationExpired = false;
    try {
        co_await TimezoneService::updateTimezoneOnServerWithAuth(timezone, _getAuthHeaders());
    } catch (const std::exception &error) {
        authenticationExpired = errorText(error).contains(QLatin1String("Authentication expired"));
    }
    if (authenticationExpired && self && self->isMounted() && !self->_isAnotherUsersLogin(requestedAs))
        self->_logout();
}

void ChatScreen::_sendWebSocketMessage(const QString &type, const Json &data)
{
    if (!_webSocketService || !_webSocketService->channel) {
        AppLogger::warning(QStringLiteral("Cannot send WebSocket message: channel is null"));
        return;
    }
    try {
        Json frame = Json::object();
        frame["type"] = toStdString(type);
        for (const auto &[key, value] : data.items())
            frame[key] = value;
        _webSocketService->channel->add(encodeJson(frame));
        AppLogger::websocket(QStringLiteral("Sent WebSocket message: ") + type);
    } catch (const std::exception &error) {
        AppLogger::severe(QStringLiteral("Error sending WebSocket message"), errorText(error));
    }
}

Json ChatScreen::_currentConversationIdJson() const
{
    const std::optional<ConversationId> &id = _conversationService.currentConversationId;
    return id ? Json(*id) : Json(nullptr);
}

FocusNode::KeyEventResult ChatScreen::_handleKeyEvent(FocusNode &, QKeyEvent *event)
{
    // Only a fresh press of the main Enter key sends; the keypad's Enter, repeats and releases
    // reach the field.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat() || event->key() != Qt::Key_Return
        || event->modifiers().testFlag(Qt::KeypadModifier))
        return FocusNode::KeyEventResult::ignored;
    if (event->modifiers().testFlag(Qt::ShiftModifier))
        return FocusNode::KeyEventResult::ignored;
    _sendMessage();
    return FocusNode::KeyEventResult::handled;
}

void ChatScreen::_stopRun()
{
    redraw([this] { appStateService().progressState.isCancelling = true; });
    Json data = Json::object();
    data["conversation_id"] = _currentConversationIdJson();
    _sendWebSocketMessage(QStringLiteral("cancel_conversation_run"), data);
}

void ChatScreen::_retryAfterServerError()
{
    redraw([this] {
        connectionState().hasServerError = false;
        connectionState().serverErrorMessage.clear();
    });
    if (!_messageController.text().isEmpty()) {
        _sendMessage();
        return;
    }
    const auto &messages = _messageService.messages;
    const auto newestFromUser =
        std::find_if(messages.begin(), messages.end(), [](const ChatMessage &message) { return message.isUser; });
    if (newestFromUser == messages.end() || newestFromUser->text().isEmpty())
        return;
    _messageController.setText(newestFromUser->text());
    _sendMessage();
}

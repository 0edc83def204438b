#pragma once

// The session with the assistant service, apart from any view: the login and its credentials,
// the stores of messages and conversations, the connection with its state and reconnection
// schedule, the frame handler, and the REST operations on conversations. The chat screen owns
// one and redraws from the signals it emits; the services' callbacks are bound to the session's
// own operations.

#include "chat_message.h"
#include "frame_intake.h"
#include "models/conversation_info.h"
#include "services/app_state_service.h"
#include "services/conversation_service.h"
#include "services/http_exchange.h"
#include "services/message_service.h"
#include "services/unconfirmed_message_service.h"
#include "services/websocket_message_handler_service.h"
#include "services/websocket_service.h"
#include "utils/json_text.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class ChatSession : public QObject {
    Q_OBJECT

public:
    explicit ChatSession(QObject *parent = nullptr);
    ~ChatSession() override;

    // ---- Lifetime ----

    // Starts the tick (`ellipsisTicked` every `tickInterval`) and follows the application's
    // lifecycle, until `dispose`.
    void start(std::chrono::milliseconds tickInterval);
    // The end: timers stop and the connection closes without counting as a loss. From then on
    // nothing is added, connected or reported, and late answers are dropped.
    void dispose();
    bool isMounted() const { return !_disposed; }

    // ---- State ----

    bool isLoggedIn() const { return _isLoggedIn; }
    // A login attempt is waiting for its answer.
    bool isLoggingIn() const { return _isLoggingIn; }
    const std::optional<QString> &username() const { return _username; }
    // Logouts so far: an answer to a request made before one is not applied.
    quint64 logoutCount() const { return _logoutCount; }
    // True when someone other than `requestedAs` has logged in since a request was made: its
    // answer, 401 included, must not act on the new user's session.
    bool isAnotherUsersLogin(const std::optional<QString> &requestedAs) const
    {
        return _isLoggedIn && _username != requestedAs;
    }
    // The headers of every authenticated REST request. Throws "Not logged in" while logged out.
    HttpHeaders getAuthHeaders() const;

    MessageService &messageService() { return _messageService; }
    const MessageService &messageService() const { return _messageService; }
    ConversationService &conversationService() { return _conversationService; }
    const ConversationService &conversationService() const { return _conversationService; }
    AppStateService &appStateService() { return *_appStateService; }
    const AppStateService &appStateService() const { return *_appStateService; }
    ConnectionStateService &connectionState() { return _appStateService->connection; }
    const ConnectionStateService &connectionState() const { return _appStateService->connection; }
    UnconfirmedMessageService &unconfirmedMessages() { return _unconfirmedMessages; }
    WebSocketMessageHandlerService &websocketMessageHandler() { return *_websocketMessageHandler; }
    // The connection of the last attempt; null before the first. Replaced at every attempt,
    // never cleared.
    WebSocketService *webSocketService() const { return _webSocketService; }
    bool isConnected() const { return _webSocketService && _webSocketService->isConnected(); }

    // ---- Connection ----

    void connectWebSocket();
    // The data entry of every connection: one frame's text. Frames are handled strictly in the
    // order they arrive; a large one is decoded off the event loop first, and those after it
    // wait for it. A frame that cannot be handled is logged and dropped; the session goes on
    // with the next one. What has arrived and is not handled yet goes with its connection: a
    // new connection, a loss, logout and dispose drop it.
    void onWebSocketData(const QString &text);
    // Frames received and not handled yet.
    qsizetype waitingFrameCount() const { return _frameIntake.waitingCount(); }
    void handleConnectionLoss(const QString &reason);
    void scheduleReconnection();
    void silentReconnect();
    void reconnectNow();

    // ---- Messages and sending ----

    void addMessage(ChatMessage message);
    void finalizeStreamingMessage();
    void removeConnectionStatusMessages();
    // Sends `text` as a chat message to the current conversation when everything allows it;
    // otherwise adds a bubble saying why (none for an empty text). True when it went out, and
    // `messageSent` says so.
    bool sendMessage(const QString &text);
    QCoro::Task<void> updateTimezoneOnServer(QString timezone);
    // A client frame {"type": type, ...data}; nothing without a connection.
    void sendWebSocketMessage(const QString &type, const Json &data);
    void stopRun();
    // Clears the server error and sends `input` again, or, when it is empty, the newest message
    // of the user (which is put into the input first).
    void retryAfterServerError(const QString &input);
    void setToolExpansion(const QString &messageId, bool expanded);

    // ---- Login ----

    QCoro::Task<void> attemptLogin(QString username, QString password);
    QCoro::Task<void> initializeTimezone();
    void logout();

    // ---- Conversations and approvals ----

    QCoro::Task<void> fetchConversations();
    QCoro::Task<void> createNewConversation();
    void switchConversation(ConversationId id);
    void reloadConversation();
    QCoro::Task<void> renameConversationOnServer(ConversationId id, QString name);
    void approveToolApproval(const QString &toolCallId);
    void rejectToolApproval(const QString &toolCallId);
    void removeApprovalMessage(const QString &toolCallId);

Q_SIGNALS:
    // The message rows (MessageService's own signals, passed on).
    void messagesReset();
    void messageAdded();
    void messageChanged(qsizetype index);
    void messagesRemoved();
    void toolExpansionChanged(const QString &messageId);
    // The list, the current conversation, unread counts and the loading flags.
    void conversationsChanged();
    // The reconnection, rate-limit and server-error state, also every countdown tick (the
    // banners count the seconds down); the progress line depends on it too.
    void connectionStateChanged();
    // isConnecting, isProcessing, isCancelling, and the streaming and pending-tool state.
    void progressChanged();
    // Logged in or not, a login attempt under way.
    void loginStateChanged();
    // A different user than the last one logged in; emitted before the new login takes hold, so
    // what the previous user left behind can go.
    void anotherUserLoggedIn();
    void loggedOut();
    // For the user: an error message bar.
    void errorReported(const QString &message);
    // Messages lost with a connection that the service never got: their texts go back into the
    // input, before what was typed since.
    void unsentMessagesReturned(const QStringList &texts);
    // The input should now hold `text` (a retry sends the user's last message again).
    void inputTextRequested(const QString &text);
    // `text` went out as a chat message; the input it came from is done with.
    void messageSent(const QString &text);
    // A conversation was chosen (switched to, or not when that is not possible); what offered
    // the choice can close.
    void conversationChosen(ConversationId id);
    void ellipsisTicked();
    // The service was heard from: the first frame of a connection, or the conversations read.
    void serviceAnswered();

private:
    // Redraw without changes, as the services ask for it.
    void _stateChanged();
    void _setProgress(bool ProgressStateService::*flag, bool value);
    // Loss reports of a connection; `generation` tells a replaced connection's reports apart.
    void _reportConnectionLoss(const QString &reason, quint64 generation);
    // The first frame of a connection that follows a loss or a resume ends the reconnection.
    void _completeReconnectionIfNeeded();
    bool _writeChatFrame(const QString &text, ConversationId conversationId);
    // The current conversation's id as frames carry it: a number, or null without one.
    Json _currentConversationIdJson() const;
    // Writes a conversation frame straight to the open connection; nothing without one.
    void _writeConversationFrame(const char *type, ConversationId id);
    void _answerToolApproval(const QString &toolCallId, bool approved);
    // Clears the state a new history replaces: messages, tool and streaming state, and the
    // rate-limit and server-error reports.
    void _resetForHistory();
    void _restoreUnsentMessages(const QStringList &texts);
    // One frame at its turn.
    void _handleFrame(const QString &text, std::optional<DecodedFrame> decoded);
    // Fetches the list into the store; true when it was read.
    QCoro::Task<bool> _listConversations();

    MessageService _messageService;
    ConversationService _conversationService;
    UnconfirmedMessageService _unconfirmedMessages;
    std::unique_ptr<AppStateService> _appStateService;
    std::unique_ptr<WebSocketMessageHandlerService> _websocketMessageHandler;
    // A child of the session; a replaced one stays until its end has been reported.
    QPointer<WebSocketService> _webSocketService;
    quint64 _connectionGeneration = 0;
    // The connection whose first frame has been heard.
    quint64 _heardConnection = 0;
    FrameIntake _frameIntake{[this](const QString &text, std::optional<DecodedFrame> decoded) {
        _handleFrame(text, std::move(decoded));
    }};

    bool _isLoggedIn = false;
    bool _isLoggingIn = false;
    std::optional<QString> _username;
    std::optional<QString> _password;
    // The user of the last login in this run; another user's login starts from a clean slate.
    std::optional<QString> _lastLoggedInUser;
    quint64 _logoutCount = 0;
    bool _disposed = false;
};

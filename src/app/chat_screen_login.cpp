// Login, logout and the authentication headers.

#include "chat_screen.h"

#include "logger.h"
#include "server_url.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/timezone_service.h"

QCoro::Task<void> ChatScreen::_login()
{
    const QString username = _usernameController.text();
    const QString password = _passwordController.text();
    if (username.isEmpty() || password.isEmpty()) {
        _showError(QStringLiteral("Please enter both username and password"));
        co_return;
    }
    co_await _attemptLogin(username, password);
}

QCoro::Task<void> ChatScreen::_attemptLogin(QString username, QString password)
{
    QPointer<ChatScreen> self = this;
    redraw([this] { _isLoading = true; });
    const AuthResult result = co_await AuthService::attemptLogin(username, password);
    if (!self || !self->isMounted())
        co_return;
    if (!result.success) {
        _showError(result.errorMessage.value_or(QString()));
        redraw([this] { _isLoading = false; });
        co_return;
    }
    redraw([&] {
        if (_lastLoggedInUser && _lastLoggedInUser != result.username) {
            // What the previous user left behind must not show for another user.
            _notesTree = Json::array();
            _isNotesLoading = false;
            _currentPath = QStringLiteral(".");
            _currentItems = Json::array();
            _selectedNotePath.reset();
            _selectedNoteContent.reset();
            _isNoteContentLoading = false;
            _rawNoteController.clear();
            _isEditingRawNote = false;
            _notesNavigationStack.entries.clear();
            _conversationService.unreadCounts.clear();
            _messageController.clear();
            _unconfirmedMessages.clear();
            _hideSelectionOverlay();
        }
        _lastLoggedInUser = result.username;
        _isLoggedIn = true;
        _username = result.username;
        _password = result.password;
        _isLoading = false;
    });
    connectionState().isInitialConnect = true;
    _fetchConversations();
    _connectWebSocket();
    _initializeTimezone();
}

QCoro::Task<void> ChatScreen::_initializeTimezone()
{
    TimezoneService::serverUrl = serverBaseUrl();
    co_await TimezoneService::initializeTimezone();
}

HttpHeaders ChatScreen::_getAuthHeaders() const
{
    return ApiService::buildAuthHeaders(_username, _password);
}

void ChatScreen::_logout()
{
    redraw([this] {
        _isLoggedIn = false;
        ++_logoutCount;
        _username.reset();
        _password.reset();
        _messageService.clearMessages();
        _conversationService.conversations.clear();
        _conversationService.currentConversationId.reset();
        _usernameController.clear();
        _passwordController.clear();
        connectionState().reset();
    });
    appStateService().timers.cancelAll();
    connectionState().isIntentionalDisconnect = true;
    if (_webSocketService)
        _webSocketService->disconnect();
}

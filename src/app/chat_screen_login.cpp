// Login and logout: the form's side here, the login itself in the session.

#include "chat_screen.h"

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
    return _session.attemptLogin(std::move(username), std::move(password));
}

void ChatScreen::_forgetPreviousUser()
{
    // The notes session forgets the previous user's notes on its own.
    redraw([this] {
        _messageController.clear();
        _hideSelectionOverlay();
    });
}

HttpHeaders ChatScreen::_getAuthHeaders() const
{
    return _session.getAuthHeaders();
}

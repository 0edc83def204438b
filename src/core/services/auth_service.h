#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

struct AuthResult {
    bool success = false;
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> errorMessage;
};

// Tries credentials against the service before logging in.
class AuthService {
public:
    AuthService() = delete;

    // An authenticated read of the conversation list of which only the status
    // counts. Never fails and logs nothing: the outcome is in the result.
    static QCoro::Task<AuthResult> attemptLogin(QString username, QString password);

    // How long a login attempt waits for its answer. Tests shorten it.
    static inline std::chrono::milliseconds loginTimeLimit{10000};
};

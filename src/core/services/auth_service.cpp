/*
 * Checks a username and password by sending one authenticated GET to the service's conversations
 * endpoint and turning the answer into an AuthResult. Only the status matters: 200 returns the
 * credentials, 401 gives a fixed message, any other status or any thrown std::exception gives a
 * "Login failed: " message.
 */
#include "auth_service.h"

#include "../server_url.h"
#include "api_service.h"
#include "http_exchange.h"

QCoro::Task<AuthResult> AuthService::attemptLogin(QString username, QString password)
{
    QString description;
    try {
        const QUrl url = requestUrl(serverBaseUrl() + QStringLiteral("/conversations"));
        // The request waits at most loginTimeLimit for its answer.
        const HttpAnswer answer = co_await sendHttpRequest("GET", url, ApiService::buildAuthHeaders(username, password),
                                                           std::nullopt, {.limit = loginTimeLimit});
        if (answer.status == 200)
            co_return AuthResult{true, username, password, std::nullopt};
        if (answer.status == 401)
            co_return AuthResult{false, std::nullopt, std::nullopt, QStringLiteral("Invalid username or password")};
        // For example a 500 answer gives "Login failed: 500".
        co_return AuthResult{false, std::nullopt, std::nullopt,
                             QStringLiteral("Login failed: ") + QString::number(answer.status)};
    } catch (const std::exception &e) {
        // Only the text is kept here; the failure result is returned after the handler.
        description = QString::fromUtf8(e.what());
    }
    co_return AuthResult{false, std::nullopt, std::nullopt, QStringLiteral("Login failed: ") + description};
}

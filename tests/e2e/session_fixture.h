#pragma once

// Shared setup of the session's end-to-end tests: the client pointed at a local service on
// loopback, and a ChatSession logged in through its own login.
#include "chat_session.h"
#include "local_service.h"
#include "server_url.h"
#include "services/timezone_service.h"

#include <QTest>

#include <memory>

namespace SessionFixture {

// Starts `service` on a free loopback port and points the client at it, with a fixed time zone.
inline bool startService(LocalService &service, int stepInterval = 0)
{
    service.setStepInterval(stepInterval);
    if (!service.listen(0))
        return false;
    setServerBaseUrlForTesting(service.baseUrl().toString());
    TimezoneService::localTimezoneProvider = [] { return QStringLiteral("Europe/Berlin"); };
    TimezoneService::lastSentTimezone.reset();
    TimezoneService::serverUrl.reset();
    return true;
}

// A started service knowing one user; null when it cannot listen.
inline std::unique_ptr<LocalService> serviceWithUser(const QString &name, const QString &password)
{
    auto service = std::make_unique<LocalService>();
    service->addUser(name, password);
    if (!startService(*service))
        return nullptr;
    return service;
}

// Logs in and waits until the first history has arrived.
inline bool logIn(ChatSession &session, const QString &name, const QString &password)
{
    session.attemptLogin(name, password);
    return QTest::qWaitFor(
        [&] { return session.isLoggedIn() && !session.conversationService().isLoadingHistory; }, 5000);
}

inline int messagesWithText(const ChatSession &session, const QString &text)
{
    const auto &messages = session.messageService().messages();
    return int(std::count_if(messages.begin(), messages.end(), [&](const ChatMessage &m) { return m.text() == text; }));
}

} // namespace SessionFixture

#pragma once

// Shared setup of the chat screen's end-to-end tests: a local service on loopback with the
// client pointed at it, and a screen logged in through its own form.
#include "chat_screen.h"
#include "local_service.h"
#include "server_url.h"
#include "services/timezone_service.h"

#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

namespace ChatScreenFixture {

// Starts `service` on a free loopback port, replying without pauses, and points the client at
// it. The redraw tick is slowed so only the tests drive redraws; the time zone is fixed.
inline bool startService(LocalService &service)
{
    using namespace std::chrono_literals;
    ChatScreen::tickInterval = 1h;
    service.setStepInterval(0);
    if (!service.listen(0))
        return false;
    setServerBaseUrlForTesting(service.baseUrl().toString());
    TimezoneService::localTimezoneProvider = [] { return QStringLiteral("Europe/Berlin"); };
    TimezoneService::lastSentTimezone.reset();
    TimezoneService::serverUrl.reset();
    return true;
}

inline void stopService(std::unique_ptr<LocalService> &service)
{
    service.reset();
    ChatScreen::tickInterval = std::chrono::milliseconds(600);
}

// Logs in through the form's text controllers and waits until the history has arrived and
// `ready` (when given) holds too.
inline bool logIn(ChatScreen &screen, const QString &name, const QString &password,
                  const std::function<bool()> &ready = {})
{
    screen._usernameController.setText(name);
    screen._passwordController.setText(password);
    screen._login();
    return QTest::qWaitFor(
        [&] { return screen._isLoggedIn && !screen._conversationService.isLoadingHistory && (!ready || ready()); },
        5000);
}

} // namespace ChatScreenFixture

#pragma once

// Shared setup of the chat screen's end-to-end tests: a local service on loopback with the
// client pointed at it (as for the session's tests), and a screen logged in through its own form.
#include "chat_screen.h"
#include "local_service.h"
#include "session_fixture.h"
#include "widgets/login_form.h"

#include <QAbstractButton>
#include <QKeyEvent>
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
    return SessionFixture::startService(service);
}

// The two users of most screen tests: Ann logs in first, Bob logs in after her.
inline const QString annName = QStringLiteral("ann");
inline const QString annPassword = QStringLiteral("secret");
inline const QString bobName = QStringLiteral("bob");
inline const QString bobPassword = QStringLiteral("hunter2");

// A service knowing Ann and Bob, started as `startService` does; null when it cannot listen.
inline std::unique_ptr<LocalService> startServiceForAnnAndBob()
{
    auto service = std::make_unique<LocalService>();
    service->addUser(annName, annPassword);
    service->addUser(bobName, bobPassword);
    if (!startService(*service))
        return nullptr;
    return service;
}

inline void stopService(std::unique_ptr<LocalService> &service)
{
    service.reset();
    ChatScreen::tickInterval = std::chrono::milliseconds(600);
}

// Fills in the login form and presses its button, as a user does.
inline bool submitLogin(ChatScreen &screen, const QString &name, const QString &password)
{
    if (!QTest::qWaitFor([&] { return screen.loginForm() && screen.loginForm()->isVisibleTo(&screen); }, 5000))
        return false;
    LoginForm *form = screen.loginForm();
    form->props().usernameController->setText(name);
    form->props().passwordController->setText(password);
    form->loginButton()->click();
    return true;
}

// Logs in through the form and waits until the history has arrived and `ready` (when given)
// holds too.
inline bool logIn(ChatScreen &screen, const QString &name, const QString &password,
                  const std::function<bool()> &ready = {})
{
    if (!submitLogin(screen, name, password))
        return false;
    const ChatSession &session = screen.session();
    return QTest::qWaitFor(
        [&] {
            return session.isLoggedIn() && !session.conversationService().isLoadingHistory && screen.chatBody()
                   && (!ready || ready());
        },
        5000);
}

// Presses Enter in the chat input, as a user sends what was typed. False while the chat page
// has no input.
inline bool pressEnter(ChatScreen &screen)
{
    QWidget *field = screen.focusNode().attachedWidget();
    if (!field)
        return false;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &press);
    return true;
}

// Types `text` into the chat input and presses Enter.
inline bool send(ChatScreen &screen, const QString &text)
{
    screen.messageController().setText(text);
    return pressEnter(screen);
}

inline int bubblesWithText(const ChatScreen &screen, const QString &text)
{
    return SessionFixture::messagesWithText(screen.session(), text);
}

} // namespace ChatScreenFixture

/*
 * Hands URLs to the desktop's default handler and forwards each change of the application's state
 * to the lifecycle observers, set up once per application.
 */
#include "platform_hooks.h"

#include "services/app_state_service.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>

// The desktop cannot be asked in advance; any URL with a scheme is offered to it.
QCoro::Task<bool> DesktopUrlOpener::canOpen(QUrl url) { co_return url.isValid() && !url.scheme().isEmpty(); }

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url) { co_return QDesktopServices::openUrl(url); }

void installPlatformHooks()
{
    // A QPointer, so it empties when the hooked application is destroyed; a later application can
    // then be hooked, while a second call for the same one returns early.
    static QPointer<QGuiApplication> hooked;
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || hooked == app)
        return;
    hooked = app;
    UrlOpener::setDefault(std::make_shared<DesktopUrlOpener>());
    QObject::connect(app, &QGuiApplication::applicationStateChanged, &PlatformLifecycle::instance(),
                     [](Qt::ApplicationState state) {
                         if (const auto mapped = AppLifecycleService::stateForApplicationState(state))
                             PlatformLifecycle::instance().notify(*mapped);
                     });
}

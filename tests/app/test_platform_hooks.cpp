// The desktop hooks the application installs under the core services: the URL opener and the
// application state as lifecycle states.
#include "platform/platform_hooks.h"
#include "services/app_state_service.h"
#include "services/link_handler_service.h"

#include <QCoroTask>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTest>

namespace {

// Takes URLs of a scheme in place of the desktop.
class SchemeHandler : public QObject {
    Q_OBJECT
public:
    QList<QUrl> received;
public Q_SLOTS:
    void handle(const QUrl &url) { received.push_back(url); }
};

} // namespace

class TestPlatformHooks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installPlatformHooks(); }

    void linksGoToTheDesktop()
    {
        SchemeHandler handler;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &handler, "handle");
        QStringList errors;
        QCoro::waitFor(LinkHandlerService::handleExternalLink(
            QStringLiteral("https://example.com/a b"), [&](const QString &error) { errors.push_back(error); }, true));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(handler.received, QList<QUrl>{QUrl(QStringLiteral("https://example.com/a%20b"))});
        QVERIFY(errors.isEmpty());
    }

    // Suspending and reactivating the application reconnects quietly, once, and only while the
    // observer is registered.
    void applicationStateReachesTheLifecycle()
    {
        int silent = 0;
        AppLifecycleService lifecycle([] { return true; }, [] { return false; }, [] { return false; },
                                      [&] { ++silent; });
        lifecycle.registerObserver();
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationSuspended);
        QVERIFY(lifecycle.isInBackground);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QVERIFY(lifecycle.isInBackground);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(!lifecycle.isInBackground);
        QCOMPARE(silent, 1);
        lifecycle.unregisterObserver();
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationSuspended);
        QVERIFY(!lifecycle.isInBackground);
    }
};

QTEST_MAIN(TestPlatformHooks)
#include "test_platform_hooks.moc"

// The login probe and the time-zone requests against the local service.
#include "../support/log_capture.h"
#include "local_service.h"
#include "server_url.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/timezone_service.h"

#include <QCoroTask>
#include <QTest>

namespace {

// Both strings carry spaces at each end and non-ASCII letters. The "accepted as typed" row expects
// them back unchanged, and the "wrong password" row shows that the trimmed password is refused.
const QString kUser = QStringLiteral(" ann ");
const QString kPassword = QStringLiteral(" pässwörd ");

// Runs a task that may throw; its failure text, or none when it completed.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<void> task)
{
    // Only exceptions derived from std::exception become failure text, which is their what()
    // decoded as UTF-8. Any other exception passes through. nullopt means the task completed.
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

RestOverride answerWith(int status, QByteArray body)
{
    // Only the status, body and content type are chosen. The other two fields are the ones the
    // timing tests set to 100 and to true.
    return RestOverride{RestAnswer{status, std::move(body), "text/plain"}, 0, false};
}

} // namespace

class TestAuthTimezone : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;

    size_t timezoneRequests() const
    {
        // Counts every recorded request to /user/timezone, whatever its method.
        return size_t(std::count_if(service->restRequests().begin(), service->restRequests().end(),
                                    [](const RestRequest &r) { return r.rawPath == "/user/timezone"; }));
    }
    HttpHeaders authHeaders(const QString &password = kPassword)
    {
        // Built the way the client builds them. Tests compare the first entry's value with the
        // Authorization header sent, and one test overwrites the last entry.
        return ApiService::buildAuthHeaders(kUser, password);
    }

private Q_SLOTS:
    void init()
    {
        // Each test gets a fresh service on a port the system picks, with the user registered. The
        // shared server URL and the timezone service's URL both point at it.
        service = std::make_unique<LocalService>();
        service->addUser(kUser, kPassword);
        QVERIFY(service->listen(0));
        setServerBaseUrlForTesting(service->baseUrl().toString());
        TimezoneService::serverUrl = service->baseUrl().toString();
        // Cleared so that a zone accepted in an earlier test cannot suppress a send in this one.
        TimezoneService::lastSentTimezone.reset();
        TimezoneService::localTimezoneProvider = [] { return QStringLiteral("Europe/Berlin"); };
    }
    void cleanup()
    {
        service.reset();
        // Restored because two login tests shorten or lengthen the limit.
        AuthService::loginTimeLimit = std::chrono::seconds(10);
    }

    void loginOutcomes_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");  // 0: the service's own answer
        QTest::addColumn<QString>("errorMessage");
        // With status 0 the service judges the credentials. Any other status forces the answer to
        // the login probe, GET /conversations.
        QTest::newRow("accepted as typed") << kPassword << 0 << QString();
        QTest::newRow("wrong password") << QStringLiteral("pässwörd") << 0 << QStringLiteral("Invalid username or password");
        QTest::newRow("forbidden") << kPassword << 403 << QStringLiteral("Login failed: 403");
        QTest::newRow("server error") << kPassword << 502 << QStringLiteral("Login failed: 502");
        QTest::newRow("proxy authentication status") << kPassword << 407 << QStringLiteral("Login failed: 407");
        // Even 204, a success status, fails the login with the status in the message.
        QTest::newRow("other success status") << kPassword << 204 << QStringLiteral("Login failed: 204");
    }
    void loginOutcomes()
    {
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, errorMessage);
        if (status)
            service->setRestOverride("GET", QStringLiteral("/conversations"), answerWith(status, "no"));
        LogCapture log;
        const AuthResult result = QCoro::waitFor(AuthService::attemptLogin(kUser, password));
        QCOMPARE(result.success, errorMessage.isEmpty());
        if (result.success) {
            QCOMPARE(result.username, std::optional<QString>(kUser));
            QCOMPARE(result.password, std::optional<QString>(kPassword));
            QVERIFY(!result.errorMessage);
        } else {
            QVERIFY(!result.username && !result.password);
            QCOMPARE(result.errorMessage, std::optional<QString>(errorMessage));
        }
        // Whatever the outcome, the last request carries the Authorization header built from the
        // password that was tried.
        QCOMPARE(service->restRequests().back().header("Authorization"),
                 authHeaders(password).front().second.toLatin1());
        // No outcome writes a log record.
        QVERIFY(log.records.empty());
    }

    void loginGivesUpWhenTheAnswerIsLate()
    {
        AuthService::loginTimeLimit = std::chrono::milliseconds(150);
        // With the third field set, no complete answer arrives within the 150 ms limit. The
        // message names the limit in milliseconds.
        service->setRestOverride("GET", QStringLiteral("/conversations"), RestOverride{std::nullopt, 0, true});
        LogCapture log;
        const AuthResult result = QCoro::waitFor(AuthService::attemptLogin(kUser, kPassword));
        QVERIFY(!result.success);
        QCOMPARE(result.errorMessage, std::optional<QString>(QStringLiteral("Login failed: no complete answer within 150 ms")));
        QVERIFY(log.records.empty());
    }

    void loginAnsweredInTimeAfterADelay()
    {
        AuthService::loginTimeLimit = std::chrono::milliseconds(3000);
        // A 100 ms delay is well inside the 3000 ms limit, so the login succeeds.
        service->setRestOverride("GET", QStringLiteral("/conversations"), RestOverride{std::nullopt, 100, false});
        QVERIFY(QCoro::waitFor(AuthService::attemptLogin(kUser, kPassword)).success);
    }

    void loginWithoutService()
    {
        // With the service gone, the connection is refused, and the result says so rather than
        // naming a status.
        service.reset();
        const AuthResult result = QCoro::waitFor(AuthService::attemptLogin(kUser, kPassword));
        QVERIFY(!result.success);
        QCOMPARE(result.errorMessage, std::optional(QStringLiteral("Login failed: the service refused the connection")));
    }

    // Without a server URL, both the anonymous and the authenticated update log the same warning
    // once each, send nothing and do not throw.
    void withoutServerUrlNothingIsSent()
    {
        TimezoneService::serverUrl.reset();
        LogCapture log;
        QCoro::waitFor(TimezoneService::initializeTimezone());
        QCOMPARE(QCoro::waitFor(failureOf(TimezoneService::updateTimezoneOnServerWithAuth(QStringLiteral("Asia/Tokyo"), authHeaders()))),
                 std::nullopt);
        const QString warning = QStringLiteral("WARNING TimezoneService not initialized with server URL");
        QCOMPARE(log.lines(), (QStringList{warning, warning}));
        QCOMPARE(timezoneRequests(), size_t(0));
    }

    void firstZoneGoesWithoutAuthorizationAndOnlyOnce()
    {
        LogCapture log;
        // The first zone goes out as an anonymous PUT with a JSON body. The service keeps it as
        // the anonymous zone.
        QCoro::waitFor(TimezoneService::initializeTimezone());
        QCOMPARE(TimezoneService::lastSentTimezone, std::optional<QString>(QStringLiteral("Europe/Berlin")));
        QCOMPARE(service->anonymousTimezone(), QStringLiteral("Europe/Berlin"));
        const RestRequest &sent = service->restRequests().back();
        QCOMPARE(sent.method, QByteArray("PUT"));
        QCOMPARE(sent.rawPath, QByteArray("/user/timezone"));
        QCOMPARE(sent.body, QByteArray(R"({"timezone":"Europe/Berlin"})"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QVERIFY(sent.header("Authorization").isEmpty());
        QCOMPARE(log.lines(), QStringList{QStringLiteral("CONFIG Timezone updated on server: Europe/Berlin")});

        // Accepted once: neither form sends the same zone again, and nothing is logged.
        log.clear();
        // A zone equal to the last one sent goes out by neither form.
        QCoro::waitFor(TimezoneService::updateTimezoneOnServer(QStringLiteral("Europe/Berlin")));
        QCoro::waitFor(failureOf(TimezoneService::updateTimezoneOnServerWithAuth(QStringLiteral("Europe/Berlin"), authHeaders())));
        QCOMPARE(timezoneRequests(), size_t(1));
        QVERIFY(log.records.empty());

        // A new zone goes out with the credentials and a JSON content type.
        HttpHeaders headers = authHeaders();
        // The last header is set to text/plain, yet the request still goes out with the JSON
        // content type.
        headers.back().second = QStringLiteral("text/plain");
        QCOMPARE(QCoro::waitFor(failureOf(TimezoneService::updateTimezoneOnServerWithAuth(QStringLiteral("Asia/Tokyo"), headers))),
                 std::nullopt);
        QCOMPARE(timezoneRequests(), size_t(2));
        // The authenticated update changes the zone stored for the user.
        QCOMPARE(service->user(kUser)->timezone, QStringLiteral("Asia/Tokyo"));
        QCOMPARE(service->restRequests().back().header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(service->restRequests().back().header("Authorization"), headers.front().second.toLatin1());
        QCOMPARE(TimezoneService::lastSentTimezone, std::optional<QString>(QStringLiteral("Asia/Tokyo")));
    }

    void unauthenticatedRefusalIsOnlyLogged_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // A refusal on the anonymous path is only logged. The error text is the status followed by
        // the response body.
        QTest::newRow("401") << 401 << QStringLiteral("Failed to update timezone: 401 nope");
        QTest::newRow("500") << 500 << QStringLiteral("Failed to update timezone: 500 nope");
        // Unreachable gives the same warning, but its error text is not checked.
        QTest::newRow("unreachable") << 0 << QString();
    }
    void unauthenticatedRefusalIsOnlyLogged()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        if (status)
            service->setRestOverride("PUT", QStringLiteral("/user/timezone"), answerWith(status, "nope"));
        else
            service.reset();
        LogCapture log;
        QCoro::waitFor(TimezoneService::initializeTimezone());
        QCOMPARE(log.lines(), QStringList{QStringLiteral("WARNING Error updating timezone")});
        if (status)
            QCOMPARE(LogCapture::errorText(log.records.front()), error);
        // No zone is recorded as sent, so the next attempt sends again.
        QVERIFY(!TimezoneService::lastSentTimezone);
    }

    void authenticatedRefusalIsPassedOn_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The service's own refusal of stale credentials and a forced 401 both become
        // "Authentication expired". Other statuses carry the status and body.
        QTest::newRow("credentials refused") << QStringLiteral("old") << 0 << QStringLiteral("Authentication expired");
        QTest::newRow("chosen 401") << kPassword << 401 << QStringLiteral("Authentication expired");
        QTest::newRow("500") << kPassword << 500 << QStringLiteral("Failed to update timezone: 500 nope");
        QTest::newRow("422") << kPassword << 422 << QStringLiteral("Failed to update timezone: 422 nope");
    }
    void authenticatedRefusalIsPassedOn()
    {
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, error);
        if (status)
            service->setRestOverride("PUT", QStringLiteral("/user/timezone"), answerWith(status, "nope"));
        LogCapture log;
        const auto failure = QCoro::waitFor(
            failureOf(TimezoneService::updateTimezoneOnServerWithAuth(QStringLiteral("Asia/Tokyo"), authHeaders(password))));
        // The error is thrown to the caller and also logged with the same text.
        QCOMPARE(failure, std::optional<QString>(error));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("WARNING Error updating timezone")});
        QCOMPARE(LogCapture::errorText(log.records.front()), error);
        QVERIFY(!TimezoneService::lastSentTimezone);
    }

    void authenticatedNetworkFailureIsPassedOn()
    {
        service.reset();
        LogCapture log;
        const auto failure = QCoro::waitFor(
            failureOf(TimezoneService::updateTimezoneOnServerWithAuth(QStringLiteral("Asia/Tokyo"), authHeaders())));
        // A network failure is passed on with some text, and it is never reported as expired
        // authentication.
        QVERIFY(failure && !failure->isEmpty());
        QVERIFY(!failure->contains(QStringLiteral("Authentication expired")));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("WARNING Error updating timezone")});
    }

    void unknownLocalZoneIsLogged()
    {
        // If the local zone cannot be read, initializeTimezone logs a severe record with the
        // thrown text and sends nothing.
        TimezoneService::localTimezoneProvider = []() -> QString { throw std::runtime_error("no zone"); };
        LogCapture log;
        QCoro::waitFor(TimezoneService::initializeTimezone());
        QCOMPARE(log.lines(), QStringList{QStringLiteral("SEVERE Error initializing timezone")});
        QCOMPARE(LogCapture::errorText(log.records.front()), QStringLiteral("no zone"));
        QCOMPARE(timezoneRequests(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestAuthTimezone)
#include "test_auth_timezone.moc"

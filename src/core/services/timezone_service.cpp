/*
 * Reports the machine's time zone to the service with a PUT whose JSON body holds the zone name.
 * Both public senders return early when serverUrl is unset or when the zone equals
 * lastSentTimezone. sendTimezone sets lastSentTimezone only on a 200 reply, so a failed update is
 * tried again on the next call. The plain form logs failures and swallows them, while the
 * authenticated form logs them and rethrows.
 */
#include "timezone_service.h"

#include "../logger.h"
#include "../utils/json_fields.h"

#include <QTimeZone>

#include <algorithm>

namespace {

QString systemTimezone()
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    // An empty id is reported as an error rather than sent as an empty zone name.
    if (id.isEmpty())
        throw std::runtime_error("The system names no local time zone");
    return QString::fromUtf8(id);
}

QByteArray timezoneBody(const QString &timezone)
{
    Json body = Json::object();
    body["timezone"] = toStdString(timezone);
    return QByteArray::fromStdString(body.dump());
}

HttpHeaders jsonContentType() { return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}; }

const QString kNotInitialized = QStringLiteral("TimezoneService not initialized with server URL");
const QString kUpdateError = QStringLiteral("Error updating timezone");

// Sends the zone and records it when the service accepts it; throws on a refusal.
QCoro::Task<void> sendTimezone(QString timezone, HttpHeaders headers, bool withAuth)
{
    // serverUrl is dereferenced unchecked here; both callers return before this point when it is
    // unset.
    const QUrl url = requestUrl(*TimezoneService::serverUrl + QStringLiteral("/user/timezone"));
    const HttpAnswer answer = co_await sendHttpRequest("PUT", url, std::move(headers), timezoneBody(timezone));
    if (answer.status == 200) {
        TimezoneService::lastSentTimezone = timezone;
        AppLogger::config(QStringLiteral("Timezone updated on server: ") + timezone);
        co_return;
    }
    // A 401 becomes the distinct "Authentication expired" error only when authorization headers
    // were sent; otherwise it gets the general message with the status and the reply body.
    if (withAuth && answer.status == 401)
        throw TimezoneUpdateError("Authentication expired");
    throw TimezoneUpdateError(QStringLiteral("Failed to update timezone: %1 %2")
                                  .arg(answer.status)
                                  .arg(answer.bodyText())
                                  .toStdString());
}

} // namespace

std::function<QString()> TimezoneService::localTimezoneProvider = systemTimezone;

QString TimezoneService::localTimezone() { return localTimezoneProvider(); }

QCoro::Task<void> TimezoneService::initializeTimezone()
{
    QString timezone;
    try {
        // A provider that throws is only logged, and nothing is sent.
        timezone = localTimezone();
    } catch (const std::exception &e) {
        AppLogger::severe(QStringLiteral("Error initializing timezone"), QString::fromUtf8(e.what()));
        co_return;
    }
    co_await updateTimezoneOnServer(timezone);
}

QCoro::Task<void> TimezoneService::updateTimezoneOnServer(QString timezone)
{
    if (!serverUrl) {
        AppLogger::warning(kNotInitialized);
        co_return;
    }
    // Until a zone has been accepted, lastSentTimezone is empty and cannot equal any zone, so the
    // first call always sends.
    if (timezone == lastSentTimezone)
        co_return;
    QString description;
    try {
        co_await sendTimezone(timezone, jsonContentType(), false);
        co_return;
    } catch (const std::exception &e) {
        description = QString::fromUtf8(e.what());
    }
    AppLogger::warning(kUpdateError, description);
}

QCoro::Task<void> TimezoneService::updateTimezoneOnServerWithAuth(QString timezone, HttpHeaders headers)
{
    if (!serverUrl) {
        AppLogger::warning(kNotInitialized);
        co_return;
    }
    if (timezone == lastSentTimezone)
        co_return;
    // Forces a JSON content type: the first header named exactly Content-Type gets its value
    // replaced, and otherwise one is appended.
    auto contentType = std::find_if(headers.begin(), headers.end(),
                                    [](const auto &header) { return header.first == QLatin1String("Content-Type"); });
    if (contentType != headers.end())
        contentType->second = QStringLiteral("application/json");
    else
        headers.emplace_back(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    try {
        co_await sendTimezone(timezone, std::move(headers), true);
    } catch (const std::exception &e) {
        AppLogger::warning(kUpdateError, QString::fromUtf8(e.what()));
        // The error is logged here and then passed on unchanged to the caller.
        throw;
    }
}

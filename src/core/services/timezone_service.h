#pragma once

#include "http_exchange.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

// A refused time-zone update, passed on to the caller of the authenticated form.
class TimezoneUpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Tells the service the machine's time zone whenever it differs from the
// last zone that the service accepted.
class TimezoneService {
public:
    TimezoneService() = delete;

    // Base URL of the time-zone request; set at login, never cleared.
    static inline std::optional<QString> serverUrl;
    // The zone that the service last accepted; never cleared.
    static inline std::optional<QString> lastSentTimezone;

    // The machine's IANA zone name. Throws when the system names none.
    static QString localTimezone();

    // Looks up the local zone and sends it without authorization. Never fails.
    static QCoro::Task<void> initializeTimezone();
    // The request without the Authorization header. Never fails; problems are logged.
    static QCoro::Task<void> updateTimezoneOnServer(QString timezone);
    // The request with the authentication headers. A refusal is logged and
    // thrown: TimezoneUpdateError("Authentication expired") for 401.
    static QCoro::Task<void> updateTimezoneOnServerWithAuth(QString timezone, HttpHeaders headers);

    // Where the local zone name comes from; tests replace it.
    static std::function<QString()> localTimezoneProvider;
};

#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Parses an ISO-8601 date-time in the lenient form the service uses: "2024-03-05",
// "2024-03-05 14:07", "2024-03-05T14:07:00.123456Z", "+002024-03-05T14:07:00+01:00".
// Without a zone designator the result is local time; with one it is UTC.
// Out-of-range fields roll over (month 13 is January of the next year).
std::optional<QDateTime> parseIsoDateTime(const QString &text);

#pragma once

#include "../utils/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// Request headers, sent in this order.
using HttpHeaders = std::vector<std::pair<QString, QString>>;

// A request that got no HTTP answer (refused, unreachable, TLS, an unusable
// URL), or an answer whose body could not be read as asked.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The time limit of a request passed before its answer was complete.
class HttpTimeout : public HttpError {
public:
    using HttpError::HttpError;
};

// A complete HTTP answer, whatever its status.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;  // the "Content-Type" header; empty when absent

    // The body bytes decoded strictly as UTF-8; throws HttpError when malformed.
    QString bytesAsUtf8() const;
    // The body decoded by the charset that the Content-Type names, Latin-1
    // when it names none or one we do not know. Throws HttpError on bytes that
    // are malformed in the named charset.
    QString bodyText() const;
};

// Parses the URL text of a request. Characters that cannot stand in a URL
// (blanks, non-ASCII letters) are percent-encoded as UTF-8. Throws HttpError
// when the text is no usable http(s) URL.
QUrl requestUrl(const QString &text);

// A note path as it goes into a URL: every segment percent-encoded on its
// own, "/" kept as the separator, so "?", "#", "%" and brackets in a name
// stay part of that name.
QString encodeNotePath(const QString &notePath);

// A time limit as the texts of failures tell it: "30 seconds", "250 ms".
QString describeTimeLimit(std::chrono::milliseconds limit);

// How long a request may go without its complete answer, unless it has a shorter limit of its
// own: long enough for a slow service, short enough that an answer lost on a half-open
// connection does not hold the connection (and the user) for ever.
inline constexpr std::chrono::milliseconds standardRequestLimit{30000};

// How a request goes out beyond its method, URL, headers and body.
struct HttpOptions {
    // Counted from when the request is sent: without a complete answer by then it throws
    // HttpTimeout and is aborted, so nothing more of it goes out and its connection is freed.
    std::chrono::milliseconds limit = standardRequestLimit;
    // What times the limit; none: Clock::forRequests().
    Clock *clock = nullptr;
    // The request goes out once at most: when the connection breaks before an answer, it fails
    // instead of being sent again by the network layer, for requests that must not take effect
    // twice.
    bool sendOnce = false;
};

// Sends one request and waits for the complete answer. Requests share one
// network manager (per thread), so requests to one host reuse its connections;
// only GET follows redirects, and never from https to http. A body goes out as
// UTF-8 and its Content-Type gets "; charset=utf-8".
QCoro::Task<HttpAnswer> sendHttpRequest(QByteArray method, QUrl url, HttpHeaders headers,
                                        std::optional<QByteArray> body = std::nullopt, HttpOptions options = {});

#include "http_exchange.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <coroutine>
#include <cstring>

namespace {

QString decodeStrictly(const QByteArray &bytes, QStringConverter::Encoding encoding, const char *what)
{
    // A leading byte order mark is text like any other and stays in.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw HttpError(std::string("the body is not valid ") + what);
    return text;
}

QString decodeAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7f)
            throw HttpError("the body is not valid ASCII");
    return QString::fromLatin1(bytes);
}

// The charset parameter of a Content-Type value, lower-cased; empty when absent.
QByteArray charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

bool isOneOf(const QByteArray &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names)
        if (name == candidate)
            return true;
    return false;
}

// Network-level failures; errors that stand for an HTTP status are answers,
// 407 among them: it came with a status like any other refusal.
bool gotNoAnswer(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied
            && error != QNetworkReply::ProxyAuthenticationRequiredError)
        || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// Why a request got no answer, in words a message can show (the network library's own texts
// are written for developers: "Error transferring ...", "Socket operation timed out").
std::string noAnswerText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return "the service refused the connection";
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError: // a send-once request whose connection broke
        return "the service closed the connection before answering";
    case QNetworkReply::HostNotFoundError:
        return "the service's host was not found";
    case QNetworkReply::TimeoutError:
        return "the connection timed out";
    case QNetworkReply::OperationCanceledError:
        return "the request was cancelled";
    case QNetworkReply::SslHandshakeFailedError:
        return "no secure connection to the service could be made";
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return "the network is not available";
    case QNetworkReply::TooManyRedirectsError:
        return "the service redirected the request too often";
    case QNetworkReply::InsecureRedirectError:
        return "the service redirected the request to an insecure address";
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return "the proxy could not be reached";
    case QNetworkReply::ProtocolUnknownError:
        return "the address's protocol is not supported";
    case QNetworkReply::ProtocolFailure:
        return "the service's answer could not be read";
    default:
        return "the request failed on the way to the service";
    }
}

// Resumes the awaiting coroutine when the reply has finished or the limit has passed on its
// clock, whichever comes first; tells which.
class FinishedWithin {
public:
    FinishedWithin(QPointer<QNetworkReply> reply, std::chrono::milliseconds limit, Clock &clock)
        : _reply(std::move(reply)), _limit(limit), _clock(clock)
    {
    }

    bool await_ready() const { return !_reply || _reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        _timer = std::make_unique<ClockTimer>(_clock);
        QObject::connect(_reply, &QNetworkReply::finished, _timer.get(), [this, awaiting] { resume(awaiting); });
        QObject::connect(_timer.get(), &ClockTimer::timeout, _timer.get(), [this, awaiting] { resume(awaiting); });
        _timer->start(_limit);
    }
    bool await_resume() const { return _reply && _reply->isFinished(); }

private:
    void resume(std::coroutine_handle<> awaiting)
    {
        // Both connections end before the coroutine goes on; the timer may be
        // the sender being served, so it goes later.
        ClockTimer *timer = _timer.release();
        timer->stop();
        QObject::disconnect(timer, nullptr, nullptr, nullptr);
        if (_reply)
            QObject::disconnect(_reply, nullptr, timer, nullptr);
        timer->deleteLater();
        awaiting.resume();
    }

    QPointer<QNetworkReply> _reply;
    std::chrono::milliseconds _limit;
    Clock &_clock;
    std::unique_ptr<ClockTimer> _timer;
};

// A request body that can be read through once. The network layer sends a request again by
// itself when a kept-alive connection breaks before the answer, and rewinds the body for that;
// refusing the rewind makes the request fail instead. An empty body is never read, so any
// rewind of it is a repeat.
class SendOnceBody final : public QIODevice {
public:
    SendOnceBody(QByteArray bytes, QObject *parent) : QIODevice(parent), _bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return _bytes.size(); }
    bool reset() override { return !_started && QIODevice::reset(); }
    bool seek(qint64 position) override { return (!_started || position == pos()) && QIODevice::seek(position); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, qint64(_bytes.size()) - pos());
        if (count <= 0)
            return count < 0 ? -1 : 0;
        _started = true;
        std::memcpy(data, _bytes.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _bytes;
    bool _started = _bytes.isEmpty();
};

// Requests share a manager for its connections only: no cookie a server sets is kept or sent.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

QNetworkAccessManager *newManager(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    manager->setCookieJar(new NoCookieJar(manager));
    // A reply goes once it has finished and been read; one whose time limit passed finishes
    // unheard.
    manager->setAutoDeleteReplies(true);
    return manager;
}

// The manager of every request of this thread, so that requests to one host reuse its
// connections. The UI thread's belongs to the application and lives as long as it (requests
// may still run when the last window closes); another thread's goes with that thread.
QNetworkAccessManager &networkManager()
{
    thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        QCoreApplication *app = QCoreApplication::instance();
        QThread *thread = QThread::currentThread();
        if (app && app->thread() == thread) {
            manager = newManager(app);
        } else {
            manager = newManager(nullptr);
            QObject::connect(thread, &QThread::finished, manager, &QObject::deleteLater, Qt::DirectConnection);
        }
    }
    return *manager;
}

} // namespace

QString describeTimeLimit(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return QString::number(limit.count() / 1000) + QStringLiteral(" seconds");
    return QString::number(limit.count()) + QStringLiteral(" ms");
}

QString HttpAnswer::bytesAsUtf8() const { return decodeStrictly(body, QStringConverter::Utf8, "UTF-8"); }

QString HttpAnswer::bodyText() const
{
    const QByteArray charset = charsetOf(contentType);
    if (isOneOf(charset, {"utf-8", "utf8", "csutf8"}))
        return bytesAsUtf8();
    if (isOneOf(charset, {"us-ascii", "ascii", "us", "iso646-us", "iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986",
                          "iso_646.irv:1991", "ibm367", "cp367", "csascii"}))
        return decodeAscii(body);
    return QString::fromLatin1(body);
}

QUrl requestUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw HttpError("Invalid URL: " + text.toStdString());
    return url;
}

QString encodeNotePath(const QString &notePath)
{
    QStringList segments = notePath.split(QLatin1Char('/'));
    for (QString &segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

QCoro::Task<HttpAnswer> sendHttpRequest(QByteArray method, QUrl url, HttpHeaders headers,
                                        std::optional<QByteArray> body, HttpOptions options)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers) {
        QByteArray headerValue = value.toLatin1();
        if (body && name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0
            && charsetOf(headerValue).isEmpty())
            headerValue += "; charset=utf-8";
        request.setRawHeader(name.toLatin1(), headerValue);
    }
    // Only reads follow redirects by themselves, and only within the same scheme, host and
    // port: the credentials in the headers go along with a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         method == "GET" ? QNetworkRequest::SameOriginRedirectPolicy
                                         : QNetworkRequest::ManualRedirectPolicy);

    QPointer<QNetworkReply> reply;
    if (options.sendOnce) {
        auto *device = new SendOnceBody(body.value_or(QByteArray()), nullptr);
        reply = networkManager().sendCustomRequest(request, method, device);
        device->setParent(reply);
    } else {
        reply = networkManager().sendCustomRequest(request, method, body.value_or(QByteArray()));
    }

    Clock &clock = options.clock ? *options.clock : Clock::forRequests();
    const bool finished = co_await FinishedWithin(reply, options.limit, clock);
    if (!reply)
        throw HttpError("the request was cancelled");
    if (!finished) {
        reply->abort();
        throw HttpTimeout("no complete answer within " + describeTimeLimit(options.limit).toStdString());
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (gotNoAnswer(reply->error()) || !status.isValid())
        throw HttpError(noAnswerText(reply->error()));
    HttpAnswer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    answer.contentType = reply->rawHeader("Content-Type");
    co_return answer;
}

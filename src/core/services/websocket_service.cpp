/*
 * Wraps one QWebSocket connection to the server. connect builds a ws or wss address from the base
 * URL, puts the credentials in the query and opens it once. send writes text, or queues it until
 * the socket connects. Incoming text and binary frames surface as textReceived until the end, and
 * errors as errorOccurred. _end, reached after a disconnect or a failed open, emits closed once,
 * and disconnect closes gracefully under a timeout that aborts.
 */
#include "websocket_service.h"

#include "../logger.h"

#include <QMetaEnum>

#include <stdexcept>

WebSocketService::WebSocketService(QString baseUrl, QObject *parent) : QObject(parent), _baseUrl(std::move(baseUrl))
{
    _closeTimer.setSingleShot(true);
    // The timer aborts a socket whose graceful close takes longer than closeTimeout.
    QObject::connect(&_closeTimer, &QTimer::timeout, this, [this] { _socket.abort(); });
    QObject::connect(&_socket, &QWebSocket::connected, this, [this] {
        // Frames sent before the socket connected go out in the order they were sent.
        while (!_outgoing.empty()) {
            _socket.sendTextMessage(_outgoing.front());
            _outgoing.pop_front();
        }
    });
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, this, &WebSocketService::_onText);
    QObject::connect(&_socket, &QWebSocket::binaryMessageReceived, this,
                     [this](const QByteArray &bytes) { _onText(QString::fromUtf8(bytes)); });
    QObject::connect(&_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     &WebSocketService::_onError);
    // The socket may report why it failed right after it reports the disconnect; the end waits
    // one turn so the error comes first.
    QObject::connect(&_socket, &QWebSocket::disconnected, this,
                     [this] { QTimer::singleShot(0, this, [this] { _end(); }); });
}

WebSocketService::~WebSocketService()
{
    // Cutting the socket's connections first keeps the abort below from reaching this object's
    // handlers while it is being destroyed.
    QObject::disconnect(&_socket, nullptr, this, nullptr);
    _socket.abort();
}

void WebSocketService::_onText(const QString &text)
{
    // Frames that arrive after the end are dropped.
    if (!_ended)
        Q_EMIT textReceived(text);
}

void WebSocketService::_onError(QAbstractSocket::SocketError error)
{
    // The peer closing the connection is the plain end, not an error.
    if (_ended || error == QAbstractSocket::RemoteHostClosedError)
        return;
    // valueToKey gives the enum's name for the error, such as "ConnectionRefusedError", passed as
    // the inner detail.
    const QString inner = QString::fromLatin1(QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error));
    Q_EMIT errorOccurred(_socket.errorString(), inner);
    // A connection that failed before it opened reports no disconnect; it ends all the same.
    if (_socket.state() == QAbstractSocket::UnconnectedState)
        QTimer::singleShot(0, this, [this] { _end(); });
}

void WebSocketService::_end()
{
    // Both the disconnect and the error path can schedule an end, so closed is emitted at most
    // once.
    if (_ended)
        return;
    _ended = true;
    // Setting _closed here makes later sends return closedError.
    _closed = true;
    _closeTimer.stop();
    _outgoing.clear();
    Q_EMIT closed();
}

std::optional<QString> WebSocketService::send(const QString &text)
{
    // Before connect the result is notOpenError, and after disconnect or the end it is
    // closedError. nullopt means the text was sent or queued.
    if (!_opened)
        return notOpenError;
    if (_closed)
        return closedError;
    if (_socket.state() == QAbstractSocket::ConnectedState)
        _socket.sendTextMessage(text);
    else
        _outgoing.push_back(text);
    return std::nullopt;
}

namespace {

struct Endpoint {
    QString scheme;
    QString hostAndPort;
};

Endpoint endpointOf(const QString &baseUrl)
{
    const QUrl base(baseUrl, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        throw std::invalid_argument("Invalid server URL: " + baseUrl.toStdString());
    QString host = base.host(QUrl::FullyEncoded);
    // IPv6 hosts contain colons and need brackets, so host ::1 with port 8080 gives "[::1]:8080".
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString portPart = base.port() >= 0 ? QStringLiteral(":%1").arg(base.port()) : QString();
    // Every scheme other than https, http included, maps to ws.
    const QString scheme = base.scheme() == QStringLiteral("https") ? QStringLiteral("wss") : QStringLiteral("ws");
    return {scheme, host + portPart};
}

} // namespace

QString WebSocketService::_webSocketAddress(const QString &baseUrl)
{
    const Endpoint endpoint = endpointOf(baseUrl);
    return endpoint.scheme + QStringLiteral("://") + endpoint.hostAndPort + QStringLiteral("/ws");
}

QUrl WebSocketService::_webSocketUrl(const QString &baseUrl, const QString &username, const QString &password)
{
    // Percent-encoded so that "&", "#", "+", "%" or spaces cannot change the query.
    const QByteArray query = "username=" + QUrl::toPercentEncoding(username) +
                             "&password=" + QUrl::toPercentEncoding(password);
    const QUrl url = QUrl::fromEncoded(_webSocketAddress(baseUrl).toUtf8() + '?' + query, QUrl::StrictMode);
    if (!url.isValid())
        throw std::invalid_argument("Invalid WebSocket URL");
    return url;
}

void WebSocketService::connect(const QString &username, const QString &password)
{
    // The object is one-shot, so a second connect throws even after the first connection ended.
    if (_opened)
        throw std::logic_error("A WebSocketService opens one connection");
    try {
        const QUrl url = _webSocketUrl(_baseUrl, username, password);
        // The logged address has no query, so the credentials stay out of the log.
        AppLogger::websocket(QStringLiteral("Connecting to WebSocket: ") + _webSocketAddress(_baseUrl));
        // The flags are set only after the URL builds, so an invalid URL leaves the service
        // unopened.
        _opened = true;
        _held = true;
        _socket.open(url);
    } catch (const std::exception &error) {
        AppLogger::severe(QStringLiteral("Error initializing WebSocket connection"),
                          QString::fromStdString(error.what()));
        throw;
    }
}

void WebSocketService::disconnect()
{
    // Without a held connection, or on a second call, disconnect does nothing.
    if (!_held)
        return;
    _held = false;
    // If the connection already ended, only the hold is released.
    if (_closed)
        return;
    _closed = true;
    _outgoing.clear();
    if (_socket.state() == QAbstractSocket::ConnectedState) {
        _socket.close();
        // If the peer does not finish the close handshake within closeTimeout, the timer aborts
        // the socket.
        _closeTimer.start(closeTimeout);
    } else {
        _socket.abort();
    }
}

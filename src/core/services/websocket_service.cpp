#include "websocket_service.h"

#include "../logger.h"

#include <QMetaEnum>

// ---- WebSocketChannelException ----

WebSocketChannelException::WebSocketChannelException(QString message, QString innerError)
    : std::runtime_error(message.toStdString()), message(std::move(message)), innerError(std::move(innerError))
{
}

// ---- WebSocketChannel ----

std::shared_ptr<WebSocketChannel> WebSocketChannel::open(const QUrl &url)
{
    // Deleted through the event loop: the last holder may let go inside one of
    // the socket's own signals.
    std::shared_ptr<WebSocketChannel> channel(new WebSocketChannel(),
                                              [](WebSocketChannel *c) { c->deleteLater(); });
    channel->_self = channel;
    channel->_socket.open(url);
    return channel;
}

WebSocketChannel::WebSocketChannel()
{
    _closeTimer.setSingleShot(true);
    QObject::connect(&_closeTimer, &QTimer::timeout, this, [this] { _socket.abort(); });
    QObject::connect(&_socket, &QWebSocket::connected, this, [this] { _flushPending(); });
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString &text) { _deliverData(text); });
    QObject::connect(&_socket, &QWebSocket::binaryMessageReceived, this,
                     [this](const QByteArray &bytes) { _deliverData(QString::fromUtf8(bytes)); });
    QObject::connect(&_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError error) { _deliverError(error); });
    // The socket may report why it failed right after it reports the
    // disconnect; the stream's end waits one turn so the error comes first.
    QObject::connect(&_socket, &QWebSocket::disconnected, this,
                     [this] { QTimer::singleShot(0, this, [this] { _deliverDone(); }); });
}

WebSocketChannel::~WebSocketChannel()
{
    _socket.disconnect(this);
    _socket.abort();
}

void WebSocketChannel::listen(DataListener onData, ErrorListener onError, DoneListener onDone)
{
    _onData = std::move(onData);
    _onError = std::move(onError);
    _onDone = std::move(onDone);
    _listening = true;
    while (!_early.empty()) {
        auto event = std::move(_early.front());
        _early.pop_front();
        event();
    }
}

void WebSocketChannel::_deliverData(const QString &text)
{
    if (_ended)
        return;
    if (!_listening) {
        _early.push_back([this, text] { _deliverData(text); });
        return;
    }
    if (_onData)
        _onData(text);
}

void WebSocketChannel::_deliverError(QAbstractSocket::SocketError error)
{
    // The peer closing the connection is the stream's plain end, not an error.
    if (_ended || error == QAbstractSocket::RemoteHostClosedError)
        return;
    if (!_listening) {
        _early.push_back([this, error] { _deliverError(error); });
        return;
    }
    const QString inner = QString::fromLatin1(QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error));
    const WebSocketChannelException exception(_socket.errorString(), inner);
    if (_onError)
        _onError(exception);
    // A connection that failed before it opened never reports its end; the
    // stream ends after its error all the same.
    if (_socket.state() == QAbstractSocket::UnconnectedState) {
        QTimer::singleShot(0, this, [this] { _deliverDone(); });
    }
}

void WebSocketChannel::_deliverDone()
{
    if (_ended)
        return;
    if (!_listening) {
        _early.push_back([this] { _deliverDone(); });
        return;
    }
    _ended = true;
    _closed = true;
    _closeTimer.stop();
    _outgoing.clear();
    if (_onDone)
        _onDone();
    // The stream is over; from now on only holders keep the channel.
    _self.reset();
}

void WebSocketChannel::add(const QString &text)
{
    if (_closed)
        throw std::logic_error("Cannot add event after closing");
    if (_socket.state() == QAbstractSocket::ConnectedState)
        _socket.sendTextMessage(text);
    else
        _outgoing.push_back(text);
}

void WebSocketChannel::_flushPending()
{
    while (!_outgoing.empty()) {
        _socket.sendTextMessage(_outgoing.front());
        _outgoing.pop_front();
    }
}

void WebSocketChannel::close()
{
    if (_closed)
        return;
    _closed = true;
    _outgoing.clear();
    if (_socket.state() == QAbstractSocket::ConnectedState) {
        _socket.close();
        _closeTimer.start(closeTimeout);
    } else {
        _socket.abort();
    }
}

// ---- WebSocketService ----

WebSocketService::WebSocketService(QString baseUrl) : _baseUrl(std::move(baseUrl)) {}

WebSocketService::~WebSocketService() { disconnect(); }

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
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString portPart = base.port() >= 0 ? QStringLiteral(":%1").arg(base.port()) : QString();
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

std::shared_ptr<WebSocketChannel> WebSocketService::connect(const QString &username, const QString &password)
{
    disconnect();
    try {
        const QUrl url = _webSocketUrl(_baseUrl, username, password);
        AppLogger::websocket(QStringLiteral("Connecting to WebSocket: ") + _webSocketAddress(_baseUrl));
        channel = WebSocketChannel::open(url);
        return channel;
    } catch (const WebSocketChannelException &error) {
        AppLogger::severe(QStringLiteral("Error initializing WebSocket connection"), error);
        AppLogger::severe(QStringLiteral("Initial Connection WebSocketChannelException Details: ") + error.message +
                          QStringLiteral(", Inner exception: ") + error.innerError);
        throw;
    } catch (const std::exception &error) {
        AppLogger::severe(QStringLiteral("Error initializing WebSocket connection"),
                          QString::fromStdString(error.what()));
        throw;
    }
}

void WebSocketService::disconnect()
{
    if (!channel)
        return;
    channel->close();
    channel.reset();
}

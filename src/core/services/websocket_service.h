#pragma once

#include "build_config.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

// An error reported by a channel's socket: its message and the socket error
// underneath it.
class WebSocketChannelException : public std::runtime_error {
public:
    WebSocketChannelException(QString message, QString innerError);

    QString message;
    QString innerError;

    // The error's text, as loss reports and bubbles show it.
    QString text() const { return message; }
};

// One WebSocket connection as a stream of incoming text frames (data, error,
// end) and a sink for outgoing ones. The stream lives until it has ended, even
// when nobody holds the channel any more, so its listeners hear the end.
class WebSocketChannel : public QObject {
    Q_OBJECT
public:
    using DataListener = std::function<void(const QString &)>;
    using ErrorListener = std::function<void(const WebSocketChannelException &)>;
    using DoneListener = std::function<void()>;

    // Starts opening the connection; failures arrive on the stream.
    static std::shared_ptr<WebSocketChannel> open(const QUrl &url);
    ~WebSocketChannel() override;

    // Stream. Events that came before the listeners are delivered to them.
    void listen(DataListener onData, ErrorListener onError, DoneListener onDone);

    // Sink. Frames added while the connection opens go out once it is open.
    // Adding after close throws std::logic_error.
    void add(const QString &text);
    // Closes without waiting; the stream's end follows.
    void close();
    bool isClosed() const { return _closed; }
    bool hasEnded() const { return _ended; }

    // How long a close may wait for the peer before the connection is cut.
    static inline std::chrono::milliseconds closeTimeout = std::chrono::seconds(5);

private:
    WebSocketChannel();
    void _deliverData(const QString &text);
    void _deliverError(QAbstractSocket::SocketError error);
    void _deliverDone();
    void _flushPending();

    QWebSocket _socket;
    QTimer _closeTimer;
    std::deque<QString> _outgoing;
    // Events waiting for listeners.
    std::deque<std::function<void()>> _early;
    DataListener _onData;
    ErrorListener _onError;
    DoneListener _onDone;
    bool _listening = false;
    bool _closed = false;
    bool _ended = false;
    // Holds the channel until its stream has ended.
    std::shared_ptr<WebSocketChannel> _self;
};

// The transport of one connection attempt: the controller makes a new one for
// every attempt.
class WebSocketService {
public:
    explicit WebSocketService(QString baseUrl = QStringLiteral(TAVRIN_SERVER_URL));
    // Closes the channel it still holds.
    ~WebSocketService();
    WebSocketService(const WebSocketService &) = delete;
    WebSocketService &operator=(const WebSocketService &) = delete;

    std::shared_ptr<WebSocketChannel> channel;
    bool isConnected() const { return channel != nullptr; }

    // Opens a connection for the user and returns its channel. Throws when the
    // server URL is unusable.
    std::shared_ptr<WebSocketChannel> connect(const QString &username, const QString &password);
    void disconnect();
    void dispose() { disconnect(); }

    // ws(s)://host[:port]/ws with the credentials percent-encoded in the query,
    // and the same address without the query, for the log.
    static QUrl _webSocketUrl(const QString &baseUrl, const QString &username, const QString &password);
    static QString _webSocketAddress(const QString &baseUrl);

private:
    QString _baseUrl;
};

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
#include <optional>

// The transport of one connection attempt: the session makes a new one for every attempt and
// owns it. What the connection receives, why it failed and its end arrive as signals; the end
// (`closed`) comes exactly once, after any error, also after `disconnect`.
class WebSocketService : public QObject {
    Q_OBJECT
public:
    explicit WebSocketService(QString baseUrl = QStringLiteral(TAVRIN_SERVER_URL), QObject *parent = nullptr);
    ~WebSocketService() override;

    // From `connect` until `disconnect`: the connection is held, whether it is open yet or has
    // ended by itself.
    bool isConnected() const { return _held; }
    // Frames can no longer be sent: the connection was disconnected or has ended.
    bool isClosed() const { return _closed; }
    bool hasEnded() const { return _ended; }

    // Starts opening the connection for the user; failures arrive as signals. Throws
    // std::invalid_argument when the server URL is unusable. One connection per instance.
    void connect(const QString &username, const QString &password);
    // Closes without waiting for the peer; `closed` follows.
    void disconnect();
    void dispose() { disconnect(); }

    // Frames sent while the connection opens go out once it is open. A frame that cannot go out
    // is refused, and the answer says why in words a message can show.
    [[nodiscard]] std::optional<QString> send(const QString &text);
    static inline const QString notOpenError = QStringLiteral("the connection is not open");
    static inline const QString closedError = QStringLiteral("the connection is closed");

    // How long a close may wait for the peer before the connection is cut.
    static inline std::chrono::milliseconds closeTimeout = std::chrono::seconds(5);

    // ws(s)://host[:port]/ws with the credentials percent-encoded in the query,
    // and the same address without the query, for the log.
    static QUrl _webSocketUrl(const QString &baseUrl, const QString &username, const QString &password);
    static QString _webSocketAddress(const QString &baseUrl);

Q_SIGNALS:
    void textReceived(const QString &text);
    // The socket's own description of the failure, and the name of its error code.
    void errorOccurred(const QString &message, const QString &innerError);
    void closed();

private:
    void _onText(const QString &text);
    void _onError(QAbstractSocket::SocketError error);
    void _end();

    QString _baseUrl;
    QWebSocket _socket;
    QTimer _closeTimer;
    std::deque<QString> _outgoing;
    bool _opened = false;
    bool _held = false;
    bool _closed = false;
    bool _ended = false;
};

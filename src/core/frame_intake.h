#pragma once

#include "services/websocket_message_handler_service.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

// The frames of the session in the order they arrived, each handled at its turn. A large frame
// is decoded on a worker thread while the event loop goes on, and is handled from the event loop
// once its decode has been reported, however fast it was; the frames after it wait for it. A
// small frame with nothing before it is handled at once, on the caller's stack.
class FrameIntake : public QObject {
    Q_OBJECT
public:
    // Handles one frame at its turn: its text, and what was decoded from it ahead of time when
    // it was large. Must not throw.
    using Handler = std::function<void(const QString &text, std::optional<DecodedFrame> decoded)>;

    explicit FrameIntake(Handler handle, QObject *parent = nullptr);
    ~FrameIntake() override;

    // Frames of at least this many UTF-16 code units are decoded off the caller's thread. Below
    // it a frame costs the event loop at most about 0.2 ms on the spot; through a worker it
    // costs the event loop about 0.05 ms, and it (with the frames behind it) is handled about
    // 0.1 ms later than decoding alone would take.
    static inline qsizetype largeFrameSize = 16 * 1024;

    void receive(const QString &text);
    // Forgets every frame not handled yet; a decode under way ends unseen.
    void discard();
    // Frames received and not handled yet.
    qsizetype waitingCount() const { return qsizetype(_waiting.size()); }

private:
    struct Waiting {
        QString text;
        // The decode of a large frame.
        std::optional<QFuture<DecodedFrame>> decoded;
        bool watched = false;
        // The watcher has reported the end of the decode.
        bool reported = false;
    };

    // Handles waiting frames in order until one is still being decoded.
    void _drain();
    void _handle(const QString &text, std::optional<DecodedFrame> decoded);

    Handler _handleFrame;
    std::deque<Waiting> _waiting;
    // Reports the end of the decode that the first waiting frame needs.
    QFutureWatcher<DecodedFrame> _watcher;
    // A frame is being handled: frames received meanwhile wait their turn.
    bool _busy = false;
};

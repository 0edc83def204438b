#include "frame_intake.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// A watcher may be the one whose signal is being delivered, so it goes once that is over.
void retire(std::unique_ptr<QFutureWatcher<DecodedFrame>> watcher)
{
    if (!watcher)
        return;
    watcher->disconnect();
    watcher.release()->deleteLater();
}

} // namespace

FrameIntake::FrameIntake(Handler handle, QObject *parent) : QObject(parent), _handleFrame(std::move(handle)) {}

FrameIntake::~FrameIntake() = default;

void FrameIntake::receive(const QString &text)
{
    const bool large = text.size() >= largeFrameSize;
    if (!large && _waiting.empty() && !_busy) {
        _handle(text, std::nullopt);
        if (!_waiting.empty())
            _drain();
        return;
    }
    Waiting frame{text, {}, nullptr};
    if (large) {
        frame.decoded = QtConcurrent::run(&WebSocketMessageHandlerService::decode, text);
        frame.watcher = std::make_unique<QFutureWatcher<DecodedFrame>>();
        connect(frame.watcher.get(), &QFutureWatcherBase::finished, this, &FrameIntake::_drain);
        frame.watcher->setFuture(frame.decoded);
    }
    _waiting.push_back(std::move(frame));
    if (!_busy)
        _drain();
}

void FrameIntake::discard()
{
    for (Waiting &frame : _waiting) {
        retire(std::move(frame.watcher));
        // A finished decode of a long history takes a while to free: not here.
        if (frame.decoded.isValid())
            QThreadPool::globalInstance()->start([decoded = std::move(frame.decoded)] {});
    }
    _waiting.clear();
}

void FrameIntake::_drain()
{
    // Called again while a frame is handled (its handling received one, or a decode ended in
    // an event loop it ran): the loop below goes on with it.
    if (_busy)
        return;
    while (!_waiting.empty()) {
        Waiting &front = _waiting.front();
        if (front.watcher && !front.decoded.isFinished())
            return;
        const QString text = std::move(front.text);
        std::optional<DecodedFrame> decoded;
        if (front.watcher) {
            decoded = front.decoded.takeResult();
            retire(std::move(front.watcher));
        }
        _waiting.pop_front();
        _handle(text, std::move(decoded));
    }
}

void FrameIntake::_handle(const QString &text, std::optional<DecodedFrame> decoded)
{
    _busy = true;
    struct Done {
        bool &busy;
        ~Done() { busy = false; }
    } done{_busy};
    _handleFrame(text, std::move(decoded));
}

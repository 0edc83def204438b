#include "frame_intake.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

FrameIntake::FrameIntake(Handler handle, QObject *parent) : QObject(parent), _handleFrame(std::move(handle))
{
    connect(&_watcher, &QFutureWatcherBase::finished, this, [this] {
        // A report of a future no longer watched must not let the first frame go early.
        if (!_waiting.empty() && _waiting.front().watched && _waiting.front().decoded->isFinished())
            _waiting.front().reported = true;
        _drain();
    });
}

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
    Waiting frame{text, std::nullopt, false};
    if (large)
        frame.decoded = QtConcurrent::run(&WebSocketMessageHandlerService::decode, text);
    _waiting.push_back(std::move(frame));
    if (!_busy)
        _drain();
}

void FrameIntake::discard()
{
    if (_waiting.empty())
        return;
    _watcher.setFuture(QFuture<DecodedFrame>());
    for (Waiting &frame : _waiting) {
        // A finished decode of a long history takes a while to free: not here.
        if (frame.decoded)
            QThreadPool::globalInstance()->start([decoded = std::move(*frame.decoded)] {});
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
        if (front.decoded && !front.reported) {
            if (!front.watched) {
                _watcher.setFuture(*front.decoded);
                front.watched = true;
            }
            return;
        }
        const QString text = std::move(front.text);
        std::optional<DecodedFrame> decoded;
        if (front.decoded)
            decoded = front.decoded->takeResult();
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

/*
 * Keeps the process-wide request clock and runs single-shot timers that either a replacement clock
 * fires itself or a real QTimer fires; start and stop always pass through the clock, so it can
 * track or drop each timer.
 */
#include "clock.h"

namespace {

Clock *requestClock = nullptr;

} // namespace

Clock &Clock::real()
{
    static Clock clock;
    return clock;
}

Clock &Clock::forRequests()
{
    return requestClock ? *requestClock : real();
}

void Clock::setForRequests(Clock *clock)
{
    requestClock = clock;
}

ClockTimer::ClockTimer(Clock &clock, QObject *parent) : QObject(parent), _clock(&clock)
{
    _realTimer.setSingleShot(true);
    connect(&_realTimer, &QTimer::timeout, this, &ClockTimer::fire);
}

ClockTimer::~ClockTimer()
{
    stop();
}

void ClockTimer::start(std::chrono::milliseconds after)
{
    stop();
    _active = true;
    // The real clock's schedule returns false, so with it the QTimer does the timing.
    if (!_clock->schedule(*this, after))
        _realTimer.start(after);
}

void ClockTimer::stop()
{
    if (!std::exchange(_active, false))
        return;
    _realTimer.stop();
    _clock->cancel(*this);
}

void ClockTimer::fire()
{
    // A call after stop, or a second call, finds _active false and emits nothing.
    if (!std::exchange(_active, false))
        return;
    Q_EMIT timeout();
}

void ClockTimer::leaveClock()
{
    stop();
    _clock = &Clock::real();
}

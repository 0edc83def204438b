#pragma once

// A clock that moves only when a test moves it: a request's time limit passes at once, without
// waiting, and not before the test says so.
#include "utils/clock.h"

#include <algorithm>
#include <chrono>
#include <vector>

class ManualClock : public Clock
{
public:
    ~ManualClock() override
    {
        const std::vector<Entry> timers = std::exchange(_timers, {});
        for (const Entry &entry : timers)
            entry.timer->leaveClock();
    }

    // Moves the time on by `by`, firing every timer whose time comes, earliest first (a timer
    // started meanwhile fires too when its time comes within `by`).
    void advance(std::chrono::milliseconds by)
    {
        const qint64 target = _now + by.count();
        for (;;) {
            const auto next = std::min_element(_timers.begin(), _timers.end(),
                                               [](const Entry &a, const Entry &b) { return a.due < b.due; });
            if (next == _timers.end() || next->due > target)
                break;
            ClockTimer *timer = next->timer;
            _now = next->due;
            _timers.erase(next);
            timer->fire();
        }
        _now = target;
    }

    // Timers waiting for their time.
    std::size_t pendingCount() const { return _timers.size(); }

protected:
    bool schedule(ClockTimer &timer, std::chrono::milliseconds after) override
    {
        _timers.push_back({&timer, _now + after.count()});
        return true;
    }
    void cancel(ClockTimer &timer) override
    {
        std::erase_if(_timers, [&](const Entry &entry) { return entry.timer == &timer; });
    }

private:
    struct Entry
    {
        ClockTimer *timer;
        qint64 due;
    };
    std::vector<Entry> _timers;
    qint64 _now = 0;
};

// Puts a manual clock in the place of real time for every request that names no clock, while
// it lives.
class ManualRequestClock : public ManualClock
{
public:
    ManualRequestClock() { Clock::setForRequests(this); }
    ~ManualRequestClock() override { Clock::setForRequests(nullptr); }
};

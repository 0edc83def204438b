#pragma once

#include <QTest>
#include <QTimer>

#include <chrono>

// Runs the event loop until a precise timer of `interval`, started now, has fired `count` times.
// Qt fires due timers in the order they fall due, so a precise timer of the same interval that
// was already running has fired at least as often by then: a test that stopped one shows with
// this that it fires no more, without guessing how long to wait.
inline bool waitForTicks(std::chrono::milliseconds interval, int count)
{
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(interval);
    int ticks = 0;
    QObject::connect(&probe, &QTimer::timeout, [&ticks] { ++ticks; });
    probe.start();
    return QTest::qWaitFor([&ticks, count] { return ticks >= count; }, 10000);
}

#pragma once

// What times the limits of requests: real time, or a time that a test moves by hand, so that a
// test can let a limit pass without waiting for it.

#include <QObject>
#include <QTimer>

#include <chrono>

class ClockTimer;

class Clock
{
public:
    virtual ~Clock() = default;

    // Real time.
    static Clock &real();
    // The clock of every request that names none: real time, unless a test put another in its
    // place (null puts real time back).
    static Clock &forRequests();
    static void setForRequests(Clock *clock);

protected:
    friend class ClockTimer;
    // A timer started on this clock: true when the clock fires it itself, false to leave it to
    // real time.
    virtual bool schedule(ClockTimer &, std::chrono::milliseconds) { return false; }
    virtual void cancel(ClockTimer &) {}
};

// A single-shot timer that runs on a clock.
class ClockTimer : public QObject
{
    Q_OBJECT

public:
    explicit ClockTimer(Clock &clock, QObject *parent = nullptr);
    ~ClockTimer() override;

    void start(std::chrono::milliseconds after);
    void stop();
    bool isActive() const { return _active; }

    // For a clock that keeps its own time: the timer's time has come.
    void fire();
    // For a clock that goes: the timer runs on real time from now on, stopped.
    void leaveClock();

Q_SIGNALS:
    void timeout();

private:
    Clock *_clock;
    QTimer _realTimer;
    bool _active = false;
};

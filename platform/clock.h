#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace nerio {

// The time source of everything that waits or measures time, so tests can move time on.
class Clock {
public:
    // A started one-shot timer. Destroying it stops the timer if it has not fired yet; the
    // callback may destroy its own timer while it runs.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~Clock() = default;

    // The current wall-clock time, in UTC. It steps when the system's time is set (a time
    // sync, a resume): measure lengths of time with monotonic() instead.
    virtual QDateTime now() const = 0;

    // A reading that only ever moves forward, at the pace of real time, whatever the wall
    // clock does; its origin means nothing, only the difference between two readings.
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;

    // Calls `callback` once, on the calling thread, when `delay` has passed (a negative delay
    // counts as none). The callback never runs inside this call. The thread needs an event loop.
    [[nodiscard]] virtual std::unique_ptr<Timer> startTimer(std::chrono::milliseconds delay,
                                                            std::function<void()> callback) = 0;

    // The system's clock; lives for the whole program.
    static Clock& system();
};

} // namespace nerio

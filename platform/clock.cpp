/*
 * Implements the clock on Qt and the standard library, with each timer handle owning the QTimer
 * behind it.
 */
#include "clock.h"

#include <QTimer>

namespace nerio {

namespace {

class SystemTimer final : public Clock::Timer {
public:
    SystemTimer(std::chrono::milliseconds delay, std::function<void()> callback) {
        m_timer.setSingleShot(true);
        // Never early, and on time within a millisecond: timers also measure time-outs.
        m_timer.setTimerType(Qt::PreciseTimer);
        // The connection ends with m_timer, so destroying the handle before the time-out also
        // drops the callback.
        QObject::connect(&m_timer, &QTimer::timeout, std::move(callback));
        // A delay of -5 ms becomes 0, which still fires from the event loop and not inside
        // start().
        m_timer.start(std::max(delay, std::chrono::milliseconds::zero()));
    }

private:
    QTimer m_timer;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    std::chrono::steady_clock::time_point monotonic() const override {
        return std::chrono::steady_clock::now();
    }

    std::unique_ptr<Timer> startTimer(std::chrono::milliseconds delay,
                                      std::function<void()> callback) override {
        return std::make_unique<SystemTimer>(delay, std::move(callback));
    }
};

} // namespace

Clock& Clock::system() {
    // Constructed on the first call, so callers do not depend on static initialisation order.
    static SystemClock clock;
    return clock;
}

} // namespace nerio

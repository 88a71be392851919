#pragma once

#include "platform/clock.h"

#include <memory>

namespace nerio {

// A clock that stands still until a test moves it on; its wall clock and its monotonic reading
// move on together, unless a test steps the wall clock alone. Its timers fire only inside
// advance(), synchronously, so a coroutine sleeping on this clock resumes before advance() returns.
class FakeClock final : public Clock {
public:
    // Starts at 2026-01-01 12:00:00 UTC unless told otherwise.
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    ~FakeClock() override;

    QDateTime now() const override;
    std::chrono::steady_clock::time_point monotonic() const override;
    std::unique_ptr<Timer> startTimer(std::chrono::milliseconds delay,
                                      std::function<void()> callback) override;

    // Moves time on by `step`, firing every timer that falls due on the way: earliest first,
    // and those due at the same moment in the order they were started. While a timer fires,
    // now() reads its due time, so a timer started by a callback counts from there; it fires
    // within this call too when it falls due before the step ends.
    void advance(std::chrono::milliseconds step);

    // Sets the wall clock forward (or back, with a negative step) by `step` alone, as a time
    // sync or a resume does: the monotonic reading stays, and no timer fires.
    void stepWallClock(std::chrono::milliseconds step);

    // How many timers wait to fire.
    int pendingTimers() const;

private:
    struct State;
    class FakeTimer;
    std::shared_ptr<State> m_state;
};

} // namespace nerio

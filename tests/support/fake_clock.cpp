/*
 * Simulates time as an offset from a start date and runs due callbacks in the loop of advance().
 * The clock and its timer handles share one State: startTimer() adds an entry there and returns a
 * handle that knows the entry by its order number, and destroying the handle removes the entry,
 * which cancels the timer. Handles hold the state weakly, so they may outlive the clock.
 */
#include "fake_clock.h"

#include <algorithm>
#include <vector>

namespace nerio {

struct FakeClock::State {
    struct Entry {
        std::chrono::milliseconds due;
        quint64 order;
        std::function<void()> callback;
    };

    QDateTime start;
    std::chrono::milliseconds elapsed{0};
    std::chrono::milliseconds wallSteps{0};
    quint64 nextOrder = 0;
    std::vector<Entry> timers;

    void remove(quint64 order) {
        std::erase_if(timers, [order](const Entry& entry) { return entry.order == order; });
    }
};

class FakeClock::FakeTimer final : public Clock::Timer {
public:
    FakeTimer(std::weak_ptr<FakeClock::State> state, quint64 order)
        : m_state(std::move(state))
        , m_order(order) {}

    // Once the timer has fired its entry is already gone, and remove() finds nothing to erase.
    ~FakeTimer() override {
        if (const auto state = m_state.lock())
            state->remove(m_order);
    }

private:
    std::weak_ptr<FakeClock::State> m_state;
    quint64 m_order;
};

FakeClock::FakeClock(QDateTime start)
    : m_state(std::make_shared<State>()) {
    m_state->start = std::move(start);
}

FakeClock::~FakeClock() = default;

QDateTime FakeClock::now() const {
    return m_state->start.addMSecs((m_state->elapsed + m_state->wallSteps).count());
}

std::chrono::steady_clock::time_point FakeClock::monotonic() const {
    // Leaves wallSteps out, so a wall clock step never shows here.
    return std::chrono::steady_clock::time_point(m_state->elapsed);
}

void FakeClock::stepWallClock(std::chrono::milliseconds step) {
    m_state->wallSteps += step;
}

std::unique_ptr<Clock::Timer> FakeClock::startTimer(std::chrono::milliseconds delay,
                                                    std::function<void()> callback) {
    const auto order = m_state->nextOrder++;
    // A negative delay counts as zero; such a timer still waits for the next advance(), where even
    // a step of zero fires it.
    const auto due = m_state->elapsed + std::max(delay, std::chrono::milliseconds::zero());
    m_state->timers.push_back({due, order, std::move(callback)});
    return std::make_unique<FakeTimer>(m_state, order);
}

void FakeClock::advance(std::chrono::milliseconds step) {
    // A callback may destroy this clock; the state stays for the rest of this call.
    const auto state = m_state;
    const auto end = state->elapsed + std::max(step, std::chrono::milliseconds::zero());
    // Searches afresh each round, because a callback may add or remove timers. With advance(100
    // ms), a timer due at 30 ms whose callback starts one of 50 ms makes that one due at 80 ms,
    // and it fires in this call too; one of 80 ms would be due at 110 ms and stays.
    for (;;) {
        const auto next = std::min_element(
            state->timers.begin(), state->timers.end(), [](const auto& a, const auto& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
        if (next == state->timers.end() || next->due > end)
            break;
        // The callback is moved out and its entry erased before it runs, since it may change the
        // vector and invalidate `next`.
        auto callback = std::move(next->callback);
        state->elapsed = next->due;
        state->timers.erase(next);
        callback();
    }
    state->elapsed = end;
}

int FakeClock::pendingTimers() const {
    return int(m_state->timers.size());
}

} // namespace nerio

#pragma once

#include "platform/clock.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace nerio {

// A one-shot time-out that counts only the time in which its thread's event loop was free to
// run. While the thread is held up elsewhere (a long layout, a stalled paint) the time does
// not count, so a thread that stood still is never taken for a server that did not answer.
//
// It counts in short steps: a step that comes late counts as no more than its own length.
class LoopDeadline final : public QObject {
    Q_OBJECT

public:
    // The length of one step, and so the most a stretch of blocked loop can add to the count.
    static constexpr std::chrono::milliseconds step{100};

    explicit LoopDeadline(std::chrono::milliseconds limit, QObject* parent = nullptr,
                          Clock& clock = Clock::system());

    // Counts from zero, also when it is counting already.
    void start();
    void stop();
    bool isActive() const { return m_step != nullptr; }

signals:
    // The loop has run for the limit since start().
    void expired();

private:
    void scheduleStep();
    void stepDone();

    Clock& m_clock;
    const std::chrono::milliseconds m_limit;
    std::chrono::milliseconds m_counted{0};
    std::chrono::milliseconds m_stepLength{0};
    std::chrono::steady_clock::time_point m_stepStarted;
    std::unique_ptr<Clock::Timer> m_step;
};

} // namespace nerio

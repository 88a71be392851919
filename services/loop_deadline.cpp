/*
 * Counts a time limit in timer steps of at most 100 ms, each step starting the next until the
 * counted time reaches the limit and the expired signal goes out.
 */
#include "loop_deadline.h"

#include <algorithm>

namespace nerio {

LoopDeadline::LoopDeadline(std::chrono::milliseconds limit, QObject* parent, Clock& clock)
    : QObject(parent)
    , m_clock(clock)
    , m_limit(limit) {
}

void LoopDeadline::start() {
    m_counted = std::chrono::milliseconds::zero();
    scheduleStep();
}

void LoopDeadline::stop() {
    m_step.reset();
}

void LoopDeadline::scheduleStep() {
    // The last step is cut to what remains: a limit of 250 ms runs as 100, 100 and 50.
    m_stepLength = std::clamp(m_limit - m_counted, std::chrono::milliseconds::zero(), step);
    m_stepStarted = m_clock.monotonic();
    m_step = m_clock.startTimer(m_stepLength, [this] { stepDone(); });
}

void LoopDeadline::stepDone() {
    m_step.reset();
    // A step that fired late was held up by the loop: only its own length counts.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_clock.monotonic() - m_stepStarted);
    m_counted += std::min(elapsed, m_stepLength);
    if (m_counted >= m_limit)
        emit expired();
    else
        scheduleStep();
}

} // namespace nerio

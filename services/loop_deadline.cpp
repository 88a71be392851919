#include "loop_deadline.h"

#include <algorithm>

namespace nerio {

LoopDeadline::LoopDeadline(std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent)
    , m_limit(limit) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LoopDeadline::stepDone);
}

void LoopDeadline::start() {
    m_counted = std::chrono::milliseconds::zero();
    scheduleStep();
}

void LoopDeadline::stop() {
    m_timer.stop();
}

void LoopDeadline::scheduleStep() {
    m_stepLength = std::clamp(m_limit - m_counted, std::chrono::milliseconds::zero(), step);
    m_stepStarted.start();
    m_timer.start(m_stepLength);
}

void LoopDeadline::stepDone() {
    // A step that fired late was held up by the loop: only its own length counts.
    const std::chrono::milliseconds elapsed(m_stepStarted.elapsed());
    m_counted += std::min(elapsed, m_stepLength);
    if (m_counted >= m_limit)
        emit expired();
    else
        scheduleStep();
}

} // namespace nerio

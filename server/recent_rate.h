#pragma once

#include <QElapsedTimer>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

namespace nerio::devserver {

// The rate at which the bytes of a stream arrive, over its last few seconds: a stream that
// came fast once and stalls since shows the stall within the window, however much it sent
// before. Counted from the stream's start, never before it.
class RecentRate {
public:
    static constexpr std::chrono::milliseconds window{4000};
    // A stream younger than this has no rate yet.
    static constexpr std::chrono::milliseconds firstSpan{1000};

    // The stream starts now, with nothing arrived.
    void start();
    void add(qint64 bytes);
    // Bytes a second over the window, or over the time since the start while that is shorter;
    // nothing before the first span has passed.
    std::optional<qint64> perSecond() const;
    std::chrono::milliseconds age() const { return std::chrono::milliseconds(m_started.elapsed()); }

private:
    static constexpr std::chrono::milliseconds slot{250};
    void forget(qint64 now) const;

    QElapsedTimer m_started;
    // Bytes by the slot of the stream's time in which they arrived, oldest first.
    mutable std::deque<std::pair<qint64, qint64>> m_slots;
};

} // namespace nerio::devserver

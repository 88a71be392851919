/*
 * Sums arriving bytes in 250 ms slots numbered from the stream's start; the rate is the sum of the
 * latest slots divided by the time they cover.
 */
#include "server/recent_rate.h"

#include <algorithm>

namespace nerio::devserver {

void RecentRate::start() {
    m_started.start();
    m_slots.clear();
}

void RecentRate::add(qint64 bytes) {
    const qint64 now = m_started.elapsed() / slot.count();
    if (!m_slots.empty() && m_slots.back().first == now)
        m_slots.back().second += bytes;
    else
        m_slots.emplace_back(now, bytes);
    forget(now);
}

void RecentRate::forget(qint64 now) const {
    // 4000 / 250 gives 16 slots: in slot 20, slots up to 4 go and 5 to 20 stay.
    constexpr qint64 slots = window / slot;
    while (!m_slots.empty() && m_slots.front().first <= now - slots)
        m_slots.pop_front();
}

std::optional<qint64> RecentRate::perSecond() const {
    const qint64 elapsed = m_started.elapsed();
    if (elapsed < firstSpan.count())
        return std::nullopt;
    forget(elapsed / slot.count());
    qint64 bytes = 0;
    for (const auto& [when, count] : m_slots)
        bytes += count;
    // The slots kept cover the window, less what of the current slot has not passed yet.
    const qint64 covered =
        std::min<qint64>(elapsed, window.count() - slot.count() + elapsed % slot.count() + 1);
    // At 5100 ms the kept slots began at 1250 ms, so 3750 + 100 + 1 = 3851 ms are covered.
    return bytes * 1000 / std::max<qint64>(1, covered);
}

} // namespace nerio::devserver

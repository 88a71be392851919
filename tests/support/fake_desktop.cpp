/*
 * Keeps what the code under test asks of the desktop in plain members, for the test to read back
 * or to set beforehand.
 */
#include "fake_desktop.h"

#include <QCoroTimer>

namespace nerio {

void FakeAppActivity::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged(active);
}

void RecordingCallWindows::open(const QString& token, qint64 conversation, const QString& kind,
                                const QString& peerName, const QString& peerAvatar, qint64 callID) {
    m_opened.append({token, conversation, kind, peerName, peerAvatar, callID});
}

void RecordingCallWindows::closeAll() {
    ++m_closeAllCalls;
}

QCoro::Task<> RecordingCallWindows::callsEnded() {
    // Read once per call, so a later setEndRequestTime() leaves a wait under way unchanged; zero
    // finishes without waiting.
    const std::chrono::milliseconds time = m_endRequestTime;
    if (time > std::chrono::milliseconds(0))
        co_await QCoro::sleepFor(time);
}

} // namespace nerio

#pragma once

#include "platform/app_activity.h"
#include "platform/call_windows.h"
#include "platform/wake_monitor.h"

#include <QList>

#include <chrono>

namespace nerio {

// Application activity that a test switches by hand; starts active.
class FakeAppActivity final : public AppActivity {
    Q_OBJECT

public:
    using AppActivity::AppActivity;

    bool isActive() const override { return m_active; }

    // Emits activeChanged when the value changes.
    void setActive(bool active);

private:
    bool m_active = true;
};

// A wake monitor that wakes when the test says so.
class FakeWakeMonitor final : public WakeMonitor {
    Q_OBJECT

public:
    using WakeMonitor::WakeMonitor;

    void wake() { emit woke(); }
};

// Records the store's calls to the call windows.
class RecordingCallWindows final : public CallWindows {
public:
    struct Opened {
        QString token;
        qint64 conversation;
        QString kind;
        QString peerName;
        QString peerAvatar;
        qint64 callID;
        friend bool operator==(const Opened&, const Opened&) = default;
    };

    void open(const QString& token, qint64 conversation, const QString& kind,
              const QString& peerName, const QString& peerAvatar, qint64 callID) override;
    void closeAll() override;
    QCoro::Task<> callsEnded() override;

    const QList<Opened>& opened() const { return m_opened; }
    int closeAllCalls() const { return m_closeAllCalls; }
    // callsEnded() takes this long to finish, as end requests on their way would.
    void setEndRequestTime(std::chrono::milliseconds time) { m_endRequestTime = time; }

private:
    QList<Opened> m_opened;
    int m_closeAllCalls = 0;
    std::chrono::milliseconds m_endRequestTime{0};
};

} // namespace nerio

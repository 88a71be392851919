#pragma once

#include "platform/wake_monitor.h"

#include <QDBusConnection>

namespace nerio {

// Wakes reported by systemd-logind: its PrepareForSleep(false) signal on the system bus. Only
// the owner of logind's bus name is listened to. Without a bus it never emits and never fails.
class LogindWakeMonitor final : public WakeMonitor {
    Q_OBJECT

public:
    explicit LogindWakeMonitor(QDBusConnection bus = QDBusConnection::systemBus(),
                               QObject* parent = nullptr);
    ~LogindWakeMonitor() override;

private slots:
    void prepareForSleep(bool sleeping);

private:
    QDBusConnection m_bus;
};

} // namespace nerio

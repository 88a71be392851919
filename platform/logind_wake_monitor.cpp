#include "logind_wake_monitor.h"

namespace nerio {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString interface = QStringLiteral("org.freedesktop.login1.Manager");
const QString signal = QStringLiteral("PrepareForSleep");

} // namespace

LogindWakeMonitor::LogindWakeMonitor(QDBusConnection bus, QObject* parent)
    : WakeMonitor(parent)
    , m_bus(std::move(bus)) {
    // Fails quietly on a bus that is not connected: then there is simply nothing to hear.
    m_bus.connect(service, path, interface, signal, this, SLOT(prepareForSleep(bool)));
}

LogindWakeMonitor::~LogindWakeMonitor() {
    m_bus.disconnect(service, path, interface, signal, this, SLOT(prepareForSleep(bool)));
}

void LogindWakeMonitor::prepareForSleep(bool sleeping) {
    if (!sleeping)
        emit woke();
}

} // namespace nerio

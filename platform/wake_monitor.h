#pragma once

#include <QObject>

namespace nerio {

// Tells when the computer has woken from sleep.
class WakeMonitor : public QObject {
    Q_OBJECT

signals:
    void woke();

protected:
    using QObject::QObject;
};

} // namespace nerio

#pragma once

#include <QObject>

namespace nerio {

// Whether the application is the one the user works in (it has the focused window).
class AppActivity : public QObject {
    Q_OBJECT

public:
    virtual bool isActive() const = 0;

signals:
    // Emitted each time the application becomes active or stops being active.
    void activeChanged(bool active);

protected:
    using QObject::QObject;
};

} // namespace nerio

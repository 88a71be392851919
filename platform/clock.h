#pragma once

#include <QDateTime>

namespace nerio {

// The time source of everything that waits or measures time, so tests can move time on.
class Clock {
public:
    virtual ~Clock() = default;

    // The current wall-clock time, in UTC.
    virtual QDateTime now() const = 0;

    // The system's clock; lives for the whole program.
    static Clock& system();
};

} // namespace nerio

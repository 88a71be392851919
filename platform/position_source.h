#pragma once

class QGeoPositionInfoSource;
class QObject;

namespace nerio {

// Where the location picker learns the device's position. Every picker asks for a position
// service of its own, starts it, stops it after the first fix and asks it for the last known
// position.
class PositionSource {
public:
    virtual ~PositionSource() = default;

    // A new position service owned by `parent`; nullptr when the desktop offers none.
    virtual QGeoPositionInfoSource* createService(QObject* parent) = 0;

protected:
    PositionSource() = default;
    PositionSource(const PositionSource&) = default;
    PositionSource& operator=(const PositionSource&) = default;
};

} // namespace nerio

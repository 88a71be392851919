#include "place_locator.h"

#include "platform/position_source.h"

#include <QGeoPositionInfoSource>

namespace nerio {

PlaceLocator::PlaceLocator(PositionSource& positions, QObject* parent)
    : QObject(parent)
    , m_manager(positions.createService(this)) {
    if (!m_manager)
        return;
    // Starting the service is what asks the desktop for permission; a refusal arrives as an
    // error, which leaves the point where it is.
    connect(m_manager, &QGeoPositionInfoSource::positionUpdated, this,
            &PlaceLocator::positionUpdated);
    m_manager->startUpdates();
}

void PlaceLocator::setCoordinate(double latitude, double longitude) {
    if (latitude == m_latitude && longitude == m_longitude)
        return;
    m_latitude = latitude;
    m_longitude = longitude;
    emit coordinateChanged();
}

void PlaceLocator::positionUpdated(const QGeoPositionInfo& position) {
    const QGeoCoordinate fix = position.coordinate();
    if (!position.isValid() || !fix.isValid())
        return;
    setCoordinate(fix.latitude(), fix.longitude());
    // One fix: later movements of the device are not followed.
    m_manager->stopUpdates();
    disconnect(m_manager, &QGeoPositionInfoSource::positionUpdated, this,
               &PlaceLocator::positionUpdated);
}

void PlaceLocator::centerOnUser() {
    if (!m_manager)
        return;
    const QGeoCoordinate last = m_manager->lastKnownPosition().coordinate();
    if (last.isValid())
        setCoordinate(last.latitude(), last.longitude());
}

} // namespace nerio

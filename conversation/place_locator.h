#pragma once

#include <QGeoCoordinate>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QPointer>

namespace nerio {

class PositionSource;

// The point the location picker sends: it starts on a fixed default, moves once to the
// device's position when the position service reports its first fix, and otherwise follows
// the map (which writes its centre here). A refused or missing position service leaves it
// where it is.
class PlaceLocator : public QObject {
    Q_OBJECT
    Q_PROPERTY(double latitude READ latitude NOTIFY coordinateChanged)
    Q_PROPERTY(double longitude READ longitude NOTIFY coordinateChanged)

public:
    static constexpr double defaultLatitude = 41.3111;
    static constexpr double defaultLongitude = 69.2797;

    // Asks `positions` for a service of its own and starts it. `positions` must outlive the
    // locator.
    explicit PlaceLocator(PositionSource& positions, QObject* parent = nullptr);

    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    QGeoCoordinate coordinate() const { return {m_latitude, m_longitude}; }
    void setCoordinate(double latitude, double longitude);

    // Moves the point to the service's last known position; nothing when there is none.
    // The service is not started again.
    void centerOnUser();

    // The position service; nullptr when the desktop offers none.
    QGeoPositionInfoSource* manager() const { return m_manager; }

signals:
    void coordinateChanged();

private:
    void positionUpdated(const QGeoPositionInfo& position);

    double m_latitude = defaultLatitude;
    double m_longitude = defaultLongitude;
    QPointer<QGeoPositionInfoSource> m_manager;
};

} // namespace nerio

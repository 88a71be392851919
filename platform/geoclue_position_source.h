#pragma once

#include "position_source.h"

#include <QString>

namespace nerio {

// Position services of the desktop's location service (GeoClue). GeoClue asks the user, through
// the desktop's agent, whether the application named by its desktop id may use the location;
// a refusal reaches the service as an access error.
class GeocluePositionSource final : public PositionSource {
public:
    // `desktopId`: the application's desktop entry name, without ".desktop".
    explicit GeocluePositionSource(QString desktopId);

    QGeoPositionInfoSource* createService(QObject* parent) override;

private:
    QString m_desktopId;
};

} // namespace nerio

/*
 * Creates Qt's position source from the "geoclue2" plugin with the stored desktop id as its
 * parameter; the result is null when the plugin cannot provide one.
 */
#include "geoclue_position_source.h"

#include <QGeoPositionInfoSource>
#include <QVariantMap>

namespace nerio {

GeocluePositionSource::GeocluePositionSource(QString desktopId)
    : m_desktopId(std::move(desktopId)) {
}

QGeoPositionInfoSource* GeocluePositionSource::createService(QObject* parent) {
    const QVariantMap parameters{{QStringLiteral("desktopId"), m_desktopId}};
    return QGeoPositionInfoSource::createSource(QStringLiteral("geoclue2"), parameters, parent);
}

} // namespace nerio

/*
 * Keeps a map view and a locator on the same point by passing each one's change signal to the
 * other, with a tolerance check that stops the echo.
 */
#include "place_map.h"

#include "place_locator.h"
#include "tile_map_view.h"

#include <QVBoxLayout>

#include <cmath>

namespace nerio {

PlaceMap::PlaceMap(PlaceLocator& locator, MapTileSource& tiles, QWidget* parent)
    : QWidget(parent)
    , m_locator(locator)
    , m_view(new TileMapView(tiles, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);

    connect(m_view, &TileMapView::regionChanged, this, &PlaceMap::regionChanged);
    connect(&m_locator, &PlaceLocator::coordinateChanged, this, &PlaceMap::locatorChanged);
    m_view->setRegion(m_locator.coordinate(), span);
}

void PlaceMap::locatorChanged() {
    const QGeoCoordinate shown = m_view->centre();
    // After a pan the locator already holds the map's centre, so its signal ends here; without
    // this test the map would start gliding to where it already is.
    if (std::abs(shown.latitude() - m_locator.latitude()) <= tolerance &&
        std::abs(shown.longitude() - m_locator.longitude()) <= tolerance)
        return;
    m_view->setCentre(m_locator.coordinate(), true);
}

void PlaceMap::regionChanged() {
    const QGeoCoordinate centre = m_view->centre();
    m_locator.setCoordinate(centre.latitude(), centre.longitude());
}

} // namespace nerio

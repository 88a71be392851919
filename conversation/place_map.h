#pragma once

#include <QWidget>

namespace nerio {

class MapTileSource;
class PlaceLocator;
class TileMapView;

// The location picker's map. It opens on the locator's point, showing a region of `span`
// metres each way; when the locator's point moves away from the map's centre (a fix, or My
// location) the map glides there, keeping its zoom; and every change of the map's region, the
// user's pans and zooms included, writes the map's centre back into the locator.
class PlaceMap : public QWidget {
    Q_OBJECT

public:
    static constexpr double span = 1200;
    // Differences up to this many degrees (in both latitude and longitude) do not move the map.
    static constexpr double tolerance = 0.00001;

    // `locator` and `tiles` must outlive the map.
    PlaceMap(PlaceLocator& locator, MapTileSource& tiles, QWidget* parent = nullptr);

    TileMapView& mapView() const { return *m_view; }

private:
    void locatorChanged();
    void regionChanged();

    PlaceLocator& m_locator;
    TileMapView* m_view;
};

} // namespace nerio

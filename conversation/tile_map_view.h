#pragma once

#include "controls/appearance.h"
#include "map_tiles.h"

#include <QGeoCoordinate>
#include <QPointF>
#include <QSet>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace nerio {

// A slippy map of Web Mercator tiles from a MapTileSource. Dragging pans it, the wheel and the
// keys +, - (and the arrows, to pan) zoom and move it. Tiles that have not arrived leave the
// placeholder colour; tiles that leave the view before they arrive are given up. A tile that
// failed is asked for again, once its back-off has passed, when the view next moves. The tile
// server's credit is drawn in the bottom corner.
class TileMapView : public QWidget {
    Q_OBJECT

public:
    static constexpr double minimumZoom = 2;
    static constexpr double maximumZoom = 19;
    // How long an animated move of the centre takes, in milliseconds.
    static constexpr int moveDuration = 400;

    // `tiles` must outlive the view.
    explicit TileMapView(MapTileSource& tiles, QWidget* parent = nullptr);
    ~TileMapView() override;

    // The coordinate at the middle of the view. Exactly the one set, until the user moves the
    // map or an animated move is under way.
    QGeoCoordinate centre() const { return m_centre; }
    // The zoom level: at level z the world is 256 × 2^z pixels wide.
    double zoom() const { return m_zoom; }

    // Shows the region of `metres` north–south and east–west around `centre`, without
    // animation. The view's size decides the zoom; until the view has one, the zoom waits.
    void setRegion(const QGeoCoordinate& centre, double metres);
    // Moves the centre to `centre`, keeping the zoom; animated or at once.
    void setCentre(const QGeoCoordinate& centre, bool animated);
    // Changes the zoom, keeping the centre.
    void setZoom(double zoom);

    // The running animated move, if any; its time can be set to see it at any moment.
    QVariantAnimation* moveAnimation() const { return m_move; }

    // The colour where no tile is.
    static QColor placeholder(ColorScheme scheme);

    QSize sizeHint() const override;

signals:
    // The visible region changed: the user panned or zoomed, a region or centre was set, or
    // an animated move ended.
    void regionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The world at the current zoom, in pixels: its width, and a coordinate's place in it.
    double worldSize() const;
    QPointF worldPoint(const QGeoCoordinate& coordinate) const;
    QGeoCoordinate coordinateAt(QPointF worldPoint) const;

    // The tiles the view shows around `centre` and where: a tile may be seen more than once
    // when the whole world is narrower than the view.
    struct PlacedTile {
        TileKey key;
        QRect rect;
    };
    QList<PlacedTile> placeTiles(const QGeoCoordinate& centre) const;
    QSet<TileKey> tilesFor(const QGeoCoordinate& centre) const;

    void moveBy(QPointF screenDelta);
    void zoomAround(double zoom, QPointF screenPoint);
    void stopMove();
    void applyPendingSpan();
    // Asks for the tiles the view needs and gives up those it no longer does.
    void refreshTiles();
    void dropAllTiles();
    void tileArrived(const TileKey& key);
    void tileFailed(const TileKey& key);
    void tileEnded(const TileKey& key);
    void drawAttribution(QPainter& painter);

    MapTileSource& m_tiles;
    QGeoCoordinate m_centre{0, 0};
    double m_zoom = minimumZoom;
    std::optional<double> m_pendingSpan;
    QVariantAnimation* m_move = nullptr;
    QGeoCoordinate m_moveTarget;
    std::optional<QPointF> m_dragFrom;
    bool m_dragged = false;
    QSet<TileKey> m_requested; // on their way for this view
    QSet<TileKey> m_visible;
};

} // namespace nerio

/*
 * Draws a map from square tiles and lets the pointer, wheel and keys move it. The centre and the
 * zoom are the state from which placeTiles() derives both what is painted and what is fetched.
 * Pans, zooms and new regions first stop a running glide, then change that state, schedule a
 * repaint and have refreshTiles() bring the requests in line with it. The tile source answers by
 * signals, which repaint the view and release the request. Positions are computed on a world
 * square of side 1, so they do not depend on the zoom.
 */
#include "tile_map_view.h"

#include "controls/typography.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>
#include <numbers>

namespace nerio {

namespace {

constexpr double tileSize = 256;
// The northern- and southernmost latitude Web Mercator shows.
constexpr double latitudeLimit = 85.05112878;
constexpr double earthCircumference = 40075016.686; // metres at the equator
constexpr double wheelNotch = 120;
// Two notches make one whole level, which doubles the scale.
constexpr double zoomPerNotch = 0.5;
constexpr double keyPan = 64;

constexpr double radians(double degrees) {
    return degrees * std::numbers::pi / 180;
}

constexpr double degrees(double radians) {
    return radians * 180 / std::numbers::pi;
}

// Longitude in [-180, 180).
double wrappedLongitude(double longitude) {
    // fmod keeps the sign of its input, hence the correction below: 190 becomes 10 and then -170,
    // while -190 becomes -10, then 350, then 170.
    const double wrapped = std::fmod(longitude + 180, 360);
    return (wrapped < 0 ? wrapped + 360 : wrapped) - 180;
}

// A coordinate Web Mercator can show: the latitude within its limits, the longitude wrapped.
// (QGeoCoordinate itself takes no longitude beyond ±180.)
QGeoCoordinate onMap(double latitude, double longitude) {
    // A longitude already in range passes through untouched, because adding and subtracting 180
    // could round it and centre() is to return exactly what was set. 180 itself becomes -180.
    return QGeoCoordinate(std::clamp(latitude, -latitudeLimit, latitudeLimit),
                          longitude >= -180 && longitude < 180 ? longitude
                                                               : wrappedLongitude(longitude));
}

QGeoCoordinate onMap(const QGeoCoordinate& coordinate) {
    return onMap(coordinate.latitude(), coordinate.longitude());
}

// A coordinate's place on the world square of side 1: x eastwards from 180° W, y southwards
// from the top edge.
QPointF unitPoint(const QGeoCoordinate& coordinate) {
    const double latitude = radians(coordinate.latitude());
    return {(coordinate.longitude() + 180) / 360,
            (1 - std::asinh(std::tan(latitude)) / std::numbers::pi) / 2};
}

QGeoCoordinate unitCoordinate(QPointF point) {
    // Only y is clamped, since the world ends at the top and bottom. An x outside 0 to 1 is
    // another lap round the world: 1.25 gives 270 degrees, which onMap() turns into -90.
    const double y = std::clamp(point.y(), 0.0, 1.0);
    const double latitude = degrees(std::atan(std::sinh(std::numbers::pi * (1 - 2 * y))));
    return onMap(latitude, point.x() * 360 - 180);
}

} // namespace

TileMapView::TileMapView(MapTileSource& tiles, QWidget* parent)
    : QWidget(parent)
    , m_tiles(tiles) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    // Qt no longer clears the background, so paintEvent() has to cover the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_tiles, &MapTileSource::tileArrived, this, &TileMapView::tileArrived);
    connect(&m_tiles, &MapTileSource::tileFailed, this, &TileMapView::tileFailed);
}

TileMapView::~TileMapView() {
    // The source outlives the view, so requests made in this view's name are cancelled before its
    // pointer goes stale.
    dropAllTiles();
}

QColor TileMapView::placeholder(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor(0x2c, 0x2e, 0x33) : QColor(0xe9, 0xe6, 0xdf);
}

QSize TileMapView::sizeHint() const {
    return {520, 420};
}

void TileMapView::setRegion(const QGeoCoordinate& centre, double metres) {
    // Written as a negation so that a NaN span is turned away too.
    if (!centre.isValid() || !(metres > 0))
        return;
    stopMove();
    // The centre has to be set before the span is applied, because the zoom depends on its
    // latitude.
    m_centre = onMap(centre);
    m_pendingSpan = metres;
    applyPendingSpan();
    update();
    refreshTiles();
    emit regionChanged();
}

void TileMapView::setCentre(const QGeoCoordinate& centre, bool animated) {
    if (!centre.isValid())
        return;
    stopMove();
    const QGeoCoordinate target = onMap(centre);
    if (!animated) {
        m_centre = target;
        update();
        refreshTiles();
        emit regionChanged();
        return;
    }
    // Along the shorter way round the world.
    const QPointF from = unitPoint(m_centre);
    // From 179° E (x = 0.9972) to 179° W (x = 0.0028) the target becomes 1.0028, a short step east
    // instead of nearly a full turn west. unitCoordinate() wraps the values past 1.
    QPointF to = unitPoint(target);
    if (to.x() - from.x() > 0.5)
        to.rx() -= 1;
    else if (from.x() - to.x() > 0.5)
        to.rx() += 1;
    m_moveTarget = target;
    m_move = new QVariantAnimation(this);
    m_move->setDuration(moveDuration);
    m_move->setEasingCurve(QEasingCurve::InOutCubic);
    m_move->setStartValue(from);
    m_move->setEndValue(to);
    connect(m_move, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_centre = unitCoordinate(value.toPointF());
        update();
    });
    connect(m_move, &QVariantAnimation::finished, this, [this] {
        // The animation is still emitting this signal, so it can't be deleted directly. Clearing
        // m_move before the refresh makes refreshTiles() work from the centre again, and setting
        // the exact target removes the rounding of the interpolation.
        m_move->deleteLater();
        m_move = nullptr;
        m_centre = m_moveTarget;
        update();
        refreshTiles();
        emit regionChanged();
    });
    m_move->start();
    // With m_move set, this gives up requests needed only at the starting point and asks for the
    // destination's tiles while the glide runs.
    refreshTiles();
}

void TileMapView::setZoom(double zoom) {
    zoomAround(zoom, QRectF(rect()).center());
}

void TileMapView::stopMove() {
    // The centre stays wherever the glide had brought it, and nothing is emitted here.
    if (!m_move)
        return;
    // Stopped before its end, it does not report finished.
    m_move->stop();
    m_move->deleteLater();
    m_move = nullptr;
}

void TileMapView::applyPendingSpan() {
    // A hidden view's size is not the one it will be shown at.
    if (!m_pendingSpan || !isVisible() || width() <= 0 || height() <= 0)
        return;
    // The whole region in sight: its span over the shorter side of the view.
    const double metresPerPixel = *m_pendingSpan / std::min(width(), height());
    // This is the ground covered by one pixel at zoom 0, and each level halves it, hence the
    // logarithm. For 1200 metres in a 520 × 420 view at latitude 41.3111, about 117585 / 2.857
    // gives a zoom of roughly 15.33.
    const double groundPerTile =
        earthCircumference * std::cos(radians(m_centre.latitude())) / tileSize;
    m_zoom = std::clamp(std::log2(groundPerTile / metresPerPixel), minimumZoom, maximumZoom);
    // Used once: a later resize keeps the zoom and shows more or less of the map.
    m_pendingSpan.reset();
}

double TileMapView::worldSize() const {
    return tileSize * std::exp2(m_zoom);
}

QPointF TileMapView::worldPoint(const QGeoCoordinate& coordinate) const {
    return unitPoint(coordinate) * worldSize();
}

QGeoCoordinate TileMapView::coordinateAt(QPointF worldPoint) const {
    return unitCoordinate(worldPoint / worldSize());
}

QList<TileMapView::PlacedTile> TileMapView::placeTiles(const QGeoCoordinate& centre) const {
    QList<PlacedTile> placed;
    if (width() <= 0 || height() <= 0)
        return placed;
    // Tiles of the whole level nearest the zoom, scaled by what remains.
    const int level = static_cast<int>(std::clamp(std::round(m_zoom), 0.0, maximumZoom));
    const double scale = std::exp2(m_zoom - level);
    const qint64 count = qint64(1) << level;
    // Edges are measured in the level's own pixels, so the view's size is divided by the scale.
    const QPointF topLeft =
        unitPoint(centre) * (tileSize * count) - QPointF(width(), height()) / (2 * scale);
    const QPointF bottomRight = topLeft + QPointF(width(), height()) / scale;
    const auto first = [](double edge) {
        return static_cast<qint64>(std::floor(edge / tileSize));
    };
    const auto end = [](double edge) {
        return static_cast<qint64>(std::ceil(edge / tileSize));
    };
    // Rows stop at the world's top and bottom, but columns may run past either side, where the map
    // repeats.
    for (qint64 row = std::max<qint64>(0, first(topLeft.y()));
         row < std::min(count, end(bottomRight.y())); ++row) {
        for (qint64 column = first(topLeft.x()); column < end(bottomRight.x()); ++column) {
            const QPointF corner = (QPointF(column, row) * tileSize - topLeft) * scale;
            const double side = tileSize * scale;
            // Whole-pixel edges, so that neighbouring tiles meet without a seam.
            const QRect rect(QPoint(qRound(corner.x()), qRound(corner.y())),
                             QPoint(qRound(corner.x() + side) - 1, qRound(corner.y() + side) - 1));
            // The key takes the wrapped column and the rectangle the unwrapped one, so repeated
            // copies lie side by side. With 4 columns, column -1 fetches column 3; the added count
            // is needed because % gives a negative result for it.
            placed.append({{level, ((column % count) + count) % count, row}, rect});
        }
    }
    return placed;
}

QSet<TileKey> TileMapView::tilesFor(const QGeoCoordinate& centre) const {
    QSet<TileKey> keys;
    for (const PlacedTile& tile : placeTiles(centre))
        keys.insert(tile.key);
    return keys;
}

void TileMapView::refreshTiles() {
    if (!isVisible()) {
        dropAllTiles();
        return;
    }
    m_visible = tilesFor(m_centre);
    // On the way to a new centre only the destination's tiles are fetched.
    const QSet<TileKey> wanted = m_move ? tilesFor(m_moveTarget) : m_visible;
    for (const TileKey& key : wanted) {
        // Only a request the source accepted is recorded, so only those are cancelled later.
        if (!m_requested.contains(key) && m_tiles.request(key, this))
            m_requested.insert(key);
    }
    for (auto it = m_requested.begin(); it != m_requested.end();) {
        if (wanted.contains(*it)) {
            ++it;
            continue;
        }
        m_tiles.cancel(*it, this);
        it = m_requested.erase(it);
    }
}

void TileMapView::dropAllTiles() {
    for (const TileKey& key : std::as_const(m_requested))
        m_tiles.cancel(key, this);
    m_requested.clear();
}

void TileMapView::tileArrived(const TileKey& key) {
    // m_visible is not updated on each step of a glide, so while one runs any arrival repaints.
    if (m_visible.contains(key) || m_move)
        update();
    tileEnded(key);
}

void TileMapView::tileFailed(const TileKey& key) {
    tileEnded(key);
}

void TileMapView::tileEnded(const TileKey& key) {
    // One of this view's tiles has ended: another it still lacks may take its place.
    if (m_requested.remove(key))
        refreshTiles();
}

void TileMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), placeholder(colorSchemeOf(palette())));
    // At a whole zoom tiles are drawn at scale 1, so smoothing is asked for only between levels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_zoom != std::round(m_zoom));
    for (const PlacedTile& placed : placeTiles(m_centre)) {
        const QImage image = m_tiles.tile(placed.key);
        if (!image.isNull())
            painter.drawImage(placed.rect, image);
    }
    drawAttribution(painter);
}

void TileMapView::drawAttribution(QPainter& painter) {
    const QFont font = styleFont(TextStyle::Caption);
    painter.setFont(font);
    const QString text = MapTileSource::attribution();
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text) + 10, metrics.height() + 4);
    // The box is laid out for the bottom right corner, and visualRect() mirrors it to the left in
    // right-to-left layouts.
    const QRect box =
        QStyle::visualRect(layoutDirection(), rect(),
                           QRect(QPoint(width() - size.width(), height() - size.height()), size));
    const bool dark = colorSchemeOf(palette()) == ColorScheme::Dark;
    painter.fillRect(box, dark ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 190));
    painter.setPen(dark ? QColor(255, 255, 255, 220) : QColor(0, 0, 0, 200));
    painter.drawText(box, Qt::AlignCenter, text);
}

void TileMapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyPendingSpan();
    refreshTiles();
}

void TileMapView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The view already counts as visible here, so a span set while it was hidden can now decide
    // the zoom, and the tiles dropped on hiding are asked for again.
    applyPendingSpan();
    refreshTiles();
}

void TileMapView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    dropAllTiles();
}

void TileMapView::moveBy(QPointF screenDelta) {
    stopMove();
    const double size = worldSize();
    // The delta is how far the map's picture moves, so the centre goes the opposite way: dragging
    // right shows what lies west. No signal is emitted, which leaves callers to report a drag
    // once, at its end.
    QPointF point = worldPoint(m_centre) - screenDelta;
    point.setY(std::clamp(point.y(), 0.0, size));
    m_centre = coordinateAt(point);
    update();
    refreshTiles();
}

void TileMapView::zoomAround(double zoom, QPointF screenPoint) {
    stopMove();
    zoom = std::clamp(zoom, minimumZoom, maximumZoom);
    // An explicit zoom replaces a span still waiting for the view's size, which would otherwise
    // override it later.
    m_pendingSpan.reset();
    if (zoom == m_zoom)
        return;
    // The point under `screenPoint` stays where it is.
    const QPointF offset = screenPoint - QRectF(rect()).center();
    // The two worldSize() calls must stand on either side of the change of m_zoom. With the
    // pointer 100 pixels right of the centre, going from zoom 2 to 3 puts the anchor 100 / 1024 =
    // 0.098 away, then subtracts 100 / 2048 = 0.049, so the centre moves 0.049 towards the
    // pointer.
    const QPointF anchor = unitPoint(m_centre) + offset / worldSize();
    m_zoom = zoom;
    m_centre = unitCoordinate(anchor - offset / worldSize());
    update();
    refreshTiles();
    emit regionChanged();
}

void TileMapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const bool gliding = m_move != nullptr;
    stopMove();
    m_dragFrom = event->position();
    m_dragged = false;
    setCursor(Qt::ClosedHandCursor);
    // Caught in its glide, the map stays where it is; that region is the one to send.
    if (gliding) {
        // Requests were aimed at the glide's destination and must now follow the place where it
        // was stopped.
        refreshTiles();
        emit regionChanged();
    }
}

void TileMapView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragFrom) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF delta = event->position() - *m_dragFrom;
    if (delta.isNull())
        return;
    // Each step is measured from the previous event, as moveBy() has already applied the earlier
    // ones.
    m_dragFrom = event->position();
    m_dragged = true;
    moveBy(delta);
}

void TileMapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragFrom) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragFrom.reset();
    setCursor(Qt::OpenHandCursor);
    // A press and release without movement leaves the region as it was, so nothing is reported.
    if (m_dragged)
        emit regionChanged();
}

void TileMapView::wheelEvent(QWheelEvent* event) {
    const int notches = event->angleDelta().y();
    if (notches == 0) {
        event->ignore();
        return;
    }
    // Dividing by a double keeps partial notches: a delta of 60 zooms by 0.25. The point under the
    // pointer is the one held still.
    zoomAround(m_zoom + notches / wheelNotch * zoomPerNotch, event->position());
    event->accept();
}

void TileMapView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Rounding first brings a fractional zoom to a whole level: 15.33 goes to 16 with plus and
        // to 14 with minus. zoomAround() clamps steps past the limits.
        setZoom(std::round(m_zoom) + 1);
        return;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        setZoom(std::round(m_zoom) - 1);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // The left arrow moves the picture 64 pixels right, so the view travels west. Unlike a
        // drag, each key press reports its region at once.
        const QPointF delta(event->key() == Qt::Key_Left    ? keyPan
                            : event->key() == Qt::Key_Right ? -keyPan
                                                            : 0,
                            event->key() == Qt::Key_Up     ? keyPan
                            : event->key() == Qt::Key_Down ? -keyPan
                                                           : 0);
        moveBy(delta);
        emit regionChanged();
        return;
    }
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace nerio

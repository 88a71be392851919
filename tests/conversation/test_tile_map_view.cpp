// The tile map against a loopback tile server over real TLS: the tiles it shows and the
// placeholder where one is missing, the requests it gives up, panning and zooming by mouse,
// wheel and keys, and a hostile tile server's tiles that are not tiles.

#include "conversation/map_tiles.h"
#include "conversation/tile_map_view.h"
#include "tests/support/encoded_image.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_https_server.h"

#include <QApplication>
#include <QBuffer>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QtEndian>

#include <cmath>
#include <numbers>

using namespace std::chrono_literals;

using namespace nerio;
using namespace nerio::test;

namespace {

const QColor tileColour(0x3c, 0x9a, 0x5a);

QByteArray tilePng(const QColor& colour) {
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Where a coordinate lies on the tiles of a level, in tiles (the integer part is the tile's
// column and row, the rest the place within it).
QPointF tilePosition(const QGeoCoordinate& coordinate, int level) {
    const double count = std::exp2(level);
    const double latitude = coordinate.latitude() * std::numbers::pi / 180;
    return {(coordinate.longitude() + 180) / 360 * count,
            (1 - std::log(std::tan(latitude) + 1 / std::cos(latitude)) / std::numbers::pi) / 2 *
                count};
}

QByteArray tilePath(int level, qint64 column, qint64 row) {
    return '/' + QByteArray::number(level) + '/' + QByteArray::number(column) + '/' +
           QByteArray::number(row) + ".png";
}

// The tiles a view of `size` around `centre` at a whole zoom level covers.
QSet<QByteArray> tilesAround(const QGeoCoordinate& centre, int level, QSize size) {
    const QPointF middle = tilePosition(centre, level) * 256;
    const QRectF seen(middle - QPointF(size.width(), size.height()) / 2, QSizeF(size));
    QSet<QByteArray> paths;
    for (qint64 row = std::floor(seen.top() / 256); row * 256 < seen.bottom(); ++row)
        for (qint64 column = std::floor(seen.left() / 256); column * 256 < seen.right(); ++column)
            paths.insert(tilePath(level, column, row));
    return paths;
}

void sendMouse(QWidget& widget, QEvent::Type type, QPointF position) {
    QMouseEvent event(type, position, widget.mapToGlobal(position), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void drag(QWidget& widget, QPointF from, QPointF by) {
    sendMouse(widget, QEvent::MouseButtonPress, from);
    sendMouse(widget, QEvent::MouseMove, from + by / 2);
    sendMouse(widget, QEvent::MouseMove, from + by);
    sendMouse(widget, QEvent::MouseButtonRelease, from + by);
}

void wheel(QWidget& widget, QPointF at, int delta) {
    QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

bool near(double a, double b, double tolerance = 1e-9) {
    return std::abs(a - b) <= tolerance;
}

const QGeoCoordinate tashkent(41.3111, 69.2797);
const QSize viewSize(520, 420);

// Shows `view` over Tashkent at zoom 15 and waits until it is on screen.
[[nodiscard]] bool showOverTashkent(TileMapView& view, QSize size = viewSize) {
    view.setCentre(tashkent, false);
    view.setZoom(15);
    view.resize(size);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

QImage filled(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(tileColour);
    return image;
}

quint32 crc32(QByteArrayView bytes) {
    quint32 crc = 0xffffffff;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG file whose header claims `side` × `side` pixels over the pixels of a real tile.
QByteArray pngClaiming(quint32 side) {
    QByteArray bytes = encodedImage(filled(QSize(256, 256)), "PNG");
    // The signature, then the header chunk: length, "IHDR", width, height, ..., its checksum.
    qToBigEndian(side, bytes.data() + 16);
    qToBigEndian(side, bytes.data() + 20);
    qToBigEndian(crc32(QByteArrayView(bytes).sliced(12, 17)), bytes.data() + 29);
    return bytes;
}

// All tiles the source was asked for ended, as arrivals or failures.
struct TileEnds {
    explicit TileEnds(MapTileSource& tiles)
        : arrived(&tiles, &MapTileSource::tileArrived)
        , failed(&tiles, &MapTileSource::tileFailed) {}
    qsizetype count() const { return arrived.size() + failed.size(); }
    QSignalSpy arrived;
    QSignalSpy failed;
};

} // namespace

class TestTileMapView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void showsTilesAndThePlaceholderWhereOneIsMissing();
    void givesUpTilesThatLeaveTheView();
    void aTileTwoMapsWantOutlivesOneLeaving();
    void regionOfAGivenSpan();
    void pansAndZoomsByMouseWheelAndKeys();
    void movesTheCentreWithAnAnimation();
    void takesOnlyTilesOfATilesSize_data();
    void takesOnlyTilesOfATilesSize();
    void aFailedTileWaitsOutItsBackOff();
    void repaintsAndSmallMovesAskForNoFailedTileAgain();
    void boundsTheTilesOneViewHasOnTheirWay();

private:
    std::unique_ptr<ScriptedHttpsServer> m_server;
};

void TestTileMapView::initTestCase() {
    m_server = std::make_unique<ScriptedHttpsServer>(QHostAddress(QStringLiteral("127.0.0.161")));
    QVERIFY(m_server->isListening());
}

void TestTileMapView::init() {
    m_server->reset();
    m_server->setDefaultReply(std::move(ScriptedReply{200, {}, tilePng(tileColour)})
                                  .withHeader("Content-Type", "image/png"));
}

void TestTileMapView::aTileTwoMapsWantOutlivesOneLeaving() {
    MapTileSource tiles(m_server->base());
    const TileKey key{15, 21690, 12154};
    QObject card;
    QObject picker;

    // One map gives the tile up while another still waits for it: it still comes.
    tiles.request(key, &card);
    tiles.request(key, &picker);
    tiles.cancel(key, &picker);
    QCOMPARE(tiles.pendingCount(), 1);
    QTRY_VERIFY(!tiles.tile(key).isNull());
    QCOMPARE(m_server->hits(tilePath(key.zoom, key.x, key.y)), 1);

    // Given up by every map that wanted it, it is dropped.
    const TileKey other{15, 21691, 12154};
    tiles.request(other, &card);
    tiles.request(other, &picker);
    tiles.cancel(other, &card);
    tiles.cancel(other, &picker);
    QCOMPARE(tiles.pendingCount(), 0);
}

void TestTileMapView::showsTilesAndThePlaceholderWhereOneIsMissing() {
    MapTileSource tiles(m_server->base());
    const QPointF centreTile = tilePosition(tashkent, 15);
    const QByteArray missing =
        tilePath(15, static_cast<qint64>(centreTile.x()), static_cast<qint64>(centreTile.y()));
    m_server->setReply(missing, ScriptedReply{404, {}, "no such tile"});

    TileMapView view(tiles);
    QVERIFY(showOverTashkent(view));

    // Every tile in sight is asked for once, and nothing else.
    const QSet<QByteArray> expected = tilesAround(tashkent, 15, viewSize);
    QTRY_COMPARE(m_server->requests().size(), expected.size());
    QSet<QByteArray> asked;
    for (const RecordedRequest& request : m_server->requests())
        asked.insert(request.path());
    QCOMPARE(asked, expected);

    // The tiles beside the centre's arrived; the centre's own leaves the placeholder, edge to
    // edge.
    const QPoint middle(viewSize.width() / 2, viewSize.height() / 2);
    const int tileLeft =
        middle.x() - static_cast<int>((centreTile.x() - std::floor(centreTile.x())) * 256);
    const QPoint left(tileLeft - 2, middle.y());
    const QPoint right(tileLeft + 256 + 1, middle.y());
    const QPoint neighbour = left.x() >= 0 ? left : right;
    QTRY_COMPARE(view.grab().toImage().pixelColor(neighbour), tileColour);
    QTRY_COMPARE(tiles.pendingCount(), 0);
    const QImage shown = view.grab().toImage();
    const QColor placeholder = TileMapView::placeholder(ColorScheme::Light);
    QCOMPARE(shown.pixelColor(middle), placeholder);
    QCOMPARE(shown.pixelColor(std::max(0, tileLeft + 1), middle.y()), placeholder);
    QCOMPARE(shown.pixelColor(std::min(viewSize.width() - 1, tileLeft + 254), middle.y()),
             placeholder);

    // The credit sits in the bottom corner, in dark letters on the light scheme.
    bool lettering = false;
    for (int x = viewSize.width() - 60; x < viewSize.width() - 4; ++x)
        for (int y = viewSize.height() - 12; y < viewSize.height() - 3; ++y)
            lettering = lettering || shown.pixelColor(x, y).lightness() < 100;
    QVERIFY(lettering);
}

void TestTileMapView::givesUpTilesThatLeaveTheView() {
    m_server->setDefaultReply(ScriptedReply{}.with(ScriptedReply::Framing::Stall));
    MapTileSource tiles(m_server->base());
    auto view = std::make_unique<TileMapView>(tiles);
    QVERIFY(showOverTashkent(*view));
    const qsizetype first = tilesAround(tashkent, 15, viewSize).size();
    QCOMPARE(tiles.pendingCount(), first);

    // Far away, only the new place's tiles are still on their way.
    const QGeoCoordinate elsewhere(48.8566, 2.3522);
    view->setCentre(elsewhere, false);
    QCOMPARE(tiles.pendingCount(), tilesAround(elsewhere, 15, viewSize).size());

    // A small pan keeps the tiles still in sight and asks for the new ones alone.
    drag(*view, QPointF(260, 210), QPointF(-300, 0));
    QCOMPARE(tiles.pendingCount(), tilesAround(view->centre(), 15, viewSize).size());

    // Hidden, and gone, the view wants nothing.
    view->hide();
    QCOMPARE(tiles.pendingCount(), 0);
    view->show();
    QVERIFY(tiles.pendingCount() > 0);
    view.reset();
    QCOMPARE(tiles.pendingCount(), 0);
}

void TestTileMapView::regionOfAGivenSpan() {
    MapTileSource tiles(m_server->base());
    TileMapView view(tiles);
    QSignalSpy changes(&view, &TileMapView::regionChanged);
    view.setRegion(tashkent, 1200);
    QCOMPARE(changes.size(), 1);
    // Exactly the coordinate given, not a round trip through the projection.
    QCOMPARE(view.centre(), tashkent);

    // The zoom waits for a size: then 1200 m fill the shorter side.
    view.resize(viewSize);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const double metresPerPixel = 40075016.686 *
                                  std::cos(tashkent.latitude() * std::numbers::pi / 180) /
                                  (256 * std::exp2(view.zoom()));
    QVERIFY2(near(metresPerPixel * viewSize.height(), 1200, 1e-6),
             qPrintable(QString::number(view.zoom())));
    QCOMPARE(view.centre(), tashkent);

    // Zoom stays within the tile server's levels.
    view.setZoom(40);
    QCOMPARE(view.zoom(), TileMapView::maximumZoom);
    view.setZoom(-3);
    QCOMPARE(view.zoom(), TileMapView::minimumZoom);
}

void TestTileMapView::pansAndZoomsByMouseWheelAndKeys() {
    MapTileSource tiles(m_server->base());
    TileMapView view(tiles);
    QVERIFY(showOverTashkent(view));
    QSignalSpy changes(&view, &TileMapView::regionChanged);
    const double degreesPerPixel = 360 / (256 * std::exp2(15));

    // Dragging 100 pixels to the left shows what lies east; the change is told once, at the end.
    sendMouse(view, QEvent::MouseButtonPress, QPointF(300, 200));
    sendMouse(view, QEvent::MouseMove, QPointF(250, 200));
    sendMouse(view, QEvent::MouseMove, QPointF(200, 200));
    QCOMPARE(changes.size(), 0);
    sendMouse(view, QEvent::MouseButtonRelease, QPointF(200, 200));
    QCOMPARE(changes.size(), 1);
    QVERIFY(near(view.centre().longitude(), tashkent.longitude() + 100 * degreesPerPixel));
    QVERIFY(near(view.centre().latitude(), tashkent.latitude()));
    // Dragging down shows what lies north.
    drag(view, QPointF(200, 100), QPointF(0, 50));
    QVERIFY(view.centre().latitude() > tashkent.latitude());
    QCOMPARE(changes.size(), 2);
    // A click without a drag changes nothing.
    const QGeoCoordinate before = view.centre();
    sendMouse(view, QEvent::MouseButtonPress, QPointF(200, 200));
    sendMouse(view, QEvent::MouseButtonRelease, QPointF(200, 200));
    QCOMPARE(changes.size(), 2);
    QCOMPARE(view.centre(), before);

    // The wheel zooms about the pointer: at the middle the centre stays; away from it the
    // point under the pointer stays, so zooming back there returns to the same centre.
    view.setCentre(tashkent, false);
    changes.clear();
    wheel(view, QPointF(260, 210), 120);
    QCOMPARE(view.zoom(), 15.5);
    QVERIFY(near(view.centre().latitude(), tashkent.latitude()));
    QVERIFY(near(view.centre().longitude(), tashkent.longitude()));
    wheel(view, QPointF(460, 110), 240);
    QCOMPARE(view.zoom(), 16.5);
    QVERIFY(view.centre().longitude() > tashkent.longitude());
    QVERIFY(view.centre().latitude() > tashkent.latitude());
    wheel(view, QPointF(460, 110), -240);
    QCOMPARE(view.zoom(), 15.5);
    QVERIFY(near(view.centre().latitude(), tashkent.latitude()));
    QVERIFY(near(view.centre().longitude(), tashkent.longitude()));
    QCOMPARE(changes.size(), 3);

    // Keys: + and - step whole levels, the arrows pan.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Plus);
    QCOMPARE(view.zoom(), 17.0);
    QTest::keyClick(&view, Qt::Key_Minus);
    QTest::keyClick(&view, Qt::Key_Minus);
    QCOMPARE(view.zoom(), 15.0);
    const QGeoCoordinate keyed = view.centre();
    QTest::keyClick(&view, Qt::Key_Left);
    QVERIFY(near(view.centre().longitude(), keyed.longitude() - 64 * degreesPerPixel));
    QTest::keyClick(&view, Qt::Key_Up);
    QVERIFY(view.centre().latitude() > keyed.latitude());
    QCOMPARE(changes.size(), 8);

    // Across the date line the longitude wraps.
    view.setCentre(QGeoCoordinate(0, 179.9999), false);
    drag(view, QPointF(400, 200), QPointF(-200, 0));
    QVERIFY2(view.centre().longitude() < -179, qPrintable(view.centre().toString()));
}

void TestTileMapView::movesTheCentreWithAnAnimation() {
    MapTileSource tiles(m_server->base());
    TileMapView view(tiles);
    view.setRegion(tashkent, 1200);
    view.resize(viewSize);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const double zoom = view.zoom();
    QSignalSpy changes(&view, &TileMapView::regionChanged);

    const QGeoCoordinate target(41.30, 69.24);
    view.setCentre(target, true);
    QVariantAnimation* move = view.moveAnimation();
    QVERIFY(move);
    QCOMPARE(move->state(), QAbstractAnimation::Running);
    move->setCurrentTime(TileMapView::moveDuration / 2);
    QVERIFY(view.centre().latitude() < tashkent.latitude());
    QVERIFY(view.centre().latitude() > target.latitude());
    QCOMPARE(changes.size(), 0);
    move->setCurrentTime(TileMapView::moveDuration);
    QCOMPARE(view.centre(), target);
    QCOMPARE(view.zoom(), zoom);
    QCOMPARE(changes.size(), 1);
    QVERIFY(!view.moveAnimation());

    // A press stops a move where it is and tells that region, so that what is sent is the
    // centre the person sees.
    view.setCentre(tashkent, true);
    view.moveAnimation()->setCurrentTime(TileMapView::moveDuration / 2);
    const QGeoCoordinate halfway = view.centre();
    QGeoCoordinate told;
    connect(&view, &TileMapView::regionChanged, this, [&] { told = view.centre(); });
    sendMouse(view, QEvent::MouseButtonPress, QPointF(100, 100));
    QVERIFY(!view.moveAnimation());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(told, halfway);
    sendMouse(view, QEvent::MouseButtonRelease, QPointF(100, 100));
    QCOMPARE(view.centre(), halfway);
    QCOMPARE(changes.size(), 2);
    // A press on a map at rest tells nothing.
    sendMouse(view, QEvent::MouseButtonPress, QPointF(100, 100));
    sendMouse(view, QEvent::MouseButtonRelease, QPointF(100, 100));
    QCOMPARE(changes.size(), 2);

    // Left alone, a move ends by itself.
    view.setCentre(target, true);
    QTRY_COMPARE(view.centre(), target);
    QCOMPARE(changes.size(), 3);
}

void TestTileMapView::takesOnlyTilesOfATilesSize_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("taken");

    const QByteArray tile = encodedImage(filled(QSize(256, 256)), "PNG");
    QTest::newRow("PNG of 256 × 256") << tile << true;
    QTest::newRow("JPEG of 256 × 256") << encodedImage(filled(QSize(256, 256)), "JPEG") << true;
    QTest::newRow("PNG of 1900 × 1900") << encodedImage(filled(QSize(1900, 1900)), "PNG") << false;
    QTest::newRow("PNG of 128 × 128") << encodedImage(filled(QSize(128, 128)), "PNG") << false;
    QTest::newRow("BMP of 256 × 256") << encodedImage(filled(QSize(256, 256)), "BMP") << false;
    QTest::newRow("PNG cut short") << tile.first(tile.size() / 2) << false;
    const QByteArray jpeg = encodedImage(filled(QSize(256, 256)), "JPEG");
    QTest::newRow("JPEG cut short") << jpeg.first(jpeg.size() * 3 / 4) << false;
    QTest::newRow("PNG claiming 100000 × 100000") << pngClaiming(100000) << false;
    QTest::newRow("PNG claiming 1900 × 1900") << pngClaiming(1900) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("text") << QByteArray("<html>rate limited</html>") << false;
}

void TestTileMapView::takesOnlyTilesOfATilesSize() {
    QFETCH(QByteArray, body);
    QFETCH(bool, taken);
    m_server->setDefaultReply(
        std::move(ScriptedReply{200, {}, body}).withHeader("Content-Type", "image/png"));
    FakeClock clock;
    MapTileSource tiles(m_server->base(), clock);
    TileEnds ends(tiles);
    const TileKey key{15, 21690, 12154};
    QObject map;

    QVERIFY(tiles.request(key, &map));
    QTRY_COMPARE(ends.count(), 1);
    // Announced only when it is here; a tile that is not one fails.
    QCOMPARE(ends.arrived.size(), taken ? 1 : 0);
    QCOMPARE(tiles.tile(key).isNull(), !taken);
    if (taken)
        QCOMPARE(tiles.tile(key).size(), QSize(256, 256));
    QCOMPARE(tiles.pendingCount(), 0);
    // Either way it is not fetched again.
    QVERIFY(!tiles.request(key, &map));
    QCOMPARE(m_server->hits(tilePath(key.zoom, key.x, key.y)), 1);
}

void TestTileMapView::aFailedTileWaitsOutItsBackOff() {
    m_server->setDefaultReply(ScriptedReply{503, {}, "busy"});
    FakeClock clock;
    MapTileSource tiles(m_server->base(), clock);
    TileEnds ends(tiles);
    const TileKey key{15, 21690, 12154};
    const QByteArray path = tilePath(key.zoom, key.x, key.y);
    QObject card;
    QObject picker;

    QVERIFY(tiles.request(key, &card));
    QTRY_COMPARE(ends.failed.size(), 1);
    // Within the back-off nobody's request goes out.
    clock.advance(MapTileSource::retryAfter - 1s);
    for (int i = 0; i < 50; ++i) {
        QVERIFY(!tiles.request(key, &card));
        QVERIFY(!tiles.request(key, &picker));
    }
    QCOMPARE(tiles.pendingCount(), 0);
    QCOMPARE(m_server->hits(path), 1);

    // After it, the tile is asked for once more, and arrives when the server has it.
    m_server->setDefaultReply(std::move(ScriptedReply{200, {}, tilePng(tileColour)})
                                  .withHeader("Content-Type", "image/png"));
    clock.advance(1s);
    QVERIFY(tiles.request(key, &card));
    QVERIFY(tiles.request(key, &picker));
    QTRY_COMPARE(ends.arrived.size(), 1);
    QCOMPARE(m_server->hits(path), 2);
    QVERIFY(!tiles.tile(key).isNull());
}

void TestTileMapView::repaintsAndSmallMovesAskForNoFailedTileAgain() {
    // Tiles of 1900 × 1900 pixels: each one fails.
    m_server->setDefaultReply(
        std::move(ScriptedReply{200, {}, encodedImage(filled(QSize(1900, 1900)), "PNG")})
            .withHeader("Content-Type", "image/png"));
    FakeClock clock;
    MapTileSource tiles(m_server->base(), clock);
    TileEnds ends(tiles);
    TileMapView view(tiles);
    QVERIFY(showOverTashkent(view));
    const QSet<QByteArray> inSight = tilesAround(tashkent, 15, viewSize);
    QTRY_COMPARE(ends.failed.size(), inSight.size());
    QCOMPARE(ends.arrived.size(), 0);

    // Repaints, and small moves that keep the same tiles in sight, ask for nothing.
    const auto storm = [&view] {
        for (int i = 0; i < 20; ++i) {
            view.repaint();
            drag(view, QPointF(260, 210), QPointF(i % 2 ? -1 : 1, 0));
            view.setCentre(tashkent, false);
            QCoreApplication::processEvents();
        }
    };
    storm();
    QCOMPARE(m_server->requests().size(), inSight.size());
    for (const QByteArray& path : inSight)
        QCOMPARE(m_server->hits(path), 1);

    // Once the back-off has passed, the next move asks for each again, once.
    clock.advance(MapTileSource::retryAfter);
    storm();
    QTRY_COMPARE(ends.failed.size(), 2 * inSight.size());
    for (const QByteArray& path : inSight)
        QCOMPARE(m_server->hits(path), 2);
    QCOMPARE(view.grab().toImage().pixelColor(viewSize.width() / 2, viewSize.height() / 2),
             TileMapView::placeholder(ColorScheme::Light));
}

void TestTileMapView::boundsTheTilesOneViewHasOnTheirWay() {
    // A view wider than the cap of tiles, at a whole zoom level.
    const QSize wall(2600, 1600);
    const QSet<QByteArray> inSight = tilesAround(tashkent, 15, wall);
    QVERIFY(inSight.size() > MapTileSource::maximumRequestsPerOwner);

    // While none arrives, the view waits for no more than the cap.
    m_server->setDefaultReply(ScriptedReply{}.with(ScriptedReply::Framing::Stall));
    {
        MapTileSource tiles(m_server->base());
        TileMapView view(tiles);
        QVERIFY(showOverTashkent(view, wall));
        QCOMPARE(tiles.pendingCount(), MapTileSource::maximumRequestsPerOwner);
        view.repaint();
        view.setCentre(tashkent, false);
        QCOMPARE(tiles.pendingCount(), MapTileSource::maximumRequestsPerOwner);
    }

    // As tiles arrive, the rest are asked for, each once, never more than the cap at a time.
    m_server->reset();
    m_server->setDefaultReply(std::move(ScriptedReply{200, {}, tilePng(tileColour)})
                                  .withHeader("Content-Type", "image/png"));
    MapTileSource tiles(m_server->base());
    int mostOnTheirWay = 0;
    connect(&tiles, &MapTileSource::tileArrived, this,
            [&] { mostOnTheirWay = std::max(mostOnTheirWay, tiles.pendingCount() + 1); });
    TileMapView view(tiles);
    QVERIFY(showOverTashkent(view, wall));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), inSight.size(), 30'000);
    QTRY_COMPARE(tiles.pendingCount(), 0);
    QCOMPARE(mostOnTheirWay, MapTileSource::maximumRequestsPerOwner);
    for (const QByteArray& path : inSight)
        QCOMPARE(m_server->hits(path), 1);
}

QTEST_MAIN(TestTileMapView)
#include "test_tile_map_view.moc"

// The location picker: the default point when the position is refused or missing, one fix
// that moves the map once, My location, a fresh start for every sheet, and a picked point
// that reaches the other account through the development server. Tiles come from a loopback
// tile server over real TLS.

#include "tests/support/screenshots.h"
#include "../store/devserver_accounts.h"

#include "workspace/chat_workspace.h"
#include "workspace/conversation_list_state.h"
#include "controls/prominent_button.h"
#include "conversation/chat_view.h"
#include "conversation/location_picker.h"
#include "conversation/map_tiles.h"
#include "conversation/place_locator.h"
#include "conversation/place_map.h"
#include "conversation/tile_map_view.h"
#include "store/payloads.h"
#include "tests/support/dev_server.h"
#include "tests/support/fake_position.h"
#include "tests/support/screen_fakes.h"
#include "tests/support/scripted_https_server.h"

#include <QBuffer>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QVariantAnimation>

using namespace nerio;
using namespace nerio::test;

namespace {

const QGeoCoordinate defaultPoint(41.3111, 69.2797);

// A tile that looks like a town: streets on a light ground, a park and a canal.
QByteArray townTile() {
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xf2, 0xef, 0xe9));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(150, 30, 80, 70), QColor(0xc8, 0xe6, 0xb4));
    painter.setPen(QPen(QColor(0xaa, 0xd3, 0xdf), 10));
    painter.drawLine(0, 200, 256, 170);
    for (const int at : {60, 128}) {
        painter.setPen(QPen(QColor(0xd0, 0xc8, 0xbc), 12));
        painter.drawLine(at, 0, at, 256);
        painter.drawLine(0, at, 256, at);
        painter.setPen(QPen(Qt::white, 9));
        painter.drawLine(at, 0, at, 256);
        painter.drawLine(0, at, 256, at);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Position services the desktop does not offer at all.
class NoPositionSource final : public PositionSource {
public:
    QGeoPositionInfoSource* createService(QObject*) override { return nullptr; }
};

struct Sent {
    double latitude;
    double longitude;
};

// A picker whose Send is recorded.
struct Picker {
    Picker(PositionSource& positions, MapTileSource& tiles)
        : sheet(
              [this](double latitude, double longitude) {
                  sent.append({latitude, longitude});
              },
              positions, tiles) {
        sheet.show();
    }

    QList<Sent> sent;
    LocationPicker sheet;

    TileMapView& map() const { return sheet.map().mapView(); }
    void send() { QTest::mouseClick(sheet.sendButton(), Qt::LeftButton); }
    void myLocation() { QTest::mouseClick(sheet.myLocationButton(), Qt::LeftButton); }
};

bool same(const QGeoCoordinate& a, double latitude, double longitude) {
    return a.latitude() == latitude && a.longitude() == longitude;
}

bool same(const QGeoCoordinate& a, const QGeoCoordinate& b) {
    return same(a, b.latitude(), b.longitude());
}

QGeoCoordinate picked(const PlaceLocator& locator) {
    return locator.coordinate();
}

void drag(QWidget& widget, QPointF from, QPointF by) {
    const auto send = [&widget](QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    };
    send(QEvent::MouseButtonPress, from);
    send(QEvent::MouseMove, from + by);
    send(QEvent::MouseButtonRelease, from + by);
}

// True when no point of a grid over the map shows the placeholder.
bool everyTileDrawn(TileMapView& map) {
    const QImage image = map.grab().toImage();
    const QColor placeholder = TileMapView::placeholder(colorSchemeOf(map.palette()));
    for (int y = 8; y < image.height(); y += 16)
        for (int x = 8; x < image.width(); x += 16)
            if (image.pixelColor(x, y) == placeholder)
                return false;
    return true;
}

// The newest message `harness`'s store shows, once there are `count`.
std::optional<ChatMessage> newest(StoreHarness& harness, qint64 conversation, qsizetype count) {
    if (harness.store->messages().size() < count)
        finish(harness.store->loadMessages(conversation, false));
    if (harness.store->messages().size() < count)
        return std::nullopt;
    return harness.store->messages().last();
}

} // namespace

class TestLocationPicker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void withoutAPositionSendsTheDefault_data();
    void withoutAPositionSendsTheDefault();
    void firstFixMovesTheMapOnce();
    void smallDifferencesLeaveTheMap();
    void pickedPointReachesTheOtherAccount();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<ScriptedHttpsServer> m_tileServer;
};

void TestLocationPicker::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    m_tileServer =
        std::make_unique<ScriptedHttpsServer>(QHostAddress(QStringLiteral("127.0.0.163")));
    QVERIFY(m_tileServer->isListening());
    m_tileServer->setDefaultReply(
        std::move(ScriptedReply{200, {}, townTile()}).withHeader("Content-Type", "image/png"));
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.162"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));

    // The client trusts both servers' authorities; the maps of the application take their
    // tiles from the tile server.
    QFile authorities(m_folder.filePath(QStringLiteral("authorities.pem")));
    QVERIFY(authorities.open(QIODevice::WriteOnly));
    for (const QString& file : {m_server->authorityFile(), m_tileServer->authorityFile()}) {
        QFile pem(file);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        authorities.write(pem.readAll() + '\n');
    }
    authorities.close();
    qputenv("NERIO_EXTRA_CA_FILE", authorities.fileName().toLocal8Bit());
    qputenv(MapTileSource::baseVariable, m_tileServer->base().toEncoded());
}

void TestLocationPicker::withoutAPositionSendsTheDefault_data() {
    QTest::addColumn<QString>("position");
    QTest::newRow("refused") << QStringLiteral("refused");
    QTest::newRow("no service") << QStringLiteral("none");
    QTest::newRow("no fix yet") << QStringLiteral("silent");
}

void TestLocationPicker::withoutAPositionSendsTheDefault() {
    QFETCH(QString, position);
    NmeaPositionSource nmea;
    nmea.setDenied(position == u"refused");
    NoPositionSource none;
    PositionSource& positions = position == u"none" ? static_cast<PositionSource&>(none) : nmea;
    MapTileSource tiles(m_tileServer->base());
    Picker picker(positions, tiles);
    QVERIFY(QTest::qWaitForWindowExposed(&picker.sheet));
    QVERIFY(picker.map().width() >= 520);
    QVERIFY(picker.map().height() >= 420);
    if (position == u"refused")
        QCOMPARE(nmea.latest()->error(), QGeoPositionInfoSource::AccessError);

    // My location has nothing to go to; Send hands over the default point itself.
    picker.myLocation();
    QVERIFY(!picker.map().moveAnimation());
    QVERIFY(same(picker.map().centre(), defaultPoint));
    picker.send();
    QCOMPARE(picker.sent.size(), 1);
    QVERIFY(picker.sent.first().latitude == 41.3111 && picker.sent.first().longitude == 69.2797);
    // The picker neither closes itself nor sends anything else.
    QVERIFY(picker.sheet.isVisible());
}

void TestLocationPicker::firstFixMovesTheMapOnce() {
    NmeaPositionSource positions;
    MapTileSource tiles(m_tileServer->base());
    auto picker = std::make_unique<Picker>(positions, tiles);
    QVERIFY(QTest::qWaitForWindowExposed(&picker->sheet));
    QCOMPARE(positions.created(), 1);
    QVERIFY(same(picked(picker->sheet.locator()), defaultPoint));
    const double zoom = picker->map().zoom();

    // The fix moves the point at once and the map there with an animation.
    QVERIFY(positions.feedFix(41.2995, 69.2401));
    QTRY_VERIFY(picker->map().moveAnimation());
    const QGeoCoordinate fix = positions.latest()->lastKnownPosition().coordinate();
    QVERIFY(std::abs(fix.latitude() - 41.2995) < 1e-7);
    QVERIFY(std::abs(fix.longitude() - 69.2401) < 1e-7);
    QVERIFY(same(picked(picker->sheet.locator()), fix));
    QVariantAnimation* move = picker->map().moveAnimation();
    move->setCurrentTime(move->duration() / 2);
    QVERIFY(picker->map().centre().latitude() < defaultPoint.latitude());
    QVERIFY(picker->map().centre().latitude() > fix.latitude());
    move->setCurrentTime(move->duration());
    QVERIFY(same(picker->map().centre(), fix));
    QVERIFY(same(picked(picker->sheet.locator()), fix));
    QCOMPARE(picker->map().zoom(), zoom);

    // A pan moves the point with the map; My location brings both back to the fix.
    drag(picker->map(), QPointF(260, 210), QPointF(-150, 90));
    const QGeoCoordinate panned = picker->map().centre();
    QVERIFY(!same(panned, fix));
    QVERIFY(same(picked(picker->sheet.locator()), panned));
    picker->myLocation();
    QVERIFY(picker->map().moveAnimation());
    QTRY_VERIFY(!picker->map().moveAnimation());
    QVERIFY(same(picker->map().centre(), fix));
    QVERIFY(same(picked(picker->sheet.locator()), fix));

    // Later fixes are not followed.
    QVERIFY(positions.feedFix(41.35, 69.30));
    QTRY_VERIFY(std::abs(positions.latest()->lastKnownPosition().coordinate().latitude() - 41.35) <
                1e-7);
    QVERIFY(!picker->map().moveAnimation());
    QVERIFY(same(picker->map().centre(), fix));
    QVERIFY(same(picked(picker->sheet.locator()), fix));
    picker->send();
    QCOMPARE(picker->sent.size(), 1);
    QVERIFY(same(fix, picker->sent.first().latitude, picker->sent.first().longitude));

    // The next sheet starts from the default point again and asks for the position anew.
    picker.reset();
    Picker next(positions, tiles);
    QVERIFY(QTest::qWaitForWindowExposed(&next.sheet));
    QCOMPARE(positions.created(), 2);
    QVERIFY(same(next.map().centre(), defaultPoint));
    QVERIFY(same(picked(next.sheet.locator()), defaultPoint));
    QVERIFY(positions.feedFix(41.32, 69.25));
    QTRY_VERIFY(next.map().moveAnimation());
}

void TestLocationPicker::smallDifferencesLeaveTheMap() {
    NmeaPositionSource positions;
    MapTileSource tiles(m_tileServer->base());
    Picker picker(positions, tiles);
    QVERIFY(QTest::qWaitForWindowExposed(&picker.sheet));
    PlaceLocator& locator = picker.sheet.locator();

    // Within 0.00001 degrees either way the map stays; the point is what was set.
    locator.setCoordinate(defaultPoint.latitude() + 0.0000099,
                          defaultPoint.longitude() - 0.0000099);
    QVERIFY(!picker.map().moveAnimation());
    QVERIFY(same(picker.map().centre(), defaultPoint));
    picker.send();
    QVERIFY(picker.sent.last().latitude == defaultPoint.latitude() + 0.0000099);
    // Beyond it in either coordinate the map moves.
    for (const QGeoCoordinate& beyond :
         {QGeoCoordinate(defaultPoint.latitude(), defaultPoint.longitude() + 0.0000101),
          QGeoCoordinate(defaultPoint.latitude() - 0.0000101, defaultPoint.longitude())}) {
        locator.setCoordinate(beyond.latitude(), beyond.longitude());
        QVERIFY(picker.map().moveAnimation());
        picker.map().moveAnimation()->setCurrentTime(TileMapView::moveDuration);
        QVERIFY(same(picker.map().centre(), beyond));
    }
}

void TestLocationPicker::pickedPointReachesTheOtherAccount() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"tess"_qs, bob, u"toma"_qs);
    QVERIFY(chat > 0);
    open(bob, chat);

    // The conversation as the workspace shows it, with the application's tile source.
    ScreenFakes screens;
    screens.positions.setDenied(true);
    ConversationListState state(*alice.store, alice.settings);
    ChatWorkspace workspace(*alice.store, screens.dependencies(), state, false);
    workspace.resize(900, 640);
    workspace.show();
    QVERIFY(QTest::qWaitForWindowExposed(&workspace));
    ChatView* view = workspace.conversationView();
    QVERIFY(view);

    view->setShowLocation(true);
    QVERIFY(view->showLocation());
    auto* picker = workspace.findChild<LocationPicker*>();
    QVERIFY(picker);
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    QCOMPARE(screens.positions.created(), 1);
    TileMapView& map = picker->map().mapView();
    QTRY_COMPARE(MapTileSource::shared().pendingCount(), 0);
    // The tiles came from the configured tile server.
    QVERIFY(!m_tileServer->requests().isEmpty());
    QTRY_VERIFY(everyTileDrawn(map));
    QVERIFY(saveScreenshots(*picker, u"location-picker"_qs));

    // Pan, then Send: the sheet closes and the map's centre goes out with the draft.
    drag(map, QPointF(260, 210), QPointF(120, -70));
    const QGeoCoordinate centre = map.centre();
    QVERIFY(!same(centre, defaultPoint));
    alice.store->setDraft(u"Meet me here"_qs);
    QTest::mouseClick(picker->sendButton(), Qt::LeftButton);
    QVERIFY(!view->showLocation());
    QTRY_VERIFY_WITH_TIMEOUT(!alice.store->sending() && alice.store->draft().isEmpty(), 20000);
    QVERIFY2(!alice.store->error(), qPrintable(alice.store->error().value_or(QString())));

    std::optional<ChatMessage> received;
    QTRY_VERIFY_WITH_TIMEOUT((received = newest(bob, chat, 1)).has_value(), 20000);
    const std::optional<LocationPayload> location = LocationPayload::read(received->text);
    QVERIFY2(location, qPrintable(received->text));
    QCOMPARE(location->text, u"Meet me here"_qs);
    QVERIFY(location->coordinates.latitude == centre.latitude());
    QVERIFY(location->coordinates.longitude == centre.longitude());
    QCOMPARE(received->sender, alice.store->user()->id());
}

QTEST_MAIN(TestLocationPicker)
#include "test_location_picker.moc"

// The Shared media panel against the development server: photos, voice notes and other files
// sent in a conversation show their tiles; a photo whose key this device lacks shows as a
// document and downloads nothing; a long list loads previews only for the tiles on screen.

#include "panel_fixture.h"
#include "panels/media_view.h"
#include "services/api.h"
#include "services/app_settings.h"
#include "services/message_crypto.h"
#include "tests/support/encoded_image.h"
#include "tests/support/task_outcome.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

using namespace nerio;
using namespace nerio::test;

namespace {

// A file uploaded sealed into `conversation`, as the composer would attach it; none when the
// upload failed.
std::optional<Row> upload(const StoreHarness& harness, qint64 conversation, const QString& name,
                          const QByteArray& plain, bool voice = false) {
    API api(harness.serverBase);
    api.setToken(harness.store->sessionToken());
    const MessageCrypto::EncryptedFile sealed = MessageCrypto::encryptFile(plain);
    const Outcome<Row> uploaded = outcome(voice ? api.uploadVoice(sealed.bytes, conversation)
                                                : api.upload(sealed.bytes, name, conversation));
    if (uploaded.failed())
        return std::nullopt;
    Row file = *uploaded.value;
    file.value().insert(u"key"_qs, sealed.key);
    file.value().insert(u"original_name"_qs, name);
    return file;
}

QByteArray picture(QColor color, int side = 48) {
    QImage image(side, side * 3 / 4, QImage::Format_RGB32);
    image.fill(color);
    return encodedImage(image, "PNG");
}

int indexOf(const MediaView& view, qint64 file) {
    const QList<Row>& files = view.model()->files();
    for (int at = 0; at < files.size(); ++at) {
        if (files.at(at).id() == file)
            return int(at);
    }
    return -1;
}

MediaView::TileContent contentOf(const MediaView& view, qint64 file) {
    return view.tileContent(view.model()->files().value(indexOf(view, file)));
}

// The files whose tiles are on screen.
QSet<qint64> visibleFiles(const MediaView& view) {
    QSet<qint64> ids;
    const QRect area = view.grid()->viewport()->rect();
    const QList<Row>& files = view.model()->files();
    for (int at = 0; at < files.size(); ++at) {
        if (view.grid()->tileAt(at).intersects(area))
            ids.insert(files.at(at).id());
    }
    return ids;
}

QSet<qint64> previewed(const Store& store) {
    const QList<qint64> keys = store.previews().keys();
    return {keys.cbegin(), keys.cend()};
}

} // namespace

class TestMediaView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void photoVoiceAndFileTiles();
    void previewsOnlyForVisibleTiles();

private:
    std::unique_ptr<DevServer> m_server;
};

void TestMediaView::initTestCase() {
    AppSettings::shared().setLanguage(u"en"_qs);
    m_server = startDevServer(u"127.0.23.4"_qs);
    trustAuthorities({m_server->authorityFile()});
}

void TestMediaView::photoVoiceAndFileTiles() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"media_alice"_qs, bob, u"media_bob"_qs);
    QVERIFY(chat > 0);

    MediaView view(*alice.store);
    view.resize(600, 420);
    view.show();
    QTRY_VERIFY(!alice.store->error());
    QVERIFY(view.emptyText()->isVisible());
    QCOMPARE(view.emptyText()->text(), u"No shared files yet."_qs);
    QVERIFY(saveScreenshots(view, u"media-empty"_qs));
    view.hide();

    // A photo, a voice note and a text file sent in one message; a photo from Bob whose
    // message this device has not fetched, so that no saved message holds its key.
    const QByteArray voiceBytes = QByteArray("voice note bytes ").repeated(80);
    const std::optional<Row> photo = upload(alice, chat, u"harbour.png"_qs, picture(Qt::darkCyan));
    const std::optional<Row> voice = upload(alice, chat, u"nrvoice-note.m4a"_qs, voiceBytes, true);
    const std::optional<Row> notes = upload(alice, chat, u"notes.txt"_qs, "plain notes");
    const std::optional<Row> keyless = upload(bob, chat, u"lost.png"_qs, picture(Qt::red));
    // And a photo sent with a key that does not open it.
    std::optional<Row> broken = upload(alice, chat, u"broken.png"_qs, picture(Qt::blue));
    QVERIFY(photo && voice && notes && keyless && broken);
    broken->value().insert(u"key"_qs, MessageCrypto::encryptFile("other").key);
    QVERIFY(!finish(bob.store->send(std::nullopt, std::nullopt, chat, QList<Row>{*keyless})));
    QVERIFY(!finish(alice.store->send(std::nullopt, std::nullopt, chat,
                                      QList<Row>{*photo, *voice, *notes, *broken})));

    view.show();
    QTRY_COMPARE_WITH_TIMEOUT(view.model()->files().size(), 5, 20000);
    QVERIFY(view.grid()->isVisible());
    QTRY_COMPARE(contentOf(view, photo->id()), MediaView::TileContent::Image);
    QCOMPARE(view.preview(view.model()->files().at(indexOf(view, photo->id()))).size(),
             QSize(48, 36));
    QCOMPARE(contentOf(view, voice->id()), MediaView::TileContent::Voice);
    QCOMPARE(contentOf(view, notes->id()), MediaView::TileContent::Document);
    QCOMPARE(contentOf(view, keyless->id()), MediaView::TileContent::Document);
    QVERIFY(!alice.store->previews().contains(keyless->id()));
    QVERIFY(!alice.store->previewErrors().contains(keyless->id()));
    // A preview that failed does not spin on either.
    QTRY_VERIFY(alice.store->previewErrors().contains(broken->id()));
    QTRY_COMPARE(contentOf(view, broken->id()), MediaView::TileContent::Document);
    QTRY_VERIFY(view.loadingPreviews().isEmpty());
    QVERIFY(saveScreenshots(view, u"media-tiles"_qs));

    // A voice tile plays its note; photo and document tiles do nothing.
    for (const qint64 file : {photo->id(), notes->id(), keyless->id()}) {
        const QRect tile = view.grid()->tileAt(indexOf(view, file));
        QTest::mouseClick(view.grid()->viewport(), Qt::LeftButton, {}, tile.center());
    }
    const QRect voiceTile = view.grid()->tileAt(indexOf(view, voice->id()));
    QTest::mouseClick(view.grid()->viewport(), Qt::LeftButton, {}, voiceTile.center());
    QTRY_COMPARE(alice.player.played().size(), 1);
    QCOMPARE(alice.player.played().first(), voiceBytes);
    QVERIFY(!alice.store->error());
}

void TestMediaView::previewsOnlyForVisibleTiles() {
    StoreHarness carol(m_server->baseUrl());
    StoreHarness dave(m_server->baseUrl());
    const qint64 chat = openChat(carol, u"media_carol"_qs, dave, u"media_dave"_qs);
    QVERIFY(chat > 0);

    constexpr int count = 104;
    QList<Row> batch;
    for (int n = 0; n < count; ++n) {
        const std::optional<Row> file = upload(
            carol, chat, u"photo-%1.png"_qs.arg(n), picture(QColor::fromHsv(n * 3 % 360, 200, 220), 16));
        QVERIFY(file);
        batch.append(*file);
        if (batch.size() == 8 || n + 1 == count) {
            QVERIFY(!finish(carol.store->send(std::nullopt, std::nullopt, chat, batch)));
            batch.clear();
        }
    }

    // Tiles that leave the screen while their previews load drop them.
    QVERIFY(!finish(carol.store->loadMedia()));
    {
        MediaView early(*carol.store);
        early.resize(560, 420);
        early.show();
        // Caught the moment the loads start, before any can finish.
        QDeadlineTimer deadline(10000);
        while (early.loadingPreviews().isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents();
        QVERIFY(!early.loadingPreviews().isEmpty());
        const QSet<qint64> dropped = early.loadingPreviews();
        early.hide();
        QTRY_VERIFY(early.loadingPreviews().isEmpty());
        QVERIFY(!previewed(*carol.store).intersects(dropped));
        QVERIFY(carol.store->previewErrors().isEmpty());
    }

    MediaView view(*carol.store);
    view.resize(560, 420);
    int mostAtOnce = 0;
    const auto sample = [&] {
        mostAtOnce = std::max(mostAtOnce, int(view.loadingPreviews().size()));
    };
    connect(carol.store.get(), &Store::previewsChanged, this, sample);
    connect(carol.store.get(), &Store::previewErrorsChanged, this, sample);
    view.show();
    QTRY_COMPARE_WITH_TIMEOUT(view.model()->files().size(), count, 20000);

    // The tiles on screen get their previews, a few at a time; the others none.
    const QSet<qint64> top = visibleFiles(view);
    QVERIFY(top.size() >= 8 && top.size() < count / 4);
    QTRY_VERIFY_WITH_TIMEOUT(previewed(*carol.store).contains(top), 20000);
    QTRY_VERIFY(view.loadingPreviews().isEmpty());
    QCOMPARE(previewed(*carol.store), top);
    QVERIFY(saveScreenshots(view, u"media-grid"_qs));

    // At the end of the list, its last tiles are loaded; none between was.
    view.grid()->verticalScrollBar()->setValue(view.grid()->verticalScrollBar()->maximum());
    const QSet<qint64> bottom = visibleFiles(view);
    QVERIFY(!bottom.intersects(top));
    QTRY_VERIFY_WITH_TIMEOUT(previewed(*carol.store).contains(bottom), 20000);
    QTRY_VERIFY(view.loadingPreviews().isEmpty());
    QCOMPARE(previewed(*carol.store), top + bottom);
    QVERIFY(mostAtOnce >= 1);
    QVERIFY(mostAtOnce <= MediaView::maximumPreviewLoads);
    QVERIFY(!carol.store->error());
}

QTEST_MAIN(TestMediaView)
#include "test_media_view.moc"

/*
 * Checks how an avatar turns a path into an address, a name into a letter and bytes into a
 * picture, then follows the whole way from request to painted widget. The first steps run as
 * tables of inputs and results. The network tests script replies on a local HTTPS server, show an
 * Avatar and wait for its picture or for the shared loader's failed signal. Server and loader last
 * for the whole run, so a picture cached by one test is there for the next, and hit counts tell a
 * cached picture from a new request.
 */
#include "controls/appearance.h"
#include "controls/avatar.h"
#include "controls/image_loader.h"
#include "tests/support/screenshots.h"
#include "services/api.h"
#include "tests/support/encoded_image.h"
#include "tests/support/scripted_https_server.h"

#include <QHBoxLayout>
#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace nerio;
using nerio::test::encodedImage;
using nerio::test::ScriptedHttpsServer;
using nerio::test::ScriptedReply;

// Lets a reply travel in a QVariant, which is how Qt Test stores the column that QFETCH reads
// back.
Q_DECLARE_METATYPE(nerio::test::ScriptedReply)

namespace {

// An 80 × 40 picture: a red square in the middle between two green strips, so a picture
// scaled to fill a square shows only red.
QByteArray stripedPicture() {
    QImage image(80, 40, QImage::Format_RGB32);
    image.fill(Qt::green);
    // Filling a 44-pixel square scales the picture by 1.1 to 88 × 44 and cuts 22 pixels from each
    // side. That is 20 source columns, exactly the green strips, leaving columns 20 to 59.
    for (int y = 0; y < 40; ++y) {
        for (int x = 20; x < 60; ++x)
            image.setPixelColor(x, y, Qt::red);
    }
    return encodedImage(image, "PNG");
}

ScriptedReply pngReply() {
    return ScriptedReply{200, {}, stripedPicture()}.withHeader("Content-Type", "image/png");
}

} // namespace

// Qt Test runs these slots in the order they are declared, so
// loadsPictureOverTlsWithoutCredentials must stay the first to ask for /pictures/ann.png: it
// expects no picture at the start and one hit, which a filled cache would spoil.
class TestAvatar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Comes first, so that whatever looks up a standard path later gets the test location and
        // not the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        // Made before the shared loader, which takes its TLS trust when it is created.
        m_server =
            std::make_unique<ScriptedHttpsServer>(QHostAddress(QStringLiteral("127.0.0.203")));
        QVERIFY(m_server->isListening());
        // A fixed scheme keeps the colours measured below independent of the desktop's theme.
        QApplication::setPalette(paletteFor(ColorScheme::Light));
    }

    void cleanupTestCase() {
        // The loader's network session ends while the application still runs, as it does when
        // the application quits.
        delete &ImageLoader::shared();
        // Goes after the loader, so that no connection of the loader outlives the server it leads
        // to.
        m_server.reset();
    }

    void resolvesAddresses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // empty: no address
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("root path")
            << QStringLiteral("/files/a.png") << QStringLiteral("https://localhost/files/a.png");
        QTest::newRow("relative path")
            << QStringLiteral("files/a.png") << QStringLiteral("https://localhost/files/a.png");
        QTest::newRow("query kept") << QStringLiteral("/avatar.php?id=7")
                                    << QStringLiteral("https://localhost/avatar.php?id=7");
        QTest::newRow("absolute https") << QStringLiteral("https://cdn.example/p/a.png")
                                        << QStringLiteral("https://cdn.example/p/a.png");
        // The scheme comes from the base address, so this form can only turn into https here.
        QTest::newRow("host-relative keeps https")
            << QStringLiteral("//cdn.example/a.png") << QStringLiteral("https://cdn.example/a.png");
        QTest::newRow("http") << QStringLiteral("http://localhost/a.png") << QString();
        // QUrl lower-cases the scheme while parsing, so this row passes only if the text is judged
        // as written.
        QTest::newRow("upper-case HTTPS as written")
            << QStringLiteral("HTTPS://localhost/a.png") << QString();
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << QString();
        QTest::newRow("data") << QStringLiteral("data:image/png;base64,iVBORw0KGgo=") << QString();
        QTest::newRow("custom scheme") << QStringLiteral("nerio://add/alice") << QString();
        // QUrl's tolerant parsing would repair this space to %20, and the stray percent sign two
        // rows down to %25. Both rows demand a refusal instead.
        QTest::newRow("space") << QStringLiteral("files/a b.png") << QString();
        QTest::newRow("broken host") << QStringLiteral("https://[::1/a.png") << QString();
        QTest::newRow("bad escape") << QStringLiteral("/files/%zz.png") << QString();
    }

    void resolvesAddresses() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const std::optional<QUrl> url = avatarUrl(path, QUrl(QStringLiteral("https://localhost")));
        if (expected.isEmpty()) {
            // The address is read for the message only if there is one: in the passing case the
            // optional is empty.
            QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
            return;
        }
        QVERIFY(url);
        QCOMPARE(url->toString(), expected);
    }

    void resolvesAgainstTheServerBase() {
        // Without a second argument the path resolves against the API's own base. The expected
        // value is computed from that base, so the test holds for any configured server.
        QCOMPARE(avatarUrl(QStringLiteral("/a.png")),
                 API::base().resolved(QUrl(QStringLiteral("/a.png"))));
    }

    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("letter") << QStringLiteral("alice") << QStringLiteral("A");
        QTest::newRow("Cyrillic") << QStringLiteral("иван") << QStringLiteral("И");
        // Upper-casing can lengthen the text: one sharp s becomes two letters, so the result may
        // not be cut to a single character.
        QTest::newRow("sharp s grows") << QStringLiteral("ßeta") << QStringLiteral("SS");
        QTest::newRow("ligature grows") << QStringLiteral("ﬁsh") << QStringLiteral("FI");
        QTest::newRow("dz digraph to capital, not title case")
            << QStringLiteral("ǆemal") << QStringLiteral("Ǆ");
        // The initial is a whole visible character, here a letter with its two marks, three UTF-16
        // units in all.
        QTest::newRow("combining marks stay")
            << QStringLiteral("e\u0301\u0323lise") << QStringLiteral("E\u0301\u0323");
        QTest::newRow("emoji with skin tone")
            << QStringLiteral("👍🏽 Team") << QStringLiteral("👍🏽");
        // The joiners inside this sequence are invisible too, yet must be kept. Only invisible
        // characters ahead of the first visible one are dropped, as the row with U+200B below
        // shows.
        QTest::newRow("emoji family sequence")
            << QStringLiteral("👨‍👩‍👧 Home") << QStringLiteral("👨‍👩‍👧");
        QTest::newRow("flag") << QStringLiteral("🇩🇪 Berlin") << QStringLiteral("🇩🇪");
        QTest::newRow("digit") << QStringLiteral("7 Dwarfs") << QStringLiteral("7");
        // An ordinary space is not trimmed or passed over: it counts as the first character and
        // gives a blank initial.
        QTest::newRow("leading space is blank") << QStringLiteral(" bob") << QStringLiteral(" ");
        QTest::newRow("invisible characters passed over")
            << QStringLiteral("\u200B\u2066\u202Ebob") << QStringLiteral("B");
        QTest::newRow("only invisible characters") << QStringLiteral("\u200B\u2060")
                                                   << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(avatarInitial(name), initial);
    }

    void decodesWithinLimits_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QSize>("size"); // empty: not decoded
        QImage small(80, 40, QImage::Format_RGB32);
        small.fill(Qt::blue);
        QImage large(2000, 1000, QImage::Format_RGB32);
        large.fill(Qt::blue);
        QTest::newRow("PNG") << encodedImage(small, "PNG") << QSize(80, 40);
        QTest::newRow("JPEG") << encodedImage(small, "JPEG") << QSize(80, 40);
        // The longer side comes down to 1024 and the shape is kept: 1024 / 2000 is 0.512, and 1000
        // × 0.512 is 512.
        QTest::newRow("large one scaled down") << encodedImage(large, "PNG") << QSize(1024, 512);
        // Decodable, but more pixels than a picture may have (one bit each, so cheap to make).
        QImage huge(5000, 5000, QImage::Format_Mono);
        // At 25 million pixels this one is refused outright, not scaled down like the 2000 × 1000
        // picture above.
        huge.fill(0);
        QTest::newRow("too many pixels") << encodedImage(huge, "PNG") << QSize();
        QTest::newRow("SVG") << QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" )"
                                           R"(width="40" height="40"><rect width="40" )"
                                           R"(height="40"/></svg>)")
                             << QSize();
        // Sixty bytes cover the 8-byte signature and the 25-byte header chunk, so the size is
        // still readable but the pixel data is incomplete. A partly decoded picture must not come
        // out.
        QTest::newRow("truncated PNG") << encodedImage(small, "PNG").left(60) << QSize();
        QTest::newRow("empty") << QByteArray() << QSize();
    }

    void decodesWithinLimits() {
        QFETCH(QByteArray, data);
        QFETCH(QSize, size);
        const QImage image = ImageLoader::decode(data);
        // QSize() is -1 × -1 and counts as empty, so a row without a size demands a null image.
        QCOMPARE(image.isNull(), size.isEmpty());
        if (!image.isNull())
            QCOMPARE(image.size(), size);
    }

    void placeholderLooks() {
        // An empty name leaves only the tinted square, a name adds its letter; both clipped to
        // the rounded shape.
        for (const QString& name : {QString(), QStringLiteral("ß")}) {
            // No path is given, so nothing is loaded and the placeholder is all there is to paint.
            Avatar avatar(name, 44);
            QCOMPARE(avatar.size(), QSize(44, 44));
            const QImage image = test::renderAlone(avatar);
            QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
            // The middle of the top edge lies inside the rounded shape but above the letter, so it
            // shows the bare tint.
            const QColor tint = image.pixelColor(22, 2);
            // An opacity of 0.12 is about 31 of 255; the margin accepts 26 to 35.
            QVERIFY(qAbs(tint.alphaF() - 0.12) < 0.02);
            QVERIFY(tint.blue() > tint.red());
            // The tint stays far below 128, so only the letter's strokes can exceed it. The
            // comparison works both ways: a name must paint a letter, an empty name must not.
            QCOMPARE(test::strongestAlpha(image) > 128, !name.isEmpty());
        }
    }

    void loadsPictureOverTlsWithoutCredentials() {
        m_server->setReply("/pictures/ann.png", pngReply());
        const QString path = m_server->base().toString() + QStringLiteral("/pictures/ann.png");
        Avatar avatar(QStringLiteral("Ann"), 44, path);
        QVERIFY(!avatar.hasPicture());
        avatar.show();
        QTRY_VERIFY(avatar.hasPicture());

        QCOMPARE(m_server->hits("/pictures/ann.png"), 1);
        const test::RecordedRequest& request = m_server->requests().constLast();
        QCOMPARE(request.method, QByteArray("GET"));
        // An avatar's address may lead to any https host, so its request must carry no sign-in
        // data.
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("Cookie"));
        QVERIFY(request.body.isEmpty());

        // Scaled to fill: only the red middle of the picture shows, inside the rounded shape.
        const QImage image = test::renderAlone(avatar);
        QCOMPARE(image.pixelColor(22, 22).rgb(), QColor(Qt::red).rgb());
        // Tells filling from stretching: squeezed to 44 pixels wide, column 1 would come from
        // source column 1 or 2, which is green.
        QCOMPARE(image.pixelColor(1, 22).rgb(), QColor(Qt::red).rgb());
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);

        // Another avatar of the same address takes the picture from the cache.
        Avatar again(QStringLiteral("Ann"), 88, path);
        // No event loop runs between construction and this check, so the cached picture has to be
        // there at once, even for a different size.
        QVERIFY(again.hasPicture());
        QCOMPARE(m_server->hits("/pictures/ann.png"), 1);

        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->addWidget(new Avatar(QStringLiteral("Ann"), 44, path));
        layout->addWidget(new Avatar(QStringLiteral("ßeta"), 44));
        layout->addWidget(new Avatar(QStringLiteral("👍🏽 Team"), 42));
        layout->addWidget(new Avatar(QString(), 40));
        layout->addWidget(new Avatar(QStringLiteral("Olga"), 88));
        test::Backdrop page(row, QSize(360, 130));
        page.show();
        QVERIFY(test::saveScreenshots(page, QStringLiteral("avatar")));
    }

    void keepsPlaceholderWhenLoadingFails_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::newRow("not found")
            << QByteArray("/missing.png") << ScriptedReply::json(404, R"({"ok":false})");
        // The download itself succeeds with status 200, so the failure has to come from decoding.
        QTest::newRow("not a picture")
            << QByteArray("/garbage.png") << ScriptedReply{200, {}, "certainly not a PNG"};
        // The target is a working picture, so following the redirect would give the avatar a
        // picture and fail the test.
        QTest::newRow("redirect not followed")
            << QByteArray("/moved.png")
            << ScriptedReply{302, {}, {}}.withHeader("Location", "/pictures/ann.png");
        QTest::newRow("too large")
            << QByteArray("/huge.png") << ScriptedReply::bytes(200, ImageLoader::maximumBytes + 1);
        // A chunked reply announces no length, so the limit has to be noticed while the bytes
        // arrive.
        QTest::newRow("too large, no length")
            << QByteArray("/huge-chunked.png")
            << ScriptedReply::bytes(200, ImageLoader::maximumBytes + 1)
                   .with(ScriptedReply::Framing::Chunked);
    }

    void keepsPlaceholderWhenLoadingFails() {
        QFETCH(QByteArray, file);
        QFETCH(ScriptedReply, reply);
        m_server->setReply(file, reply);
        m_server->setReply("/pictures/ann.png", pngReply());
        // Attached before the avatar exists, so that no failure signal can be missed.
        QSignalSpy failures(&ImageLoader::shared(), &ImageLoader::failed);
        Avatar avatar(QStringLiteral("Bo"), 44,
                      m_server->base().toString() + QString::fromLatin1(file));
        avatar.show();
        // The oversized bodies are megabytes through the sanitizers: allow a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 30'000);
        QVERIFY(!avatar.hasPicture());
        QCOMPARE(m_server->hits(file), 1);
        QVERIFY(test::strongestAlpha(test::renderAlone(avatar)) > 128); // the letter
    }

    void showsPlaceholderWhileLoading() {
        m_server->setReply("/slow.png", ScriptedReply{}.with(ScriptedReply::Framing::Stall));
        Avatar avatar(QStringLiteral("Cy"), 44,
                      m_server->base().toString() + QStringLiteral("/slow.png"));
        avatar.show();
        // Waits until the request has reached the server, so the checks below see an avatar in the
        // middle of loading.
        QTRY_COMPARE(m_server->hits("/slow.png"), 1);
        QVERIFY(!avatar.hasPicture());
        QVERIFY(test::strongestAlpha(test::renderAlone(avatar)) > 128);
    }

    void newPathReplacesThePicture() {
        m_server->setReply("/pictures/ann.png", pngReply());
        m_server->setReply("/gone.png", ScriptedReply::json(404, R"({"ok":false})"));
        const QString base = m_server->base().toString();
        Avatar avatar(QStringLiteral("Di"), 44, base + QStringLiteral("/pictures/ann.png"));
        avatar.show();
        QTRY_VERIFY(avatar.hasPicture());

        QSignalSpy failures(&ImageLoader::shared(), &ImageLoader::failed);
        avatar.setPath(base + QStringLiteral("/gone.png"));
        // The old picture goes as soon as the path changes, before any reply, so it never stands
        // in for the new address.
        QVERIFY(!avatar.hasPicture());
        QTRY_COMPARE(failures.count(), 1);
        QVERIFY(!avatar.hasPicture());

        // A refused address leaves the avatar without a URL, and the next path still works.
        avatar.setPath(QStringLiteral("http://localhost/a.png"));
        QVERIFY(!avatar.url());
        avatar.setPath(base + QStringLiteral("/pictures/ann.png"));
        // Checked without waiting, since the picture comes from the cache.
        QVERIFY(avatar.hasPicture());
    }

private:
    // Null before initTestCase and after cleanupTestCase. The tests use it unchecked, because Qt
    // Test runs none of them if initTestCase fails.
    std::unique_ptr<ScriptedHttpsServer> m_server;
};

QTEST_MAIN(TestAvatar)
#include "test_avatar.moc"

/*
 * Checks that encoded pictures come out as previews of the right size and orientation, and that
 * unusable input is refused with a fixed message. The inputs are built in memory: halves() paints
 * a two-coloured picture, encodedImage() encodes it, and two helpers patch the encoded bytes to
 * add an orientation or to declare a false size. The test slots are defined after these helpers so
 * that they can use them.
 */
#include "services/errors.h"
#include "services/image_preview.h"
#include "tests/support/encoded_image.h"

#include <QImage>
#include <QTest>
#include <QtEndian>

using namespace nerio;
using nerio::test::encodedImage;

class TestImagePreview : public QObject {
    Q_OBJECT

private slots:
    void scaledToTheLongerSide_data();
    void scaledToTheLongerSide();
    void storedOrientationApplied();
    void refused_data();
    void refused();
    void avatarRefusalText();
};

namespace {

// Left half red, right half blue.
QImage halves(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, x < size.width() / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

void appendBigEndian16(QByteArray& bytes, quint16 value) {
    bytes.append(char(value >> 8)).append(char(value & 0xff));
}

// A JPEG whose Exif block says the stored picture must be turned before it is shown
// (orientation 6: turn 90 degrees clockwise), as cameras write it.
QByteArray jpegWithOrientation(const QImage& image, quint16 orientation) {
    // The length is passed explicitly because the literal contains NUL bytes, which would
    // otherwise end the string early.
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8); // big-endian header, first directory at 8
    appendBigEndian16(tiff, 1);               // one entry
    appendBigEndian16(tiff, 0x0112);          // Orientation
    appendBigEndian16(tiff, 3);               // SHORT
    tiff.append(QByteArray("\0\0\0\x01", 4)); // count 1
    appendBigEndian16(tiff, orientation);
    appendBigEndian16(tiff, 0);       // value padding
    tiff.append(QByteArray(4, '\0')); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    // The segment length counts its own two bytes but not the marker: 6 bytes of Exif prefix and
    // 26 of TIFF data make 32, so 34 is written.
    appendBigEndian16(segment, quint16(payload.size() + 2));
    segment += payload;

    QByteArray jpeg = encodedImage(image, "JPEG", 90);
    Q_ASSERT(jpeg.startsWith("\xff\xd8"));
    // Offset 2 is right behind the start-of-image marker, ahead of the segments the encoder wrote.
    return jpeg.insert(2, segment);
}

// The checksum PNG uses, computed bit by bit. 0u - (crc & 1u) is all ones when the lowest bit is
// set and zero otherwise, so the polynomial is applied only when a 1 is shifted out.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real PNG whose header is rewritten to declare another size.
QByteArray pngDeclaring(QSize size) {
    QByteArray png = encodedImage(halves(QSize(4, 4)), "PNG", 90);
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ..., CRC over type and data.
    qToBigEndian<quint32>(quint32(size.width()), png.data() + 16);
    qToBigEndian<quint32>(quint32(size.height()), png.data() + 20);
    // Computed after both sizes are written, over the 4 type bytes and 13 data bytes from offset
    // 12, and stored right behind them at 12 + 17 = 29. With a stale checksum the file could be
    // refused for that instead of for its size.
    qToBigEndian<quint32>(crc32(png.mid(12, 17)), png.data() + 29);
    return png;
}

} // namespace

void TestImagePreview::scaledToTheLongerSide_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("expected");

    // The longer side goes down to 1600 and the other follows: 1600 / 4000 = 0.4, and 3000 * 0.4 =
    // 1200.
    QTest::newRow("JPEG 4000x3000")
        << encodedImage(halves(QSize(4000, 3000)), "JPEG", 90) << QSize(1600, 1200);
    QTest::newRow("PNG 1000x3200")
        << encodedImage(halves(QSize(1000, 3200)), "PNG", 90) << QSize(500, 1600);
    QTest::newRow("PNG exactly 1600")
        << encodedImage(halves(QSize(1600, 900)), "PNG", 90) << QSize(1600, 900);
    QTest::newRow("small PNG not enlarged")
        << encodedImage(halves(QSize(40, 20)), "PNG", 90) << QSize(40, 20);
    // Scaling by 1600 / 6400 = 0.25 turns the height of 2 into 0.5, which must end up as 1 and not
    // as an empty picture.
    QTest::newRow("thin strip keeps a pixel")
        << encodedImage(halves(QSize(6400, 2)), "PNG", 90) << QSize(1600, 1);
    // Turned, the picture is 3000x4000, so the height is now the side limited to 1600.
    QTest::newRow("rotated photo")
        << jpegWithOrientation(halves(QSize(4000, 3000)), 6) << QSize(1200, 1600);
}

void TestImagePreview::scaledToTheLongerSide() {
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, expected);
    QCOMPARE(ImagePreview::thumbnail(bytes).size(), expected);
}

void TestImagePreview::storedOrientationApplied() {
    // Stored 40x20, left red and right blue; turned clockwise it stands 20x40 with red on top.
    const QImage upright = ImagePreview::thumbnail(jpegWithOrientation(halves({40, 20}), 6));
    QCOMPARE(upright.size(), QSize(20, 40));
    // The samples lie in the middle of each half, away from the colour edge at row 20, and the
    // limits leave room for JPEG losses. The colours tell a clockwise turn from a
    // counter-clockwise one, which the size can't.
    const QColor top = upright.pixelColor(10, 5);
    const QColor bottom = upright.pixelColor(10, 35);
    QVERIFY2(top.red() > 200 && top.blue() < 60, qPrintable(top.name()));
    QVERIFY2(bottom.blue() > 200 && bottom.red() < 60, qPrintable(bottom.name()));

    // Orientation 1 leaves it as stored.
    QCOMPARE(ImagePreview::thumbnail(jpegWithOrientation(halves({40, 20}), 1)).size(),
             QSize(40, 20));
}

void TestImagePreview::refused_data() {
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("this is a letter, not a picture");
    // The first 60 bytes include the complete header, which ends at byte 33, so the size is
    // readable but the pixel data is cut off.
    QTest::newRow("truncated PNG") << encodedImage(halves(QSize(64, 64)), "PNG", 90).left(60);
    QTest::newRow("vector picture")
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                      "<rect width='10' height='10'/></svg>");
    // The file really holds 4x4 pixels; only the header claims 10,000,000,000. The next row claims
    // 48,000,000, which must be refused as well.
    QTest::newRow("PNG declaring 100000x100000") << pngDeclaring(QSize(100000, 100000));
    QTest::newRow("PNG declaring 8000x6000") << pngDeclaring(QSize(8000, 6000));
    QTest::newRow("PPM declaring 60000x60000")
        << QByteArray("P6\n60000 60000\n255\n") + QByteArray(64, '\x7f');
    QTest::newRow("zero-sized PPM") << QByteArray("P6\n0 0\n255\n");
}

void TestImagePreview::refused() {
    QFETCH(QByteArray, bytes);
    try {
        const QImage image = ImagePreview::thumbnail(bytes);
        // Reached only if thumbnail() returned a picture; the size in the message shows what was
        // decoded.
        QFAIL(
            qPrintable(QStringLiteral("decoded as %1x%2").arg(image.width()).arg(image.height())));
    } catch (const AppError& error) {
        QCOMPARE(error.description(), QStringLiteral("Preview unavailable"));
    }
}

void TestImagePreview::avatarRefusalText() {
    // A valid small picture passes at its own size, so the refusal below is due to the content.
    // Avatars are refused with a different text than thumbnails.
    QCOMPARE(ImagePreview::avatar(encodedImage(halves(QSize(30, 30)), "PNG", 90)).size(),
             QSize(30, 30));
    try {
        ImagePreview::avatar(QByteArray("%PDF-1.4"));
        QFAIL("a document was taken for a picture");
    } catch (const AppError& error) {
        QCOMPARE(error.description(), QStringLiteral("Invalid image"));
    }
}

QTEST_MAIN(TestImagePreview)
#include "test_image_preview.moc"

/*
 * Checks the text forms a message takes before it is sealed: plain text, or a marker followed by a
 * JSON object for media or a location. messagePlaintext() picks the form from the files and
 * coordinates given, and the two payload types write and read their own form. The tests go from
 * writing, through round trips, to damaged or unusual input, where a reader must return nothing or
 * fall back to a default.
 */
#include "store/payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>

using namespace nerio;
using namespace Qt::StringLiterals;

namespace {

// Cuts off the marker and parses the rest. Text that is not a JSON object gives an empty object,
// so a wrong marker size shows up as missing fields.
QJsonObject jsonAfter(const QString& plaintext, qsizetype markerSize) {
    return QJsonDocument::fromJson(plaintext.sliced(markerSize).toUtf8()).object();
}

Row file(qint64 id, const QString& key, const QString& name) {
    QJsonObject object{{u"id"_s, id}, {u"original_name"_s, name}, {u"mime_type"_s, u"image/png"_s}};
    // A null key leaves the field out of the row, whereas an empty but non-null one would be
    // stored.
    if (!key.isNull())
        object.insert(u"key"_s, key);
    return Row(object);
}

} // namespace

class TestPayloads : public QObject {
    Q_OBJECT

private slots:
    void plaintextForms();
    void mediaRoundTrip();
    void locationRoundTrip_data();
    void locationRoundTrip();
    void malformed_data();
    void malformed();
    void locationCoordinateReading_data();
    void locationCoordinateReading();
};

// Files are considered first, then a full pair of coordinates; anything else is sent as plain
// text.
void TestPayloads::plaintextForms() {
    // Plain: no files and not both coordinates.
    QCOMPARE(messagePlaintext(u"hi there"_s, {}, std::nullopt, std::nullopt), u"hi there"_s);
    // A latitude without a longitude is dropped and the text goes out unmarked.
    QCOMPARE(messagePlaintext(u"hi"_s, {}, 1.5, std::nullopt), u"hi"_s);

    // Location: both coordinates, no files; an empty text is still written.
    const QString location = messagePlaintext(QString(), {}, 41.3111, 69.0);
    QVERIFY(location.startsWith(u"nrloc1:{"_s));
    // "nrloc1:" has 7 characters; "nrmedia1:", used further down, has 9.
    const QJsonObject locationJson = jsonAfter(location, 7);
    QCOMPARE(locationJson.keys(), (QStringList{u"lat"_s, u"lon"_s, u"text"_s}));
    QCOMPARE(locationJson.value(u"lat"_s).toDouble(), 41.3111);
    QCOMPARE(locationJson.value(u"text"_s), QJsonValue(u""_s));

    // Media: files win; the location rides along; each file has exactly id, key and name.
    const QList<Row> files{file(7, u"S2V5"_s, u"photo.png"_s), file(8, QString(), u"a.txt"_s)};
    const QString media = messagePlaintext(u"look"_s, files, 1.25, -2.5);
    QVERIFY(media.startsWith(u"nrmedia1:{"_s));
    const QJsonObject mediaJson = jsonAfter(media, 9);
    QCOMPARE(mediaJson.value(u"text"_s), QJsonValue(u"look"_s));
    const QJsonArray fileArray = mediaJson.value(u"files"_s).toArray();
    QCOMPARE(fileArray.size(), 2);
    QCOMPARE(fileArray[0].toObject(),
             (QJsonObject{{u"id"_s, 7}, {u"key"_s, u"S2V5"_s}, {u"name"_s, u"photo.png"_s}}));
    // The second row has no key field at all, yet the payload still writes one, as an empty
    // string.
    QCOMPARE(fileArray[1].toObject().value(u"key"_s), QJsonValue(u""_s));
    QCOMPARE(mediaJson.value(u"location"_s).toObject(),
             (QJsonObject{{u"lat"_s, 1.25}, {u"lon"_s, -2.5}}));
    // Without coordinates the field is left out, not written as null.
    QVERIFY(!jsonAfter(messagePlaintext(u"x"_s, files, std::nullopt, std::nullopt), 9)
                 .contains(u"location"_s));
}

void TestPayloads::mediaRoundTrip() {
    // The text holds quotes, a line break and a character outside the basic plane, so it comes
    // back equal only if JSON escaping and UTF-8 both work.
    const MediaPayload payload{
        u"naïve 🙂 \"quoted\"\nline"_s,
        {MediaFile{1, u"a2V5"_s, u"one.jpg"_s}, MediaFile{2, QString(), u"nrvoice-2.m4a"_s}},
        Coordinates{-33.8688, 151.2093}};
    const std::optional<MediaPayload> read = MediaPayload::read(payload.plaintext());
    QVERIFY(read);
    QCOMPARE(read->text, payload.text);
    // The second file's null key may come back as an empty string; QString compares the two as
    // equal.
    QCOMPARE(read->files, payload.files);
    QCOMPARE(read->location, payload.location);
    QVERIFY(MediaPayload::isMedia(payload.plaintext()));
    QVERIFY(!LocationPayload::isLocation(payload.plaintext()));
}

void TestPayloads::locationRoundTrip_data() {
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << 41.3111 << 69.0 << u"meet here"_s;
    // These values need up to 17 significant digits. Written with fewer, the longitude would round
    // to -180.
    QTest::newRow("negative, empty note") << -0.000123456789012345 << -179.99999999999997 << u""_s;
    QTest::newRow("unicode note") << 90.0 << 180.0 << u"Straße 🙂"_s;
}

void TestPayloads::locationRoundTrip() {
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QString, text);

    const LocationPayload payload{{latitude, longitude}, text};
    const std::optional<LocationPayload> read = LocationPayload::read(payload.plaintext());
    QVERIFY(read);
    // Doubles come back bit for bit.
    QCOMPARE(read->coordinates, payload.coordinates);
    QCOMPARE(read->text, text);
}

// The two flags tell which reader must accept the text. No row sets both, since a text starts with
// one marker at most.
void TestPayloads::malformed_data() {
    QTest::addColumn<QString>("plaintext");
    QTest::addColumn<bool>("media");
    QTest::addColumn<bool>("location");

    QTest::newRow("plain text") << u"hello"_s << false << false;
    QTest::newRow("marker in other case") << u"NRMEDIA1:{}"_s << false << false;
    QTest::newRow("marker not at the start")
        << u" nrloc1:{\"lat\":1,\"lon\":2}"_s << false << false;
    QTest::newRow("media, not JSON") << u"nrmedia1:oops"_s << false << false;
    QTest::newRow("media, array") << u"nrmedia1:[1,2]"_s << false << false;
    // An empty object is a valid media payload, while a location needs both of its coordinates.
    QTest::newRow("media, empty object") << u"nrmedia1:{}"_s << true << false;
    QTest::newRow("location, not JSON") << u"nrloc1:{"_s << false << false;
    QTest::newRow("location without lon") << u"nrloc1:{\"lat\":1}"_s << false << false;
    QTest::newRow("location, lat an array")
        << u"nrloc1:{\"lat\":[1],\"lon\":2}"_s << false << false;
    QTest::newRow("location, lat null") << u"nrloc1:{\"lat\":null,\"lon\":2}"_s << false << false;
    // A note of the wrong type does not spoil the location: 5 is read as an empty text.
    QTest::newRow("location, note not a text")
        << u"nrloc1:{\"lat\":1,\"lon\":2,\"text\":5}"_s << false << true;
}

void TestPayloads::malformed() {
    QFETCH(QString, plaintext);
    QFETCH(bool, media);
    QFETCH(bool, location);

    QCOMPARE(MediaPayload::read(plaintext).has_value(), media);
    QCOMPARE(LocationPayload::read(plaintext).has_value(), location);
    // Checked only for accepted locations, because an empty optional must not be dereferenced.
    if (location)
        QCOMPARE(LocationPayload::read(plaintext)->text, u""_s);
}

// The latitude column is pasted into the JSON unquoted, so rows that mean a text bring their own
// quotes: 12.5 is a number, "\"+3\"" a string. Where a row is unreadable, its 0.0 is a filler that
// is not compared.
void TestPayloads::locationCoordinateReading_data() {
    QTest::addColumn<QString>("latitude"); // the JSON text of "lat"
    QTest::addColumn<bool>("readable");
    QTest::addColumn<double>("expected");

    QTest::newRow("number") << u"12.5"_s << true << 12.5;
    QTest::newRow("true") << u"true"_s << true << 1.0;
    // The exponent is applied: -12.5 times 10 gives -125.
    QTest::newRow("decimal text") << u"\"-12.5e1\""_s << true << -125.0;
    QTest::newRow("explicit plus") << u"\"+3\""_s << true << 3.0;
    // A hexadecimal float with a binary exponent: 1 times 2 to the power 4 is 16.
    QTest::newRow("hexadecimal text") << u"\"0x1p4\""_s << true << 16.0;
    QTest::newRow("infinity text") << u"\"Infinity\""_s << true << qInf();
    // Spaces are not trimmed on either side; the whole string must be the number.
    QTest::newRow("leading space") << u"\" 12\""_s << false << 0.0;
    QTest::newRow("trailing space") << u"\"12 \""_s << false << 0.0;
    QTest::newRow("comma decimal") << u"\"12,5\""_s << false << 0.0;
    QTest::newRow("empty text") << u"\"\""_s << false << 0.0;
    QTest::newRow("word") << u"\"north\""_s << false << 0.0;
    QTest::newRow("object") << u"{}"_s << false << 0.0;
}

void TestPayloads::locationCoordinateReading() {
    QFETCH(QString, latitude);
    QFETCH(bool, readable);
    QFETCH(double, expected);

    // The longitude is the text "nan" in each row, which is readable, so a rejected row can only
    // be due to its latitude.
    const QString plaintext =
        u"nrloc1:{\"lat\":"_s + latitude + u",\"lon\":\"nan\",\"text\":\"x\"}"_s;
    const std::optional<LocationPayload> read = LocationPayload::read(plaintext);
    QCOMPARE(read.has_value(), readable);
    if (readable) {
        QCOMPARE(read->coordinates.latitude, expected);
        // NaN is not equal to itself, so it has to be tested with isnan.
        QVERIFY(std::isnan(read->coordinates.longitude));
        QCOMPARE(read->text, u"x"_s);
    }
}

QTEST_GUILESS_MAIN(TestPayloads)
#include "test_payloads.moc"

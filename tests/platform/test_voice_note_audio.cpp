// Which bytes count as a voice note before the media system sees them: AAC in an MPEG-4 file
// whose samples are all inside it, and nothing that leads elsewhere.

#include "platform/voice_note_audio.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

using namespace nerio;

namespace {

// The size field counts its own eight header bytes, so an empty body gives 8 and "free" with {} is
// a complete box. The type must have four characters to keep the header at that length.
QByteArray box(const char* type, const QByteArray& body) {
    char size[4];
    qToBigEndian(quint32(8 + body.size()), size);
    return QByteArray(size, 4) + QByteArray(type, 4) + body;
}

QByteArray be32(quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// A one-track MPEG-4 sound file built box by box; each field can be turned into what a
// hostile sender might write instead.
struct Movie {
    QByteArray handler = "soun";
    QByteArray referenceType = "url ";
    quint32 referenceFlags = 1; // the data is in this file
    QByteArray sampleEntry = "mp4a";
    quint8 objectType = 0x40; // MPEG-4 audio (AAC)
    quint8 streamFlags = 0;
    QByteArray inMovie; // more boxes in the movie
    QByteArray inFile;  // more boxes after the movie

    // Built from the innermost part outwards, because each box or descriptor states the length of
    // a finished body. The descriptor lengths are single bytes and must stay below 128, where
    // MPEG-4 reads the top bit as "another length byte follows".
    QByteArray bytes() const {
        const QByteArray config = QByteArray::fromHex("1390"); // AAC LC, 22.05 kHz, mono
        // With the two config bytes this comes to 1 + 1 + 11 + 1 + 1 + 2 = 17 bytes, the length
        // written after tag 4 below.
        QByteArray decoder = QByteArray(1, char(objectType)) + QByteArray::fromHex("15") +
                             QByteArray(11, '\0') + QByteArray("\x05") + char(config.size()) +
                             config;
        QByteArray stream = QByteArray::fromHex("0001") + char(streamFlags);
        // This flag announces a length byte and an address, so both are written and the descriptor
        // stays well formed around them.
        if (streamFlags & 0x40) {
            const QByteArray address = "http://x.test/a";
            stream += char(address.size()) + address;
        }
        stream += "\x04" + QByteArray(1, char(decoder.size())) + decoder;
        const QByteArray esds =
            box("esds", be32(0) + "\x03" + QByteArray(1, char(stream.size())) + stream);
        // The 0001 after six reserved bytes points to the first, and only, dref entry. Then come
        // one channel, 16 bits and the rate in 16.16 fixed point: 0x5622 is 22050.
        const QByteArray sound = QByteArray(6, '\0') + QByteArray::fromHex("0001") +
                                 QByteArray(8, '\0') + QByteArray::fromHex("00010010") +
                                 QByteArray(4, '\0') + QByteArray::fromHex("56220000");
        const QByteArray stsd =
            box("stsd", be32(0) + be32(1) + box(sampleEntry.constData(), sound + esds));
        const QByteArray dref =
            box("dref", be32(0) + be32(1) + box(referenceType.constData(), be32(referenceFlags)));
        // The length of 13 takes in the zero that ends the 12-letter name.
        const QByteArray hdlr = box("hdlr", be32(0) + be32(0) + handler + QByteArray(12, '\0') +
                                                QByteArray("SoundHandler", 13));
        // The stts table has no entries, so the track lists no samples and the bytes in mdat are
        // mere filler.
        const QByteArray minf = box("minf", box("smhd", QByteArray(8, '\0')) + box("dinf", dref) +
                                                box("stbl", stsd + box("stts", be32(0) + be32(0))));
        const QByteArray trak =
            box("trak", box("tkhd", QByteArray(84, '\0')) +
                            box("mdia", box("mdhd", QByteArray(24, '\0')) + hdlr + minf));
        // The order matters: ftyp has to come first. Boxes from inMovie land beside the track
        // inside moov, those from inFile after mdat at the top level.
        return box("ftyp", "M4A " + be32(0) + "M4A mp42isom") +
               box("moov", box("mvhd", QByteArray(100, '\0')) + trak + inMovie) +
               box("mdat", QByteArray(64, '\x21')) + inFile;
    }
};

// Each change starts from a movie that passes as it is, so a refusal can be put down to that one
// change. A plain function pointer takes only lambdas that capture nothing.
Movie with(void (*change)(Movie&)) {
    Movie movie;
    change(movie);
    return movie;
}

// A file that can't be opened comes back as empty bytes, which the data function must check for.
QByteArray recordedTone() {
    QFile file(QStringLiteral(NERIO_TEST_DATA "/tone-short.m4a"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestVoiceNoteAudio : public QObject {
    Q_OBJECT

private slots:
    void tellsVoiceNotesFromTheRest_data();
    void tellsVoiceNotesFromTheRest();
};

void TestVoiceNoteAudio::tellsVoiceNotesFromTheRest_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("voiceNote");

    const QByteArray recorded = recordedTone();
    // Without this, a missing recording would leave "cut short" with empty bytes, refused for the
    // wrong reason.
    QVERIFY(!recorded.isEmpty());
    QTest::newRow("recorded by the media system") << recorded << true;
    QTest::newRow("built box by box") << Movie().bytes() << true;
    // A box whose size is in 64 bits.
    QTest::newRow("large box size")
        << Movie().bytes() + be32(1) + "free" + be32(0) + be32(24) + QByteArray(8, '\0') << true;

    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("stream playlist")
        << QByteArray("#EXTM3U\n#EXTINF:10,\nhttp://x.test/a.aac\n#EXT-X-ENDLIST\n") << false;
    QTest::newRow("cut short") << recorded.chopped(1) << false;
    // The added header claims 4096 bytes, but only its own eight are there.
    QTest::newRow("a size past the end") << recorded + be32(4096) + "free" << false;
    // The movie after the free box is a good one, so only the order is at stake.
    QTest::newRow("not an MPEG-4 file first") << box("free", {}) + Movie().bytes() << false;
    QTest::newRow("no movie") << box("ftyp", "M4A " + be32(0)) + box("mdat", "x") << false;
    QTest::newRow("two movies") << with([](Movie& m) {
                                       m.inFile = box("moov", box("mvhd", {}));
                                   }).bytes()
                                << false;
    QTest::newRow("reference to another movie")
        << with([](Movie& m) {
               // The track beside this reference is complete, so the file must be refused although
               // it could play from its own samples.
               m.inMovie =
                   box("rmra",
                       box("rmda", box("rdrf", be32(0) + "url " + be32(15) + "http://x.test/")));
           }).bytes()
        << false;
    QTest::newRow("compressed movie")
        << with([](Movie& m) { m.inMovie = box("cmov", box("dcom", "zlib")); }).bytes() << false;
    // Clearing the flag says the data is not in this file, even though the entry gives no address.
    QTest::newRow("samples kept elsewhere")
        << with([](Movie& m) { m.referenceFlags = 0; }).bytes() << false;
    // The flag still says the data is in this file, so the entry type alone has to decide.
    QTest::newRow("samples named by a URN")
        << with([](Movie& m) { m.referenceType = "urn "; }).bytes() << false;
    QTest::newRow("video track") << with([](Movie& m) { m.handler = "vide"; }).bytes() << false;
    // The sample entry remains mp4a, so the codec shows only in the object type inside esds.
    QTest::newRow("MP3 in the MPEG-4 file")
        << with([](Movie& m) { m.objectType = 0x6b; }).bytes() << false;
    // The reverse case: esds still says AAC, and only the name of the sample entry differs.
    QTest::newRow("other sound format")
        << with([](Movie& m) { m.sampleEntry = "alac"; }).bytes() << false;
    QTest::newRow("stream with an address")
        << with([](Movie& m) { m.streamFlags = 0x40; }).bytes() << false;
}

void TestVoiceNoteAudio::tellsVoiceNotesFromTheRest() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, voiceNote);
    QCOMPARE(isVoiceNoteAudio(bytes), voiceNote);
}

QTEST_MAIN(TestVoiceNoteAudio)
#include "test_voice_note_audio.moc"

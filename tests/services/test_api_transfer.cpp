/*
 * Checks file uploads and downloads made through API by sending real requests to one scripted
 * HTTPS server and comparing both the bytes sent and the result that comes back. A typical test
 * sets the server's default reply, builds a new API on the server's base address, makes the call
 * through outcome(), then looks at the returned Outcome and the list of recorded requests. The
 * server is shared by all tests and is reset before each data row, so request counts start from
 * zero. The four kinds of upload go through runUpload(), which brings their results to one type so
 * that a single table can cover them. The reply has to be set before the call, because the call
 * runs to its end inside outcome().
 */
#include "services/api.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/task_outcome.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace nerio;
using nerio::test::Outcome;
using nerio::test::outcome;
using nerio::test::ScriptedHttpsServer;
using nerio::test::ScriptedReply;

namespace {

// Selects the API call in runUpload(). Tests also branch on Voice when they choose a payload,
// since it is the kind whose minimum size these tests must respect.
enum class Upload { File, Voice, Avatar, GroupAvatar };

using Kind = Outcome<QString>::Kind;
using Fields = QList<QPair<QByteArray, QByteArray>>;

// Runs one of the four uploads; a file record comes back as its compact JSON text.
Outcome<QString> runUpload(API& api, Upload upload, const QByteArray& bytes,
                           const QString& filename, const QString& mime = QString()) {
    // The two record uploads give an Outcome<Row>, the avatar uploads an Outcome<QString>. This
    // turns the first into the second, so a record such as {"id":3} can be compared as text in the
    // same column as an avatar address.
    const auto recordText = [](Outcome<Row> result) {
        Outcome<QString> text;
        // Each Outcome instantiation has its own nested Kind type, so the enumerators do not
        // convert by themselves. The cast carries the numeric value over and relies on both having
        // the same order.
        text.kind = static_cast<Kind>(result.kind);
        text.status = result.status;
        text.text = result.text;
        // A failed result has no value to serialise; text.value then keeps its default and the
        // failure is carried by kind, status and text.
        if (result.value)
            text.value = QString::fromUtf8(
                QJsonDocument(result.value->value()).toJson(QJsonDocument::Compact));
        return text;
    };
    // The conversation numbers 42 and 9 are fixed here and come back in the expected
    // conversation_id fields of multipartBody_data(), so both places must change together. File
    // and Voice ignore mime, and Voice ignores filename as well.
    switch (upload) {
    case Upload::File:
        return recordText(outcome(api.upload(bytes, filename, 42)));
    case Upload::Voice:
        return recordText(outcome(api.uploadVoice(bytes, 42)));
    case Upload::Avatar:
        return outcome(api.uploadAvatar(bytes, filename, mime));
    case Upload::GroupAvatar:
        return outcome(api.uploadConversationAvatar(bytes, filename, 9, mime));
    }
    // Reached only for a value outside the four enumerators, as each case above returns.
    return {};
}

// A multipart/form-data body written out from the rules, for comparison.
QByteArray multipart(const QByteArray& boundary, const Fields& fields, const QByteArray& part,
                     const QByteArray& filename, const QByteArray& type, const QByteArray& bytes) {
    // The fields come first in list order, then the one file part. Order matters because the
    // caller compares the whole body byte for byte, not field by field.
    QByteArray body;
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    // The CRLF before the last delimiter belongs to the delimiter and not to the payload, so bytes
    // that themselves end in CRLF still keep theirs. The two extra hyphens after the boundary mark
    // the end of the body.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part +
            "\"; filename=\"" + filename + "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes +
            "\r\n--" + boundary + "--\r\n";
    return body;
}

// Bytes that look like multipart syntax, with a zero byte.
const QByteArray awkwardBytes = QByteArray("\x00\r\n--boundary\r\n\xff", 17);

} // namespace

// Makes the enum usable as a QTest column, which stores its values in QVariant. The macro has to
// stand at global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Upload)

class TestApiTransfer : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the others and skips them if it fails, so a server that could
    // not bind shows up as one clear failure.
    void initTestCase() { QVERIFY(m_server.isListening()); }
    // Runs before every test function and again before every data row. Without it, checks such as
    // "one request" or "no request" would count what earlier rows sent.
    void init() { m_server.reset(); }

    // The columns from upload to mime are the input, apart from path; path and the rest describe
    // the request expected on the wire. For attachments the detected type travels in the mime_type
    // field while the part itself is labelled application/octet-stream; for avatars the caller's
    // mime becomes the part's own Content-Type.
    void multipartBody_data() {
        QTest::addColumn<Upload>("upload");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QByteArray>("part");
        QTest::addColumn<QByteArray>("sentName");
        QTest::addColumn<QByteArray>("partType");
        const QByteArray files = "/api/files_upload.php";
        QTest::newRow("attachment, type from a capital extension")
            << Upload::File << QStringLiteral("Photo.PNG") << QString() << files
            << Fields{{"conversation_id", "42"},
                      {"client_encrypted", "1"},
                      {"mime_type", "image/png"}}
            << QByteArray("file") << QByteArray("Photo.PNG")
            << QByteArray("application/octet-stream");
        // Each of the three characters that could end the quoted name or the header line becomes
        // one underscore, so the name keeps its length: a"b, CR, c, LF, d.txt gives a_b_c_d.txt.
        QTest::newRow("attachment name loses quote, CR and LF")
            << Upload::File << QStringLiteral("a\"b\rc\nd.txt") << QString() << files
            << Fields{{"conversation_id", "42"},
                      {"client_encrypted", "1"},
                      {"mime_type", "text/plain"}}
            << QByteArray("file") << QByteArray("a_b_c_d.txt")
            << QByteArray("application/octet-stream");
        // The accented letter is one QString character but two bytes on the wire, c3 a9, sent raw
        // and not percent-encoded. The .bin extension has no type of its own and falls back to
        // application/octet-stream.
        QTest::newRow("attachment name in UTF-8")
            << Upload::File << QStringLiteral("caf\u00e9.bin") << QString() << files
            << Fields{{"conversation_id", "42"},
                      {"client_encrypted", "1"},
                      {"mime_type", "application/octet-stream"}}
            << QByteArray("file") << QByteArray("caf\xc3\xa9.bin")
            << QByteArray("application/octet-stream");
        // The filename column is empty because uploadVoice() takes no name; the sent name and the
        // audio type are supplied by the API. The extra voice field sits before mime_type, and the
        // comparison depends on that order.
        QTest::newRow("voice note") << Upload::Voice << QString() << QString() << files
                                    << Fields{{"conversation_id", "42"},
                                              {"client_encrypted", "1"},
                                              {"voice", "1"},
                                              {"mime_type", "audio/mp4"}}
                                    << QByteArray("file") << QByteArray("nrvoice-note.m4a")
                                    << QByteArray("application/octet-stream");
        QTest::newRow("avatar") << Upload::Avatar << QStringLiteral("me \"1\".jpg")
                                << QStringLiteral("image/jpeg")
                                << QByteArray("/api/avatar_upload.php") << Fields()
                                << QByteArray("avatar") << QByteArray("me _1_.jpg")
                                << QByteArray("image/jpeg");
        // CR and LF are replaced one by one, which gives two underscores. The colon and the space
        // stay, as they are harmless inside the quoted name once no line break precedes them.
        QTest::newRow("avatar name cannot start a header line")
            << Upload::Avatar << QStringLiteral("x.jpg\r\nX-Injected: 1")
            << QStringLiteral("image/jpeg") << QByteArray("/api/avatar_upload.php") << Fields()
            << QByteArray("avatar") << QByteArray("x.jpg__X-Injected: 1")
            << QByteArray("image/jpeg");
        // Unlike the user avatar, this one sends a conversation_id field, and its 9 is the number
        // passed in runUpload().
        QTest::newRow("group avatar")
            << Upload::GroupAvatar << QStringLiteral("group\n.png") << QStringLiteral("image/png")
            << QByteArray("/api/conversation_avatar_upload.php") << Fields{{"conversation_id", "9"}}
            << QByteArray("avatar") << QByteArray("group_.png") << QByteArray("image/png");
    }

    // The boundary differs on each run, so it cannot be in the table. The test reads it from the
    // Content-Type header, builds the expected body around it with multipart(), and compares the
    // two whole, which also catches a header and body that use different boundaries.
    void multipartBody() {
        QFETCH(Upload, upload);
        QFETCH(QString, filename);
        QFETCH(QString, mime);
        QFETCH(QByteArray, path);
        QFETCH(Fields, fields);
        QFETCH(QByteArray, part);
        QFETCH(QByteArray, sentName);
        QFETCH(QByteArray, partType);
        // Voice uploads below 800 bytes are refused before sending. The awkward payload is 17
        // bytes long, so 50 copies make 850 and pass, while the other kinds can send it once.
        const QByteArray bytes = upload == Upload::Voice ? awkwardBytes.repeated(50) : awkwardBytes;
        API api(m_server.base());
        runUpload(api, upload, bytes, filename, mime);

        // QCOMPARE leaves the function on failure, so constFirst() below is not reached with an
        // empty list.
        QCOMPARE(m_server.requests().size(), 1);
        const auto& request = m_server.requests().constFirst();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, path);
        const QByteArray contentType = request.header("Content-Type");
        // The boundary must be a UUID in capitals without braces, and the anchors leave no room
        // for quotes or further parameters. Being static, the pattern is compiled once for all
        // rows.
        static const QRegularExpression form(QStringLiteral(
            "^multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
            "[0-9A-F]{12})$"));
        const QRegularExpressionMatch match = form.match(QString::fromLatin1(contentType));
        QVERIFY2(match.hasMatch(), contentType.constData());
        const QByteArray boundary = match.captured(1).toLatin1();
        QCOMPARE(request.body, multipart(boundary, fields, part, sentName, partType, bytes));
    }

    // Both uploads use the same API object and the same content, so the boundary is the part of
    // the Content-Type that can differ. A boundary made once per API object would fail here.
    void freshBoundaryPerUpload() {
        API api(m_server.base());
        runUpload(api, Upload::File, "a", QStringLiteral("a.txt"));
        runUpload(api, Upload::File, "a", QStringLiteral("a.txt"));
        QCOMPARE(m_server.requests().size(), 2);
        QVERIFY(m_server.requests().at(0).header("Content-Type") !=
                m_server.requests().at(1).header("Content-Type"));
    }

    // The signed-out row uses null strings: the headers are expected to be present with empty
    // values, not left out.
    void uploadHeaders_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("device");
        QTest::newRow("signed out: both still sent") << QString() << QString();
        QTest::newRow("signed in") << QStringLiteral("tok") << QStringLiteral("D-1");
    }

    void uploadHeaders() {
        QFETCH(QString, token);
        QFETCH(QString, device);
        API api(m_server.base());
        api.setToken(token);
        api.setDeviceID(device);
        runUpload(api, Upload::Avatar, "img", QStringLiteral("a.jpg"),
                  QStringLiteral("image/jpeg"));
        QVERIFY(!outcome(api.download(QStringLiteral("/api/file.php?id=1"))).failed());
        // The list holds the avatar upload and the download, so both kinds of transfer are held to
        // the same header rules.
        for (const auto& request : m_server.requests()) {
            // The search runs on the raw request, with CRLF on both sides, to match one complete
            // header line. With an empty token the line is "Authorization: Bearer " including the
            // trailing space.
            const QByteArray authorization = "\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n";
            const QByteArray deviceHeader = "\r\nX-NR-Device: " + device.toUtf8() + "\r\n";
            QVERIFY(request.raw.contains(authorization));
            QVERIFY(request.raw.contains(deviceHeader));
            QVERIFY(!request.hasHeader("Accept"));
            QVERIFY(request.header("User-Agent") != "NerioMessenger-Linux/0.1");
        }
    }

    // The extension is compared without regard to case, and only the part after the last dot
    // counts: a.png.zip is looked up as zip and a.png. as nothing, so both get the fallback type.
    void attachmentType_data() {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("type");
        const QString octets = QStringLiteral("application/octet-stream");
        QTest::newRow("jpg") << QStringLiteral("a.jpg") << QStringLiteral("image/jpeg");
        QTest::newRow("JPEG") << QStringLiteral("a.JPEG") << QStringLiteral("image/jpeg");
        QTest::newRow("PNG") << QStringLiteral("a.PNG") << QStringLiteral("image/png");
        QTest::newRow("gif") << QStringLiteral("a.gif") << QStringLiteral("image/gif");
        QTest::newRow("webp") << QStringLiteral("a.webp") << QStringLiteral("image/webp");
        // The type follows the name alone, so a .heic name is announced as JPEG whatever the bytes
        // are.
        QTest::newRow("heic sent as jpeg")
            << QStringLiteral("a.heic") << QStringLiteral("image/jpeg");
        QTest::newRow("pdf") << QStringLiteral("a.pdf") << QStringLiteral("application/pdf");
        QTest::newRow("mp4") << QStringLiteral("a.mp4") << QStringLiteral("video/mp4");
        QTest::newRow("txt") << QStringLiteral("notes.txt") << QStringLiteral("text/plain");
        QTest::newRow("last extension counts") << QStringLiteral("a.png.zip") << octets;
        QTest::newRow("zip") << QStringLiteral("a.zip") << octets;
        QTest::newRow("no extension") << QStringLiteral("README") << octets;
        QTest::newRow("trailing dot") << QStringLiteral("a.png.") << octets;
    }

    // A plain function call with no server involved; the "Photo.PNG" row of multipartBody_data()
    // shows the same result reaching the mime_type field.
    void attachmentType() {
        QFETCH(QString, filename);
        QFETCH(QString, type);
        QCOMPARE(nerio::attachmentType(filename), type);
    }

    // Both limits are inclusive: 800 bytes and 2 * 1024 * 1024 = 2,097,152 bytes are sent, while
    // one byte less or more is refused. An empty recording gets the same text as one that is too
    // short.
    void voiceLimits_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("refusal"); // null: sent
        QTest::newRow("empty") << 0
                               << QStringLiteral("Hold a little longer to send a voice message");
        QTest::newRow("799") << 799
                             << QStringLiteral("Hold a little longer to send a voice message");
        QTest::newRow("800") << 800 << QString();
        QTest::newRow("2 MiB") << 2'097'152 << QString();
        QTest::newRow("2 MiB + 1") << 2'097'153 << QStringLiteral("Voice message is too long");
    }

    void voiceLimits() {
        QFETCH(int, size);
        QFETCH(QString, refusal);
        // An accepted recording needs a reply with a file object to end as Value; without one the
        // rows that expect sending would fail on the answer and not on the size.
        m_server.setDefaultReply(ScriptedReply::json(200, R"({"ok":true,"file":{"id":8}})"));
        API api(m_server.base());
        const Outcome<QString> result = runUpload(api, Upload::Voice, QByteArray(size, 'v'), {});
        // isNull() and not isEmpty() separates the rows, because a null QString is the table's
        // mark for "sent".
        if (refusal.isNull()) {
            QCOMPARE(result.kind, Kind::Value);
            QCOMPARE(m_server.requests().size(), 1);
        } else {
            QCOMPARE(result.kind, Kind::AppError);
            QCOMPARE(result.text, refusal);
            // The size check must come before any network traffic, so a refusal leaves no request
            // at all.
            QCOMPARE(m_server.requests().size(), 0);
        }
    }

    // Exactly one of value and failure is filled in each row, and a null value marks a row that
    // must fail. A record upload succeeds only with an accepted ok and a file object; otherwise
    // the reply's error text is used, then a fixed text for that kind of upload.
    void uploadResult_data() {
        QTest::addColumn<Upload>("upload");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("value"); // null: fails
        QTest::addColumn<QString>("failure");
        const QString fileFailed = QStringLiteral("File upload failed");
        const QString avatarFailed = QStringLiteral("Unable to read avatar");
        const QString groupFailed = QStringLiteral("Unable to read group avatar");
        QTest::newRow("file record")
            << Upload::File << 200 << QByteArray(R"({"ok":true,"file":{"id":3}})")
            << QStringLiteral(R"({"id":3})") << QString();
        // A numeric 1 counts as ok just like true, and 201 is as good as 200. The text "true" in a
        // later row does not count.
        QTest::newRow("ok 1") << Upload::File << 201 << QByteArray(R"({"ok":1,"file":{"id":3}})")
                              << QStringLiteral(R"({"id":3})") << QString();
        // Even with ok true, a missing file object is a failure, and the server's error text is
        // preferred to the fixed one.
        QTest::newRow("no file, error text")
            << Upload::File << 200 << QByteArray(R"({"ok":true,"error":"Quota"})") << QString()
            << QStringLiteral("Quota");
        QTest::newRow("no file, no error")
            << Upload::File << 200 << QByteArray(R"({"ok":true})") << QString() << fileFailed;
        QTest::newRow("file not an object")
            << Upload::File << 200 << QByteArray(R"({"ok":true,"file":"x"})") << QString()
            << fileFailed;
        QTest::newRow("ok as text")
            << Upload::File << 200 << QByteArray(R"({"ok":"true","file":{"id":3}})") << QString()
            << fileFailed;
        QTest::newRow("500 ok false")
            << Upload::File << 500 << QByteArray(R"({"ok":false})") << QString() << fileFailed;
        QTest::newRow("refusal with error")
            << Upload::File << 413 << QByteArray(R"({"ok":false,"error":"Too big"})") << QString()
            << QStringLiteral("Too big");
        // The result is an ordinary AppError with the server's text, the same as for any other
        // refused upload.
        QTest::newRow("401 is not an expired session here")
            << Upload::File << 401 << QByteArray(R"({"ok":false,"error":"Sign in"})") << QString()
            << QStringLiteral("Sign in");
        QTest::newRow("message is never used")
            << Upload::File << 400 << QByteArray(R"({"message":"M"})") << QString() << fileFailed;
        QTest::newRow("HTML page")
            << Upload::File << 502 << QByteArray("<html></html>") << QString() << fileFailed;
        QTest::newRow("voice default") << Upload::Voice << 500 << QByteArray(R"({"ok":false})")
                                       << QString() << QStringLiteral("Voice upload failed");
        QTest::newRow("avatar address")
            << Upload::Avatar << 200 << QByteArray(R"({"ok":true,"avatar_url":"/a/1.jpg"})")
            << QStringLiteral("/a/1.jpg") << QString();
        // Avatars differ from records here: once the reply is ok, a missing, empty or non-text
        // avatar_url gives the fixed text and error is ignored. The error text is used only when
        // the reply itself is a refusal, as in the 403 row.
        QTest::newRow("empty avatar address beats error")
            << Upload::Avatar << 200 << QByteArray(R"({"ok":true,"avatar_url":"","error":"E"})")
            << QString() << avatarFailed;
        QTest::newRow("avatar address not a text")
            << Upload::Avatar << 200 << QByteArray(R"({"ok":true,"avatar_url":5,"error":"E"})")
            << QString() << avatarFailed;
        QTest::newRow("avatar refused with error")
            << Upload::Avatar << 403 << QByteArray(R"({"ok":false,"error":"Not yours"})")
            << QString() << QStringLiteral("Not yours");
        QTest::newRow("avatar refused without error")
            << Upload::Avatar << 500 << QByteArray("{}") << QString() << avatarFailed;
        QTest::newRow("group avatar address")
            << Upload::GroupAvatar << 200 << QByteArray(R"({"ok":true,"avatar_url":"/g/2.png"})")
            << QStringLiteral("/g/2.png") << QString();
        QTest::newRow("group avatar missing address")
            << Upload::GroupAvatar << 200 << QByteArray(R"({"ok":true,"error":"E"})") << QString()
            << groupFailed;
        QTest::newRow("group avatar refused")
            << Upload::GroupAvatar << 500 << QByteArray(R"({"ok":false})") << QString()
            << groupFailed;
    }

    void uploadResult() {
        QFETCH(Upload, upload);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, value);
        QFETCH(QString, failure);
        m_server.setDefaultReply(ScriptedReply::json(status, body));
        API api(m_server.base());
        // 1000 bytes clear the 800-byte minimum for voice, so the scripted reply decides the
        // outcome and not the local size check. The other kinds have no such need and send 10.
        const QByteArray bytes(upload == Upload::Voice ? 1000 : 10, 'b');
        const Outcome<QString> result =
            runUpload(api, upload, bytes, QStringLiteral("a.jpg"), QStringLiteral("image/jpeg"));
        if (!value.isNull()) {
            QCOMPARE(result.kind, Kind::Value);
            QCOMPARE(*result.value, value);
        } else {
            // Failed uploads are AppError even when the cause is an HTTP status, whereas
            // downloadStatus() expects APIError for downloads.
            QCOMPARE(result.kind, Kind::AppError);
            QCOMPARE(result.text, failure);
        }
    }

    // A 429 with Retry-After makes the API hold back later JSON calls. This test proves that
    // transfers neither obey that wait nor start one, using one API object for each direction.
    void transfersIgnoreTheGate() {
        API api(m_server.base());
        m_server.setDefaultReply(ScriptedReply::json(429, "{}").withHeader("Retry-After", "600"));
        // This call must come first: it puts the API into its waiting state, which the upload and
        // the download below then have to ignore.
        QCOMPARE(outcome(api.request(endpoints::me())).status, 429);
        // One reply serves both calls: the upload reads avatar_url from it, and the download takes
        // the same JSON as plain file bytes.
        m_server.setDefaultReply(ScriptedReply::json(200, R"({"ok":true,"avatar_url":"/a"})"));
        QCOMPARE(runUpload(api, Upload::Avatar, "x", QStringLiteral("a.jpg"), {}).kind,
                 Kind::Value);
        QCOMPARE(outcome(api.download(QStringLiteral("/api/file.php?id=1"))).kind,
                 Outcome<QByteArray>::Kind::Value);
        // One JSON call, one upload and one download. A transfer held back locally would leave the
        // count below three.
        QCOMPARE(m_server.requests().size(), 3);

        // A download's 429 leaves the gate of the JSON calls alone.
        API fresh(m_server.base());
        m_server.setDefaultReply(ScriptedReply::json(429, "{}").withHeader("Retry-After", "600"));
        QCOMPARE(outcome(fresh.download(QStringLiteral("/api/file.php?id=1"))).status, 429);
        // The first API object is already waiting because of its own 429, so only a new one can
        // show that a download sets no retry time.
        QVERIFY(!fresh.retryAfter().isValid());
    }

    // An id is accepted as a positive number or as decimal text, and both forms give the same
    // address. Zero, negative, missing and non-numeric ids all end in the same refusal.
    void downloadFileIdentifier_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("target"); // null: refused without a request
        QTest::newRow("id 0") << QByteArray(R"({"id":0})") << QByteArray();
        QTest::newRow("negative id") << QByteArray(R"({"id":-5})") << QByteArray();
        QTest::newRow("no id") << QByteArray(R"({"original_name":"a"})") << QByteArray();
        QTest::newRow("id not a number") << QByteArray(R"({"id":"abc"})") << QByteArray();
        QTest::newRow("id as number")
            << QByteArray(R"({"id":42})") << QByteArray("/api/file.php?id=42");
        QTest::newRow("id as decimal text")
            << QByteArray(R"({"id":"42"})") << QByteArray("/api/file.php?id=42");
    }

    void downloadFileIdentifier() {
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, target);
        m_server.setDefaultReply(ScriptedReply::bytes(200, 3));
        API api(m_server.base());
        api.setToken(QStringLiteral("tok"));
        api.setDeviceID(QStringLiteral("D-1"));
        const auto result =
            outcome(api.downloadFile(Row(QJsonDocument::fromJson(record).object())));
        // A null target marks a row that must be refused before anything is sent; isNull() keeps
        // that apart from an address that is merely empty.
        if (target.isNull()) {
            QCOMPARE(result.kind, Outcome<QByteArray>::Kind::AppError);
            QCOMPARE(result.text, QStringLiteral("Invalid attachment identifier"));
            QCOMPARE(m_server.requests().size(), 0);
        } else {
            QCOMPARE(result.kind, Outcome<QByteArray>::Kind::Value);
            // ScriptedReply::bytes(200, 3) fills the body with three x characters, so this checks
            // the content and not just the length.
            QCOMPARE(*result.value, QByteArray("xxx"));
            const auto& request = m_server.requests().constFirst();
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.target, target);
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
            QCOMPARE(request.header("X-NR-Device"), QByteArray("D-1"));
        }
    }

    // The address is first resolved against the API's base, then scheme, host, port, user part and
    // path must all match; the query is free. It matters because downloads carry the token and
    // device headers, which must not go to another place.
    void trustRule_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("relative") << QStringLiteral("/api/file.php?id=1") << true;
        QTest::newRow("absolute") << QStringLiteral("https://127.0.0.32/api/file.php?id=1") << true;
        // 443 is the default port of https, so writing it out changes nothing, while 8443 in a
        // later row names a different server.
        QTest::newRow("port 443 written out")
            << QStringLiteral("https://127.0.0.32:443/api/file.php?id=1") << true;
        QTest::newRow("no query") << QStringLiteral("/api/file.php") << true;
        QTest::newRow("dot segment resolved") << QStringLiteral("/api/./file.php?id=1") << true;
        QTest::newRow("plain http")
            << QStringLiteral("http://127.0.0.32/api/file.php?id=1") << false;
        QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.32/api/file.php") << false;
        QTest::newRow("other host")
            << QStringLiteral("https://127.0.0.99/api/file.php?id=1") << false;
        // The host is compared as written, without a name lookup, so another name for the same
        // machine is still a different host.
        QTest::newRow("other name for this machine")
            << QStringLiteral("https://localhost/api/file.php?id=1") << false;
        // A reference with two leading slashes takes only the scheme from the base and brings its
        // own host, so it must not be mistaken for a local path.
        QTest::newRow("network-path reference")
            << QStringLiteral("//evil.test/api/file.php?id=1") << false;
        QTest::newRow("other port")
            << QStringLiteral("https://127.0.0.32:8443/api/file.php?id=1") << false;
        QTest::newRow("user name")
            << QStringLiteral("https://ann@127.0.0.32/api/file.php?id=1") << false;
        QTest::newRow("user and password")
            << QStringLiteral("https://ann:pw@127.0.0.32/api/file.php?id=1") << false;
        // An @ with nothing before it still counts as a user part, so testing for an empty user
        // name would not be enough.
        QTest::newRow("empty user part")
            << QStringLiteral("https://@127.0.0.32/api/file.php") << false;
        QTest::newRow("other path") << QStringLiteral("/api/files.php?id=1") << false;
        QTest::newRow("path in capitals") << QStringLiteral("/API/file.php?id=1") << false;
        QTest::newRow("trailing slash") << QStringLiteral("/api/file.php/?id=1") << false;
        // Dot segments are resolved before the path is compared: this becomes /api/me.php and is
        // refused, while /api/./file.php above becomes the permitted path.
        QTest::newRow("climbing out") << QStringLiteral("/api/file.php/../me.php") << false;
        QTest::newRow("does not parse") << QStringLiteral("https://[::1/api/file.php") << false;
    }

    void trustRule() {
        QFETCH(QString, address);
        QFETCH(bool, trusted);
        API api(m_server.base());
        const auto result = outcome(api.download(address));
        if (trusted) {
            QCOMPARE(result.kind, Outcome<QByteArray>::Kind::Value);
            QCOMPARE(m_server.requests().size(), 1);
        } else {
            QCOMPARE(result.kind, Outcome<QByteArray>::Kind::AppError);
            QCOMPARE(result.text, QStringLiteral("Untrusted file download URL"));
            // Checking the count as well as the text matters: a refusal that came after sending
            // would already have handed over the headers.
            QCOMPARE(m_server.requests().size(), 0);
        }
    }

    // The limit itself is accepted and one byte more is refused. The explicit qsizetype is needed
    // because QTest wants the streamed type to equal the column's type exactly.
    void sizeLimit_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << qsizetype(0) << false << true;
        QTest::newRow("exactly the limit") << qsizetype(API::downloadLimit) << false << true;
        QTest::newRow("one byte over") << qsizetype(API::downloadLimit + 1) << false << false;
        // A chunked reply has no Content-Length, so the limit can only be enforced by counting the
        // bytes as they arrive. These rows show that the announced length is not the only check.
        QTest::newRow("chunked, exactly the limit")
            << qsizetype(API::downloadLimit) << true << true;
        QTest::newRow("chunked, one byte over")
            << qsizetype(API::downloadLimit + 1) << true << false;
    }

    void sizeLimit() {
        QFETCH(qsizetype, size);
        QFETCH(bool, chunked);
        QFETCH(bool, accepted);
        ScriptedReply reply = ScriptedReply::bytes(200, size);
        if (chunked)
            reply.framing = ScriptedReply::Framing::Chunked;
        m_server.setDefaultReply(std::move(reply));
        API api(m_server.base());
        const auto result = outcome(api.download(QStringLiteral("/api/file.php?id=1")));
        if (accepted) {
            QCOMPARE(result.kind, Outcome<QByteArray>::Kind::Value);
            QCOMPARE(result.value->size(), size);
        } else {
            QCOMPARE(result.kind, Outcome<QByteArray>::Kind::AppError);
            QCOMPARE(result.text, QStringLiteral("File exceeds the 25 MB preview limit"));
        }
    }

    // This body has no end, so the call can return only if the download is cut off once the count
    // passes the limit. Code that waited for the whole reply before measuring it would not finish.
    void endlessDownloadStopsAtTheLimit() {
        m_server.setDefaultReply(
            ScriptedReply::bytes(200, 0).with(ScriptedReply::Framing::Endless));
        API api(m_server.base());
        const auto result = outcome(api.download(QStringLiteral("/api/file.php?id=1")));
        QCOMPARE(result.kind, Outcome<QByteArray>::Kind::AppError);
        QCOMPARE(result.text, QStringLiteral("File exceeds the 25 MB preview limit"));
    }

    void downloadKeepsBytes() {
        QByteArray bytes;
        // Since 7 is odd, i * 7 cut to one byte runs through all 256 values before repeating, so
        // zero, CR, LF and bytes above 127 all occur. 70,000 bytes hold 273 full rounds and show
        // any text conversion or lost piece.
        for (int i = 0; i < 70'000; ++i)
            bytes.append(static_cast<char>(i * 7));
        // Built with size 0 and then given its own body, because bytes() can only fill with a
        // repeated character.
        ScriptedReply reply = ScriptedReply::bytes(200, 0);
        reply.body = bytes;
        m_server.setDefaultReply(std::move(reply));
        API api(m_server.base());
        const auto result = outcome(api.download(QStringLiteral("/api/file.php?id=1")));
        QCOMPARE(result.kind, Outcome<QByteArray>::Kind::Value);
        QCOMPARE(*result.value, bytes);
    }

    // Seven statuses have their own advice, with 403 and 404 sharing one text; others get the
    // general text with the number in it. Only 200 is a success here, so 206 fails even though it
    // is in the 2xx range.
    void downloadStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("401")
            << 401
            << QStringLiteral("Your session has expired. Sign in again to download this file.");
        QTest::newRow("403") << 403
                             << QStringLiteral("File not found or access is no longer available.");
        QTest::newRow("404") << 404
                             << QStringLiteral("File not found or access is no longer available.");
        QTest::newRow("409")
            << 409
            << QStringLiteral("The stored file is incomplete. Ask the sender to send it again.");
        QTest::newRow("410") << 410
                             << QStringLiteral("This file is no longer stored on the server. Ask "
                                               "the sender to send it again.");
        QTest::newRow("429") << 429
                             << QStringLiteral("Too many downloads. Wait a moment and retry.");
        QTest::newRow("503") << 503
                             << QStringLiteral(
                                    "File storage is temporarily unavailable. Retry later.");
        QTest::newRow("500") << 500 << QStringLiteral("File download failed (HTTP 500)");
        QTest::newRow("other 2xx") << 206 << QStringLiteral("File download failed (HTTP 206)");
        QTest::newRow("redirect") << 302 << QStringLiteral("File download failed (HTTP 302)");
    }

    void downloadStatus() {
        QFETCH(int, status);
        QFETCH(QString, detail);
        // The body's error text appears in no expected detail, which proves that downloads use
        // their own wording. Location is sent with every status for simplicity, though it has
        // meaning only for the 302 row.
        m_server.setDefaultReply(
            ScriptedReply::json(status, R"({"ok":false,"error":"server text"})")
                .withHeader("Location", m_server.base().toEncoded() + "/elsewhere"));
        API api(m_server.base());
        const auto result = outcome(api.download(QStringLiteral("/api/file.php?id=1")));
        // An HTTP refusal is an APIError with its status; the checks made by the client, for
        // identifier, address and size, give AppError.
        QCOMPARE(result.kind, Outcome<QByteArray>::Kind::APIError);
        QCOMPARE(result.status, status);
        QCOMPARE(result.text, detail);
        // The 302 points to a path on the same server, so a followed redirect would be counted
        // here.
        QCOMPARE(m_server.hits("/elsewhere"), 0);
    }

private:
    // Created with the test object, before initTestCase(), and kept for the whole run. The rows of
    // trustRule_data() write this loopback address out in full, so a change here must be made
    // there too.
    ScriptedHttpsServer m_server{QHostAddress(QStringLiteral("127.0.0.32"))};
};

// Gives the test an event loop without any GUI, which Qt's networking needs. The moc file is
// included after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestApiTransfer)
#include "test_api_transfer.moc"

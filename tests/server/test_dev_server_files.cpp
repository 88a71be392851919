/*
 * Drives a running dev server over HTTP through several signed-in clients and checks how it
 * accepts, stores and hands out attachments, voice notes and pictures. One set of users and their
 * server is prepared once and then shared by the tests, so uploads and messages left by one test
 * are still there for the next. Small helpers build the upload fields, random bytes in the sealed
 * layout and tiny PNG pictures. Each test then uploads as one user and reads back as others,
 * comparing statuses, JSON and raw bytes. Size limits and refusals are table driven, with a data
 * slot supplying rows to the test of the same name.
 */
#include "tests/server/server_client.h"
#include "tests/support/encoded_image.h"

#include <QImage>
#include <QRandomGenerator>
#include <QTest>
#include <QUuid>

using namespace nerio::test;

namespace {

using Fields = QList<std::pair<QString, QString>>;

// Bytes shaped like a sealed attachment: the magic, then nonce, ciphertext and tag.
QByteArray sealed(qsizetype plainLength) {
    // The prefix is 6 bytes and the random rest is plainLength + 28, so the result is 34 bytes
    // longer than the argument: sealed(1000) gives 1034 bytes.
    QByteArray bytes("NRENC1");
    QByteArray rest(plainLength + 28, Qt::Uninitialized);
    // The buffer starts uninitialised, so each byte has to be written here. bounded(256) yields 0
    // to 255, which covers every byte value.
    for (char& c : rest)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes + rest;
}

// Different colours give different file bytes, which lets a test tell one uploaded picture from
// another.
QByteArray png(QColor colour) {
    QImage image(8, 8, QImage::Format_RGB32);
    // QImage does not initialise its pixels, so without the fill the encoded bytes would be
    // unpredictable.
    image.fill(colour);
    return encodedImage(image, "PNG");
}

// The real type of the file travels in the mime_type field, because the file part itself is always
// sent as application/octet-stream.
Fields fileFields(qint64 conversation, const QString& mime = QStringLiteral("text/plain")) {
    return {{QStringLiteral("conversation_id"), QString::number(conversation)},
            {QStringLiteral("client_encrypted"), QStringLiteral("1")},
            {QStringLiteral("mime_type"), mime}};
}

// The voice field is what brings in the voice limits: an ordinary attachment of 98 bytes is
// accepted in these tests, while a voice note needs at least 800.
Fields voiceFields(qint64 conversation) {
    return {{QStringLiteral("conversation_id"), QString::number(conversation)},
            {QStringLiteral("client_encrypted"), QStringLiteral("1")},
            {QStringLiteral("voice"), QStringLiteral("1")},
            {QStringLiteral("mime_type"), QStringLiteral("audio/mp4")}};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and some checks depend on that
// order, such as the media lists that must still be empty or hold exactly one file. Slots ending
// in _data are not tests themselves; they fill the table for the slot they are named after.
class TestDevServerFiles : public QObject {
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the remaining tests, so they can rely on the users and the
    // direct conversation being in place.
    void initTestCase() {
        const QString failure = m_cast.setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void uploadedFileIsServedToMembersOnly() {
        const QByteArray bytes = sealed(1000);
        const ServerReply upload = m_cast.annClient.upload(
            QStringLiteral("files_upload"), fileFields(m_cast.direct), QStringLiteral("file"),
            QStringLiteral("notes_1.txt"), "application/octet-stream", bytes);
        QVERIFY2(upload.ok(), upload.body);
        const QJsonObject file = upload.json.value(QStringLiteral("file")).toObject();
        const qint64 id = file.value(QStringLiteral("id")).toInteger();
        QVERIFY(id > 0);
        QCOMPARE(file.value(QStringLiteral("original_name")).toString(),
                 QStringLiteral("notes_1.txt"));
        QCOMPARE(file.value(QStringLiteral("mime_type")).toString(), QStringLiteral("text/plain"));
        // The size is that of the sealed bytes, 1034 here, not the 1000 bytes of content.
        QCOMPARE(file.value(QStringLiteral("size")).toInteger(), bytes.size());

        // Pointers are used so that the loop works on the shared clients themselves.
        for (ServerClient* member : {&m_cast.annClient, &m_cast.bobClient}) {
            const ServerReply download = member->download(id);
            QCOMPARE(download.status, 200);
            QCOMPARE(download.body, bytes);
            // The server holds only sealed bytes, so the download is typed as opaque data even
            // though the record says text/plain.
            QCOMPARE(download.header("Content-Type"), QByteArray("application/octet-stream"));
        }
        // A non-member gets the same status as for an id that does not exist, so the status does
        // not reveal that the file is there.
        QCOMPARE(m_cast.carolClient.download(id).status, 404);
        QCOMPARE(m_cast.carolClient.download(id).error(),
                 QStringLiteral("File not found or access is no longer available."));
        QCOMPARE(m_cast.annClient.download(id + 1000).status, 404);
        // Sent as a raw path because download() is given a numeric id. An id that is not a number
        // counts as not found, not as a bad request.
        QCOMPARE(m_cast.annClient.send(QStringLiteral("/api/file.php?id=abc"), "GET").status, 404);
        // This client has not signed in, so it must get 401 rather than the 404 given to a
        // signed-in outsider.
        ServerClient anonymous(m_cast.server);
        QCOMPARE(anonymous.download(id).status, 401);
    }

    void sentAttachmentsAppearInMessagesAndMedia() {
        const ServerReply upload = m_cast.annClient.upload(
            QStringLiteral("files_upload"), fileFields(m_cast.direct, QStringLiteral("image/jpeg")),
            QStringLiteral("file"), QStringLiteral("photo.jpg"), "application/octet-stream",
            sealed(64));
        const qint64 fileId = upload.json.value(QStringLiteral("file"))
                                  .toObject()
                                  .value(QStringLiteral("id"))
                                  .toInteger();

        // Bob cannot send Ann's file.
        QJsonObject body{
            {QStringLiteral("conversation_id"), m_cast.direct},
            {QStringLiteral("client_message_id"), QUuid::createUuid().toString()},
            {QStringLiteral("ciphertext"), QString::fromLatin1(QByteArray(20, 'c').toBase64())},
            {QStringLiteral("nonce"), QString::fromLatin1(QByteArray(12, 'n').toBase64())},
            {QStringLiteral("keys"),
             QJsonArray{QJsonObject{{QStringLiteral("recipient_id"), m_cast.ann.id},
                                    {QStringLiteral("device_uid"), m_cast.ann.device},
                                    {QStringLiteral("encrypted_key"), QStringLiteral("v1:k")}}}},
            {QStringLiteral("attachments"), QJsonArray{fileId}}};
        // Bob is a member of the conversation and Ann succeeds below with this very body, so the
        // refusal comes from who is sending, not from a malformed request.
        QCOMPARE(m_cast.bobClient.post(QStringLiteral("messages_send"), body).status, 400);
        // The refused send must leave nothing behind. The file uploaded by the previous test is
        // not listed either, since it was never attached to a message.
        QVERIFY(m_cast.bobClient.get(QStringLiteral("my_media"))
                    .json.value(QStringLiteral("files"))
                    .toArray()
                    .isEmpty());

        const ServerReply sent = m_cast.annClient.post(QStringLiteral("messages_send"), body);
        QVERIFY2(sent.ok(), sent.body);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("conversation_id"), QString::number(m_cast.direct));
        query.addQueryItem(QStringLiteral("deletion_cursor"), QStringLiteral("0"));
        query.addQueryItem(QStringLiteral("limit"), QStringLiteral("200"));
        const QJsonArray messages = m_cast.bobClient.get(QStringLiteral("messages_list"), query)
                                        .json.value(QStringLiteral("messages"))
                                        .toArray();
        // Takes the last entry as the message just sent, so it relies on that message ending the
        // list.
        const QJsonArray attachments =
            messages.last().toObject().value(QStringLiteral("attachments")).toArray();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments.first().toObject().value(QStringLiteral("id")).toInteger(), fileId);
        QCOMPARE(attachments.first().toObject().value(QStringLiteral("original_name")).toString(),
                 QStringLiteral("photo.jpg"));

        const QJsonArray media = m_cast.bobClient.get(QStringLiteral("my_media"))
                                     .json.value(QStringLiteral("files"))
                                     .toArray();
        // Exactly one entry holds only while no earlier test has sent an attachment in a
        // conversation Bob belongs to.
        QCOMPARE(media.size(), 1);
        QCOMPARE(media.first().toObject().value(QStringLiteral("id")).toInteger(), fileId);
        QVERIFY(m_cast.carolClient.get(QStringLiteral("my_media"))
                    .json.value(QStringLiteral("files"))
                    .toArray()
                    .isEmpty());
    }

    // Sizes count the whole sealed upload. Both limits are inclusive: 800 and 2097152 (2 * 1024 *
    // 1024) pass, one byte less gives 400 and one byte more gives 413.
    void voiceNotesKeepTheirLimits_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("status");
        QTest::newRow("799 bytes") << qsizetype(799) << 400;
        QTest::newRow("800 bytes") << qsizetype(800) << 200;
        QTest::newRow("2 MiB") << qsizetype(2097152) << 200;
        QTest::newRow("2 MiB and one byte") << qsizetype(2097153) << 413;
    }

    void voiceNotesKeepTheirLimits() {
        QFETCH(qsizetype, size);
        QFETCH(int, status);
        // Subtracting 34 cancels what sealed() adds, so the upload has exactly the size in the
        // row: 799 becomes sealed(765), which is 6 + 765 + 28 = 799 bytes.
        const ServerReply reply = m_cast.annClient.upload(
            QStringLiteral("files_upload"), voiceFields(m_cast.direct), QStringLiteral("file"),
            QStringLiteral("nrvoice-note.m4a"), "application/octet-stream", sealed(size - 34));
        QCOMPARE(reply.status, status);
        if (status == 200) {
            const QJsonObject file = reply.json.value(QStringLiteral("file")).toObject();
            QCOMPARE(file.value(QStringLiteral("mime_type")).toString(),
                     QStringLiteral("audio/mp4"));
            QCOMPARE(file.value(QStringLiteral("original_name")).toString(),
                     QStringLiteral("nrvoice-note.m4a"));
        } else {
            QVERIFY(!reply.error().isEmpty());
        }
    }

    // Rows may use m_cast.direct because Qt Test calls this slot after initTestCase. Each row
    // spoils one aspect of an otherwise acceptable upload, so the expected status can be traced to
    // that aspect.
    void uploadRefusals_data() {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::newRow("outsider's conversation")
            << fileFields(987654) << QStringLiteral("file") << sealed(10) << 404;
        QTest::newRow("conversation not a number")
            << Fields{{QStringLiteral("conversation_id"), QStringLiteral("x")},
                      {QStringLiteral("client_encrypted"), QStringLiteral("1")}}
            << QStringLiteral("file") << sealed(10) << 400;
        QTest::newRow("not marked as sealed")
            << Fields{{QStringLiteral("conversation_id"), QString::number(m_cast.direct)}}
            << QStringLiteral("file") << sealed(10) << 400;
        // These bytes lack the NRENC1 prefix, so claiming client_encrypted in the fields is not
        // enough.
        QTest::newRow("plain bytes") << fileFields(m_cast.direct) << QStringLiteral("file")
                                     << QByteArray("plain text, not sealed") << 400;
        // The content is well formed but sits in a part called "other", so the server finds no
        // part called "file".
        QTest::newRow("no file part")
            << fileFields(m_cast.direct) << QStringLiteral("other") << sealed(10) << 400;
        // With the 34 added bytes the upload is 26214435 bytes, 35 above 25 * 1024 * 1024. The row
        // shows that the limit exists, not its exact edge.
        QTest::newRow("over 25 MB")
            << fileFields(m_cast.direct) << QStringLiteral("file") << sealed(26214401) << 413;
    }

    void uploadRefusals() {
        // The Fields alias is needed here, because the comma in the spelled-out pair type would
        // split the macro's arguments.
        QFETCH(Fields, fields);
        QFETCH(QString, part);
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        const ServerReply reply =
            m_cast.annClient.upload(QStringLiteral("files_upload"), fields, part,
                                    QStringLiteral("f.bin"), "application/octet-stream", bytes);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.error().isEmpty());
    }

    void malformedMultipartIsRefused() {
        // send() is used instead of upload() so that the test controls the raw header and body.
        // Here the header names no boundary, so the body cannot be split into parts.
        const ServerReply noBoundary =
            m_cast.annClient.send(QStringLiteral("/api/files_upload.php"), "POST", "--x\r\n\r\n",
                                  {{"Content-Type", "multipart/form-data"}});
        QCOMPARE(noBoundary.status, 400);
        // The boundary is declared and a part is opened, but the closing --b-- never comes. The
        // value read so far must not be accepted as a complete field.
        const ServerReply unterminated = m_cast.annClient.send(
            QStringLiteral("/api/files_upload.php"), "POST",
            "--b\r\nContent-Disposition: form-data; name=\"conversation_id\"\r\n\r\n1",
            {{"Content-Type", "multipart/form-data; boundary=b"}});
        QCOMPARE(unterminated.status, 400);
        QCOMPARE(unterminated.error(), QStringLiteral("Invalid multipart body"));
    }

    void avatarIsServedAsAnImage() {
        const QByteArray picture = png(Qt::red);
        // The file name contains a line break, which would end a header line if written raw, and
        // the declared type is JPEG although the bytes are PNG. The upload must succeed all the
        // same.
        const ServerReply reply =
            m_cast.annClient.upload(QStringLiteral("avatar_upload"), {}, QStringLiteral("avatar"),
                                    QStringLiteral("me\r\n.png"), "image/jpeg", picture);
        QVERIFY2(reply.ok(), reply.body);
        const QString url = reply.json.value(QStringLiteral("avatar_url")).toString();
        QVERIFY2(url.startsWith(m_cast.server.baseUrl().toString() + QStringLiteral("/avatars/")),
                 qPrintable(url));
        QCOMPARE(m_cast.annClient.get(QStringLiteral("me"))
                     .json.value(QStringLiteral("user"))
                     .toObject()
                     .value(QStringLiteral("avatar_url"))
                     .toString(),
                 url);

        ServerClient anonymous(m_cast.server);
        // Only the path is passed on, since the reply holds an absolute URL. The client has not
        // signed in, so avatars can be read without a session.
        const ServerReply image = anonymous.send(QUrl(url).path(), "GET");
        QCOMPARE(image.status, 200);
        QCOMPARE(image.body, picture);
        // The served type matches the actual bytes, not the image/jpeg declared at upload.
        QCOMPARE(image.header("Content-Type"), QByteArray("image/png"));

        // A new picture replaces the old one.
        const ServerReply second =
            m_cast.annClient.upload(QStringLiteral("avatar_upload"), {}, QStringLiteral("avatar"),
                                    QStringLiteral("me.png"), "image/jpeg", png(Qt::blue));
        QVERIFY(second.ok());
        // The old address stops working, so a replacement gets a new URL and does not reuse the
        // previous one.
        QCOMPARE(anonymous.send(QUrl(url).path(), "GET").status, 404);
    }

    void avatarRefusals_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        // The upload is labelled as a JPEG, so this row passes only if the server looks at the
        // content.
        QTest::newRow("not an image")
            << QByteArray("<html><script>alert(1)</script></html>") << 400;
        QTest::newRow("empty") << QByteArray() << 400;
        // A real PNG comes first so that the size is what is refused. The padding alone is one
        // byte over 8 * 1024 * 1024.
        QTest::newRow("over 8 MB") << png(Qt::green) + QByteArray(8388609, '\0') << 413;
    }

    void avatarRefusals() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        const ServerReply reply =
            m_cast.bobClient.upload(QStringLiteral("avatar_upload"), {}, QStringLiteral("avatar"),
                                    QStringLiteral("x.jpg"), "image/jpeg", bytes);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.error().isEmpty());
        // A refused upload must leave the profile without a picture. This works for each row
        // because no test here gives Bob a profile picture; a missing or null value also reads as
        // an empty string.
        QCOMPARE(m_cast.bobClient.get(QStringLiteral("me"))
                     .json.value(QStringLiteral("user"))
                     .toObject()
                     .value(QStringLiteral("avatar_url"))
                     .toString(),
                 QString());
    }

    void groupPictureBelongsToGroupsOnly() {
        const qint64 group = createConversation(m_cast.annClient, QStringLiteral("group"),
                                                {m_cast.bob.id}, QStringLiteral("Files"));
        const Fields fields{{QStringLiteral("conversation_id"), QString::number(group)}};
        // Ann created the group, so this shows that a member who is not its creator may set the
        // picture.
        const ServerReply reply = m_cast.bobClient.upload(
            QStringLiteral("conversation_avatar_upload"), fields, QStringLiteral("avatar"),
            QStringLiteral("g.png"), "image/jpeg", png(Qt::yellow));
        QVERIFY2(reply.ok(), reply.body);
        const QString url = reply.json.value(QStringLiteral("avatar_url")).toString();
        const QJsonObject row = conversationRow(m_cast.annClient, group);
        // Checked first so that a missing conversation fails as such, not as a URL mismatch.
        QVERIFY(!row.isEmpty());
        QCOMPARE(row.value(QStringLiteral("avatar_url")).toString(), url);

        // Carol sends a valid picture and a real group id, yet gets 404 as if the group did not
        // exist.
        QCOMPARE(m_cast.carolClient
                     .upload(QStringLiteral("conversation_avatar_upload"), fields,
                             QStringLiteral("avatar"), QStringLiteral("g.png"), "image/jpeg",
                             png(Qt::yellow))
                     .status,
                 404);
        // Ann belongs to this conversation, so the 400 is about its kind and not about access.
        const Fields direct{{QStringLiteral("conversation_id"), QString::number(m_cast.direct)}};
        QCOMPARE(m_cast.annClient
                     .upload(QStringLiteral("conversation_avatar_upload"), direct,
                             QStringLiteral("avatar"), QStringLiteral("g.png"), "image/jpeg",
                             png(Qt::yellow))
                     .status,
                 400);
    }

    // The first three paths aim at files other than pictures, two of them with an escaped parent
    // folder or slash. The last has a plausible picture name, but its fresh UUID matches no
    // upload.
    void storedNamesAreTheOnlyAvatarPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("database") << QStringLiteral("/avatars/nerio-devserver.sqlite");
        QTest::newRow("parent folder") << QStringLiteral("/avatars/%2e%2e/nerio-devserver.sqlite");
        QTest::newRow("authority key") << QStringLiteral("/avatars/..%2fauthority-key.pem");
        QTest::newRow("random uuid") << QStringLiteral("/avatars/") +
                                            QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                            QStringLiteral(".png");
    }

    void storedNamesAreTheOnlyAvatarPaths() {
        QFETCH(QString, path);
        ServerClient anonymous(m_cast.server);
        const ServerReply reply = anonymous.send(path, "GET");
        QCOMPARE(reply.status, 404);
        // Besides the status, the body is searched for the text found in PEM private key headers,
        // so an error page that carried the key would fail too.
        QVERIFY(!reply.body.contains("PRIVATE KEY"));
    }

private:
    // Lives as long as the test object, so all tests share one server and its data.
    ServerCast m_cast{QStringLiteral("127.0.0.52")};
};

// The guiless main creates no GUI application, which is enough because QImage works without one.
// The moc file is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDevServerFiles)
#include "test_dev_server_files.moc"

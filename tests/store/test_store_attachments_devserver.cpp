// Attachments and voice notes end to end against the development server over real TLS: files,
// photos and voice notes travel sealed from one account to the other and open there byte for
// byte; previews, saving and playback; the limits at their edges; a conversation switch or a
// sign-out while a transfer runs.

#include "devserver_accounts.h"
#include "store_harness.h"

#include "services/message_crypto.h"
#include "tests/support/dev_server.h"
#include "tests/support/encoded_image.h"
#include "tests/support/task_outcome.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace nerio::test {

namespace {

constexpr int transferTimeout = 60'000; // a 25 MB upload under the sanitizers

const QString keyUnavailable = u"This device does not have the attachment encryption key."_qs;

QByteArray pngOf(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return encodedImage(image, "PNG");
}

// A picture of more pixels than a decoder may hold whole, stored as a JPEG, which decodes
// straight to a smaller size.
QByteArray jpegBeyondDecodingBudget() {
    QImage image(8200, 4100, QImage::Format_Grayscale8);
    image.fill(Qt::gray);
    return encodedImage(image, "JPEG");
}

QByteArray fixture(const QString& name) {
    QFile file(qEnvironmentVariable("NERIO_ATTACHMENT_FIXTURES") + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A recording stand-in: the fake player only records what it is given.
QByteArray recordingOf(int size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 251);
    return bytes;
}

QSize previewSize(const Store& store, qint64 file) {
    return store.previews().contains(file) ? store.previews().value(file).size() : QSize();
}

enum class Operation { Preview, EnsurePreview, Save, Play };

} // namespace

class AttachmentsDevServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void attachedFileOpensOnTheOtherAccount_data();
    void attachedFileOpensOnTheOtherAccount();
    void attachmentSizeLimit_data();
    void attachmentSizeLimit();
    void attachGates_data();
    void attachGates();
    void uploadLandsInItsOwnConversation();
    void signOutDuringUploadDropsResult();
    void rowWithoutKey_data();
    void rowWithoutKey();
    void previewRetriesAfterFailure();
    void refusedDownloadKeepsSession_data();
    void refusedDownloadKeepsSession();
    void savingReplacesWholeFile();
    void voiceNoteSizes_data();
    void voiceNoteSizes();
    void voiceNoteGates_data();
    void voiceNoteGates();
    void failedSendKeepsVoiceNotePending();
    void playbackReplacesAndEndsWithSession();
    void senderOutlivedFailsSilently_data();
    void senderOutlivedFailsSilently();

private:
    // Signs fresh accounts of this case in and opens their direct conversation in `alice`; 0
    // when a step failed.
    qint64 openChat(StoreHarness& alice, StoreHarness& bob);
    // A file of the case's own folder with `bytes` in it.
    QString sourceFile(const QString& name, const QByteArray& bytes);
    // Answers the open dialog that attachFile() shows with `path` and waits for the upload.
    void attach(StoreHarness& harness, const QString& path, bool imagesOnly = false);
    // Sends the pending files of `alice`'s open conversation; `bob` receives them.
    QList<Row> deliver(StoreHarness& alice, StoreHarness& bob, qint64 chat);
    // The attachments of every message `reader` sees in `chat`, oldest first.
    QList<Row> receivedFiles(StoreHarness& reader, qint64 chat);
    // Sends a voice note with a sender captured now in `harness`; its failure text, if any.
    std::optional<QString> sendVoice(StoreHarness& harness, const QByteArray& recording);
    // How many uploaded files the server keeps.
    qsizetype storedFiles() const;

    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<QTemporaryDir> m_files;
    int m_accounts = 0;
    QString m_alice;
    QString m_bob;
};

void AttachmentsDevServerTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(!fixture(u"rotated.jpg"_qs).isEmpty());
    m_server = std::make_unique<DevServer>(u"127.0.0.75"_qs);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void AttachmentsDevServerTest::init() {
    ++m_accounts;
    m_alice = u"alice"_qs + QString::number(m_accounts);
    m_bob = u"bob"_qs + QString::number(m_accounts);
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    QVERIFY(m_server->clearFaults());
}

qint64 AttachmentsDevServerTest::openChat(StoreHarness& alice, StoreHarness& bob) {
    return nerio::test::openChat(alice, m_alice, bob, m_bob);
}

QString AttachmentsDevServerTest::sourceFile(const QString& name, const QByteArray& bytes) {
    const QString path = m_files->filePath(name);
    if (!writeFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void AttachmentsDevServerTest::attach(StoreHarness& harness, const QString& path, bool imagesOnly) {
    QSignalSpy uploading(harness.store.get(), &Store::uploadingChanged);
    harness.store->attachFile(imagesOnly);
    QVERIFY(harness.dialogs.choose(path));
    QTRY_VERIFY_WITH_TIMEOUT(uploading.count() >= 2 && !harness.store->uploading(),
                             transferTimeout);
}

QList<Row> AttachmentsDevServerTest::deliver(StoreHarness& alice, StoreHarness& bob, qint64 chat) {
    if (const auto failure = finish(alice.store->send()))
        qWarning("send failed: %s", qPrintable(*failure));
    return receivedFiles(bob, chat);
}

QList<Row> AttachmentsDevServerTest::receivedFiles(StoreHarness& reader, qint64 chat) {
    reader.store->setSelected(chat);
    if (finish(reader.store->loadMessages(chat, false)))
        return {};
    QList<Row> files;
    for (const ChatMessage& message : reader.store->messages())
        files.append(message.attachments);
    return files;
}

std::optional<QString> AttachmentsDevServerTest::sendVoice(StoreHarness& harness,
                                                           const QByteArray& recording) {
    return finish(harness.store->captureVoiceSender()(recording));
}

qsizetype AttachmentsDevServerTest::storedFiles() const {
    // Stored files have bare names; a file being written has a suffix until it is complete.
    const QStringList names =
        QDir(m_server->dataFolder() + u"/files"_qs).entryList(QDir::Files | QDir::NoDotAndDotDot);
    return std::count_if(names.begin(), names.end(),
                         [](const QString& name) { return !name.contains(u'.'); });
}

void AttachmentsDevServerTest::attachedFileOpensOnTheOtherAccount_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("imagesOnly");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QSize>("attachedPreview"); // invalid: none
    QTest::addColumn<QSize>("receivedPreview");

    // Whatever the picture's format or the button, an attached picture is a photo.
    QTest::newRow("photo through the file button")
        << u"photo.png"_qs << pngOf({300, 200}) << false << u"image/jpeg"_qs << QSize(300, 200)
        << QSize(300, 200);
    // The composer keeps the whole picture; a received one is a preview of 1600 pixels.
    QTest::newRow("large picture") << u"large.png"_qs << pngOf({4000, 3000}) << true
                                   << u"image/jpeg"_qs << QSize(4000, 3000) << QSize(1600, 1200);
    // Stored 40 x 20 with an Exif orientation that turns it a quarter.
    QTest::newRow("rotated photo") << u"rotated.jpg"_qs << fixture(u"rotated.jpg"_qs) << true
                                   << u"image/jpeg"_qs << QSize(20, 40) << QSize(20, 40);
    QTest::newRow("picture beyond the decoding budget")
        << u"scan.bin"_qs << jpegBeyondDecodingBudget() << false << u"image/jpeg"_qs
        << QSize(1600, 800) << QSize(1600, 800);
    // Not a picture: the server's type stays and the received file has no preview.
    QTest::newRow("text file") << u"notes.txt"_qs << QByteArray("first line\nsecond line\n")
                               << false << u"text/plain"_qs << QSize() << QSize();
}

void AttachmentsDevServerTest::attachedFileOpensOnTheOtherAccount() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, imagesOnly);
    QFETCH(QString, mimeType);
    QFETCH(QSize, attachedPreview);
    QFETCH(QSize, receivedPreview);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);

    attach(alice, sourceFile(name, bytes), imagesOnly);
    QVERIFY2(!alice.store->error(), qPrintable(alice.store->error().value_or(QString())));
    QCOMPARE(alice.dialogs.requests().last().filter,
             imagesOnly ? FileDialogs::Filter::Images : FileDialogs::Filter::AnyFile);
    QCOMPARE(alice.store->pendingFiles().size(), 1);
    const Row pending = alice.store->pendingFiles().first();
    QCOMPARE(pending.string(u"original_name"), name);
    QCOMPARE(pending.string(u"mime_type"), mimeType);
    QCOMPARE(MessageCrypto::decode(pending.string(u"key")).size(), 32);
    QCOMPARE(previewSize(*alice.store, pending.id()), attachedPreview);

    const QList<Row> received = deliver(alice, bob, chat);
    QVERIFY(alice.store->pendingFiles().isEmpty());
    QCOMPARE(received.size(), 1);
    const Row file = received.first();
    QCOMPARE(file.id(), pending.id());
    QCOMPARE(file.name(), name);

    const auto preview = outcome(bob.store->previewImage(file));
    QVERIFY(!preview.failed());
    if (receivedPreview.isValid()) {
        QVERIFY(preview.value->has_value());
        QCOMPARE((*preview.value)->size(), receivedPreview);
        QCOMPARE(previewSize(*bob.store, file.id()), receivedPreview);
    } else {
        QVERIFY(!preview.value->has_value());
        QCOMPARE(bob.store->previewErrors().value(file.id()), u"Preview unavailable"_qs);
    }

    const QString target = m_files->filePath(u"saved"_qs);
    bob.store->saveAttachment(file);
    QCOMPARE(bob.dialogs.requests().last().proposedName, name);
    QVERIFY(bob.dialogs.choose(target));
    QTRY_COMPARE_WITH_TIMEOUT(contentsOf(target), bytes, transferTimeout);
    QVERIFY(!bob.store->error());
}

void AttachmentsDevServerTest::attachmentSizeLimit_data() {
    QTest::addColumn<qint64>("size"); // -1: a folder, whose size the file system does not give
    QTest::addColumn<bool>("accepted");
    QTest::newRow("at the limit") << qint64(26'214'400) << true;
    QTest::newRow("one byte over") << qint64(26'214'401) << false;
    QTest::newRow("a folder") << qint64(-1) << false;
}

void AttachmentsDevServerTest::attachmentSizeLimit() {
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    QVERIFY(openChat(alice, bob) > 0);

    QString path = m_files->filePath(u"big.bin"_qs);
    if (size < 0) {
        QVERIFY(QDir(m_files->path()).mkdir(u"folder"_qs));
        path = m_files->filePath(u"folder"_qs);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
    }
    attach(alice, path);

    QVERIFY(!alice.store->uploading());
    if (accepted) {
        QVERIFY2(!alice.store->error(), qPrintable(alice.store->error().value_or(QString())));
        QCOMPARE(alice.store->pendingFiles().size(), 1);
        QCOMPARE(alice.store->pendingFiles().first().string(u"mime_type"),
                 u"application/octet-stream"_qs);
        QVERIFY(alice.store->previews().isEmpty());
    } else {
        QCOMPARE(alice.store->error(), std::optional(u"File exceeds the 25 MB preview limit"_qs));
        QVERIFY(alice.store->pendingFiles().isEmpty());
    }
}

void AttachmentsDevServerTest::attachGates_data() {
    QTest::addColumn<int>("pending");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("dialogShown");
    QTest::newRow("seven pending files") << 7 << true << true;
    QTest::newRow("eight pending files") << 8 << true << false;
    QTest::newRow("no conversation open") << 0 << false << false;
}

void AttachmentsDevServerTest::attachGates() {
    QFETCH(int, pending);
    QFETCH(bool, selected);
    QFETCH(bool, dialogShown);
    StoreHarness harness(m_server->baseUrl());
    if (selected)
        harness.store->setSelected(12);
    QList<Row> files;
    for (int id = 1; id <= pending; ++id)
        files.append(Row(QJsonObject{{u"id"_qs, id}, {u"key"_qs, u"a2V5"_qs}}));
    harness.store->setPendingFiles(files);

    harness.store->attachFile(false);
    QCOMPARE(harness.dialogs.pending(), dialogShown ? 1 : 0);
    QVERIFY(!harness.store->error());
    // A cancelled dialog changes nothing.
    if (dialogShown)
        QVERIFY(harness.dialogs.cancel());
    QCoreApplication::processEvents();
    QVERIFY(!harness.store->uploading());
    QCOMPARE(harness.store->pendingFiles().size(), pending);
    QVERIFY(!harness.store->error());
}

void AttachmentsDevServerTest::uploadLandsInItsOwnConversation() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    StoreHarness carol(m_server->baseUrl());
    const qint64 first = openChat(alice, bob);
    signIn(carol, m_bob + u"c"_qs, true);
    QVERIFY(first > 0 && !QTest::currentTestFailed());
    const qint64 second = conversationWith(alice, carol);
    QVERIFY(second > 0);

    // The user opens the other conversation while the upload is on its way.
    bool switched = false;
    QObject context;
    connect(alice.store.get(), &Store::uploadingChanged, &context, [&] {
        if (alice.store->uploading())
            QTimer::singleShot(0, &context, [&] { switched = alice.store->choose(second); });
    });
    attach(alice, sourceFile(u"for-bob.txt"_qs, "only for Bob"));
    QVERIFY(switched);
    QCOMPARE(alice.store->selected(), std::optional(second));
    QVERIFY(alice.store->pendingFiles().isEmpty());
    QVERIFY(!alice.store->error());

    open(alice, first);
    QCOMPARE(alice.store->pendingFiles().size(), 1);
    QCOMPARE(alice.store->pendingFiles().first().string(u"original_name"), u"for-bob.txt"_qs);
}

void AttachmentsDevServerTest::signOutDuringUploadDropsResult() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);
    // The server keeps the session, so the upload itself goes through.
    QVERIFY(m_server->setFault(u"logout"_qs, 503));
    const qsizetype stored = storedFiles();

    std::optional<QCoro::Task<>> signingOut;
    QObject context;
    connect(alice.store.get(), &Store::uploadingChanged, &context, [&] {
        if (alice.store->uploading() && !signingOut)
            QTimer::singleShot(0, &context, [&] { signingOut.emplace(alice.store->logout()); });
    });
    alice.store->attachFile(false);
    QVERIFY(alice.dialogs.choose(sourceFile(u"photo.png"_qs, pngOf({64, 48}))));
    QTRY_VERIFY(signingOut.has_value());
    QVERIFY(finish(std::move(*signingOut))); // the revocation was refused; signed out locally
    QVERIFY(!alice.store->user());
    QTRY_COMPARE_WITH_TIMEOUT(storedFiles(), stored + 1, transferTimeout);

    QVERIFY(m_server->clearFaults());
    signIn(alice, m_alice, false);
    open(alice, chat);
    QVERIFY(alice.store->pendingFiles().isEmpty());
    QVERIFY(alice.store->previews().isEmpty());
    QVERIFY(!alice.store->uploading());
    QVERIFY(!alice.store->error());
}

void AttachmentsDevServerTest::rowWithoutKey_data() {
    QTest::addColumn<Operation>("operation");
    QTest::newRow("preview") << Operation::Preview;
    QTest::newRow("background preview") << Operation::EnsurePreview;
    QTest::newRow("save") << Operation::Save;
    QTest::newRow("play") << Operation::Play;
}

void AttachmentsDevServerTest::rowWithoutKey() {
    QFETCH(Operation, operation);
    StoreHarness alice(m_server->baseUrl());
    signIn(alice, m_alice, true);
    // A download would fail with the server's own text.
    QVERIFY(m_server->setFault(u"file"_qs, 503));
    const Row file(QJsonObject{{u"id"_qs, 4242},
                               {u"original_name"_qs, u"photo.png"_qs},
                               {u"mime_type"_qs, u"image/png"_qs}});
    const QString noKey = u"Attachment encryption key unavailable"_qs;

    switch (operation) {
    case Operation::Preview: {
        const auto preview = outcome(alice.store->previewImage(file));
        QVERIFY(!preview.failed() && !preview.value->has_value());
        QCOMPARE(alice.store->previewErrors().value(4242), noKey);
        break;
    }
    case Operation::EnsurePreview:
        alice.store->ensurePreview(file);
        QTRY_COMPARE(alice.store->previewErrors().value(4242), noKey);
        break;
    case Operation::Save:
        alice.store->saveAttachment(file);
        QCOMPARE(alice.store->error(), std::optional(keyUnavailable));
        QVERIFY(alice.dialogs.requests().isEmpty());
        break;
    case Operation::Play:
        alice.store->playVoice(file);
        QCOMPARE(alice.store->error(), std::optional(keyUnavailable));
        break;
    }
    QCoreApplication::processEvents();
    QVERIFY(alice.store->previews().isEmpty());
    QVERIFY(alice.player.played().isEmpty());
    if (operation == Operation::Preview || operation == Operation::EnsurePreview)
        QVERIFY(!alice.store->error());
}

void AttachmentsDevServerTest::previewRetriesAfterFailure() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);
    attach(alice, sourceFile(u"photo.png"_qs, pngOf({120, 80})));
    const QList<Row> received = deliver(alice, bob, chat);
    QCOMPARE(received.size(), 1);
    const Row file = received.first();

    QVERIFY(m_server->setFault(u"file"_qs, 503));
    bob.store->ensurePreview(file);
    QTRY_COMPARE(bob.store->previewErrors().value(file.id()),
                 u"File storage is temporarily unavailable. Retry later."_qs);
    QVERIFY(!bob.store->error()); // a preview keeps its failure to itself

    QVERIFY(m_server->clearFaults());
    bob.store->ensurePreview(file);
    QVERIFY(!bob.store->previewErrors().contains(file.id()));
    QTRY_COMPARE(previewSize(*bob.store, file.id()), QSize(120, 80));

    // With a preview in place nothing is fetched again.
    QSignalSpy previews(bob.store.get(), &Store::previewsChanged);
    bob.store->ensurePreview(file);
    const auto again = outcome(bob.store->previewImage(file));
    QCOMPARE(again.value->value_or(QImage()).size(), QSize(120, 80));
    QCoreApplication::processEvents();
    QCOMPARE(previews.count(), 0);
}

void AttachmentsDevServerTest::refusedDownloadKeepsSession_data() {
    QTest::addColumn<Operation>("operation");
    QTest::newRow("save") << Operation::Save;
    QTest::newRow("play") << Operation::Play;
}

void AttachmentsDevServerTest::refusedDownloadKeepsSession() {
    QFETCH(Operation, operation);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);
    attach(alice, sourceFile(u"notes.txt"_qs, "notes"));
    const QList<Row> received = deliver(alice, bob, chat);
    QCOMPARE(received.size(), 1);

    QVERIFY(m_server->setFault(u"file"_qs, 401));
    const QString target = m_files->filePath(u"saved.txt"_qs);
    if (operation == Operation::Save) {
        bob.store->saveAttachment(received.first());
        QVERIFY(bob.dialogs.choose(target));
    } else {
        bob.store->playVoice(received.first());
    }
    QTRY_COMPARE(
        bob.store->error(),
        std::optional(u"Your session has expired. Sign in again to download this file."_qs));
    QVERIFY(bob.store->user());
    QVERIFY(!QFile::exists(target));
    QVERIFY(bob.player.played().isEmpty());
}

void AttachmentsDevServerTest::savingReplacesWholeFile() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);
    const QByteArray report("%PDF-1.4\nshort report\n");
    attach(alice, sourceFile(u"report.pdf"_qs, report));
    // The sender's client named the file with a folder part.
    QList<Row> pending = alice.store->pendingFiles();
    QCOMPARE(pending.size(), 1);
    pending.first().value().insert(u"original_name", u"folder/report.pdf"_qs);
    alice.store->setPendingFiles(pending);
    const QList<Row> received = deliver(alice, bob, chat);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().name(), u"folder/report.pdf"_qs);

    const QString target = m_files->filePath(u"existing.pdf"_qs);
    QVERIFY(writeFile(target, QByteArray(4096, 'x')));
    bob.store->saveAttachment(received.first());
    QCOMPARE(bob.dialogs.requests().last().proposedName, u"report.pdf"_qs);
    QVERIFY(bob.dialogs.choose(target));
    QTRY_COMPARE(contentsOf(target), report);

    // A save that fails leaves the file there as it was.
    Row wrongKey = received.first();
    wrongKey.value().insert(u"key", MessageCrypto::encryptFile("other").key);
    bob.store->saveAttachment(wrongKey);
    QVERIFY(bob.dialogs.choose(target));
    QTRY_VERIFY(bob.store->error().has_value());
    QCOMPARE(contentsOf(target), report);
    QCOMPARE(QDir(m_files->path()).entryList(QDir::Files).size(), 2); // the source and the save
}

void AttachmentsDevServerTest::voiceNoteSizes_data() {
    // The upload's limits hold for the sealed file, 34 bytes longer than the recording.
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("765 bytes") << 765 << u"Hold a little longer to send a voice message"_qs;
    QTest::newRow("766 bytes") << 766 << QString();
    QTest::newRow("2,097,118 bytes") << 2'097'118 << QString();
    QTest::newRow("2,097,119 bytes") << 2'097'119 << u"Voice message is too long"_qs;
}

void AttachmentsDevServerTest::voiceNoteSizes() {
    QFETCH(int, size);
    QFETCH(QString, refusal);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);
    // Refused before any request: an upload request would meet the server's failure.
    if (!refusal.isEmpty())
        QVERIFY(m_server->setFault(u"files_upload"_qs, 503));
    alice.store->setDraft(u"typed meanwhile"_qs);

    const QByteArray recording = recordingOf(size, 'a');
    QCOMPARE(sendVoice(alice, recording).value_or(QString()), refusal);
    QVERIFY(!alice.store->uploading());
    QCOMPARE(alice.store->draft(), u"typed meanwhile"_qs);
    QVERIFY(alice.store->pendingFiles().isEmpty());
    if (!refusal.isEmpty())
        return;

    const QList<Row> received = receivedFiles(bob, chat);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().string(u"mime_type"), u"audio/mp4"_qs);
    QCOMPARE(received.first().name(), u"nrvoice-note.m4a"_qs);
    bob.store->playVoice(received.first());
    QTRY_COMPARE(bob.player.played().size(), 1);
    QVERIFY(bob.player.played().first() == recording);
}

void AttachmentsDevServerTest::voiceNoteGates_data() {
    QTest::addColumn<int>("seconds"); // after the first voice note finished uploading
    QTest::addColumn<bool>("filePending");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("5 s later") << 5 << false << u"Wait a moment before another voice message"_qs;
    QTest::newRow("8 s later") << 8 << false << QString();
    QTest::newRow("a file pending")
        << 8 << true << u"Send or clear attached files before sending a voice message"_qs;
}

void AttachmentsDevServerTest::voiceNoteGates() {
    QFETCH(int, seconds);
    QFETCH(bool, filePending);
    QFETCH(QString, refusal);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);

    QCOMPARE(sendVoice(alice, recordingOf(1000, 'a')), std::nullopt);
    if (filePending)
        attach(alice, sourceFile(u"notes.txt"_qs, "notes"));
    alice.clock.advance(std::chrono::seconds(seconds));
    QCOMPARE(sendVoice(alice, recordingOf(1000, 'b')).value_or(QString()), refusal);
    QVERIFY(!alice.store->uploading());
    QCOMPARE(alice.store->pendingFiles().size(), filePending ? 1 : 0);
    QCOMPARE(receivedFiles(bob, chat).size(), refusal.isEmpty() ? 2 : 1);
}

void AttachmentsDevServerTest::failedSendKeepsVoiceNotePending() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);

    QVERIFY(m_server->setFault(u"messages_send"_qs, 503));
    QVERIFY(sendVoice(alice, recordingOf(1000, 'a')).has_value());
    QVERIFY(!alice.store->uploading());
    QCOMPARE(alice.store->pendingFiles().size(), 1);
    QCOMPARE(alice.store->pendingFiles().first().name(), u"nrvoice-note.m4a"_qs);
    alice.clock.advance(8s);
    QCOMPARE(sendVoice(alice, recordingOf(1000, 'b')),
             std::optional(u"Send or clear attached files before sending a voice message"_qs));

    // The ordinary send delivers it.
    QVERIFY(m_server->clearFaults());
    QCOMPARE(finish(alice.store->send()), std::nullopt);
    QVERIFY(alice.store->pendingFiles().isEmpty());
    const QList<Row> received = receivedFiles(bob, chat);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().string(u"mime_type"), u"audio/mp4"_qs);
}

void AttachmentsDevServerTest::playbackReplacesAndEndsWithSession() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);
    const QByteArray first = recordingOf(900, 'a');
    const QByteArray second = recordingOf(1200, 'b');
    QCOMPARE(sendVoice(alice, first), std::nullopt);
    alice.clock.advance(8s);
    QCOMPARE(sendVoice(alice, second), std::nullopt);
    const QList<Row> received = receivedFiles(bob, chat);
    QCOMPARE(received.size(), 2);

    bob.store->playVoice(received.at(0));
    QTRY_COMPARE(bob.player.played().size(), 1);
    bob.store->playVoice(received.at(1));
    QTRY_COMPARE(bob.player.played().size(), 2);
    QVERIFY(bob.player.played() == (QList<QByteArray>{first, second}));
    QVERIFY(bob.player.isPlaying());
    // The player's own failure of this session's playback is shown.
    bob.player.fail(u"Cannot play this sound"_qs);
    QCOMPARE(bob.store->error(), std::optional(u"Cannot play this sound"_qs));
    bob.store->setError(std::nullopt);

    bob.store->playVoice(received.at(0));
    QTRY_VERIFY(bob.player.played().size() == 3 && bob.player.isPlaying());
    const int stops = bob.player.stopCalls();
    QVERIFY(!finish(bob.store->logout()));
    QVERIFY(bob.player.stopCalls() > stops);
    QVERIFY(!bob.player.isPlaying());
    // A failure reported for the ended session's playback is not shown.
    bob.player.fail(u"late failure"_qs);
    QVERIFY(!bob.store->error());
}

void AttachmentsDevServerTest::senderOutlivedFailsSilently_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("signed out") << u"sign-out"_qs;
    QTest::newRow("signed in again") << u"new session"_qs;
    QTest::newRow("no conversation open") << u"none open"_qs;
}

void AttachmentsDevServerTest::senderOutlivedFailsSilently() {
    QFETCH(QString, change);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, bob);
    QVERIFY(chat > 0);

    if (change == u"none open")
        alice.store->setSelected(std::nullopt);
    const Store::VoiceSender sender = alice.store->captureVoiceSender();
    if (change != u"none open")
        QVERIFY(!finish(alice.store->logout()));
    if (change == u"new session") {
        signIn(alice, m_alice, false);
        open(alice, chat);
    }

    QSignalSpy uploading(alice.store.get(), &Store::uploadingChanged);
    const QByteArray recording = recordingOf(1000, 'a');
    QCOMPARE(finish(sender(recording)), std::optional(Cancelled().description()));
    // Run as the composer runs it, nothing shows.
    alice.store->perform([sender, recording] { return sender(recording); });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!alice.store->error());
    QCOMPARE(uploading.count(), 0);
    QVERIFY(receivedFiles(bob, chat).isEmpty());
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::AttachmentsDevServerTest)
#include "test_store_attachments_devserver.moc"

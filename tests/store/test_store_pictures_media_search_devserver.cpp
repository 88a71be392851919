// Profile and conversation pictures, the shared-media key index and the history search end to
// end against the development server over real TLS: pictures reach the other account and are
// stored as chosen, media keys come out of the stored history only from trusted senders, and
// searches run over the stored history and give way to their caller and to a session change.

#include "devserver_accounts.h"

#include "services/api.h"
#include "services/endpoints.h"
#include "services/history_store.h"
#include "services/message_crypto.h"
#include "services/vault.h"
#include "store/payloads.h"
#include "tests/support/dev_server.h"
#include "tests/support/encoded_image.h"
#include "tests/support/task_outcome.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace nerio::test {

namespace {

constexpr int transferTimeout = 120'000; // 8 MiB through TLS under the sanitizers

// A small PNG followed by zero bytes up to `size`; decoders stop at its end.
QByteArray paddedPng(qsizetype size) {
    // The bytes differ only in their zero tail, so one small image serves for files of different
    // sizes up to 8 MiB. `size` must be at least the length of the encoded PNG: a negative pad
    // count makes an empty QByteArray, and the result would then be longer than asked for. The 24
    // by 16 size is what pictures() expects of the preview.
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes = encodedImage(image, "PNG");
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// Text of exactly `size` bytes. The line is 27 bytes long, so for 4000 it is repeated 4000 / 27 +
// 1 = 149 times, giving 4023 bytes, which are then cut to 4000. The extra repeat makes up for the
// rounding down of the division.
QByteArray notAPicture(qsizetype size) {
    QByteArray bytes("plain notes, not a picture\n");
    bytes = bytes.repeated(size / bytes.size() + 1);
    bytes.truncate(size);
    return bytes;
}

// Returns the full path, or an empty string when the file could not be opened or was written
// short. The QFile closes as the function returns, so the bytes are flushed before a caller hands
// the path on.
QString writeFile(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// Returns a copy of the first row with this id, so the result stays valid when the store replaces
// its list.
std::optional<Row> rowOf(const QList<Row>& rows, qint64 id) {
    for (const Row& row : rows) {
        if (row.id() == id)
            return row;
    }
    return std::nullopt;
}

// The address of the profile picture, or of the picture of `group` in the conversation list.
QString pictureUrl(const Store& store, bool profile, qint64 group) {
    // A missing user, an unlisted group and a row without a picture each give an empty string.
    // changePicture() compares two results of this function, so a first picture shows up as a
    // change from empty to an address.
    if (profile)
        return store.user() ? store.user()->string(u"avatar_url") : QString();
    return rowOf(store.conversations(), group).value_or(Row()).string(u"avatar_url");
}

// How a search ended.
struct SearchEnd {
    // runSearch() fills in one of these for each search: results on success, the flag for
    // Cancelled, the text for anything else thrown.
    std::optional<HistorySearchResults> results;
    bool cancelled = false;
    QString failure;
};

// Turns the outcome of a search into plain data and then wakes the loop. `end`, `loop` and `done`
// are references into the frame of awaitSearch(), which stays in place until this coroutine has
// finished.
QCoro::Task<> runSearch(QCoro::Task<HistorySearchResults> task, SearchEnd& end, QEventLoop& loop,
                        bool& done) {
    try {
        end.results = co_await std::move(task);
    } catch (const Cancelled&) {
        // Caught ahead of Error, so a cancellation is not recorded as a failure.
        end.cancelled = true;
    } catch (const Error& error) {
        end.failure = error.description();
    } catch (...) {
        // Nothing may escape from here: an exception that got past this point would skip the quit
        // below and leave awaitSearch() waiting in its loop.
        end.failure = QStringLiteral("unknown failure");
    }
    // Set as well as quitting, because quit() has no effect on a loop that is not running yet.
    // awaitSearch() looks at the flag when the search ended without suspending.
    done = true;
    loop.quit();
}

// Blocks the test while events keep running, until the search has ended in one way or another. It
// also takes a task that finished earlier, which searchGivesWay() needs after its sign-out.
SearchEnd awaitSearch(QCoro::Task<HistorySearchResults> task) {
    SearchEnd end;
    QEventLoop loop;
    bool done = false;
    const QCoro::Task<> runner = runSearch(std::move(task), end, loop, done);
    // A search that completed at once has already called quit(); entering the loop then would wait
    // forever.
    if (!done)
        loop.exec();
    return end;
}

// A stored message row from `senderId` sealed with `sender` for `recipient` alone, as a
// synced server row or a local echo stores it; without `senderKey` it names no sender key.
QJsonObject sealedRow(qint64 id, qint64 senderId, const QString& plaintext,
                      const P256PrivateKey& sender, const P256PrivateKey& recipient,
                      qint64 recipientId, const QString& senderKey) {
    // encrypt() takes a list of recipients and returns a list of wrapped keys. With one recipient
    // there is one key, which is lifted out of `keys` into the flat `encrypted_key` field of a
    // message row. The message id is not among the things sealed here, so a row can be given
    // another id and still opens.
    const QJsonObject sealed = MessageCrypto::encrypt(
        plaintext,
        {Row(QJsonObject{{u"id"_qs, recipientId}, {u"public_key"_qs, recipient.publicKeyText()}})},
        sender);
    QJsonObject row{
        {u"id"_qs, id},
        {u"sender_id"_qs, senderId},
        {u"ciphertext"_qs, sealed.value(u"ciphertext")},
        {u"nonce"_qs, sealed.value(u"nonce")},
        {u"encrypted_key"_qs, Row(sealed).rows(u"keys").value(0).string(u"encrypted_key")},
        {u"created_at"_qs, u"2026-12-17T08:00:00Z"_qs},
    };
    // The field is left out rather than stored empty, so that the row really names no sender key.
    if (!senderKey.isEmpty())
        row.insert(u"sender_public_key"_qs, senderKey);
    return row;
}

// Plaintext of a message that carries files and no text, in the encoding the store itself uses for
// media messages.
QString mediaText(QList<MediaFile> files) {
    return MediaPayload{QString(), std::move(files), std::nullopt}.plaintext();
}

// The signed-in account's own history container and identity, as the store keeps them.
struct OwnHistory {
    // Opens a second vault and history on the keychain and folder of the harness, so files saved
    // here are found and can be opened by the store under test. An account must be signed in,
    // since the user is dereferenced unchecked.
    explicit OwnHistory(StoreHarness& harness)
        : vault(harness.keychain, harness.folder.path())
        , userId(harness.store->user()->id())
        , history(vault, userId, harness.folder.path())
        , identity(MessageCrypto::identity(vault, userId)) {}

    QString path(const QString& name) const { return QDir(history.directory()).filePath(name); }

    // Members are initialised in this order, not in the order of the constructor's list: the
    // history and the identity are both built from the vault and the user id, so those two have to
    // stay first.
    Vault vault;
    qint64 userId;
    HistoryStore history;
    P256PrivateKey identity;
};

} // namespace

// One development server serves the whole run. Most tests sign in fresh accounts and throw their
// stores away at the end, while searchFindsTextsAndNames() and openSearchResult() share the pair
// of accounts in `m_search` and have to leave it usable for the next row.
class PicturesMediaSearchDevServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pictures_data();
    void pictures();
    void signOutWhileChoosing_data();
    void signOutWhileChoosing();
    void mediaKeysOfSentFiles();
    void keyIndexTakesOnlyTrustedHistoryFiles();
    void searchFindsTextsAndNames_data();
    void searchFindsTextsAndNames();
    void openSearchResult_data();
    void openSearchResult();
    void blankQueryReadsNothing();
    void searchGivesWay_data();
    void searchGivesWay();

private:
    qint64 createConversation(const StoreHarness& harness, const QList<qint64>& others,
                              const QString& groupTitle = {});
    // Asks `harness` for a new picture (of the profile, or of `group`), answers the chooser
    // with `path` and waits until the store has published the picture or an error.
    void changePicture(StoreHarness& harness, bool profile, qint64 group, const QString& path);
    // What the server serves at `url`.
    QByteArray served(const QUrl& url) const;
    // A file row uploaded, sealed, into `conversation`, with its key.
    Row uploadFile(const StoreHarness& harness, qint64 conversation, const QString& name,
                   const QByteArray& plain);
    // Sends `files` (and the composer text `text`) from `harness` into `conversation`.
    void sendMessage(StoreHarness& harness, qint64 conversation, const QString& text,
                     const QList<Row>& files = {});
    // Loads `conversation` into `harness`'s stored history until a message of `sender` is in.
    void sync(StoreHarness& harness, qint64 conversation, const StoreHarness& sender);
    // Alice and Bob with a direct chat and a group, each with a few messages; built once.
    void prepareSearchChats();

    // Declared ahead of `m_search` on purpose: members are destroyed in reverse order, so the
    // shared stores are gone before the server they talk to.
    std::unique_ptr<DevServer> m_server;
    // Number given to the account names of the current test row, raised by init().
    int m_accounts = 0;
    QString m_alice;
    QString m_bob;

    // Accounts and chats that outlive a single test row. A null `alice` means they have not been
    // built.
    struct SearchChats {
        std::unique_ptr<StoreHarness> alice;
        std::unique_ptr<StoreHarness> bob;
        qint64 direct = 0;
        qint64 group = 0;
    };
    SearchChats m_search;
};

void PicturesMediaSearchDevServerTest::initTestCase() {
    // Sends QStandardPaths to test locations, away from the data of the person running the tests,
    // before any store is created.
    QStandardPaths::setTestModeEnabled(true);
    m_server = std::make_unique<DevServer>(u"127.0.0.76"_qs);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // The stores and API objects are given only a base URL, so the server's own certificate
    // authority reaches them through the environment. It has to be in place before the first of
    // them connects.
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void PicturesMediaSearchDevServerTest::init() {
    // Qt calls init() before each data row, not just before each test function. The first row gets
    // alice1 and bob1, the next alice2 and bob2, so rows on the same server do not meet each
    // other's accounts, pictures or chats.
    ++m_accounts;
    m_alice = u"alice"_qs + QString::number(m_accounts);
    m_bob = u"bob"_qs + QString::number(m_accounts);
}

qint64 PicturesMediaSearchDevServerTest::createConversation(const StoreHarness& harness,
                                                            const QList<qint64>& others,
                                                            const QString& groupTitle) {
    // Talks to the server directly with the session token of the store, bypassing the store. Tests
    // that need the conversation in the store's list therefore refresh it afterwards.
    API api(m_server->baseUrl());
    api.setToken(harness.store->sessionToken());
    const auto type = groupTitle.isEmpty() ? endpoints::ConversationType::Direct
                                           : endpoints::ConversationType::Group;
    const auto created =
        outcome(api.request(endpoints::conversationsCreate(type, groupTitle, others)));
    // Zero stands for a failed request; callers check for an id above zero before going on.
    if (created.failed())
        return 0;
    return created.value->integer(u"conversation_id");
}

void PicturesMediaSearchDevServerTest::changePicture(StoreHarness& harness, bool profile,
                                                     qint64 group, const QString& path) {
    // Has to be read before the chooser is answered, as the wait at the end looks for a difference
    // from it.
    const QString before = pictureUrl(*harness.store, profile, group);
    // An error left from an earlier step would end the wait below at once, before this picture had
    // been dealt with.
    harness.store->setError(std::nullopt);
    if (profile)
        harness.store->changeAvatar();
    else
        harness.store->changeConversationAvatar(group);
    // The request must be there without any event having run since the call. A failing check in
    // this helper returns from the helper only, so the calling test goes on with its own checks.
    QCOMPARE(harness.dialogs.pending(), 1);
    QCOMPARE(harness.dialogs.requests().last().filter, FileDialogs::Filter::Images);
    QVERIFY(harness.dialogs.choose(path));
    // Either outcome ends the wait, and the caller tells them apart by looking at error(). The
    // long limit is for the 8 MiB upload.
    QTRY_VERIFY_WITH_TIMEOUT(harness.store->error() ||
                                 pictureUrl(*harness.store, profile, group) != before,
                             transferTimeout);
}

QByteArray PicturesMediaSearchDevServerTest::served(const QUrl& url) const {
    // A new manager for each call shares no cache or connection with the stores, so the bytes come
    // from the server. The request carries no session token. The manager is declared before the
    // reply and so outlives it.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(m_server->sslConfiguration());
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // The reason is returned in place of the content, so a comparison in the test fails with a
    // readable text instead of an empty array.
    if (!finished.wait(transferTimeout) || reply->error() != QNetworkReply::NoError)
        return "failed: " + reply->errorString().toUtf8();
    return reply->readAll();
}

Row PicturesMediaSearchDevServerTest::uploadFile(const StoreHarness& harness, qint64 conversation,
                                                 const QString& name, const QByteArray& plain) {
    API api(m_server->baseUrl());
    api.setToken(harness.store->sessionToken());
    // The file is sealed on this side and only the sealed bytes are uploaded. The key is added to
    // the returned row afterwards, which is how it gets into the message that sendMessage() builds
    // from that row.
    const MessageCrypto::EncryptedFile sealed = MessageCrypto::encryptFile(plain);
    const auto uploaded = outcome(api.upload(sealed.bytes, name, conversation));
    // An empty row tells the caller that the upload failed; mediaKeysOfSentFiles() detects it by
    // the id.
    if (uploaded.failed())
        return {};
    Row file = *uploaded.value;
    file.value().insert(u"key"_qs, sealed.key);
    return file;
}

void PicturesMediaSearchDevServerTest::sendMessage(StoreHarness& harness, qint64 conversation,
                                                   const QString& text, const QList<Row>& files) {
    // The conversation is opened first so that the draft set next belongs to it. The last argument
    // of send() is true just for a message without text, such as the song in
    // mediaKeysOfSentFiles().
    open(harness, conversation);
    harness.store->setDraft(text);
    const auto failure = finish(
        harness.store->send(std::nullopt, std::nullopt, conversation, files, text.isEmpty()));
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    QVERIFY(!harness.store->error());
}

void PicturesMediaSearchDevServerTest::sync(StoreHarness& harness, qint64 conversation,
                                            const StoreHarness& sender) {
    // messages() holds the conversation that is selected, so the selection has to come before the
    // loading.
    harness.store->setSelected(conversation);
    const qint64 senderId = sender.store->user()->id();
    // A load asked for while another one runs is dropped: ask until one has brought it.
    const auto synced = [&] {
        // A failed load counts as not there yet and is tried again until the time limit of
        // QTRY_VERIFY.
        if (finish(harness.store->loadMessages(conversation, false)))
            return false;
        const ChatMessageList& shown = harness.store->messages();
        // A message that arrived but is still locked does not count: the tests need its content,
        // not just its row.
        return std::any_of(shown.cbegin(), shown.cend(), [&](const ChatMessage& message) {
            return message.sender == senderId && !message.locked;
        });
    };
    QTRY_VERIFY(synced());
}

// Pictures.

void PicturesMediaSearchDevServerTest::pictures_data() {
    QTest::addColumn<bool>("profile");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // empty: accepted

    // 8 * 1024 * 1024 bytes. The limit itself is accepted, and 8,388,609 bytes are refused.
    constexpr qsizetype limit = 8'388'608;
    QTest::newRow("profile: picture at the limit") << true << paddedPng(limit) << QString();
    // The file is both too large and no picture. Getting the size message rather than "Invalid
    // image" shows that the size is checked first.
    QTest::newRow("profile: one byte over, refused before decoding")
        << true << notAPicture(limit + 1) << u"Profile picture exceeds the 8 MB limit"_qs;
    QTest::newRow("profile: not a picture") << true << notAPicture(4000) << u"Invalid image"_qs;
    QTest::newRow("group: picture at the limit") << false << paddedPng(limit) << QString();
    QTest::newRow("group: one byte over")
        << false << paddedPng(limit + 1) << u"Group avatar exceeds the 8 MB limit"_qs;
    // Sent without being decoded: the server is the one that refuses it.
    QTest::newRow("group: not a picture")
        << false << notAPicture(4000) << u"Unable to read group avatar"_qs;
}

// Sets a valid first picture, then tries the one from the data row. Afterwards it compares three
// views: Alice's store, Bob's refreshed list and the bytes the server hands out.
void PicturesMediaSearchDevServerTest::pictures() {
    QFETCH(bool, profile);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    signIn(alice, m_alice, true);
    signIn(bob, m_bob, true);
    const qint64 direct = createConversation(alice, {bob.store->user()->id()});
    const qint64 group = createConversation(alice, {bob.store->user()->id()}, u"Pictures"_qs);
    QVERIFY(direct > 0 && group > 0);
    QVERIFY(!finish(alice.store->refreshConversations()));
    // Bob sees Alice's profile picture on their direct chat, the group's on the group.
    const qint64 watched = profile ? direct : group;
    const auto aliceUrl = [&] {
        return pictureUrl(*alice.store, profile, group);
    };
    // A failed refresh returns a text that equals no address, so the comparison fails and names
    // the cause.
    const auto bobSees = [&] {
        if (finish(bob.store->refreshConversations()))
            return u"refresh failed"_qs;
        return rowOf(bob.store->conversations(), watched).value_or(Row()).string(u"avatar_url");
    };

    // A first picture, so that a refused one shows what it leaves.
    const QByteArray firstBytes = paddedPng(3000);
    changePicture(alice, profile, group,
                  writeFile(alice.folder.path(), u"first.png"_qs, firstBytes));
    QVERIFY(!alice.store->error());
    const QString firstUrl = aliceUrl();
    QVERIFY(!firstUrl.isEmpty());
    // Only a profile picture gets a local preview; for a group it stays null.
    QCOMPARE(alice.store->avatarPreview().isNull(), !profile);

    changePicture(alice, profile, group, writeFile(alice.folder.path(), u"chosen.png"_qs, bytes));
    if (!error.isEmpty()) {
        QCOMPARE(alice.store->error(), error);
        // For the profile this is a change: the first picture had left a preview, and the refused
        // one clears it. The published address and the stored bytes checked next are still those
        // of the first picture.
        QVERIFY(alice.store->avatarPreview().isNull());
        QCOMPARE(aliceUrl(), firstUrl);
        QCOMPARE(bobSees(), firstUrl);
        QCOMPARE(served(QUrl(firstUrl)), firstBytes);
        return;
    }
    QVERIFY2(!alice.store->error(), qPrintable(alice.store->error().value_or(QString())));
    const QString url = aliceUrl();
    QVERIFY(!url.isEmpty() && url != firstUrl);
    // The decoded size is that of the small PNG at the front of the file, so the 8 MiB of padding
    // did not disturb the preview.
    if (profile)
        QCOMPARE(alice.store->avatarPreview().size(), QSize(24, 16));
    QCOMPARE(bobSees(), url);
    // Stored as chosen: no conversion, padding and all.
    QCOMPARE(served(QUrl(url)), bytes);
}

void PicturesMediaSearchDevServerTest::signOutWhileChoosing_data() {
    QTest::addColumn<bool>("profile");
    QTest::newRow("profile") << true;
    QTest::newRow("group") << false;
}

// Opens the chooser in one session and answers it in the next one of the same account. The late
// answer must not change a picture.
void PicturesMediaSearchDevServerTest::signOutWhileChoosing() {
    QFETCH(bool, profile);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    signIn(alice, m_alice, true);
    signIn(bob, m_bob, true);
    const qint64 group = createConversation(alice, {bob.store->user()->id()}, u"Pictures"_qs);
    QVERIFY(group > 0);
    const QString path = writeFile(alice.folder.path(), u"late.png"_qs, paddedPng(2000));

    if (profile)
        alice.store->changeAvatar();
    else
        alice.store->changeConversationAvatar(group);
    QVERIFY(!finish(alice.store->logout()));
    // Signing in again matters: the store has a user and a conversation list once more, so the
    // late answer cannot be turned away merely because nobody is signed in.
    signIn(alice, m_alice, false);
    QVERIFY(!finish(alice.store->refreshConversations()));
    // The chooser request has survived the sign-out, so it still accepts an answer.
    QVERIFY(alice.dialogs.choose(path));
    // Whatever the answer started has read the file and reached the server by the time a
    // request sent after it has come back.
    QVERIFY(!finish(alice.store->loadDevices()));
    QVERIFY(!finish(bob.store->refreshConversations()));

    QVERIFY(alice.store->avatarPreview().isNull());
    QVERIFY(!alice.store->error());
    // These accounts never had a picture, so an empty address means that no upload was published.
    // The group is looked at through Bob, whose list comes from the server.
    QCOMPARE(alice.store->user()->string(u"avatar_url"), QString());
    QCOMPARE(rowOf(bob.store->conversations(), group).value_or(Row()).string(u"avatar_url"),
             QString());
}

// Shared media.

void PicturesMediaSearchDevServerTest::mediaKeysOfSentFiles() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    signIn(alice, m_alice, true);
    signIn(bob, m_bob, true);
    const qint64 direct = createConversation(alice, {bob.store->user()->id()});
    const qint64 group = createConversation(alice, {bob.store->user()->id()}, u"Media"_qs);
    QVERIFY(direct > 0 && group > 0);

    // Files are uploaded in the order report, photo, song, and the media list below is expected
    // the other way round, newest first.
    const Row report = uploadFile(alice, direct, u"report.pdf"_qs, "quarterly numbers");
    const Row photo = uploadFile(alice, direct, u"photo.png"_qs, paddedPng(500));
    const Row song = uploadFile(bob, group, u"song.m4a"_qs, "not really a song");
    QVERIFY(report.id() > 0 && photo.id() > 0 && song.id() > 0);
    sendMessage(alice, direct, u"two files"_qs, {report, photo});
    sendMessage(bob, group, QString(), {song});
    // Keys are taken from stored history, and each side lacks the other's message so far. Alice
    // fetches Bob's song from the group and Bob fetches Alice's two files from the direct chat;
    // their own sends are already stored.
    sync(alice, group, bob);
    sync(bob, direct, alice);

    const QHash<qint64, QString> expected{{report.id(), report.string(u"key")},
                                          {photo.id(), photo.string(u"key")},
                                          {song.id(), song.string(u"key")}};
    for (StoreHarness* harness : {&alice, &bob}) {
        // Created before the load so that no signal from it is missed.
        QSignalSpy keysChanged(harness->store.get(), &Store::mediaKeysChanged);
        QVERIFY(!finish(harness->store->loadMedia()));
        QList<qint64> listed;
        for (const Row& file : harness->store->media())
            listed.append(file.id());
        QCOMPARE(listed, (QList<qint64>{song.id(), photo.id(), report.id()}));
        // Alice's own sends and Bob's synced message, and the other way round.
        QCOMPARE(harness->store->mediaKeys(), expected);
        QVERIFY(!keysChanged.isEmpty());
    }

    // A reply that comes back after the session ended publishes nothing.
    QCoro::Task<> late = alice.store->loadMedia();
    QVERIFY(!finish(alice.store->logout()));
    // The overtaken load ends quietly, without an error, and leaves the list and the index empty.
    QVERIFY(!finish(std::move(late)));
    QVERIFY(alice.store->media().isEmpty());
    QVERIFY(alice.store->mediaKeys().isEmpty());
}

// Writes a history by hand instead of sending messages, which allows rows that a normal exchange
// would not produce, and then checks which of them add a key to the index.
void PicturesMediaSearchDevServerTest::keyIndexTakesOnlyTrustedHistoryFiles() {
    StoreHarness alice(m_server->baseUrl());
    signIn(alice, m_alice, true);
    const OwnHistory own(alice);
    // The friend exists only in the stored rows and has no account on the server, so any id other
    // than the user's own will do.
    const qint64 friendId = own.userId + 1000;
    const P256PrivateKey friendKey = P256PrivateKey::generateCompactRepresentable();
    const P256PrivateKey stranger = P256PrivateKey::generateCompactRepresentable();
    const QString ownKey = own.identity.publicKeyText();

    const auto fromSelf = [&](qint64 id, const QString& text) {
        return sealedRow(id, own.userId, text, own.identity, own.identity, own.userId, ownKey);
    };
    const auto fromFriend = [&](qint64 id, const QString& text, const P256PrivateKey& sender,
                                const QString& senderKey) {
        return sealedRow(id, friendId, text, sender, own.identity, own.userId, senderKey);
    };
    // The keys registered for each sender. `stranger` is left out on purpose, which is what makes
    // message 3 untrusted although it can be opened.
    const QJsonArray members{
        QJsonObject{{u"id"_qs, own.userId},
                    {u"public_key"_qs, ownKey},
                    {u"devices"_qs, QJsonArray{QJsonObject{{u"public_key"_qs, ownKey}}}}},
        QJsonObject{{u"id"_qs, friendId},
                    {u"public_key"_qs, friendKey.publicKeyText()},
                    {u"devices"_qs,
                     QJsonArray{QJsonObject{{u"public_key"_qs, friendKey.publicKeyText()}}}}},
    };
    // Messages 1 and 7 both name file 101, and the later one wins, so key-101 replaces
    // key-101-old. Message 2 gives key-102. File 105 has an empty key and is left out, message 5
    // is media JSON that breaks off halfway, and message 6 is ordinary text; none of these may
    // stop the scan.
    const QJsonArray messages{
        fromSelf(1, mediaText({{101, u"key-101-old"_qs, u"a.png"_qs}})),
        fromFriend(2, mediaText({{102, u"key-102"_qs, u"b.png"_qs}}), friendKey,
                   friendKey.publicKeyText()),
        // Opens with the key it names, but nobody registered that key for the sender.
        fromFriend(3, mediaText({{103, u"key-103"_qs, u"c.png"_qs}}), stranger,
                   stranger.publicKeyText()),
        // No sender key of its own: not looked at, although the member key would open it.
        fromFriend(4, mediaText({{104, u"key-104"_qs, u"d.png"_qs}}), friendKey, QString()),
        fromSelf(5, u"nrmedia1:{\"files\": [{\"id\": 106, \"key\": \"key-106\""_qs),
        fromSelf(6, u"plain text about file 107"_qs),
        fromSelf(7, mediaText({{101, u"key-101"_qs, u"a.png"_qs}, {105, QString(), u"e.png"_qs}})),
    };
    own.history.save(QJsonObject{{u"members"_qs, members}, {u"messages"_qs, messages}}, 12);
    // A draft of the same conversation holding a well-formed key for file 201. That key is missing
    // from the expected index, because drafts are not a source of media keys.
    own.history.saveDraft(
        QJsonObject{{u"members"_qs, members},
                    {u"messages"_qs,
                     QJsonArray{fromSelf(1, mediaText({{201, u"key-201"_qs, u"f.png"_qs}}))}}},
        12);
    // A file with an unrelated name in the history folder must be passed over.
    QVERIFY(!writeFile(own.history.directory(), u"notes.txt"_qs, "nothing to see").isEmpty());
    // Not readable with the account's key: skipped without stopping the others.
    QVERIFY(!writeFile(own.history.directory(), u"13.encrypted"_qs, QByteArray(64, 'x')).isEmpty());

    QVERIFY(!finish(alice.store->loadMedia()));
    const QHash<qint64, QString> expected{{101, u"key-101"_qs}, {102, u"key-102"_qs}};
    QCOMPARE(alice.store->mediaKeys(), expected);

    // The index only grows within a session: keys stay when their history is gone.
    QVERIFY(QFile::remove(own.path(HistoryStore::fileName(12))));
    QVERIFY(!finish(alice.store->loadMedia()));
    QCOMPARE(alice.store->mediaKeys(), expected);
}

// History search.

void PicturesMediaSearchDevServerTest::prepareSearchChats() {
    // Each search test calls this for each of its rows, and only the first successful call does
    // any work.
    if (m_search.alice)
        return;
    auto alice = std::make_unique<StoreHarness>(m_server->baseUrl());
    auto bob = std::make_unique<StoreHarness>(m_server->baseUrl());
    // Fixed names instead of those from init(), because the expected results spell them out:
    // Alice's direct chat is titled "Barbara" and her own messages come from "searcher".
    signIn(*alice, u"searcher"_qs, true);
    signIn(*bob, u"Barbara"_qs, true);
    const qint64 direct = createConversation(*alice, {bob->store->user()->id()});
    const qint64 group = createConversation(*alice, {bob->store->user()->id()}, u"Search Team"_qs);
    QVERIFY(direct > 0 && group > 0);
    QVERIFY(!finish(alice->store->refreshConversations()));

    // The order of sending fixes the order of the hits. The direct message comes first and so has
    // the lowest id, which puts the group's hits ahead of it in the results.
    sendMessage(*alice, direct, u"Apple pie at noon?"_qs);
    sendMessage(*bob, group, QString(),
                {uploadFile(*bob, group, u"Apple-budget.xlsx"_qs, "figures")});
    sendMessage(*alice, group, u"Quarterly plan"_qs,
                {uploadFile(*alice, group, u"report.pdf"_qs, "the plan")});
    // Brings Bob's file message into Alice's stored history; without it a search for "apple" would
    // find only her own text.
    sync(*alice, group, *bob);
    // A failed check inside sendMessage() or sync() returns from that helper alone. Stopping here
    // keeps `m_search` empty, and the test that asked for the chats then fails on its own check.
    if (QTest::currentTestFailed())
        return;
    m_search = {std::move(alice), std::move(bob), direct, group};
}

void PicturesMediaSearchDevServerTest::searchFindsTextsAndNames_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found"); // "title / sender", highest message first

    // "apple" matches the text "Apple pie at noon?" and the name "Apple-budget.xlsx", so letter
    // case is ignored and file names are searched along with texts.
    QTest::newRow("a text and a file name in two chats")
        << u"apple"_qs << QStringList{u"Search Team / Barbara"_qs, u"Barbara / searcher"_qs};
    QTest::newRow("a file name in other letter case")
        << u"REPORT.PDF"_qs << QStringList{u"Search Team / searcher"_qs};
    // The blanks around the query are dropped before matching. The text "Quarterly plan" is found
    // although its message also carries a file.
    QTest::newRow("the text beside a file, query padded")
        << u" \tquarterly \n"_qs << QStringList{u"Search Team / searcher"_qs};
    QTest::newRow("nothing") << u"zebra"_qs << QStringList();
}

void PicturesMediaSearchDevServerTest::searchFindsTextsAndNames() {
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    prepareSearchChats();
    QVERIFY(m_search.alice);

    const SearchEnd end = awaitSearch(m_search.alice->store->searchHistory(query));
    QVERIFY2(end.results, qPrintable(end.failure));
    QStringList seen;
    for (const HistorySearchHit& hit : end.results->hits)
        seen.append(hit.title() + u" / "_qs + hit.sender());
    QCOMPARE(seen, found);
    QVERIFY(!end.results->incomplete);
    QVERIFY(!end.results->limited);
}

void PicturesMediaSearchDevServerTest::openSearchResult_data() {
    QTest::addColumn<bool>("draftSaves");
    QTest::newRow("opens the hit") << true;
    QTest::newRow("the open draft cannot be saved") << false;
}

// Opening a hit leaves the current conversation, so its draft has to be saved first. One row lets
// that succeed; the other makes it fail and expects the store to stay where it is and show an
// error.
void PicturesMediaSearchDevServerTest::openSearchResult() {
    QFETCH(bool, draftSaves);
    prepareSearchChats();
    QVERIFY(m_search.alice);
    Store& store = *m_search.alice->store;
    const SearchEnd end = awaitSearch(store.searchHistory(u"apple pie"_qs));
    QVERIFY(end.results);
    QCOMPARE(end.results->hits.size(), 1);
    const HistorySearchHit hit = end.results->hits.first();
    QCOMPARE(hit.conversation(), m_search.direct);

    // Starts from the group while the hit lies in the direct chat, so that opening it really has
    // to switch conversations.
    QVERIFY(store.choose(m_search.group));
    store.setDraft(u"unsent words"_qs);
    // Writes the draft file now. The failing row removes that file below and checks that it was
    // there.
    store.flushDrafts();
    // The store is shared between rows, so what an earlier row left behind is reset before the
    // call under test.
    store.setFocusedMessageID(std::nullopt);
    store.setSection(u"Search"_qs);
    store.setError(std::nullopt);
    const OwnHistory own(*m_search.alice);
    const QString draftPath = own.path(HistoryStore::draftFileName(m_search.group));
    if (!draftSaves) {
        // A folder where the draft file goes: the draft cannot be replaced.
        QVERIFY(QFile::remove(draftPath));
        QVERIFY(QDir().mkdir(draftPath));
    }
    store.openSearchResult(hit);
    // Removed before the checks, since a failing check returns at once and would leave the folder
    // in the way of the shared store. That rmdir() succeeds also shows that nothing was written
    // into it.
    if (!draftSaves)
        QVERIFY(QDir().rmdir(draftPath));

    if (draftSaves) {
        QCOMPARE(store.section(), u"Chats"_qs);
        QCOMPARE(store.selected(), std::optional<qint64>(hit.conversation()));
        QCOMPARE(store.focusedMessageID(), std::optional<qint64>(hit.message()));
        QVERIFY(!store.error());
    } else {
        // The unsaved words still belong to the selected group, and the section and the focus are
        // as they were set before the call.
        QCOMPARE(store.section(), u"Search"_qs);
        QCOMPARE(store.selected(), std::optional<qint64>(m_search.group));
        QVERIFY(!store.focusedMessageID());
        QVERIFY(store.error());
    }
    // Clears the draft so that the shared store carries no unsent text into later rows.
    store.setDraft(QString());
}

void PicturesMediaSearchDevServerTest::blankQueryReadsNothing() {
    StoreHarness alice(m_server->baseUrl());
    signIn(alice, m_alice, true);
    // The history folder turned into a file: a search that looked at it would fail.
    const QString folder = OwnHistory(alice).history.directory();
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(!writeFile(QFileInfo(folder).path(), QFileInfo(folder).fileName(), "x").isEmpty());

    const SearchEnd blank = awaitSearch(alice.store->searchHistory(u"  \n "_qs));
    QVERIFY(blank.results);
    QCOMPARE(*blank.results, HistorySearchResults());

    // The counterpart to the blank query: the same folder makes a real query fail, which proves
    // that the blank one succeeded by not looking at it.
    const SearchEnd real = awaitSearch(alice.store->searchHistory(u"x"_qs));
    QVERIFY(!real.results);
    QVERIFY(!real.cancelled);
    QVERIFY(!real.failure.isEmpty());
}

void PicturesMediaSearchDevServerTest::searchGivesWay_data() {
    QTest::addColumn<QString>("interruption");
    QTest::newRow("none") << u"none"_qs;
    QTest::newRow("caller cancels during the scan") << u"cancel"_qs;
    QTest::newRow("caller cancels after the scan returned") << u"cancel late"_qs;
    QTest::newRow("session ends during the scan") << u"sign out"_qs;
}

// Starts a search over a large stored history, interrupts it at the point named by the row and
// expects Cancelled without partial results. The row "none" checks the same search when it is left
// alone.
void PicturesMediaSearchDevServerTest::searchGivesWay() {
    QFETCH(QString, interruption);
    StoreHarness alice(m_server->baseUrl());
    signIn(alice, m_alice, true);
    {
        // Many stored matches in a conversation the list does not know: a long scan.
        const OwnHistory own(alice);
        // Sealed once and copied 1500 times with a new id each time, which saves 1499 encryptions.
        const QJsonObject row = sealedRow(1, own.userId, u"needle in the haystack"_qs, own.identity,
                                          own.identity, own.userId, own.identity.publicKeyText());
        QJsonArray messages;
        for (qint64 id = 1; id <= 1500; ++id) {
            QJsonObject copy = row;
            copy.insert(u"id"_qs, id);
            messages.append(copy);
        }
        own.history.save(QJsonObject{{u"messages"_qs, messages}}, 40);
    }

    CancelToken token;
    // The call starts the scan at once; the lines below interrupt it before awaitSearch() begins
    // to wait for it.
    QCoro::Task<HistorySearchResults> search = alice.store->searchHistory(u"needle"_qs, token);
    if (interruption == u"cancel")
        token.cancel();
    if (interruption == u"cancel late") {
        // Waits for the worker threads without running the event loop. The scan is over by then,
        // but the search has had no chance to continue on this thread, so the cancellation falls
        // between the scan and the delivery of its results.
        QThreadPool::globalInstance()->waitForDone();
        token.cancel();
    }
    if (interruption == u"sign out")
        QVERIFY(!finish(alice.store->logout()));
    const SearchEnd end = awaitSearch(std::move(search));

    if (interruption != u"none") {
        QVERIFY(end.cancelled);
        QVERIFY(!end.results);
        return;
    }
    QVERIFY2(end.results, qPrintable(end.failure));
    // 1500 matches are cut to the maximum and `limited` reports the cut. The highest message id
    // comes first, and a hit's id joins conversation and message: 40 and 1500 give "40-1500".
    QCOMPARE(end.results->hits.size(), HistorySearch::maxHits);
    QVERIFY(end.results->limited);
    QCOMPARE(end.results->hits.first().id(), u"40-1500"_qs);
    // Without an entry in the conversation list the title falls back to the conversation's number.
    QCOMPARE(end.results->hits.first().title(), u"#40"_qs);
}

} // namespace nerio::test

// Runs on a QCoreApplication, so no display is needed; QImage works without one, and the file
// choosers are answered by the harness.
QTEST_GUILESS_MAIN(nerio::test::PicturesMediaSearchDevServerTest)
#include "test_store_pictures_media_search_devserver.moc"

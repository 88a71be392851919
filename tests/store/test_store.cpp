// The store against a scripted server over real TLS, with time on a fake clock.

#include "scripted_server.h"
#include "store_harness.h"

#include "services/app_settings.h"
#include "services/history_store.h"
#include "services/localization.h"
#include "services/vault.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace nerio::test {

namespace {

// The keychain account that holds the session token. Tests look it up through m_h->item() to see
// whether a session is still stored.
const QString sessionAccount = QStringLiteral("session");

QJsonObject userObject(qint64 id, const QString& name) {
    return {{QStringLiteral("id"), id}, {QStringLiteral("display_name"), name}};
}

// Call rows as the server lists them. The conversation is 40 + id, so call 5 belongs to
// conversation 45, the number acceptAndDecline() expects in the opened window.
QJsonArray callRows(std::initializer_list<qint64> ids) {
    QJsonArray rows;
    for (qint64 id : ids) {
        rows.append(QJsonObject{{QStringLiteral("id"), id},
                                {QStringLiteral("conversation_id"), 40 + id},
                                {QStringLiteral("kind"), QStringLiteral("video")},
                                {QStringLiteral("caller_display_name"), QStringLiteral("Bob")}});
    }
    return rows;
}

// Endpoint names of the requests, without the presence beats, whose timing is their own.
QStringList withoutBeats(QStringList names) {
    // A beat can fall before or after the requests of a sign-in or a cycle, so comparing the full
    // list of endpoints in order would depend on timing.
    names.removeAll(QStringLiteral("presence"));
    return names;
}

} // namespace

// Waits, on the event loop, until the server has seen `count` requests to `endpoint`.
#define WAIT_FOR_REQUESTS(endpoint, count)                                                         \
    QTRY_COMPARE(m_server->requestsTo(endpoint).size(), count)

// Signs in and leaves the calling test if that failed. A QVERIFY inside signIn() returns from
// signIn() alone, so without this check the test would go on without a user. It needs a caller
// that returns void.
#define SIGN_IN()                                                                                  \
    do {                                                                                           \
        signIn();                                                                                  \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

// Waits until both loops sleep on the clock, so that moving it on starts their next round.
#define SETTLE() QTRY_COMPARE(m_h->clock.pendingTimers(), 2)

// Each test, and each data row of a test, gets a new server and a new store from init(). A test
// scripts replies with answer(), or keeps a request open with hold() and release(), moves the fake
// clock, and then checks the store, the recorded requests and the fakes in the harness. Time moves
// for the store's loops when a test calls advance(), while QTest::qWait() lets real events
// through.
class StoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // State and core.
    void newStoreDefaults();
    void draftHookRenewsRevisionAndSaves();
    void draftHookKeepsShownError();
    void performSwallowsCancellation();
    void ownErrorTextsAreTranslated();
    void unauthorizedEndsSession();
    void unauthorizedWithFailingRemovalKeepsSession();

    // Session.
    void signInActivates();
    void signInWhileBusyDoesNothing();
    void activationWaitsForPermission();
    void unreadableDeviceItemIsReplaced();
    void signInFailures_data();
    void signInFailures();
    void registrationReusesPendingKey();
    void restore_data();
    void restore();
    void firstListFailureLeavesNoPollLoop();
    void signOutRevokesThroughOldCredentials();
    void signOutWithFailedRevocation();

    // Loops.
    void presenceBeats();
    void pollCycleOrder();
    void failedCycleGoesOn();
    void unauthorizedCycleEndsLoop();
    void signOutEndsLoops();
    void wakeRefresh();

    // Session epoch.
    void replyAfterSignOutPublishesNothing_data();
    void replyAfterSignOutPublishesNothing();
    void staleUnauthorizedKeepsNewSession();
    void storeGoneWhileWaiting();
    void storeGoneEndsItsRequests();

    // Calls.
    void incomingCalls();
    void callWithoutAnIdIsNotOffered_data();
    void callWithoutAnIdIsNotOffered();
    void acceptAndDecline();

    // Conversation list and names.
    void listRefreshNotifiesInBackground();
    void resolveName_data();
    void resolveName();
    void resolveNameOnce();

    // Contact links.
    void contactLinkOutlivesAFailure();

private:
    // Signs in as user 7 and returns with both loops asleep and the request log empty. Tests call
    // it through SIGN_IN().
    void signIn();
    // Blocks until the task has finished, while events go on being handled.
    void run(QCoro::Task<> task);

    // Declared before the harness, so that the store is destroyed first even without cleanup().
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<StoreHarness> m_h;
};

void StoreTest::initTestCase() {
    // Test mode sends QStandardPaths to separate locations, away from the files of the user who
    // runs the tests.
    QStandardPaths::setTestModeEnabled(true);
    ScriptedServer::trustTestAuthority();
}

// Scripts what a plain sign-in and a quiet poll cycle need: user 7, a token, no conversations and
// no calls. A test replaces a reply by answering the same endpoint again, before SIGN_IN() if the
// sign-in itself should meet it.
void StoreTest::init() {
    m_server = std::make_unique<ScriptedServer>(QHostAddress(QStringLiteral("127.0.0.70")));
    m_server->answer(QStringLiteral("login"),
                     ok({{QStringLiteral("user"), userObject(7, QStringLiteral("Ann"))},
                         {QStringLiteral("token"), QStringLiteral("token-7")}}));
    m_server->answer(QStringLiteral("me"),
                     ok({{QStringLiteral("user"), userObject(7, QStringLiteral("Ann"))}}));
    m_server->answer(QStringLiteral("conversations_list"),
                     ok({{QStringLiteral("conversations"), QJsonArray()}}));
    m_server->answer(QStringLiteral("calls"), ok({{QStringLiteral("calls"), QJsonArray()}}));
    // Comes last because the store needs the address of a server that already exists.
    m_h = std::make_unique<StoreHarness>(m_server->base());
}

void StoreTest::cleanup() {
    // Let replies still under way land before the store goes.
    QTest::qWait(0);
    // The store goes before the server it talks to.
    m_h.reset();
    m_server.reset();
}

void StoreTest::run(QCoro::Task<> task) {
    // A task can be moved but not copied. waitFor() runs a nested event loop, so replies are
    // delivered while the test stands here.
    QCoro::waitFor(std::move(task));
}

void StoreTest::signIn() {
    // The third argument chooses between signing in and registering: with true the request goes to
    // "register" instead, as registrationReusesPendingKey() shows.
    run(m_h->store->login(QStringLiteral("ann"), QStringLiteral("secret"), false, QString()));
    QVERIFY(m_h->store->user());
    // The first beat goes out once activation has handed back control.
    WAIT_FOR_REQUESTS(QStringLiteral("presence"), 1);
    // With both loops asleep, the next advance() finds the poll and presence timers in place.
    SETTLE();
    // Counts in the tests start from here, so a test that waits for one "presence" request means a
    // beat after the sign-in.
    m_server->clearRequests();
}

// State and core.

void StoreTest::newStoreDefaults() {
    const Store& store = *m_h->store;
    // The start-up state lasts until restore() has run, even if there turns out to be nothing to
    // restore.
    QVERIFY(store.restoring());
    QVERIFY(!store.busy());
    QVERIFY(!store.sending());
    QVERIFY(!store.uploading());
    QVERIFY(!store.hasOlder());
    QCOMPARE(store.section(), QStringLiteral("Chats"));
    QVERIFY(!store.user());
    QVERIFY(!store.error());
    QVERIFY(!store.selected());
    QVERIFY(!store.focusedMessageID());
    QVERIFY(!store.incomingCall());
    QVERIFY(store.avatarPreview().isNull());
    QVERIFY(store.conversations().isEmpty());
    QVERIFY(store.messages().isEmpty());
    QVERIFY(store.pendingFiles().isEmpty());
    QVERIFY(store.previews().isEmpty());
    QVERIFY(store.mediaKeys().isEmpty());
    QCOMPARE(store.draft(), QString());
    QCOMPARE(store.sessionToken(), QString());
}

void StoreTest::draftHookRenewsRevisionAndSaves() {
    SIGN_IN();
    Store& store = *m_h->store;
    // A draft belongs to the selected conversation and the signed-in user, here conversation 5 of
    // user 7.
    store.setSelected(5);
    // A second vault and history over the same keychain and folder read back what was written, so
    // the checks below are about the saved draft and not the store's memory.
    const Vault vault(m_h->keychain, m_h->folder.path());
    const HistoryStore history(vault, 7, m_h->folder.path());

    // Each change is saved in the background; flushDrafts() waits for the writer.
    QSignalSpy changes(&store, &Store::draftChanged);
    store.setDraft(QStringLiteral("hello"));
    store.flushDrafts();
    const QJsonObject first = history.loadDraft(5);
    QCOMPARE(first.value(u"text").toString(), QStringLiteral("hello"));
    // fromString() gives a null UUID for text it cannot parse, so this checks the form of the
    // revision as well as its presence.
    QVERIFY(!QUuid::fromString(first.value(u"revision").toString()).isNull());

    // An equal value is still an edit: a new revision, saved again.
    store.setDraft(QStringLiteral("hello"));
    store.flushDrafts();
    const QJsonObject second = history.loadDraft(5);
    QCOMPARE(second.value(u"text").toString(), QStringLiteral("hello"));
    QVERIFY(second.value(u"revision") != first.value(u"revision"));
    // Both calls signalled, although the second set the value that was already there.
    QCOMPARE(changes.size(), 2);

    const Row file(QJsonObject{{QStringLiteral("id"), 9}, {QStringLiteral("key"), u"AAAA"_qs}});
    // Changing the files saves the draft too, without any change to its text.
    store.setPendingFiles({file});
    store.flushDrafts();
    const QJsonObject third = history.loadDraft(5);
    QCOMPARE(third.value(u"files").toArray().size(), 1);
    // The file row comes back whole, with its key, not just its id.
    QCOMPARE(third.value(u"files").toArray().at(0).toObject(), file.value());
    QVERIFY(!store.error());
}

// A failed save is reported when no error is on show, and stays silent when one is. In both cases
// the draft in memory is kept.
void StoreTest::draftHookKeepsShownError() {
    SIGN_IN();
    Store& store = *m_h->store;
    store.setSelected(5);
    // A folder where the draft file belongs makes every save fail.
    const QString draftPath =
        QDir(m_h->folder.path())
            .filePath(QStringLiteral("NerioMessenger/7/") + HistoryStore::draftFileName(5));
    // mkpath() creates a directory under the very name the draft file should get.
    QVERIFY(QDir().mkpath(draftPath));

    // The failure of a write in the background arrives through the event loop.
    store.setError(QStringLiteral("Shown before"));
    store.setDraft(QStringLiteral("a"));
    store.flushDrafts();
    // flushDrafts() has waited for the writer, so its failure is already queued for this thread
    // and one delivery of posted events is enough.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(store.error(), std::optional<QString>(QStringLiteral("Shown before")));

    // With nothing on show any more, the same kind of failure now has to appear.
    store.setError(std::nullopt);
    store.setDraft(QStringLiteral("b"));
    store.flushDrafts();
    QCoreApplication::sendPostedEvents();
    QVERIFY(store.error());
    QVERIFY(!store.error()->isEmpty());
    // The text the user typed survives although it could not be written.
    QCOMPARE(store.draft(), QStringLiteral("b"));
}

// A task started by perform() that ends with Cancelled leaves no error, while an AppError becomes
// the text on show.
void StoreTest::performSwallowsCancellation() {
    Store& store = *m_h->store;
    bool ran = false;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the call of the lambda itself instead of the task it returns.
    store.perform([&ran]() -> QCoro::Task<> {
        ran = true;
        throw Cancelled();
        co_return;
    });
    QVERIFY(!ran); // starts later, not inside perform()
    QTRY_VERIFY(ran);
    // One more turn of the event loop, so that an error set after the throw would be seen by the
    // next check.
    QTest::qWait(0);
    QVERIFY(!store.error());

    store.perform([]() -> QCoro::Task<> {
        throw AppError(QStringLiteral("Went wrong"));
        co_return;
    });
    QTRY_COMPARE(store.error(), std::optional<QString>(QStringLiteral("Went wrong")));
}

void StoreTest::ownErrorTextsAreTranslated() {
    AppSettings& settings = AppSettings::shared();
    const QString before = settings.language();
    // The settings are shared by the whole process, and a failing QCOMPARE returns early; the
    // guard puts the language back on that path too.
    const auto restore = qScopeGuard([&] { settings.setLanguage(before); });
    settings.setLanguage(QStringLiteral("de"));
    Store& store = *m_h->store;

    // The client's own text is a key shown in the chosen language; the server's is its own.
    store.perform([]() -> QCoro::Task<> {
        // An AppError carries the client's own text, which is looked up in the chosen language.
        throw AppError(QStringLiteral("Contact not found"));
        co_return;
    });
    QTRY_COMPARE(store.error(), std::optional<QString>(localized(u"Contact not found")));
    // Without this check a missing German text would go unnoticed, since both sides above would
    // then be the untranslated key.
    QVERIFY(*store.error() != u"Contact not found"_qs);
    store.setError(std::nullopt);
    store.perform([]() -> QCoro::Task<> {
        // The same words as before, but in an APIError: the type of the exception decides about
        // translation, not the text.
        throw APIError(409, QStringLiteral("Contact not found"));
        co_return;
    });
    QTRY_COMPARE(store.error(), std::optional<QString>(u"Contact not found"_qs));
}

void StoreTest::unauthorizedEndsSession() {
    SIGN_IN();
    Store& store = *m_h->store;
    QVERIFY(m_h->item(sessionAccount));
    // Set after the sign-in, so that the session is complete before a request of it is refused.
    m_server->answer(QStringLiteral("calls"), refusal(401, QStringLiteral("Session expired")));

    store.perform([&store] { return store.loadCalls(); });
    QTRY_VERIFY(!store.user());
    QCOMPARE(store.error(), std::optional<QString>(QStringLiteral("Session expired")));
    // The stored token goes together with the user; otherwise the next start would try to restore
    // a session the server has refused.
    QVERIFY(!m_h->item(sessionAccount));
    QCOMPARE(store.sessionToken(), QString());
    QCOMPARE(m_h->windows.closeAllCalls(), 1);
    // The per-user items stay for the next sign-in.
    QVERIFY(m_h->item(QStringLiteral("identity-7")));
    QVERIFY(m_h->item(QStringLiteral("device-7")));
}

// When a 401 cannot be followed by removing the stored token, the store stays signed in as a
// whole: user, token and call windows are left alone. An explicit logout() behaves differently
// under the same failure and ends the session, see signOutWithFailedRevocation().
void StoreTest::unauthorizedWithFailingRemovalKeepsSession() {
    SIGN_IN();
    Store& store = *m_h->store;
    m_server->answer(QStringLiteral("calls"), refusal(401, QStringLiteral("Session expired")));
    // Every removal fails from here on, as with a locked keychain.
    m_h->keychain.setFailure(MemoryKeychain::Operation::Remove, Keychain::locked);

    store.perform([&store] { return store.loadCalls(); });
    QTRY_VERIFY(store.error());
    // The keychain's failure is shown, not the server's "Session expired".
    QVERIFY(store.error()->startsWith(QStringLiteral("Keychain error (-25308): ")));
    QVERIFY(store.user());
    QCOMPARE(store.sessionToken(), QStringLiteral("token-7"));
    QCOMPARE(m_h->windows.closeAllCalls(), 0);
}

// Session.

void StoreTest::signInActivates() {
    Store& store = *m_h->store;
    // Counts both changes of busy: to true when login() starts and back to false when it ends.
    QSignalSpy busy(&store, &Store::busyChanged);
    // The spaces around the password are part of it and must reach the server untouched.
    run(store.login(QStringLiteral("ann"), QStringLiteral(" secret "), false, QString()));

    QVERIFY(store.user());
    QCOMPARE(store.user()->id(), 7);
    QVERIFY(!store.busy());
    QCOMPARE(busy.size(), 2);
    QVERIFY(!store.error());
    QCOMPARE(store.sessionToken(), QStringLiteral("token-7"));
    QCOMPARE(m_h->item(sessionAccount), std::optional<QByteArray>("token-7"));
    QCOMPARE(m_h->notifier.permissionRequests(), 1);

    // The order matters: the device is registered with the token from the login reply, and the
    // list is asked for after that.
    QCOMPARE(withoutBeats(m_server->endpoints()),
             (QStringList{u"login"_qs, u"devices_register"_qs, u"conversations_list"_qs}));
    const auto login = m_server->requestsTo(u"login"_qs).first();
    QCOMPARE(login.body.value(u"username").toString(), u"ann"_qs);
    QCOMPARE(login.body.value(u"password").toString(), u" secret "_qs);
    // There is no token yet, so the login request must not carry one.
    QVERIFY(login.authorization.isEmpty());

    const auto registered = m_server->requestsTo(u"devices_register"_qs).first();
    const QByteArray device = *m_h->item(QStringLiteral("device-7"));
    QVERIFY(!QUuid::fromString(QString::fromUtf8(device)).isNull());
    // The identifier in the keychain, the one in the request body and the one sent along with the
    // request must be the same.
    QCOMPARE(registered.body.value(u"device_uid").toString().toUtf8(), device);
    QCOMPARE(registered.body.value(u"label").toString(), u"Nerio for Linux"_qs);
    QCOMPARE(registered.authorization, QByteArray("Bearer token-7"));
    QCOMPARE(registered.device, device);
    // Rebuilds the private key from the stored bytes and derives its public half, which proves
    // that the registered key belongs to the one kept here.
    const auto identity =
        P256PrivateKey::fromRawRepresentation(*m_h->item(QStringLiteral("identity-7")));
    QCOMPARE(registered.body.value(u"public_key").toString(), identity.publicKeyText());
    QVERIFY(QDir(m_h->folder.filePath(u"NerioMessenger/7"_qs)).exists());
}

void StoreTest::signInWhileBusyDoesNothing() {
    Store& store = *m_h->store;
    // The login stays unanswered until release(), which keeps the store busy for as long as the
    // test needs.
    m_server->hold(u"login"_qs);
    // The task runs up to its first wait as soon as it is created, so the store is busy before any
    // event is handled. Keeping the task in a variable lets the test finish it later.
    QCoro::Task<> first = store.login(u"ann"_qs, u"secret"_qs, false, QString());
    QVERIFY(store.busy());
    // Returns without a request and without an error, and leaves the busy state to the first
    // login.
    run(store.login(u"bob"_qs, u"other"_qs, false, QString()));
    QVERIFY(store.busy());
    QVERIFY(!store.error());
    // A restore meanwhile only ends the start-up state.
    run(store.restore());
    QVERIFY(!store.restoring());
    QVERIFY(store.busy());

    // The held request must have arrived before it can be released.
    QTRY_COMPARE(m_server->waiting(u"login"_qs), 1);
    m_server->release(u"login"_qs,
                      ok({{u"user"_qs, userObject(7, u"Ann"_qs)}, {u"token"_qs, u"token-7"_qs}}));
    run(std::move(first));
    QVERIFY(!store.busy());
    QCOMPARE(store.user()->id(), 7);
    QCOMPARE(m_server->requestsTo(u"login"_qs).size(), 1);
    // The restore did not ask the server who is signed in.
    QVERIFY(m_server->requestsTo(u"me"_qs).isEmpty());
}

// The sign-in is complete before the user answers the permission question, but the conversation
// list, and with it the end of the busy state, waits for that answer.
void StoreTest::activationWaitsForPermission() {
    Store& store = *m_h->store;
    // Keeps the question open until answerPermission().
    m_h->notifier.holdPermission();
    QCoro::Task<> signingIn = store.login(u"ann"_qs, u"secret"_qs, false, QString());
    QTRY_COMPARE(m_h->notifier.permissionRequests(), 1);
    // Signed in already; the first beat goes out while activation waits for the answer.
    QVERIFY(store.user());
    WAIT_FOR_REQUESTS(u"presence"_qs, 1);
    QVERIFY(m_server->requestsTo(u"conversations_list"_qs).isEmpty());
    QVERIFY(store.busy());

    // A refusal is an answer like any other: activation goes on, and no error is shown.
    m_h->notifier.answerPermission(false);
    run(std::move(signingIn));
    QVERIFY(!store.busy());
    QCOMPARE(m_server->requestsTo(u"conversations_list"_qs).size(), 1);
    QVERIFY(!store.error());
}

void StoreTest::unreadableDeviceItemIsReplaced() {
    // These two bytes are not valid UTF-8, so the item cannot be read as an identifier.
    m_h->setItem(u"device-7"_qs, "\xc3\x28");
    SIGN_IN();
    // SIGN_IN() returned without a failure, so the sign-in went through and the item now holds a
    // new, valid UUID.
    const QByteArray device = *m_h->item(u"device-7"_qs);
    QVERIFY(!QUuid::fromString(QString::fromUtf8(device)).isNull());

    // The stored identifier is the one every request of the session carries.
    m_h->clock.advance(8s);
    // Eight seconds bring the next poll cycle, whose call check comes from the running session and
    // not from the sign-in.
    WAIT_FOR_REQUESTS(u"calls"_qs, 1);
    QCOMPARE(m_server->requestsTo(u"calls"_qs).first().device, device);
}

// Each row spoils one reply of the sign-in and names the error that must be shown.
void StoreTest::signInFailures_data() {
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("error");

    QTest::newRow("refused") << u"login"_qs << 403
                             << QJsonObject{{u"ok"_qs, false}, {u"error"_qs, u"Wrong password"_qs}}
                             << u"Wrong password"_qs;
    // A 401 at sign-in is shown as it is and signs nothing out.
    QTest::newRow("unauthorized") << u"login"_qs << 401
                                  << QJsonObject{{u"ok"_qs, false}, {u"error"_qs, u"No"_qs}}
                                  << u"No"_qs;
    // The status is 200 in this row and the next: the reply itself is incomplete, and the client
    // has to notice.
    QTest::newRow("no user") << u"login"_qs << 200
                             << QJsonObject{{u"ok"_qs, true}, {u"token"_qs, u"t"_qs}}
                             << u"Invalid account response"_qs;
    QTest::newRow("no token") << u"login"_qs << 200
                              << QJsonObject{{u"ok"_qs, true},
                                             {u"user"_qs, userObject(7, u"Ann"_qs)}}
                              << u"Server did not return a session token"_qs;
    // The login succeeds here with the reply from init(), and the failure comes one step later.
    // The store must still end up without a user.
    QTest::newRow("device refused")
        << u"devices_register"_qs << 500
        << QJsonObject{{u"ok"_qs, false}, {u"error"_qs, u"Device store down"_qs}}
        << u"Device store down"_qs;
}

void StoreTest::signInFailures() {
    QFETCH(QString, endpoint);
    QFETCH(int, status);
    QFETCH(QJsonObject, reply);
    QFETCH(QString, error);
    // A token from before the attempt, to see that a failed sign-in leaves it in place.
    m_h->setItem(u"session"_qs, "earlier");
    // Replaces the reply of this one endpoint; the others keep what init() set.
    m_server->answer(endpoint, {status, reply});

    Store& store = *m_h->store;
    run(store.login(u"ann"_qs, u"secret"_qs, false, QString()));
    QCOMPARE(store.error(), std::optional<QString>(error));
    QVERIFY(!store.user());
    QVERIFY(!store.busy());
    QVERIFY(m_h->item(sessionAccount)); // nothing removed
}

// The key made for a registration is kept as pending until the server accepts it. A second attempt
// sends the same public key, and success turns the pending key into the identity of the new user.
void StoreTest::registrationReusesPendingKey() {
    Store& store = *m_h->store;
    // Applies to the first attempt alone.
    m_server->answerOnce(u"register"_qs, refusal(500, u"Try later"_qs));
    run(store.login(u"ann"_qs, u"secret"_qs, true, u"  Ann \n"_qs));
    QCOMPARE(store.error(), std::optional<QString>(u"Try later"_qs));
    // The refused attempt left its private key in the keychain; these bytes are what the checks
    // below compare with.
    const QByteArray pending = *m_h->item(u"pending-registration"_qs);

    store.setError(std::nullopt);
    m_server->answer(u"register"_qs,
                     ok({{u"user"_qs, userObject(7, u"Ann"_qs)}, {u"token"_qs, u"token-7"_qs}}));
    run(store.login(u"ann"_qs, u"secret"_qs, true, u"  Ann \n"_qs));
    QVERIFY(store.user());

    const auto attempts = m_server->requestsTo(u"register"_qs);
    QCOMPARE(attempts.size(), 2);
    const QString publicKey = P256PrivateKey::fromRawRepresentation(pending).publicKeyText();
    // Equal keys in both attempts show that the retry made no new pair.
    QCOMPARE(attempts.at(0).body.value(u"public_key").toString(), publicKey);
    QCOMPARE(attempts.at(1).body.value(u"public_key").toString(), publicKey);
    // "  Ann \n" arrives as "Ann": the display name is trimmed, unlike the password in
    // signInActivates().
    QCOMPARE(attempts.at(1).body.value(u"display_name").toString(), u"Ann"_qs);
    // The very same bytes move to the user's own item, and the pending item is gone.
    QCOMPARE(m_h->item(u"identity-7"_qs), std::optional<QByteArray>(pending));
    QVERIFY(!m_h->item(u"pending-registration"_qs));
    // The device is registered with that key as well.
    QCOMPARE(
        m_server->requestsTo(u"devices_register"_qs).first().body.value(u"public_key").toString(),
        publicKey);
}

void StoreTest::restore_data() {
    // An empty optional means that the keychain has no session item at all.
    QTest::addColumn<std::optional<QByteArray>>("stored");
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("tokenStays");

    const QJsonObject user{{u"ok"_qs, true}, {u"user"_qs, userObject(7, u"Ann"_qs)}};
    // Here and in the next row the reply does not matter, since no request may be sent.
    QTest::newRow("no token") << std::optional<QByteArray>() << 200 << user << false << QString()
                              << false;
    // An unreadable token is passed over without an error and is not removed.
    QTest::newRow("not utf-8") << std::optional<QByteArray>("\xff\xfe") << 200 << user << false
                               << QString() << true;
    QTest::newRow("restored") << std::optional<QByteArray>("token-7") << 200 << user << true
                              << QString() << true;
    // A 401 means the token is of no more use, so it is removed.
    QTest::newRow("refused") << std::optional<QByteArray>("token-7") << 401
                             << QJsonObject{{u"ok"_qs, false}, {u"error"_qs, u"Expired"_qs}}
                             << false << u"Expired"_qs << false;
    // A reply without a user fails the restore but says nothing about the token, which stays.
    QTest::newRow("no user") << std::optional<QByteArray>("token-7") << 200
                             << QJsonObject{{u"ok"_qs, true}} << false
                             << u"Invalid account response"_qs << true;
}

void StoreTest::restore() {
    QFETCH(std::optional<QByteArray>, stored);
    QFETCH(int, status);
    QFETCH(QJsonObject, reply);
    QFETCH(bool, signedIn);
    QFETCH(QString, error);
    QFETCH(bool, tokenStays);
    if (stored)
        m_h->setItem(sessionAccount, *stored);
    m_server->answer(u"me"_qs, {status, reply});

    Store& store = *m_h->store;
    run(store.restore());
    QVERIFY(!store.restoring());
    QVERIFY(!store.busy());
    QCOMPARE(bool(store.user()), signedIn);
    // Having no error counts as the empty text used in the table.
    QCOMPARE(store.error().value_or(QString()), error);
    QCOMPARE(bool(m_h->item(sessionAccount)), tokenStays);
    // Without a readable token the server is not contacted at all, not even for a presence beat.
    if (!stored || stored->startsWith('\xff'))
        QVERIFY(m_server->requests().isEmpty());
    if (signedIn) {
        QCOMPARE(m_server->requestsTo(u"me"_qs).first().authorization,
                 QByteArray("Bearer token-7"));
        // Restoring again while signed in only ends the start-up state.
        m_server->clearRequests();
        // The beats are left out below because the presence loop of the restored session runs on
        // by itself.
        run(store.restore());
        QVERIFY(withoutBeats(m_server->endpoints()).isEmpty());
    }
}

// The poll loop starts after the first list has arrived. If that fails, the user is signed in with
// the presence loop alone, and a wake is what brings the list.
void StoreTest::firstListFailureLeavesNoPollLoop() {
    Store& store = *m_h->store;
    m_server->answer(u"conversations_list"_qs, refusal(503, u"Busy"_qs));
    // SIGN_IN() does not fit here: its SETTLE() waits for two timers, and this session has one.
    run(store.login(u"ann"_qs, u"secret"_qs, false, QString()));
    QCOMPARE(store.error(), std::optional<QString>(u"Busy"_qs));
    QVERIFY(store.user()); // signed in, without polling
    WAIT_FOR_REQUESTS(u"presence"_qs, 1);
    QTRY_COMPARE(m_h->clock.pendingTimers(), 1); // the presence loop alone

    m_server->clearRequests();
    m_h->clock.advance(8s);
    // Sixteen seconds would hold two poll cycles, yet stay below the 25 seconds to the next beat.
    m_h->clock.advance(8s);
    QTest::qWait(0);
    QVERIFY(m_server->requestsTo(u"conversations_list"_qs).isEmpty());

    // Only a wake refreshes the list meanwhile.
    m_server->answer(u"conversations_list"_qs, ok({{u"conversations"_qs, QJsonArray()}}));
    m_h->wake.wake();
    // The call check follows the list in a refresh, so once it has arrived both are there to
    // compare.
    WAIT_FOR_REQUESTS(u"calls"_qs, 1);
    QCOMPARE(withoutBeats(m_server->endpoints()),
             (QStringList{u"conversations_list"_qs, u"calls"_qs}));
}

// The local session ends before the server has confirmed anything, and the revocation still goes
// out with the token and device of the session that ended.
void StoreTest::signOutRevokesThroughOldCredentials() {
    SIGN_IN();
    Store& store = *m_h->store;
    store.perform([&store] { return store.logout(); });
    WAIT_FOR_REQUESTS(u"logout"_qs, 1);
    // The request has reached the server, but its reply plays no part in this: the user, the token
    // and the keychain item are already gone.
    QVERIFY(!store.user());
    QCOMPARE(store.sessionToken(), QString());
    QVERIFY(!m_h->item(sessionAccount));
    const auto revocation = m_server->requestsTo(u"logout"_qs).first();
    QCOMPARE(revocation.method, u"POST"_qs);
    // The store's own token is empty by now, so this value was taken before it was cleared.
    QCOMPARE(revocation.authorization, QByteArray("Bearer token-7"));
    QCOMPARE(revocation.device, *m_h->item(u"device-7"_qs));
    // Gives the reply a turn to be handled before the check that it left no error.
    QTest::qWait(0);
    QVERIFY(!store.error());
}

// Signing out always succeeds locally in both cases below; what differs is whether the server is
// asked and which error is shown.
void StoreTest::signOutWithFailedRevocation() {
    SIGN_IN();
    Store& store = *m_h->store;
    // Even a 401 counts as an unconfirmed revocation here, and the server's own text "Gone" is not
    // shown.
    m_server->answer(u"logout"_qs, refusal(401, u"Gone"_qs));
    store.perform([&store] { return store.logout(); });
    QTRY_VERIFY(store.error());
    QCOMPARE(*store.error(),
             u"Signed out locally. Server session revocation is not confirmed; revoke this "
             "device from another signed-in device."_qs);
    QVERIFY(!store.user());

    // A failing keychain: the session ends all the same and nothing goes to the server.
    SIGN_IN();
    // Set after the sign-in, so that the failure meets the logout.
    m_h->keychain.setFailure(MemoryKeychain::Operation::Remove, Keychain::locked);
    // The message of the first sign-out would otherwise satisfy the wait below at once.
    store.setError(std::nullopt);
    store.perform([&store] { return store.logout(); });
    QTRY_VERIFY(store.error());
    QVERIFY(store.error()->startsWith(u"Keychain error"_qs));
    QVERIFY(!store.user());
    // SIGN_IN() cleared the log, so the first logout request is not in it.
    QVERIFY(m_server->requestsTo(u"logout"_qs).isEmpty());
}

// Loops.

void StoreTest::presenceBeats() {
    // Signs in by hand because SIGN_IN() clears the log, and this test needs the very first beat.
    run(m_h->store->login(u"ann"_qs, u"secret"_qs, false, QString()));
    WAIT_FOR_REQUESTS(u"presence"_qs, 1);
    SETTLE();
    const auto first = m_server->requestsTo(u"presence"_qs).first();
    const QString client = first.body.value(u"client_id").toString();
    QVERIFY(!QUuid::fromString(client).isNull());
    // The identifier is sent in upper case, whereas QUuid writes lower case by default.
    QCOMPARE(client, client.toUpper());
    QCOMPARE(first.body.value(u"sequence").toInteger(), 1);
    QCOMPARE(first.body.value(u"active").toBool(), true);

    // A beat is due every 25 seconds: after 24 there is still one, and one more second brings the
    // second.
    m_h->clock.advance(24s);
    QTest::qWait(0);
    QCOMPARE(m_server->requestsTo(u"presence"_qs).size(), 1);
    m_h->clock.advance(1s);
    WAIT_FOR_REQUESTS(u"presence"_qs, 2);
    QCOMPARE(m_server->requestsTo(u"presence"_qs).at(1).body.value(u"sequence").toInteger(), 2);

    // Becoming inactive sends a beat of its own.
    m_h->activity.setActive(false);
    // The clock stands still here, so this beat comes from the change of activity and not from the
    // timer.
    WAIT_FOR_REQUESTS(u"presence"_qs, 3);
    const auto beat = m_server->requestsTo(u"presence"_qs).at(2).body;
    QCOMPARE(beat.value(u"sequence").toInteger(), 3);
    QCOMPARE(beat.value(u"active").toBool(), false);
    QCOMPARE(beat.value(u"client_id").toString(), client);

    // Two changes in quick succession: two beats, each reading the state when it goes out.
    m_h->activity.setActive(true);
    m_h->activity.setActive(false);
    WAIT_FOR_REQUESTS(u"presence"_qs, 5);
    // Indexes 3 and 4 hold the beats with sequence 4 and 5. Both say inactive, since the second
    // change had been made before either was written.
    for (int index : {3, 4}) {
        const auto later = m_server->requestsTo(u"presence"_qs).at(index).body;
        QCOMPARE(later.value(u"sequence").toInteger(), index + 1);
        QCOMPARE(later.value(u"active").toBool(), false);
    }

    // The counter goes on across sessions of one run; signed out, nothing is sent.
    Store& store = *m_h->store;
    store.perform([&store] { return store.logout(); });
    WAIT_FOR_REQUESTS(u"logout"_qs, 1);
    m_h->activity.setActive(true);
    // Two turns of the event loop give a beat after the logout the chance to show up before the
    // count is checked.
    QTest::qWait(0);
    QTest::qWait(0);
    QCOMPARE(m_server->requestsTo(u"presence"_qs).size(), 5);
    run(store.login(u"ann"_qs, u"secret"_qs, false, QString()));
    WAIT_FOR_REQUESTS(u"presence"_qs, 6);
    // Five beats went out before, so the new session starts with 6 and not with 1.
    QCOMPARE(m_server->requestsTo(u"presence"_qs).at(5).body.value(u"sequence").toInteger(), 6);
}

void StoreTest::pollCycleOrder() {
    SIGN_IN();
    // One millisecond short of the poll interval of eight seconds: nothing may go out yet.
    m_h->clock.advance(7999ms);
    QTest::qWait(0);
    QVERIFY(m_server->requests().isEmpty());

    m_h->clock.advance(1ms);
    WAIT_FOR_REQUESTS(u"calls"_qs, 1);
    // The wait above is for the call check because it is the last request of a cycle; the list
    // must have come before it.
    QCOMPARE(m_server->endpoints(), (QStringList{u"conversations_list"_qs, u"calls"_qs}));
    // The poll asks for incoming calls, while loadCalls() uses the same endpoint with "history".
    QCOMPARE(m_server->requestsTo(u"calls"_qs).first().query.queryItemValue(u"action"_qs),
             u"incoming"_qs);

    // The next round has to be asleep on the clock before time moves on. Otherwise advance() could
    // pass before the timer exists, and the cycle would not start.
    SETTLE();
    m_h->clock.advance(8s);
    WAIT_FOR_REQUESTS(u"calls"_qs, 2);
    QCOMPARE(withoutBeats(m_server->endpoints()),
             (QStringList{u"conversations_list"_qs, u"calls"_qs, u"conversations_list"_qs,
                          u"calls"_qs}));
}

// Either half of a poll cycle may fail without stopping the other half or the loop. A wake is
// stricter and stops after a failed list, see wakeRefresh().
void StoreTest::failedCycleGoesOn() {
    SIGN_IN();
    Store& store = *m_h->store;
    m_server->answer(u"conversations_list"_qs, refusal(500, u"List down"_qs));
    m_h->clock.advance(8s);
    WAIT_FOR_REQUESTS(u"calls"_qs, 1);
    // No waiting is needed: the list's error was set before the call check went out.
    QCOMPARE(store.error(), std::optional<QString>(u"List down"_qs));

    // Cleared so that the next error can be told from this one.
    store.setError(std::nullopt);
    m_server->answer(u"conversations_list"_qs,
                     ok({{u"conversations"_qs, QJsonArray{QJsonObject{{u"id"_qs, 3}}}}}));
    m_server->answer(u"calls"_qs, refusal(502, u"Calls down"_qs));
    SETTLE();
    m_h->clock.advance(8s);
    WAIT_FOR_REQUESTS(u"calls"_qs, 2);
    QTRY_COMPARE(store.error(), std::optional<QString>(u"Calls down"_qs));
    // The list of the same cycle was published although the call check after it failed.
    QCOMPARE(store.conversations().size(), 1);

    SETTLE();
    m_h->clock.advance(8s);
    // A third cycle proves that the loop outlived both failures.
    WAIT_FOR_REQUESTS(u"calls"_qs, 3);
    QVERIFY(store.user());
}

void StoreTest::unauthorizedCycleEndsLoop() {
    SIGN_IN();
    Store& store = *m_h->store;
    m_server->answer(u"conversations_list"_qs, refusal(401, u"Revoked"_qs));
    m_h->clock.advance(8s);
    // The cycle's call check still runs, without a token, and then the loop ends.
    WAIT_FOR_REQUESTS(u"calls"_qs, 1);
    QVERIFY(!store.user());
    QCOMPARE(store.error(), std::optional<QString>(u"Revoked"_qs));
    QVERIFY(m_server->requestsTo(u"calls"_qs).first().authorization.isEmpty());
    // No timer is left, so the presence loop has ended together with the poll loop.
    QTRY_COMPARE(m_h->clock.pendingTimers(), 0);
    m_server->clearRequests();
    // A minute would hold seven poll cycles and two beats if a loop were still alive.
    m_h->clock.advance(60s);
    QTest::qWait(0);
    QVERIFY(m_server->requests().isEmpty());
}

void StoreTest::signOutEndsLoops() {
    SIGN_IN();
    Store& store = *m_h->store;
    // Lets the poll loop go round once, so that the sign-out meets a loop already at work.
    m_h->clock.advance(8s);
    WAIT_FOR_REQUESTS(u"calls"_qs, 1);

    store.perform([&store] { return store.logout(); });
    WAIT_FOR_REQUESTS(u"logout"_qs, 1);
    QVERIFY(!store.sending());
    QVERIFY(!store.uploading());
    QCOMPARE(m_h->windows.closeAllCalls(), 1);
    // The loops end on the event loop after the sign-out, hence the wait.
    QTRY_COMPARE(m_h->clock.pendingTimers(), 0);

    m_server->clearRequests();
    m_h->clock.advance(120s);
    QTest::qWait(0);
    QVERIFY(m_server->requests().isEmpty());
}

void StoreTest::wakeRefresh() {
    // Signed out, a wake does nothing.
    m_h->wake.wake();
    // Two turns of the event loop, so that a refresh started by mistake would have time to send
    // something.
    QTest::qWait(0);
    QTest::qWait(0);
    QVERIFY(m_server->requests().isEmpty());

    SIGN_IN();
    Store& store = *m_h->store;
    m_h->wake.wake();
    WAIT_FOR_REQUESTS(u"calls"_qs, 1);
    // The same order as in a poll cycle, but without moving the clock.
    QCOMPARE(m_server->endpoints(), (QStringList{u"conversations_list"_qs, u"calls"_qs}));

    // A failing list ends the refresh before the call check.
    m_server->clearRequests();
    m_server->answer(u"conversations_list"_qs, refusal(500, u"Asleep"_qs));
    m_h->wake.wake();
    QTRY_COMPARE(store.error(), std::optional<QString>(u"Asleep"_qs));
    // A call check sent in spite of the failure would show up by now.
    QTest::qWait(0);
    QCOMPARE(m_server->endpoints(), (QStringList{u"conversations_list"_qs}));
}

// Session epoch.

void StoreTest::replyAfterSignOutPublishesNothing_data() {
    // Each row names an endpoint and a reply that would change what the store publishes. The test
    // picks the store method from the endpoint, so a new row needs a branch there too.
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QJsonObject>("reply");

    QTest::newRow("call history") << u"calls"_qs
                                  << QJsonObject{{u"ok"_qs, true}, {u"calls"_qs, callRows({1, 2})}};
    QTest::newRow("conversation list")
        << u"conversations_list"_qs
        << QJsonObject{{u"ok"_qs, true},
                       {u"conversations"_qs, QJsonArray{QJsonObject{{u"id"_qs, 3}}}}};
    QTest::newRow("profile save") << u"profile_update"_qs
                                  << QJsonObject{{u"ok"_qs, true},
                                                 {u"user"_qs, userObject(7, u"Ann B."_qs)}};
}

void StoreTest::replyAfterSignOutPublishesNothing() {
    QFETCH(QString, endpoint);
    QFETCH(QJsonObject, reply);
    SIGN_IN();
    Store& store = *m_h->store;
    // Held after the sign-in, because the sign-in itself needs the conversation list.
    m_server->hold(endpoint);
    if (endpoint == u"calls")
        store.perform([&store] { return store.loadCalls(); });
    else if (endpoint == u"profile_update")
        store.perform([&store] { return store.saveProfile(u"Ann B."_qs, u"ann"_qs, QString()); });
    else
        store.perform([&store] { return store.refreshConversations(); });
    // The request must be at the server before the logout; otherwise there would be no late reply
    // to test.
    QTRY_COMPARE(m_server->waiting(endpoint), 1);

    store.perform([&store] { return store.logout(); });
    WAIT_FOR_REQUESTS(u"logout"_qs, 1);
    // The spies start after the sign-out has made its own changes, so any signal they count comes
    // from the late reply.
    QSignalSpy calls(&store, &Store::callsChanged);
    QSignalSpy conversations(&store, &Store::conversationsChanged);
    QSignalSpy user(&store, &Store::userChanged);
    m_server->release(endpoint, {200, reply});
    // Nothing marks the moment when a reply is ignored, so the test allows a short real time for
    // it to arrive.
    QTest::qWait(50);
    QCOMPARE(calls.size(), 0);
    QCOMPARE(conversations.size(), 0);
    QCOMPARE(user.size(), 0);
    QVERIFY(store.calls().isEmpty());
    QVERIFY(store.conversations().isEmpty());
    QVERIFY(!store.user());
    QVERIFY(!store.error());
}

// A 401 ends the session it belongs to, not the one that happens to be open when it arrives.
void StoreTest::staleUnauthorizedKeepsNewSession() {
    SIGN_IN();
    Store& store = *m_h->store;
    m_server->hold(u"conversation_members"_qs);
    // A group without a title makes resolveName() ask for the members, which gives the test a
    // request to hold.
    const Row untitled(QJsonObject{{u"id"_qs, 12}, {u"type"_qs, u"group"_qs}});
    store.perform([&store, untitled] { return store.resolveName(untitled); });
    QTRY_COMPARE(m_server->waiting(u"conversation_members"_qs), 1);

    store.perform([&store] { return store.logout(); });
    WAIT_FOR_REQUESTS(u"logout"_qs, 1);
    // The new session has the same user and even the same token as the old one, so comparing those
    // could not tell the stale reply from a current one.
    run(store.login(u"ann"_qs, u"secret"_qs, false, QString()));
    QVERIFY(store.user());

    // The old session's request is refused now that its token is revoked.
    m_server->release(u"conversation_members"_qs, refusal(401, u"Revoked"_qs));
    QTest::qWait(50);
    QVERIFY(store.user());
    QVERIFY(m_h->item(sessionAccount));
    QVERIFY(!store.error());
    QCOMPARE(store.sessionToken(), u"token-7"_qs);
}

// The threads of this process whose name starts with `prefix`.
static int threadsNamed(const QByteArray& prefix) {
    // Linux lists one directory per thread here, with the thread's name in its "comm" file.
    int count = 0;
    const QDir tasks(u"/proc/self/task"_qs);
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + u"/comm"_qs));
        // A thread may end between the listing and this line; its file then fails to open, and it
        // is not counted.
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith(prefix))
            ++count;
    }
    return count;
}

void StoreTest::storeGoneEndsItsRequests() {
    SIGN_IN();
    // Linux keeps 15 characters of a thread name, so this is the cut name of the network access
    // manager's thread.
    const QByteArray networkThread = "QNetworkAccessM";
    // The count is for the whole process. It starts at one, which also means that no earlier test
    // left such a thread behind.
    QCOMPARE(threadsNamed(networkThread), 1);
    // A plain pointer for the lambda, which must not reach the store through the harness once that
    // has let go of it.
    Store* store = m_h->store.get();
    m_server->hold(u"calls"_qs);
    store->perform([store] { return store->loadCalls(); });
    QTRY_COMPARE(m_server->waiting(u"calls"_qs), 1);

    // The request still out ends with the store, and its client's network thread with it:
    // nothing of the store runs on while the application exits.
    m_h->store.reset();
    QTRY_COMPARE(threadsNamed(networkThread), 0);
    // The server answers a request whose client is gone; the wait after it lets any late effect
    // come out within this test.
    m_server->release(u"calls"_qs, ok({{u"calls"_qs, callRows({1})}}));
    QTest::qWait(50);
}

// Calls.

void StoreTest::storeGoneWhileWaiting() {
    SIGN_IN();
    Store* store = m_h->store.get();
    // Three requests of different origin are left open, so that the store is destroyed while each
    // kind of work is waiting.
    m_server->hold(u"calls"_qs);
    m_server->hold(u"conversation_members"_qs);
    // The wake's refresh waits on the list, so its own look at the calls never goes out.
    m_server->hold(u"conversations_list"_qs);
    store->perform([store] { return store->loadCalls(); });
    const Row untitled(QJsonObject{{u"id"_qs, 12}});
    store->perform([store, untitled] { return store->resolveName(untitled); });
    m_h->wake.wake();
    QTRY_COMPARE(m_server->waiting(u"calls"_qs), 1);
    QTRY_COMPARE(m_server->waiting(u"conversation_members"_qs), 1);
    QTRY_COMPARE(m_server->waiting(u"conversations_list"_qs), 1);
    // Checked again once the wake's list request is in: the one waiting call request is that of
    // loadCalls().
    QCOMPARE(m_server->waiting(u"calls"_qs), 1);

    // The replies land on a store that is gone; the loops end with it.
    m_h->store.reset();
    m_server->release(u"calls"_qs, ok({{u"calls"_qs, callRows({1})}}));
    // A 401 would normally end the session, which here no longer exists.
    m_server->release(u"conversation_members"_qs, refusal(401, u"Revoked"_qs));
    m_server->release(u"conversations_list"_qs, ok({{u"conversations"_qs, QJsonArray()}}));
    QTest::qWait(100);
    // The loops must wake from their sleep and end rather than stay on the clock for good.
    QTRY_COMPARE(m_h->clock.pendingTimers(), 0);
    m_h->clock.advance(60s);
    QTest::qWait(0);
    QVERIFY(m_server->requestsTo(u"presence"_qs).isEmpty());
}

void StoreTest::incomingCalls() {
    SIGN_IN();
    Store& store = *m_h->store;
    // Calls the refresh directly, so that each step below is exactly one look at the call list.
    const auto refreshWith = [&](QJsonArray rows) {
        m_server->answer(u"calls"_qs, ok({{u"calls"_qs, rows}}));
        run(store.refreshIncomingCalls());
    };

    // One refresh offers one call, the first in the list not yet seen. With calls 1 and 2 the
    // first refresh offers 1, the second 2, and the third finds nothing new and leaves 2 on show.
    refreshWith(callRows({1, 2}));
    QCOMPARE(store.incomingCall()->id(), 1);
    QCOMPARE(m_h->notifier.posted().size(), 1);
    QCOMPARE(m_h->notifier.posted().first(),
             (FakeNotifier::Posted{Notifier::Kind::IncomingCall, u"Nerio Messenger"_qs,
                                   u"Incoming call"_qs}));

    // The second unseen call comes with the next refresh and replaces the first.
    refreshWith(callRows({1, 2}));
    QCOMPARE(store.incomingCall()->id(), 2);
    QCOMPARE(m_h->notifier.posted().size(), 2);

    refreshWith(callRows({1, 2}));
    QCOMPARE(store.incomingCall()->id(), 2);
    QCOMPARE(m_h->notifier.posted().size(), 2);

    // No longer listed: the sheet goes, and nothing is announced.
    refreshWith(callRows({1}));
    // Call 2 is gone from the list, and call 1, though still listed, was offered before and does
    // not come back.
    QVERIFY(!store.incomingCall());
    refreshWith({});
    QVERIFY(!store.incomingCall());
    QCOMPARE(m_h->notifier.posted().size(), 2);
    // The incoming calls are kept apart from calls(), which loadCalls() fills with the history.
    QVERIFY(store.calls().isEmpty());

    // A new session announces a call that still rings.
    store.perform([&store] { return store.logout(); });
    WAIT_FOR_REQUESTS(u"logout"_qs, 1);
    run(store.login(u"ann"_qs, u"secret"_qs, false, QString()));
    // Call 1 was already seen in the session before; that memory must not carry over, so it is
    // offered and announced again.
    refreshWith(callRows({1}));
    QCOMPARE(store.incomingCall()->id(), 1);
    QCOMPARE(m_h->notifier.posted().size(), 3);
}

void StoreTest::callWithoutAnIdIsNotOffered_data() {
    // A QJsonValue column lets the rows hold a number, a text or no value at all.
    QTest::addColumn<QJsonValue>("id");
    QTest::newRow("zero") << QJsonValue(0);
    QTest::newRow("negative") << QJsonValue(-4);
    QTest::newRow("text") << QJsonValue(u"call"_qs);
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
}

void StoreTest::callWithoutAnIdIsNotOffered() {
    QFETCH(QJsonValue, id);
    SIGN_IN();
    Store& store = *m_h->store;
    QJsonObject unusable = callRows({1}).first().toObject();
    // An undefined value stands for a row without the key, so the key is taken out.
    if (id.isUndefined())
        unusable.remove(u"id"_qs);
    else
        unusable.insert(u"id"_qs, id);

    // Not offered, not announced, and accepting it anyway opens no window.
    m_server->answer(u"calls"_qs, ok({{u"calls"_qs, QJsonArray{unusable}}}));
    run(store.refreshIncomingCalls());
    QVERIFY(!store.incomingCall());
    QVERIFY(m_h->notifier.posted().isEmpty());
    // Goes round the check in the refresh and hands the row over directly, so acceptIncoming() has
    // to look at the id itself.
    store.acceptIncoming(Row(unusable));
    QVERIFY(m_h->windows.opened().isEmpty());

    // A usable call listed after it is offered.
    m_server->answer(u"calls"_qs, ok({{u"calls"_qs, QJsonArray{unusable, callRows({3}).first()}}}));
    run(store.refreshIncomingCalls());
    QVERIFY(store.incomingCall());
    // An unusable row is skipped and does not end the search.
    QCOMPARE(store.incomingCall()->id(), 3);
}

void StoreTest::acceptAndDecline() {
    Store& store = *m_h->store;
    const Row call(callRows({5}).first().toObject());
    store.acceptIncoming(call); // signed out: nothing
    QVERIFY(m_h->windows.opened().isEmpty());

    SIGN_IN();
    // Set by hand, so that no request to the server is needed to have a call on show.
    store.setIncomingCall(call);
    store.acceptIncoming(*store.incomingCall());
    QVERIFY(!store.incomingCall());
    // The window gets the session token, conversation 45 (40 + 5), the kind and caller from the
    // row, and call id 5.
    QCOMPARE(m_h->windows.opened(),
             (QList<RecordingCallWindows::Opened>{
                 {u"token-7"_qs, 45, u"video"_qs, u"Bob"_qs, QString(), 5}}));
    // Accepting opens the window without any request from the store.
    QVERIFY(m_server->requests().isEmpty());

    store.setIncomingCall(call);
    m_server->answer(u"calls"_qs, refusal(409, u"Already ended"_qs));
    store.perform([&store, call] { return store.declineIncoming(call); });
    QTRY_COMPARE(store.error(), std::optional<QString>(u"Already ended"_qs));
    // The server refused, so the call stays on show; it goes once a decline succeeds.
    QVERIFY(store.incomingCall());

    m_server->answer(u"calls"_qs, ok());
    run(store.declineIncoming(call));
    QVERIFY(!store.incomingCall());
    const auto decline = m_server->requestsTo(u"calls"_qs).last();
    // The whole body is compared, so an additional field would fail here.
    QCOMPARE(decline.body, (QJsonObject{{u"action"_qs, u"decline"_qs}, {u"call_id"_qs, 5}}));

    m_server->answer(u"calls"_qs, ok({{u"calls"_qs, callRows({8, 9})}}));
    run(store.loadCalls());
    QCOMPARE(store.calls().size(), 2);
    QCOMPARE(m_server->requestsTo(u"calls"_qs).last().query.queryItemValue(u"action"_qs),
             u"history"_qs);
}

// Conversation list and names.

void StoreTest::listRefreshNotifiesInBackground() {
    // Builds a list reply from pairs of conversation id and unread count.
    const auto rowsWith = [](std::initializer_list<std::pair<qint64, qint64>> counts) {
        QJsonArray rows;
        for (const auto& [id, unread] : counts)
            rows.append(QJsonObject{{u"id"_qs, id}, {u"unread_count"_qs, unread}});
        return ok({{u"conversations"_qs, rows}});
    };
    // The first list of a session only records the counts.
    m_h->activity.setActive(false);
    // Two unread messages are there from the start. With no earlier counts to compare with, they
    // must not be announced as new.
    m_server->answer(u"conversations_list"_qs, rowsWith({{1, 2}}));
    SIGN_IN();
    Store& store = *m_h->store;
    QCOMPARE(m_h->notifier.posted().size(), 0);

    // Each call is one refresh, compared with the counts recorded by the one before.
    const auto listWith = [&](std::initializer_list<std::pair<qint64, qint64>> counts) {
        m_server->answer(u"conversations_list"_qs, rowsWith(counts));
        run(store.refreshConversations());
    };
    // Conversation 2 is new but has nothing unread, so no count rose.
    listWith({{1, 2}, {2, 0}});
    QCOMPARE(m_h->notifier.posted().size(), 0);
    // Two counts rise at once, 2 to 3 and 0 to 1, and together give one notification.
    listWith({{1, 3}, {2, 1}});
    QCOMPARE(m_h->notifier.posted().size(), 1);
    QCOMPARE(m_h->notifier.posted().first(),
             (FakeNotifier::Posted{Notifier::Kind::NewMessage, u"Nerio Messenger"_qs,
                                   u"New message"_qs}));
    // Conversation 1 falls from 3 to 1, which is recorded in silence.
    listWith({{1, 1}, {2, 1}});
    QCOMPARE(m_h->notifier.posted().size(), 1);
    // Conversation 3 was not listed before, so its one unread message counts as a rise from
    // nothing.
    listWith({{1, 1}, {2, 1}, {3, 1}});
    QCOMPARE(m_h->notifier.posted().size(), 2);

    // A rise while the user works in the application is recorded without a notification.
    m_h->activity.setActive(true);
    listWith({{1, 5}});
    m_h->activity.setActive(false);
    // The application is in the background again, but 5 was already recorded, so this is no rise.
    // Had the active refresh skipped the recording, 1 to 5 would be announced here.
    listWith({{1, 5}});
    QCOMPARE(m_h->notifier.posted().size(), 2);
}

void StoreTest::resolveName_data() {
    // The columns are the listed row, the members the server returns, whether they are asked for,
    // and the title and avatar expected afterwards. An undefined avatar means that the key is
    // absent.
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QJsonArray>("members");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QJsonValue>("avatar");

    // Id 7 is the signed-in user, who is left out when a chat is named after its members.
    const QJsonObject me{{u"id"_qs, 7}, {u"display_name"_qs, u"Me"_qs}};
    const QJsonObject ann{
        {u"id"_qs, 8}, {u"display_name"_qs, u"Ann"_qs}, {u"avatar_url"_qs, u"/a/ann.png"_qs}};
    // Has no display name, so the username has to serve.
    const QJsonObject bob{{u"id"_qs, 9}, {u"username"_qs, u"bob"_qs}};

    // The presence of the key is enough: no request is sent, and the title stays empty.
    QTest::newRow("peer id, even null")
        << QJsonObject{{u"id"_qs, 1}, {u"peer_id"_qs, QJsonValue::Null}} << QJsonArray{me, ann}
        << false << QString() << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("titled group") << QJsonObject{{u"id"_qs, 1},
                                                 {u"type"_qs, u"group"_qs},
                                                 {u"title"_qs, u"Team"_qs}}
                                  << QJsonArray{me, ann} << false << u"Team"_qs
                                  << QJsonValue(QJsonValue::Undefined);
    // The names of the others are joined in the order of the members: Ann, then bob, without the
    // user between them.
    QTest::newRow("untitled group")
        << QJsonObject{{u"id"_qs, 1}, {u"type"_qs, u"group"_qs}} << QJsonArray{ann, me, bob} << true
        << u"Ann, bob"_qs << QJsonValue(QJsonValue::Undefined);
    // The title given by the server stays; the request is for the other person's avatar.
    QTest::newRow("titled direct")
        << QJsonObject{{u"id"_qs, 1}, {u"type"_qs, u"direct"_qs}, {u"title"_qs, u"Chat"_qs}}
        << QJsonArray{me, ann} << true << u"Chat"_qs << QJsonValue(u"/a/ann.png"_qs);
    // Without an avatar the key is still set, to an empty text, which is different from being
    // absent.
    QTest::newRow("direct without avatar")
        << QJsonObject{{u"id"_qs, 1}, {u"type"_qs, u"direct"_qs}} << QJsonArray{me, bob} << true
        << u"bob"_qs << QJsonValue(u""_qs);
    // Nobody is left to name the group after, so the title stays empty although the members were
    // asked for.
    QTest::newRow("only me") << QJsonObject{{u"id"_qs, 1}, {u"type"_qs, u"group"_qs}}
                             << QJsonArray{me} << true << QString()
                             << QJsonValue(QJsonValue::Undefined);
}

void StoreTest::resolveName() {
    QFETCH(QJsonObject, row);
    QFETCH(QJsonArray, members);
    QFETCH(bool, asks);
    QFETCH(QString, title);
    QFETCH(QJsonValue, avatar);
    // Scripted before the sign-in, so that the row is in the store's list when the session starts.
    m_server->answer(u"conversations_list"_qs, ok({{u"conversations"_qs, QJsonArray{row}}}));
    SIGN_IN();
    Store& store = *m_h->store;
    m_server->answer(u"conversation_members"_qs, ok({{u"members"_qs, members}}));

    run(store.resolveName(store.conversations().first()));
    QCOMPARE(m_server->requestsTo(u"conversation_members"_qs).size(), asks ? 1 : 0);
    if (asks) {
        QCOMPARE(m_server->requestsTo(u"conversation_members"_qs)
                     .first()
                     .query.queryItemValue(u"conversation_id"_qs),
                 u"1"_qs);
    }
    // Read from the store again, because the result shows in the published list.
    const Row shown = store.conversations().first();
    QCOMPARE(shown.string(u"title"), title);
    // Compares the raw value, as reading it as a string would make an absent key and an empty text
    // look alike.
    QCOMPARE(shown.value().value(u"avatar_url"), avatar);

    // The next list refresh applies what was resolved to the fresh rows.
    run(store.refreshConversations());
    // The server still sends the row as it was at first, so a resolved title or avatar can come
    // from the store's memory alone.
    QCOMPARE(store.conversations().first().string(u"title"), title);
    QCOMPARE(store.conversations().first().value().value(u"avatar_url"), avatar);
}

// Members are asked for once per conversation: a second call finds the first still out or already
// answered. After a failure the question is open again.
void StoreTest::resolveNameOnce() {
    const QJsonObject direct{{u"id"_qs, 1}, {u"type"_qs, u"direct"_qs}, {u"title"_qs, u"C"_qs}};
    m_server->answer(u"conversations_list"_qs, ok({{u"conversations"_qs, QJsonArray{direct}}}));
    SIGN_IN();
    Store& store = *m_h->store;
    m_server->hold(u"conversation_members"_qs);
    // This copy never gains an avatar, so in the later call it is the store's memory and not the
    // row that prevents another request.
    const Row row = store.conversations().first();
    store.perform([&store, row] { return store.resolveName(row); });
    store.perform([&store, row] { return store.resolveName(row); });
    QTRY_COMPARE(m_server->waiting(u"conversation_members"_qs), 1);
    // Time for a second request to arrive, if one had been sent.
    QTest::qWait(20);
    QCOMPARE(m_server->requestsTo(u"conversation_members"_qs).size(), 1);

    m_server->release(u"conversation_members"_qs,
                      ok({{u"members"_qs, QJsonArray{QJsonObject{{u"id"_qs, 8}}}}}));
    // The key appears, even with an empty avatar, once the reply has been applied.
    QTRY_VERIFY(store.conversations().first().value().contains(u"avatar_url"));
    // Known now: a titled direct chat is not asked about again.
    run(store.resolveName(row));
    QCOMPARE(m_server->requestsTo(u"conversation_members"_qs).size(), 1);

    // A failure is reported, and the next call asks again.
    const QJsonObject group{{u"id"_qs, 2}, {u"type"_qs, u"group"_qs}};
    m_server->answer(u"conversation_members"_qs, refusal(500, u"Members down"_qs));
    // Runs without perform(), so resolveName() has to put the error on show itself.
    run(store.resolveName(Row(group)));
    QCOMPARE(store.error(), std::optional<QString>(u"Members down"_qs));
    m_server->answer(u"conversation_members"_qs, ok());
    run(store.resolveName(Row(group)));
    // One request for the direct chat and two for the group.
    QCOMPARE(m_server->requestsTo(u"conversation_members"_qs).size(), 3);
}

// Contact links.

void StoreTest::contactLinkOutlivesAFailure() {
    SIGN_IN();
    Store& store = *m_h->store;
    m_server->answer(u"users_search"_qs, refusal(503, u"Try again later"_qs));
    store.openContactLink(QUrl(u"nerio://add/bob"_qs));
    WAIT_FOR_REQUESTS(u"users_search"_qs, 1);
    // The search has failed by now, and nothing repeats it within this session.
    QTRY_COMPARE(store.error(), std::optional<QString>(u"Try again later"_qs));

    // The link is not lost: the next sign-in, with the server back, opens its conversation.
    m_server->answer(
        u"users_search"_qs,
        ok({{u"users"_qs, QJsonArray{QJsonObject{{u"id"_qs, 9}, {u"username"_qs, u"Bob"_qs}}}}}));
    m_server->answer(u"conversations_create"_qs, ok({{u"conversation_id"_qs, 12}}));
    // The link is not opened again below, so it must outlive both this logout and the failure
    // before it.
    run(store.logout());
    run(store.login(u"ann"_qs, u"secret"_qs, false, QString()));
    // The link says "bob" and the account "Bob"; the difference in case must not stop the
    // conversation from being created.
    WAIT_FOR_REQUESTS(u"conversations_create"_qs, 1);
    // The member is the id 9 found by the search.
    QCOMPARE(m_server->requestsTo(u"conversations_create"_qs).first().body.value(u"member_ids"_qs),
             QJsonValue(QJsonArray{9}));
    // The create request has been seen, but its reply with conversation 12 may still be under way,
    // hence the wait.
    QTRY_COMPARE(store.selected(), std::optional<qint64>(12));
}

} // namespace nerio::test

// The tests need an event loop but no display, and the macro's QCoreApplication provides that.
QTEST_GUILESS_MAIN(nerio::test::StoreTest)
#include "test_store.moc"

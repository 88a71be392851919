/*
 * Checks how unsent messages are stored and classified as plain JSON, with no file or network
 * involved. An entry starts as a send body, optionally wrapped with a draft revision, and moves
 * between pending, rejected and confirmed; each move returns a new entry. The state and revision
 * then decide whether a new send posts the stored body, posts afresh or only records the
 * confirmation. Other tests follow the same entries into the per-device outbox, the flat queue
 * row, the local echo and the replay order. The tests share only the body() builder, so they can
 * run in any order.
 */
#include "services/errors.h"
#include "store/outbox.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTest>
#include <QTimeZone>

using namespace nerio;
using namespace Qt::StringLiterals;

namespace {

// Builds a send body with three wrapped keys, of which only the last matches both recipient 5 and
// device "dev". The first shares just the device and the second just the recipient, so a lookup
// that tests one field alone returns "v1:other-user" or "v1:other-device" and localEcho() fails.
// Keep the matching entry last.
QJsonObject body(const QString& clientId) {
    return QJsonObject{
        {u"ciphertext"_s, u"Y2lwaGVy"_s},
        {u"nonce"_s, u"bm9uY2Vub25jZQ=="_s},
        {u"keys"_s,
         QJsonArray{
             QJsonObject{{u"recipient_id"_s, 9},
                         {u"device_uid"_s, u"dev"_s},
                         {u"encrypted_key"_s, u"v1:other-user"_s}},
             QJsonObject{{u"recipient_id"_s, 5},
                         {u"device_uid"_s, u"laptop"_s},
                         {u"encrypted_key"_s, u"v1:other-device"_s}},
             QJsonObject{{u"recipient_id"_s, 5},
                         {u"device_uid"_s, u"dev"_s},
                         {u"encrypted_key"_s, u"v1:mine"_s}},
         }},
        {u"attachments"_s, QJsonArray{3}},
        {u"conversation_id"_s, 12},
        {u"client_message_id"_s, clientId},
    };
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data fills the rows for
// the slot of the same name. Renaming one of a pair without the other leaves the test without its
// rows.
class TestOutbox : public QObject {
    Q_OBJECT

private slots:
    void keys();
    void entryStates_data();
    void entryStates();
    void stateChangesKeepBodyAndRevision();
    void storedSendAction_data();
    void storedSendAction();
    void refusals();
    void historyFiles_data();
    void historyFiles();
    void deviceEntries();
    void localEcho();
    void localEchoOfDamagedBody();
    void queueRowRoundTrip();
    void deferredEntriesGoLast();
};

// A key is the device id, a hyphen and the SHA-256 of the plaintext in hex. In the last check
// sliced(2) cuts off "d-", leaving only the digest to compare.
void TestOutbox::keys() {
    const QString key = outboxKey(u"device-1", u"ok");
    QCOMPARE(key, u"device-1-"_s +
                      QString::fromLatin1(
                          QCryptographicHash::hash("ok", QCryptographicHash::Sha256).toHex()));
    // "device-1-" has 9 characters and a SHA-256 digest of 32 bytes takes 64 hex digits, 73 in
    // all.
    QCOMPARE(key.size(), 9 + 64);
    QCOMPARE(key, key.toLower());
    // The same device and plaintext meet the same key; anything else does not.
    QCOMPARE(outboxKey(u"device-1", u"ok"), key);
    QVERIFY(outboxKey(u"device-2", u"ok") != key);
    // The trailing space counts: the text is hashed as it stands, without trimming.
    QVERIFY(outboxKey(u"device-1", u"ok ") != key);
    // The digest is of the UTF-8 bytes.
    QCOMPARE(outboxKey(u"d", u"é").sliced(2),
             QString::fromLatin1(
                 QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Sha256).toHex()));
}

// Each row gives a stored JSON shape, the state it must read as and the client id, which shows
// where the body was found: at the top level or under "payload".
void TestOutbox::entryStates_data() {
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("clientId");

    using State = OutboxEntry::State;
    QTest::newRow("the body itself") << body(u"A"_s) << int(State::Pending) << u"A"_s;
    QTest::newRow("payload after a retry")
        << QJsonObject{{u"payload"_s, body(u"B"_s)}} << int(State::Pending) << u"B"_s;
    QTest::newRow("confirmed") << QJsonObject{{u"payload"_s, body(u"C"_s)},
                                              {u"confirmed_message_id"_s, 44}}
                               << int(State::Confirmed) << u"C"_s;
    QTest::newRow("rejected") << QJsonObject{{u"payload"_s, body(u"D"_s)},
                                             {u"last_error_status"_s, 410}}
                              << int(State::Rejected) << u"D"_s;
    // Confirmation is looked at first. An entry with message id 5 and status 404 reads as
    // confirmed, so a message that was delivered does not turn back into a refused one.
    QTest::newRow("both numbers count as confirmed") << QJsonObject{{u"payload"_s, body(u"E"_s)},
                                                                    {u"confirmed_message_id"_s, 5},
                                                                    {u"last_error_status"_s, 404}}
                                                     << int(State::Confirmed) << u"E"_s;
    // The id may also be stored as text: "7" confirms the entry just as the number 7 would.
    QTest::newRow("decimal text confirmation")
        << QJsonObject{{u"payload"_s, body(u"F"_s)}, {u"confirmed_message_id"_s, u"7"_s}}
        << int(State::Confirmed) << u"F"_s;
    // A string under "payload" is not taken as a wrapper, so the client id "G" comes from the top
    // level.
    QTest::newRow("payload not an object: the entry is the body")
        << QJsonObject{{u"payload"_s, u"x"_s}, {u"client_message_id"_s, u"G"_s}}
        << int(State::Pending) << u"G"_s;
}

void TestOutbox::entryStates() {
    QFETCH(QJsonObject, stored);
    QFETCH(int, state);
    QFETCH(QString, clientId);

    const OutboxEntry entry(stored);
    QCOMPARE(int(entry.state()), state);
    QCOMPARE(entry.clientId(), clientId);
}

// Follows one body through pending, confirmed, rejected and retried. The body and "REV-1" must
// survive each step, because a retry posts the same body and storedSendAction() compares the
// revision.
void TestOutbox::stateChangesKeepBodyAndRevision() {
    const QJsonObject sent = body(u"A"_s);
    const OutboxEntry pending = OutboxEntry::pending(sent, u"REV-1"_s);
    QCOMPARE(pending.body(), sent);
    QCOMPARE(pending.draftRevision(), u"REV-1"_s);
    QCOMPARE(pending.state(), OutboxEntry::State::Pending);

    const OutboxEntry confirmed = pending.confirmed(77);
    QCOMPARE(confirmed.toJson(), (QJsonObject{{u"payload"_s, sent},
                                              {u"confirmed_message_id"_s, 77},
                                              {u"draft_revision"_s, u"REV-1"_s}}));

    // Starts from pending again, which confirmed(77) left unchanged.
    const OutboxEntry rejected = pending.rejected(422);
    QCOMPARE(rejected.state(), OutboxEntry::State::Rejected);
    QCOMPARE(rejected.body(), sent);
    // A retry drops the error status altogether: the JSON below holds just the payload and the
    // revision, the same as before the refusal.
    const OutboxEntry retried = rejected.retried();
    QCOMPARE(retried.state(), OutboxEntry::State::Pending);
    QCOMPARE(retried.toJson(),
             (QJsonObject{{u"payload"_s, sent}, {u"draft_revision"_s, u"REV-1"_s}}));

    // Without a revision the send stores the body itself, as earlier entries are.
    QCOMPARE(OutboxEntry::pending(sent, QString()).toJson(), sent);
    // Confirming a bare body moves it under "payload", since the message id needs a place beside
    // it. No empty "draft_revision" is added.
    QCOMPARE(OutboxEntry(sent).confirmed(3).toJson(),
             (QJsonObject{{u"payload"_s, sent}, {u"confirmed_message_id"_s, 3}}));
}

// The rows are judged against the composer revision "REV-1", which the test passes in. Pending and
// rejected entries are posted from storage whatever their revision; only for confirmed ones does
// the revision decide.
void TestOutbox::storedSendAction_data() {
    QTest::addColumn<bool>("hasEntry");
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<int>("action");

    using Action = StoredSendAction;
    const OutboxEntry pending = OutboxEntry::pending(body(u"A"_s), u"REV-1"_s);
    QTest::newRow("nothing stored") << false << QJsonObject() << int(Action::PostNew);
    QTest::newRow("pending: post the stored body")
        << true << pending.toJson() << int(Action::PostStored);
    QTest::newRow("pending from another revision: post the stored body")
        << true << OutboxEntry::pending(body(u"A"_s), u"REV-0"_s).toJson()
        << int(Action::PostStored);
    // A refused entry is posted again with its stored body, so the client message id stays the
    // same.
    QTest::newRow("rejected: post the stored body")
        << true << pending.rejected(404).toJson() << int(Action::PostStored);
    QTest::newRow("confirmed, same composer state: post nothing")
        << true << pending.confirmed(9).toJson() << int(Action::RecordConfirmed);
    // Two messages with equal text on one device share an outbox key. The entry confirmed under
    // "REV-0" therefore belongs to an earlier message, and recording it would swallow the new one.
    QTest::newRow("confirmed earlier message with the same text: post anew")
        << true << OutboxEntry::pending(body(u"A"_s), u"REV-0"_s).confirmed(9).toJson()
        << int(Action::PostNew);
    QTest::newRow("confirmed without a revision: post anew")
        << true << OutboxEntry(body(u"A"_s)).confirmed(9).toJson() << int(Action::PostNew);
}

void TestOutbox::storedSendAction() {
    QFETCH(bool, hasEntry);
    QFETCH(QJsonObject, stored);
    QFETCH(int, action);

    // The separate flag is needed because an empty object still makes an entry; only nullopt means
    // that nothing is stored.
    const std::optional<OutboxEntry> entry =
        hasEntry ? std::optional<OutboxEntry>(OutboxEntry(stored)) : std::nullopt;
    // The nerio:: prefix is required: inside the class the plain name finds this test slot, which
    // hides the free function.
    QCOMPARE(int(nerio::storedSendAction(entry, u"REV-1")), action);
}

// The statuses are picked one by one, not by range: 401, 409 and 429 lie between 400 and 499 yet
// do not count as refusals. 0 does not either.
void TestOutbox::refusals() {
    for (const qint64 status : {400, 403, 404, 410, 422})
        QVERIFY2(isRefusal(status), qPrintable(QString::number(status)));
    for (const qint64 status : {0, 200, 401, 409, 429, 500, 503})
        QVERIFY2(!isRefusal(status), qPrintable(QString::number(status)));
}

void TestOutbox::historyFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("conversation"); // -1: not a history file

    QTest::newRow("history") << u"12.encrypted"_s << qint64(12);
    // The name is read as a number, so a leading plus is accepted and "+7" gives conversation 7.
    QTest::newRow("signed") << u"+7.encrypted"_s << qint64(7);
    QTest::newRow("draft") << u"draft-12.encrypted"_s << qint64(-1);
    QTest::newRow("other extension") << u"12.txt"_s << qint64(-1);
    QTest::newRow("extension in other case") << u"12.ENCRYPTED"_s << qint64(-1);
    // Everything before the final ".encrypted" must be the number; "12.tmp" is not one.
    QTest::newRow("two extensions") << u"12.tmp.encrypted"_s << qint64(-1);
    QTest::newRow("no name") << u".encrypted"_s << qint64(-1);
}

void TestOutbox::historyFiles() {
    QFETCH(QString, name);
    QFETCH(qint64, conversation);

    const std::optional<qint64> read = historyFileConversation(name);
    // An absent result becomes -1 here, matching the rows that expect no conversation.
    QCOMPARE(read.value_or(-1), conversation);
}

void TestOutbox::deviceEntries() {
    Outbox outbox(QJsonObject{{u"dev-1"_s, body(u"A"_s)},
                              {u"dev-2"_s, body(u"B"_s)},
                              {u"devil-3"_s, body(u"C"_s)},
                              {u"old-4"_s, body(u"D"_s)}});
    // The prefix compared is the device id with its hyphen. "devil-3" begins with "dev" but not
    // with "dev-", so it belongs to another device.
    QCOMPARE(outbox.deviceKeys(u"dev"), (QStringList{u"dev-1"_s, u"dev-2"_s}));
    QVERIFY(isDeviceEntry(u"dev-1", u"dev"));
    QVERIFY(!isDeviceEntry(u"devil-3", u"dev"));
    QVERIFY(!isDeviceEntry(u"dev", u"dev"));

    // remove() tells whether the key was there: true the first time, false when repeated. It takes
    // the full key, so entries of other devices can be removed as well.
    QVERIFY(outbox.remove(u"dev-1"_s));
    QVERIFY(!outbox.remove(u"dev-1"_s));
    QVERIFY(outbox.remove(u"dev-2"_s));
    QVERIFY(outbox.remove(u"devil-3"_s));
    QVERIFY(outbox.remove(u"old-4"_s));
    // An emptied outbox stays an empty object.
    QCOMPARE(outbox.toJson(), QJsonObject());

    // A value of another shape reads as an empty outbox.
    QVERIFY(Outbox(QJsonValue(QJsonArray{1})).keys().isEmpty());
    QVERIFY(Outbox(QJsonValue()).keys().isEmpty());
}

// The echo is the row shown for a message this device sent itself. It is built from the stored
// body and compared as a whole, so a surplus field fails the test too.
void TestOutbox::localEcho() {
    const QJsonObject sent = body(u"A"_s);
    // The row carries the file's own key, which must not reach the echo: its attachments list just
    // id, name and type.
    const QList<Row> files{Row(QJsonObject{{u"id"_s, 3},
                                           {u"key"_s, u"c2VjcmV0"_s},
                                           {u"original_name"_s, u"a.png"_s},
                                           {u"mime_type"_s, u"image/png"_s}})};
    // The zone is 7200 seconds, two hours, ahead of UTC. 11:30:00.750 there becomes 09:30:00Z,
    // with the milliseconds dropped.
    const QDateTime sentAt(QDate(2026, 5, 1), QTime(11, 30, 0, 750), QTimeZone(7200));

    const QJsonObject echo = localEchoRow(901, 5, u"dev", sent, u"BASE64KEY="_s, sentAt, files);
    QCOMPARE(echo,
             (QJsonObject{
                 {u"id"_s, 901},
                 {u"sender_id"_s, 5},
                 {u"ciphertext"_s, sent.value(u"ciphertext"_s)},
                 {u"nonce"_s, sent.value(u"nonce"_s)},
                 {u"encrypted_key"_s, u"v1:mine"_s},
                 {u"sender_public_key"_s, u"BASE64KEY="_s},
                 {u"created_at"_s, u"2026-05-01T09:30:00Z"_s},
                 {u"attachments"_s, QJsonArray{QJsonObject{{u"id"_s, 3},
                                                           {u"original_name"_s, u"a.png"_s},
                                                           {u"mime_type"_s, u"image/png"_s}}}},
             }));

    // Without an entry for this device the wrapped key is empty.
    QCOMPARE(localEchoRow(901, 5, u"phone", sent, u"K"_s, sentAt, {}).value(u"encrypted_key"_s),
             QJsonValue(u""_s));
}

void TestOutbox::localEchoOfDamagedBody() {
    QJsonObject damaged = body(u"A"_s);
    // One absent field is enough: without the nonce hasSealedBody() is false and localEchoRow()
    // throws instead of giving a row that cannot be opened.
    damaged.remove(u"nonce"_s);
    QVERIFY(!OutboxEntry(damaged).hasSealedBody());
    QVERIFY(OutboxEntry(body(u"A"_s)).hasSealedBody());
    QVERIFY_THROWS_EXCEPTION(
        AppError, localEchoRow(1, 5, u"dev", damaged, u"K"_s, QDateTime::currentDateTimeUtc(), {}));
}

void TestOutbox::queueRowRoundTrip() {
    // Confirming after a 404 replaces the refusal, so the row built from this entry holds message
    // id 12 and error status 0.
    const OutboxEntry entry = OutboxEntry(body(u"A"_s)).rejected(404).confirmed(12);
    const QueueRow row = QueueRow::of(5, u"dev"_s, 12, u"dev-abc"_s, entry);
    QCOMPARE(row.messageId, 12);
    QCOMPARE(row.errorStatus, 0); // the confirmation rewrote the entry
    const Row written = row.toRow();
    // QJsonObject gives its keys in sorted order, so the expected list must be alphabetical.
    QCOMPARE(written.value().keys(),
             (QStringList{u"account"_s, u"client_id"_s, u"conversation"_s, u"device"_s,
                          u"error_status"_s, u"key"_s, u"message_id"_s}));
    QCOMPARE(written.string(u"client_id"), u"A"_s);
    QCOMPARE(QueueRow::fromRow(written), row);

    const QueueRow refused =
        QueueRow::of(5, u"dev"_s, 12, u"dev-abc"_s, OutboxEntry(body(u"B"_s)).rejected(410));
    QCOMPARE(refused.errorStatus, 410);
    // In a queue row 0 stands for "none", here for the message id and above for the error status.
    QCOMPARE(refused.messageId, 0);
}

// Deferral changes only the order. The same walk is passed in each time, and all four candidates
// come back.
void TestOutbox::deferredEntriesGoLast() {
    using Candidate = ReplayDeferrals::Candidate;
    const QList<Candidate> walk{{1, u"a"_s}, {1, u"b"_s}, {2, u"c"_s}, {3, u"d"_s}};
    const auto keysOf = [](const QList<Candidate>& list) {
        QStringList keys;
        for (const Candidate& candidate : list)
            keys.append(candidate.key);
        return keys.join(u' ');
    };

    ReplayDeferrals deferrals;
    QCOMPARE(keysOf(deferrals.order(walk)), u"a b c d"_s);

    // "a" keeps failing with a server error: the others are tried before it.
    deferrals.defer(u"a"_s);
    QCOMPARE(keysOf(deferrals.order(walk)), u"b c d a"_s);
    // Then "b" fails too: it goes behind "a".
    deferrals.defer(u"b"_s);
    QCOMPARE(keysOf(deferrals.order(walk)), u"c d a b"_s);
    // "a" fails again and goes to the very end.
    deferrals.defer(u"a"_s);
    // Deferring "a" again moves it from before "b" to after it; it is not listed twice.
    QCOMPARE(keysOf(deferrals.order(walk)), u"c d b a"_s);
    // Once delivered it is no longer held back.
    deferrals.forget(u"a"_s);
    QVERIFY(!deferrals.isDeferred(u"a"_s));
    // "a" is back at its own place at the front of the walk, while "b" is still held back.
    QCOMPARE(keysOf(deferrals.order(walk)), u"a c d b"_s);
}

// Runs the tests without a GUI application. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestOutbox)
#include "test_outbox.moc"

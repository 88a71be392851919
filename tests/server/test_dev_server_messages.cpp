/*
 * Runs an end-to-end test of the development server's conversation and message endpoints, with
 * several signed-in clients talking to one server that is set up before the first test. The small
 * helpers build request bodies and queries and reduce replies to id lists, and each test then
 * posts or gets through a client and checks the status and JSON that come back. Most tests share
 * one direct conversation between ann and bob, with carol as the outsider, so messages sent by one
 * test are still there for the next. Qt Test runs the slots in declaration order, and the unread
 * count check relies on that.
 */
#include "tests/server/server_client.h"

#include <QTest>
#include <QUuid>

using namespace nerio::test;

namespace {

// Builds one element of the "keys" array in a send body. The recipient and device together name
// who the wrapped key is for, and the tests use short readable texts as keys so that a reply shows
// which entry was picked.
QJsonObject keyEntry(qint64 recipient, const QString& device, const QString& wrapped) {
    return {{QStringLiteral("recipient_id"), recipient},
            {QStringLiteral("device_uid"), device},
            {QStringLiteral("encrypted_key"), wrapped}};
}

// A send body as the client makes it; the sealed text is opaque to the server.
QJsonObject
sendBody(qint64 conversation, const QJsonArray& keys,
         const QString& clientId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {
    // The default client id is evaluated on every call, so two sends without an explicit id are
    // two different messages. The ciphertext and nonce are constant, 40 and 12 bytes before
    // base64, which lets a test rebuild the expected ciphertext from any other call.
    return {{QStringLiteral("conversation_id"), conversation},
            {QStringLiteral("client_message_id"), clientId},
            {QStringLiteral("ciphertext"), QString::fromLatin1(QByteArray(40, 'c').toBase64())},
            {QStringLiteral("nonce"), QString::fromLatin1(QByteArray(12, 'n').toBase64())},
            {QStringLiteral("keys"), keys},
            {QStringLiteral("attachments"), QJsonArray()}};
}

// Starts from a valid query and lets a test change one part of it. The defaults read from the
// start of the deletion log with the largest page size the tests treat as valid.
QUrlQuery listQuery(qint64 conversation, const QList<std::pair<QString, QString>>& extra = {}) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("conversation_id"), QString::number(conversation));
    query.addQueryItem(QStringLiteral("deletion_cursor"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("limit"), QStringLiteral("200"));
    for (const auto& [key, value] : extra) {
        // Removing the default first makes the extra value replace it. Without this, a limit of 2
        // would travel next to the default 200 and the query would carry both.
        query.removeQueryItem(key);
        query.addQueryItem(key, value);
    }
    return query;
}

// Keeps the order of the rows, so comparing the result with a list checks sorting as well as
// content. A row whose id is missing or not an integer becomes 0 and makes such a comparison fail.
QList<qint64> ids(const QJsonArray& rows) {
    QList<qint64> result;
    for (const QJsonValue& row : rows)
        result.append(row.toObject().value(QStringLiteral("id")).toInteger());
    return result;
}

} // namespace

// Qt Test treats each private slot as a test, except initTestCase, which runs once before them,
// and the slots ending in _data, which supply rows for the test of the same name. A new test that
// sends to the shared direct conversation must come after eachDeviceGetsItsOwnWrappedKey, which
// counts bob's unread messages from zero.
class TestDevServerMessages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // An empty text means success. A failure here stops the whole run, since every test needs
        // the accounts and the conversation from the cast.
        const QString failure = m_cast.setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Gives bob a second device with its own client. It must follow setUp, because it joins
        // the account named bob, and the member and key tests expect exactly two devices for him.
        m_bob2 = addDevice(m_bobSecond, QStringLiteral("bob"));
    }

    // A direct conversation belongs to the pair, so bob asking for ann gets the id the cast
    // already holds instead of a new one.
    void directConversationIsCreatedOnce() {
        QCOMPARE(createConversation(m_cast.bobClient, QStringLiteral("direct"), {m_cast.ann.id}),
                 m_cast.direct);
        // The row depends on who asks: ann sees bob as the peer and his display name as the title,
        // while bob's own row names ann as the peer.
        const QJsonObject forAnn = conversationRow(m_cast.annClient, m_cast.direct);
        QCOMPARE(forAnn.value(QStringLiteral("type")).toString(), QStringLiteral("direct"));
        QCOMPARE(forAnn.value(QStringLiteral("peer_id")).toInteger(), m_cast.bob.id);
        QCOMPARE(forAnn.value(QStringLiteral("title")).toString(), QStringLiteral("BOB"));
        QVERIFY(forAnn.contains(QStringLiteral("avatar_url")));
        QCOMPARE(conversationRow(m_cast.bobClient, m_cast.direct)
                     .value(QStringLiteral("peer_id"))
                     .toInteger(),
                 m_cast.ann.id);
        // Carol is not in the conversation, so her list has no row for it.
        QVERIFY(conversationRow(m_cast.carolClient, m_cast.direct).isEmpty());
    }

    void conversationCreationRefusals_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        // Takes both fields as QJsonValue so that a row can pass a wrong type, such as the number
        // 2 where a list of members belongs.
        const auto body = [](const QJsonValue& type, const QJsonValue& members) {
            return QJsonObject{{QStringLiteral("type"), type},
                               {QStringLiteral("title"), QString()},
                               {QStringLiteral("member_ids"), members}};
        };
        QTest::newRow("direct with oneself")
            << body(QStringLiteral("direct"), QJsonArray{1}) << 400;
        QTest::newRow("direct with two") << body(QStringLiteral("direct"), QJsonArray{2, 3}) << 400;
        // The request is well formed but names a user that does not exist, hence 404 where the
        // malformed bodies get 400.
        QTest::newRow("unknown user") << body(QStringLiteral("group"), QJsonArray{999999}) << 404;
        QTest::newRow("unknown type") << body(QStringLiteral("channel"), QJsonArray{2}) << 400;
        QTest::newRow("ids as texts")
            << body(QStringLiteral("group"), QJsonArray{QStringLiteral("2")}) << 400;
        QTest::newRow("members not a list") << body(QStringLiteral("group"), 2) << 400;
    }

    void conversationCreationRefusals() {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QCOMPARE(m_cast.ann.id, 1); // the rows above name ann as 1, bob as 2, carol as 3
        const ServerReply reply =
            m_cast.annClient.post(QStringLiteral("conversations_create"), body);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.error().isEmpty());
    }

    void membersCarryTheirDeviceKeys() {
        const ServerReply reply = m_cast.annClient.get(QStringLiteral("conversation_members"),
                                                       listQuery(m_cast.direct, {}));
        QVERIFY2(reply.ok(), reply.body);
        const QJsonArray members = reply.json.value(QStringLiteral("members")).toArray();
        // Fixes the member order as ann, then bob. The lookup at index 1 below depends on it.
        QCOMPARE(ids(members), (QList<qint64>{m_cast.ann.id, m_cast.bob.id}));
        const QJsonObject bob = members.at(1).toObject();
        QCOMPARE(bob.value(QStringLiteral("display_name")).toString(), QStringLiteral("BOB"));
        QVERIFY(!bob.value(QStringLiteral("public_key")).toString().isEmpty());
        const QJsonArray devices = bob.value(QStringLiteral("devices")).toArray();
        // Each member has a public key of its own and, beside it, a list of devices with one key
        // each. The first device from the cast comes before the one added in initTestCase.
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).toObject().value(QStringLiteral("device_uid")).toString(),
                 m_cast.bob.device);
        QCOMPARE(devices.at(0).toObject().value(QStringLiteral("public_key")).toString(),
                 m_cast.bob.devicePublicKey);
        QCOMPARE(devices.at(1).toObject().value(QStringLiteral("device_uid")).toString(),
                 m_bob2.device);
        QCOMPARE(devices.at(1).toObject().value(QStringLiteral("public_key")).toString(),
                 m_bob2.devicePublicKey);
    }

    // Sends one message with three wrapped keys and checks that each client reads back only the
    // one meant for its device, then that a read receipt clears the unread count.
    void eachDeviceGetsItsOwnWrappedKey() {
        const QJsonArray keys{
            keyEntry(m_cast.ann.id, m_cast.ann.device, QStringLiteral("v1:ann")),
            keyEntry(m_cast.bob.id, m_cast.bob.device, QStringLiteral("v1:bob-one")),
            keyEntry(m_cast.bob.id, m_bob2.device, QStringLiteral("v1:bob-two"))};
        const ServerReply sent =
            m_cast.annClient.post(QStringLiteral("messages_send"), sendBody(m_cast.direct, keys));
        QVERIFY2(sent.ok(), sent.body);
        const qint64 id = sent.json.value(QStringLiteral("message_id")).toInteger();
        QVERIFY(id > 0);
        // Exactly 1 holds only while no earlier test has sent anything to this conversation that
        // bob has not read.
        QCOMPARE(conversationRow(m_cast.bobClient, m_cast.direct)
                     .value(QStringLiteral("unread_count"))
                     .toInteger(),
                 1);
        // The sender's own message does not count as unread for the sender.
        QCOMPARE(conversationRow(m_cast.annClient, m_cast.direct)
                     .value(QStringLiteral("unread_count"))
                     .toInteger(),
                 0);

        // Fetches the same message through whichever client is passed in, so differences between
        // the results come from the account and device that ask.
        const auto message = [&](ServerClient& client) {
            return rowWithId(client.get(QStringLiteral("messages_list"), listQuery(m_cast.direct))
                                 .json.value(QStringLiteral("messages"))
                                 .toArray(),
                             id);
        };
        const QJsonObject forBob = message(m_cast.bobClient);
        QCOMPARE(forBob.value(QStringLiteral("encrypted_key")).toString(),
                 QStringLiteral("v1:bob-one"));
        // The reply carries the public key of the device ann sent from, which the receiver gets
        // together with the wrapped key.
        QCOMPARE(forBob.value(QStringLiteral("sender_public_key")).toString(),
                 m_cast.ann.devicePublicKey);
        QCOMPARE(forBob.value(QStringLiteral("sender_id")).toInteger(), m_cast.ann.id);
        QCOMPARE(forBob.value(QStringLiteral("ciphertext")).toString(),
                 sendBody(0, {}).value(QStringLiteral("ciphertext")).toString());
        // The trailing Z marks the time as UTC in ISO 8601 form.
        QVERIFY(forBob.value(QStringLiteral("created_at")).toString().endsWith(QLatin1Char('Z')));
        QCOMPARE(message(m_bobSecond).value(QStringLiteral("encrypted_key")).toString(),
                 QStringLiteral("v1:bob-two"));
        QCOMPARE(message(m_cast.annClient).value(QStringLiteral("encrypted_key")).toString(),
                 QStringLiteral("v1:ann"));

        // The receipt names the newest message as the last one read, so nothing is left to count
        // and bob's unread number goes from 1 to 0.
        const ServerReply receipt = m_cast.bobClient.post(
            QStringLiteral("messages_receipt"), {{QStringLiteral("conversation_id"), m_cast.direct},
                                                 {QStringLiteral("kind"), QStringLiteral("read")},
                                                 {QStringLiteral("last_read_message_id"), id}});
        QVERIFY2(receipt.ok(), receipt.body);
        QCOMPARE(conversationRow(m_cast.bobClient, m_cast.direct)
                     .value(QStringLiteral("unread_count"))
                     .toInteger(),
                 0);
    }

    // Bob's second device has no entry under its own id here, so it receives the key filed for bob
    // under the device name "legacy". When a device has its own entry, as in the test before, that
    // one is returned.
    void memberLevelKeyIsTheFallback() {
        const QJsonArray keys{
            keyEntry(m_cast.ann.id, m_cast.ann.device, QStringLiteral("v1:ann")),
            keyEntry(m_cast.bob.id, m_cast.bob.device, QStringLiteral("v1:bob-one")),
            keyEntry(m_cast.bob.id, QStringLiteral("legacy"), QStringLiteral("v1:bob-legacy"))};
        const ServerReply sent =
            m_cast.annClient.post(QStringLiteral("messages_send"), sendBody(m_cast.direct, keys));
        QVERIFY2(sent.ok(), sent.body);
        const QJsonArray rows =
            m_bobSecond.get(QStringLiteral("messages_list"), listQuery(m_cast.direct))
                .json.value(QStringLiteral("messages"))
                .toArray();
        // Rows come oldest first, so the message just sent is the last one. The id check below
        // confirms that it is the right row.
        QCOMPARE(rows.last().toObject().value(QStringLiteral("encrypted_key")).toString(),
                 QStringLiteral("v1:bob-legacy"));
        QCOMPARE(rows.last().toObject().value(QStringLiteral("id")).toInteger(),
                 sent.json.value(QStringLiteral("message_id")).toInteger());
    }

    // The client message id makes a send repeatable: posting the same body twice gives the same
    // message id both times, and the list shows one row, so a client can retry after a lost reply.
    void repeatedSendReturnsTheFirstMessage() {
        const QJsonObject body = sendBody(
            m_cast.direct, {keyEntry(m_cast.bob.id, m_cast.bob.device, QStringLiteral("v1:x"))},
            QStringLiteral("FIXED-CLIENT-ID"));
        const ServerReply first = m_cast.annClient.post(QStringLiteral("messages_send"), body);
        const ServerReply second = m_cast.annClient.post(QStringLiteral("messages_send"), body);
        QVERIFY2(first.ok() && second.ok(), second.body);
        const qint64 id = first.json.value(QStringLiteral("message_id")).toInteger();
        QCOMPARE(second.json.value(QStringLiteral("message_id")).toInteger(), id);
        const QList<qint64> listed =
            ids(m_cast.bobClient.get(QStringLiteral("messages_list"), listQuery(m_cast.direct))
                    .json.value(QStringLiteral("messages"))
                    .toArray());
        QCOMPARE(listed.count(id), 1);

        // Another sender may use the same client id for a message of its own.
        const QJsonObject bobs = sendBody(
            m_cast.direct, {keyEntry(m_cast.ann.id, m_cast.ann.device, QStringLiteral("v1:y"))},
            QStringLiteral("FIXED-CLIENT-ID"));
        const ServerReply fromBob = m_cast.bobClient.post(QStringLiteral("messages_send"), bobs);
        QVERIFY2(fromBob.ok(), fromBob.body);
        QVERIFY(fromBob.json.value(QStringLiteral("message_id")).toInteger() != id);
    }

    // Uses a fresh account and conversation so that it holds exactly five messages. Their ids are
    // called s0 to s4 in the notes below.
    void pagesWalkBothWays() {
        ServerClient client(m_cast.server);
        const TestAccount dan = registerAccount(client, QStringLiteral("dan"));
        const qint64 conversation =
            createConversation(client, QStringLiteral("direct"), {m_cast.carol.id});
        QList<qint64> sent;
        for (int i = 0; i < 5; ++i) {
            // A key for the sender alone is enough for the send, and dan is the only one who reads
            // these messages.
            const ServerReply reply = client.post(
                QStringLiteral("messages_send"),
                sendBody(conversation, {keyEntry(dan.id, dan.device, QStringLiteral("v1:d"))}));
            sent.append(reply.json.value(QStringLiteral("message_id")).toInteger());
        }
        const auto page = [&](const QList<std::pair<QString, QString>>& extra) {
            return client.get(QStringLiteral("messages_list"), listQuery(conversation, extra)).json;
        };
        const QString two = QStringLiteral("2");

        // With no position given, the page is the newest one: limit 2 returns s3 and s4, with
        // three older messages before them and none after.
        const QJsonObject newest = page({{QStringLiteral("limit"), two}});
        QCOMPARE(ids(newest.value(QStringLiteral("messages")).toArray()), sent.mid(3));
        QCOMPARE(newest.value(QStringLiteral("has_more_before")).toBool(), true);
        QCOMPARE(newest.value(QStringLiteral("has_more_after")).toBool(), false);
        QCOMPARE(newest.value(QStringLiteral("newest_id")).toInteger(), sent.last());

        // before_id is exclusive and takes the messages closest to it. Before s3 with limit 2
        // gives s1 and s2, and s0 is still left, so has_more_before is true.
        const QJsonObject older = page({{QStringLiteral("limit"), two},
                                        {QStringLiteral("before_id"), QString::number(sent[3])}});
        QCOMPARE(ids(older.value(QStringLiteral("messages")).toArray()), sent.mid(1, 2));
        QCOMPARE(older.value(QStringLiteral("has_more_before")).toBool(), true);
        // Before s1 only s0 remains, so the page is shorter than its limit and has_more_before
        // turns false.
        const QJsonObject oldest = page({{QStringLiteral("limit"), two},
                                         {QStringLiteral("before_id"), QString::number(sent[1])}});
        QCOMPARE(ids(oldest.value(QStringLiteral("messages")).toArray()), sent.mid(0, 1));
        QCOMPARE(oldest.value(QStringLiteral("has_more_before")).toBool(), false);

        // after_id is exclusive too and walks from the old end: after s0 come s1 and s2, not the
        // newest two. newest_id is then s2, the last id on this page and not s4, so using it as
        // the next after_id skips nothing.
        const QJsonObject forward = page({{QStringLiteral("limit"), two},
                                          {QStringLiteral("after_id"), QString::number(sent[0])}});
        QCOMPARE(ids(forward.value(QStringLiteral("messages")).toArray()), sent.mid(1, 2));
        QCOMPARE(forward.value(QStringLiteral("has_more_after")).toBool(), true);
        QCOMPARE(forward.value(QStringLiteral("newest_id")).toInteger(), sent[2]);
        const QJsonObject last = page({{QStringLiteral("limit"), two},
                                       {QStringLiteral("after_id"), QString::number(sent[2])}});
        QCOMPARE(ids(last.value(QStringLiteral("messages")).toArray()), sent.mid(3));
        QCOMPARE(last.value(QStringLiteral("has_more_after")).toBool(), false);
        // Asking after the last message gives an empty page, yet newest_id is still s4. A client
        // that keeps polling with it does not fall back to the start.
        const QJsonObject none = page({{QStringLiteral("after_id"), QString::number(sent.last())}});
        QVERIFY(none.value(QStringLiteral("messages")).toArray().isEmpty());
        QCOMPARE(none.value(QStringLiteral("newest_id")).toInteger(), sent.last());
        QCOMPARE(none.value(QStringLiteral("has_more_after")).toBool(), false);
    }

    // Each row replaces one parameter of a valid query. The limits 0 and 201 sit just outside the
    // range, as 200 is the default that the other tests use successfully.
    void badPageQueriesAreRefused_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("limit 0") << QStringLiteral("limit") << QStringLiteral("0");
        QTest::newRow("limit 201") << QStringLiteral("limit") << QStringLiteral("201");
        QTest::newRow("limit text") << QStringLiteral("limit") << QStringLiteral("ten");
        QTest::newRow("cursor with space")
            << QStringLiteral("deletion_cursor") << QStringLiteral("1 ");
        QTest::newRow("conversation 1.5")
            << QStringLiteral("conversation_id") << QStringLiteral("1.5");
        // These are the ends of the signed 64-bit range, where adding one to the first or taking
        // one from the second would overflow. Both must be refused as bad input.
        QTest::newRow("after the largest id")
            << QStringLiteral("after_id") << QStringLiteral("9223372036854775807");
        QTest::newRow("before the smallest id")
            << QStringLiteral("before_id") << QStringLiteral("-9223372036854775808");
        QTest::newRow("after a negative id") << QStringLiteral("after_id") << QStringLiteral("-1");
    }

    void badPageQueriesAreRefused() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        const ServerReply reply = m_cast.annClient.get(QStringLiteral("messages_list"),
                                                       listQuery(m_cast.direct, {{key, value}}));
        QCOMPARE(reply.status, 400);
        // Both values are fine alone, but a page cannot be asked for in two directions at once.
        // This part does not use the row, so it repeats for each one.
        QUrlQuery both =
            listQuery(m_cast.direct, {{QStringLiteral("before_id"), QStringLiteral("5")}});
        both.addQueryItem(QStringLiteral("after_id"), QStringLiteral("1"));
        QCOMPARE(m_cast.annClient.get(QStringLiteral("messages_list"), both).status, 400);
    }

    // Follows a deletion as another client sees it: bob notes his cursor, ann deletes, and bob's
    // next query from that cursor reports the deleted id.
    void deletionsArriveThroughTheCursor() {
        const ServerReply sent = m_cast.annClient.post(
            QStringLiteral("messages_send"),
            sendBody(m_cast.direct,
                     {keyEntry(m_cast.bob.id, m_cast.bob.device, QStringLiteral("v1:z"))}));
        const qint64 id = sent.json.value(QStringLiteral("message_id")).toInteger();
        const QJsonObject before =
            m_cast.bobClient.get(QStringLiteral("messages_list"), listQuery(m_cast.direct)).json;
        // Read before the deletion, so that earlier entries in the log stay out of the answer
        // checked below.
        const qint64 cursor = before.value(QStringLiteral("deletion_cursor")).toInteger();

        // Bob can see the message but did not send it, so he gets 403. Carol, who cannot see the
        // conversation at all, gets 404 in the next test.
        QCOMPARE(m_cast.bobClient
                     .post(QStringLiteral("messages_delete"), {{QStringLiteral("message_id"), id}})
                     .status,
                 403);
        QVERIFY(m_cast.annClient
                    .post(QStringLiteral("messages_delete"), {{QStringLiteral("message_id"), id}})
                    .ok());
        // Once deleted, the message is gone for its sender as well, and a second delete finds
        // nothing.
        QCOMPARE(m_cast.annClient
                     .post(QStringLiteral("messages_delete"), {{QStringLiteral("message_id"), id}})
                     .status,
                 404);

        const QJsonObject after =
            m_cast.bobClient
                .get(QStringLiteral("messages_list"),
                     listQuery(m_cast.direct,
                               {{QStringLiteral("deletion_cursor"), QString::number(cursor)}}))
                .json;
        QCOMPARE(ids(after.value(QStringLiteral("deleted_messages")).toArray()), QList<qint64>{id});
        QVERIFY(!ids(after.value(QStringLiteral("messages")).toArray()).contains(id));
        const qint64 next = after.value(QStringLiteral("deletion_cursor")).toInteger();
        QVERIFY(next > cursor);

        // Asking again from the new cursor reports no deletion and leaves the cursor where it is,
        // so each deletion reaches a client once as long as it stores the returned value.
        const QJsonObject again =
            m_cast.bobClient
                .get(QStringLiteral("messages_list"),
                     listQuery(m_cast.direct,
                               {{QStringLiteral("deletion_cursor"), QString::number(next)}}))
                .json;
        QVERIFY(again.value(QStringLiteral("deleted_messages")).toArray().isEmpty());
        QCOMPARE(again.value(QStringLiteral("deletion_cursor")).toInteger(), next);
    }

    // Carol gets 404 from every endpoint, the same status as for a conversation that does not
    // exist, so the reply does not tell her that this one does.
    void outsidersAreRefused() {
        const ServerReply sent = m_cast.annClient.post(
            QStringLiteral("messages_send"),
            sendBody(m_cast.direct,
                     {keyEntry(m_cast.bob.id, m_cast.bob.device, QStringLiteral("v1:z"))}));
        // A real message id is used, so that the 404 for her receipt and delete comes from who she
        // is and not from a missing message.
        const qint64 message = sent.json.value(QStringLiteral("message_id")).toInteger();

        QCOMPARE(
            m_cast.carolClient.get(QStringLiteral("conversation_members"), listQuery(m_cast.direct))
                .status,
            404);
        QCOMPARE(m_cast.carolClient.get(QStringLiteral("messages_list"), listQuery(m_cast.direct))
                     .status,
                 404);
        QCOMPARE(m_cast.carolClient
                     .post(QStringLiteral("messages_send"),
                           sendBody(m_cast.direct, {keyEntry(m_cast.bob.id, m_cast.bob.device,
                                                             QStringLiteral("v1:z"))}))
                     .status,
                 404);
        QCOMPARE(m_cast.carolClient
                     .post(QStringLiteral("messages_receipt"),
                           {{QStringLiteral("conversation_id"), m_cast.direct},
                            {QStringLiteral("kind"), QStringLiteral("read")},
                            {QStringLiteral("last_read_message_id"), message}})
                     .status,
                 404);
        QCOMPARE(
            m_cast.carolClient
                .post(QStringLiteral("messages_delete"), {{QStringLiteral("message_id"), message}})
                .status,
            404);
        // The refused delete must also have had no effect, so bob still finds the message.
        QVERIFY(ids(m_cast.bobClient.get(QStringLiteral("messages_list"), listQuery(m_cast.direct))
                        .json.value(QStringLiteral("messages"))
                        .toArray())
                    .contains(message));
    }

    // Each row overwrites one field of a valid send body. The numbers 2 and 3 are bob and carol,
    // which relies on the same account ids that conversationCreationRefusals checks.
    void sendRefusals_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("ciphertext not base64")
            << QStringLiteral("ciphertext") << QJsonValue(QStringLiteral("**")) << 400;
        // "AAAA" is valid base64 for 3 bytes, so this row reaches the length check that the row
        // above does not.
        QTest::newRow("ciphertext shorter than a tag")
            << QStringLiteral("ciphertext") << QJsonValue(QStringLiteral("AAAA")) << 400;
        // This decodes to 8 bytes, where the valid body has 12.
        QTest::newRow("nonce of 8 bytes")
            << QStringLiteral("nonce") << QJsonValue(QStringLiteral("AAAAAAAAAAA=")) << 400;
        QTest::newRow("no keys") << QStringLiteral("keys") << QJsonValue(QJsonArray()) << 400;
        QTest::newRow("key for an outsider")
            << QStringLiteral("keys")
            << QJsonValue(QJsonArray{keyEntry(3, QStringLiteral("D"), QStringLiteral("v1:k"))})
            << 400;
        QTest::newRow("key that is a text")
            << QStringLiteral("keys") << QJsonValue(QJsonArray{QStringLiteral("v1:k")}) << 400;
        QTest::newRow("two keys for one device")
            << QStringLiteral("keys")
            << QJsonValue(QJsonArray{keyEntry(2, QStringLiteral("D"), QStringLiteral("v1:k")),
                                     keyEntry(2, QStringLiteral("D"), QStringLiteral("v1:j"))})
            << 400;
        QTest::newRow("unknown attachment")
            << QStringLiteral("attachments") << QJsonValue(QJsonArray{424242}) << 400;
        QTest::newRow("attachment as text")
            << QStringLiteral("attachments") << QJsonValue(QJsonArray{QStringLiteral("1")}) << 400;
        // A number written as text is refused even when its digits would name a conversation. The
        // ids must be JSON numbers.
        QTest::newRow("conversation as text")
            << QStringLiteral("conversation_id") << QJsonValue(QStringLiteral("1")) << 400;
        QTest::newRow("unknown conversation")
            << QStringLiteral("conversation_id") << QJsonValue(987654) << 404;
        QTest::newRow("empty client id")
            << QStringLiteral("client_message_id") << QJsonValue(QString()) << 400;
    }

    void sendRefusals() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(int, status);
        QJsonObject body = sendBody(
            m_cast.direct, {keyEntry(m_cast.bob.id, m_cast.bob.device, QStringLiteral("v1:k"))});
        // insert replaces the existing value, so all other fields stay valid and the status can be
        // put down to this one field. The client id is new for each row unless the row sets it, so
        // no row is taken for a repeat of an earlier send.
        body.insert(key, value);
        const ServerReply reply = m_cast.annClient.post(QStringLiteral("messages_send"), body);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.error().isEmpty());
    }

    // Logging in gives ann a working token but no device for this session. The body is one that
    // her registered client could send, so the 403 is about the missing device.
    void sendingNeedsARegisteredDevice() {
        ServerClient client(m_cast.server);
        const ServerReply login =
            client.post(QStringLiteral("login"),
                        {{QStringLiteral("username"), QStringLiteral("ann")},
                         {QStringLiteral("password"), QStringLiteral("correct horse")}});
        client.token = login.json.value(QStringLiteral("token")).toString();
        const ServerReply reply = client.post(
            QStringLiteral("messages_send"),
            sendBody(m_cast.direct,
                     {keyEntry(m_cast.bob.id, m_cast.bob.device, QStringLiteral("v1:k"))}));
        QCOMPARE(reply.status, 403);
    }

    void groupsKeepTheirTitle() {
        // Bob is listed twice and ann, who creates the group, not at all. The member list at the
        // end still shows each of the three once.
        const qint64 group = createConversation(m_cast.annClient, QStringLiteral("group"),
                                                {m_cast.bob.id, m_cast.carol.id, m_cast.bob.id},
                                                QStringLiteral("Team <1>"));
        QVERIFY(group > 0);
        // Groups are not matched by their members as direct conversations are: the same people can
        // have several, each with its own id.
        QVERIFY(group != createConversation(m_cast.annClient, QStringLiteral("group"),
                                            {m_cast.bob.id, m_cast.carol.id}));
        const QJsonObject row = conversationRow(m_cast.carolClient, group);
        QCOMPARE(row.value(QStringLiteral("type")).toString(), QStringLiteral("group"));
        // The angle brackets come back unchanged, so the server stores and returns the title as
        // plain text without HTML escaping.
        QCOMPARE(row.value(QStringLiteral("title")).toString(), QStringLiteral("Team <1>"));
        QVERIFY(!row.contains(QStringLiteral("peer_id")));
        const QJsonArray members =
            m_cast.carolClient.get(QStringLiteral("conversation_members"), listQuery(group))
                .json.value(QStringLiteral("members"))
                .toArray();
        QCOMPARE(ids(members), (QList<qint64>{m_cast.ann.id, m_cast.bob.id, m_cast.carol.id}));
    }

private:
    ServerCast m_cast{QStringLiteral("127.0.0.51")};
    // Must stay below m_cast, because its initializer reads m_cast.server and members are
    // initialized in declaration order.
    ServerClient m_bobSecond{m_cast.server};
    // Holds the ids and keys of bob's second device, filled in by initTestCase and empty before
    // that.
    TestAccount m_bob2;
};

// Runs the tests with a QCoreApplication, so no display is needed while an event loop is still
// available. The moc output is included below because the Q_OBJECT class is declared in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestDevServerMessages)
#include "test_dev_server_messages.moc"

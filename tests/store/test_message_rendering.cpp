#include "services/message_crypto.h"
#include "store/message_rendering.h"
#include "store/outbox.h"
#include "store/payloads.h"
#include "store/wrapping_key_cache.h"

#include <QJsonArray>
#include <QTest>

using namespace nerio;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 me = 5;
constexpr qint64 alice = 7;
constexpr qint64 bob = 8;
constexpr qint64 stranger = 9;

// Base64 of the same key bytes, URL-safe and without padding.
QString urlSafe(const QString& text) {
    QString result = text;
    result.replace(u'+', u'-').replace(u'/', u'_');
    while (result.endsWith(u'='))
        result.chop(1);
    return result;
}

struct People {
    P256PrivateKey device = P256PrivateKey::generateCompactRepresentable();
    P256PrivateKey otherDevice = P256PrivateKey::generateCompactRepresentable();
    P256PrivateKey alicePhone = P256PrivateKey::generateCompactRepresentable();
    P256PrivateKey aliceLaptop = P256PrivateKey::generateCompactRepresentable();
    P256PrivateKey aliceLegacy = P256PrivateKey::generateCompactRepresentable();
    P256PrivateKey bobLegacy = P256PrivateKey::generateCompactRepresentable();
    P256PrivateKey mallory = P256PrivateKey::generateCompactRepresentable();

    static QJsonObject device_(const QString& uid, const P256PrivateKey& key) {
        return QJsonObject{{u"device_uid"_s, uid}, {u"public_key"_s, key.publicKeyText()}};
    }

    QList<Row> members() const {
        return {
            Row(QJsonObject{{u"id"_s, me},
                            {u"devices"_s, QJsonArray{device_(u"other"_s, otherDevice)}}}),
            Row(QJsonObject{{u"id"_s, alice},
                            {u"public_key"_s, aliceLegacy.publicKeyText()},
                            {u"devices"_s, QJsonArray{device_(u"phone"_s, alicePhone),
                                                      device_(u"laptop"_s, aliceLaptop)}}}),
            Row(QJsonObject{{u"id"_s, bob}, {u"public_key"_s, bobLegacy.publicKeyText()}}),
        };
    }

    // A stored row of `text` sealed by `from` for this device.
    QJsonObject row(qint64 id, qint64 sender, const P256PrivateKey& from, const QString& text,
                    std::optional<QString> senderKey) const {
        const Row recipient(
            QJsonObject{{u"id"_s, me}, {u"devices"_s, QJsonArray{device_(u"dev"_s, device)}}});
        const QJsonObject sealed = MessageCrypto::encrypt(text, {recipient}, from);
        QJsonObject row{
            {u"id"_s, id},
            {u"sender_id"_s, sender},
            {u"created_at"_s, u"2026-05-01 10:00:00"_s},
            {u"ciphertext"_s, sealed.value(u"ciphertext"_s)},
            {u"nonce"_s, sealed.value(u"nonce"_s)},
            {u"encrypted_key"_s, sealed.value(u"keys"_s)[0][u"encrypted_key"_s]},
        };
        if (senderKey)
            row.insert(u"sender_public_key"_s, *senderKey);
        return row;
    }
};

void compareMessages(const QList<ChatMessage>& actual, const QList<ChatMessage>& expected) {
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i].id, expected[i].id);
        QCOMPARE(actual[i].sender, expected[i].sender);
        QCOMPARE(actual[i].text, expected[i].text);
        QCOMPARE(actual[i].date, expected[i].date);
        QCOMPARE(actual[i].locked, expected[i].locked);
        QCOMPARE(actual[i].attachments.size(), expected[i].attachments.size());
        for (qsizetype j = 0; j < actual[i].attachments.size(); ++j)
            QCOMPARE(actual[i].attachments[j].value(), expected[i].attachments[j].value());
    }
}

QJsonObject attachment(qint64 id, const QString& name) {
    return QJsonObject{{u"id"_s, id}, {u"original_name"_s, name}, {u"mime_type"_s, u"image/png"_s}};
}

} // namespace

class TestMessageRendering : public QObject {
    Q_OBJECT

private slots:
    void senderKeys_data();
    void senderKeys();
    void memberListArrivingUnlocksARow();
    void media_data();
    void media();
    void localEchoRendersAsOwnMessage();
    void cacheGivesTheSameMessages();
    void cacheGivesTheSameErrors();

private:
    People m_people;
};

void TestMessageRendering::senderKeys_data() {
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<bool>("locked");

    const People& p = m_people;
    QTest::newRow("a device key of the sender")
        << p.row(1, alice, p.alicePhone, u"hi"_s, p.alicePhone.publicKeyText()) << false;
    QTest::newRow("another spelling of a device key")
        << p.row(2, alice, p.aliceLaptop, u"hi"_s, urlSafe(p.aliceLaptop.publicKeyText())) << false;
    QTest::newRow("the sender's member-level key")
        << p.row(3, alice, p.aliceLegacy, u"hi"_s, p.aliceLegacy.publicKeyText()) << false;
    QTest::newRow("a member with only a member-level key")
        << p.row(4, bob, p.bobLegacy, u"hi"_s, p.bobLegacy.publicKeyText()) << false;
    QTest::newRow("an unregistered key that opens the row")
        << p.row(5, alice, p.mallory, u"hi"_s, p.mallory.publicKeyText()) << true;
    QTest::newRow("another member's key")
        << p.row(6, bob, p.alicePhone, u"hi"_s, p.alicePhone.publicKeyText()) << true;
    QTest::newRow("this device's key on someone else's row")
        << p.row(7, alice, p.device, u"hi"_s, p.device.publicKeyText()) << true;
    QTest::newRow("a key for a sender who is no member")
        << p.row(8, stranger, p.mallory, u"hi"_s, p.mallory.publicKeyText()) << true;
    QTest::newRow("a key text that is not base64")
        << p.row(9, alice, p.alicePhone, u"hi"_s, u"***"_s) << true;
    QTest::newRow("own row with this device's key")
        << p.row(10, me, p.device, u"hi"_s, p.device.publicKeyText()) << false;
    QTest::newRow("own row from another registered device")
        << p.row(11, me, p.otherDevice, u"hi"_s, p.otherDevice.publicKeyText()) << false;
    QTest::newRow("no key: the member's key")
        << p.row(12, bob, p.bobLegacy, u"hi"_s, std::nullopt) << false;
    QTest::newRow("no key: the member's key does not open a device's row")
        << p.row(13, alice, p.alicePhone, u"hi"_s, std::nullopt) << true;
    QTest::newRow("no key and no such member")
        << p.row(14, stranger, p.mallory, u"hi"_s, std::nullopt) << true;
}

void TestMessageRendering::senderKeys() {
    QFETCH(QJsonObject, row);
    QFETCH(bool, locked);

    MessageRenderer renderer(m_people.device, me);
    const ChatMessage message = renderer.render(Row(row), renderer.senderKeys(m_people.members()));
    QCOMPARE(message.locked, locked);
    QCOMPARE(message.text, locked ? MessageRenderer::lockedText : u"hi"_s);
    QCOMPARE(message.id, Row(row).id());
    QCOMPARE(message.sender, Row(row).integer(u"sender_id"));
    QCOMPARE(message.date, u"2026-05-01 10:00:00"_s);
}

void TestMessageRendering::memberListArrivingUnlocksARow() {
    const People& p = m_people;
    const QList<Row> rows{
        Row(p.row(1, bob, p.bobLegacy, u"one"_s, std::nullopt)),
        Row(p.row(2, alice, p.alicePhone, u"two"_s, p.alicePhone.publicKeyText())),
        Row(p.row(3, me, p.device, u"three"_s, p.device.publicKeyText()))};
    MessageRenderer renderer(p.device, me);

    // Before the members are known only this device's own row opens.
    const QList<ChatMessage> before = renderer.render(rows, {});
    QCOMPARE(before[0].locked, true);
    QCOMPARE(before[1].locked, true);
    QCOMPARE(before[2].text, u"three"_s);

    const QList<ChatMessage> after = renderer.render(rows, p.members());
    QCOMPARE(after[0].text, u"one"_s);
    QCOMPARE(after[1].text, u"two"_s);
    QCOMPARE(after[2].text, u"three"_s);
}

void TestMessageRendering::media_data() {
    QTest::addColumn<QString>("plaintext");
    QTest::addColumn<QJsonArray>("attachments");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonArray>("expected");

    const QJsonObject a1 = attachment(1, u"server-1.png"_s);
    const QJsonObject a2 = attachment(2, u"server-2.png"_s);
    const auto with = [](QJsonObject object, const QString& key, const QString& name) {
        object.insert(u"key"_s, key);
        if (!name.isEmpty())
            object.insert(u"original_name"_s, name);
        return object;
    };
    const auto payload = [](const QString& text, const QList<MediaFile>& files) {
        return MediaPayload{text, files, std::nullopt}.plaintext();
    };

    QTest::newRow("plain text") << u"just text"_s << QJsonArray{a1} << u"just text"_s
                                << QJsonArray{a1};
    QTest::newRow("files matched by id")
        << payload(u"look"_s, {{2, u"k2"_s, u"two.png"_s}, {1, u"k1"_s, u"one.png"_s}})
        << QJsonArray{a1, a2} << u"look"_s
        << QJsonArray{with(a1, u"k1"_s, u"one.png"_s), with(a2, u"k2"_s, u"two.png"_s)};
    QTest::newRow("one file and one attachment with different ids")
        << payload(QString(), {{99, u"k"_s, u"voice.m4a"_s}}) << QJsonArray{a1} << u""_s
        << QJsonArray{with(a1, u"k"_s, u"voice.m4a"_s)};
    QTest::newRow("two attachments and no matching id")
        << payload(u"x"_s, {{98, u"k"_s, u"n"_s}, {99, u"k"_s, u"n"_s}}) << QJsonArray{a1, a2}
        << u"x"_s << QJsonArray{a1, a2};
    QTest::newRow("file without key or name")
        << u"nrmedia1:{\"text\":\"t\",\"files\":[{\"id\":1,\"name\":\"\"}]}"_s << QJsonArray{a1}
        << u"t"_s << QJsonArray{with(a1, u""_s, QString())};
    QTest::newRow("media JSON that is an array")
        << u"nrmedia1:[1]"_s << QJsonArray{a1} << MessageRenderer::unreadableMediaText
        << QJsonArray{a1};
    QTest::newRow("media text that is not JSON")
        << u"nrmedia1:{oops"_s << QJsonArray{a1} << MessageRenderer::unreadableMediaText
        << QJsonArray{a1};
    QTest::newRow("location kept whole")
        << u"nrloc1:{\"lat\":1,\"lon\":2,\"text\":\"\"}"_s << QJsonArray{}
        << u"nrloc1:{\"lat\":1,\"lon\":2,\"text\":\"\"}"_s << QJsonArray{};
}

void TestMessageRendering::media() {
    QFETCH(QString, plaintext);
    QFETCH(QJsonArray, attachments);
    QFETCH(QString, text);
    QFETCH(QJsonArray, expected);

    const People& p = m_people;
    QJsonObject row = p.row(1, alice, p.alicePhone, plaintext, p.alicePhone.publicKeyText());
    row.insert(u"attachments"_s, attachments);
    MessageRenderer renderer(p.device, me);
    const ChatMessage message = renderer.render(Row(row), renderer.senderKeys(p.members()));
    QCOMPARE(message.locked, false);
    QCOMPARE(message.text, text);
    QJsonArray actual;
    for (const Row& attachment : message.attachments)
        actual.append(attachment.value());
    QCOMPARE(actual, expected);

    // A row this device cannot open keeps its attachments as stored, without keys.
    QJsonObject damaged = row;
    damaged.insert(u"encrypted_key"_s, u"v1:AAAA"_s);
    const ChatMessage locked = renderer.render(Row(damaged), renderer.senderKeys(p.members()));
    QVERIFY(locked.locked);
    QCOMPARE(locked.text, MessageRenderer::lockedText);
    QCOMPARE(locked.attachments.size(), attachments.size());
    for (const Row& attachment : locked.attachments)
        QVERIFY(!attachment.value().contains(u"key"_s));
}

void TestMessageRendering::localEchoRendersAsOwnMessage() {
    const People& p = m_people;
    // What a send encrypts: for every member device, this one among them.
    QList<Row> recipients = p.members();
    recipients[0].value().insert(u"devices"_s,
                                 QJsonArray{People::device_(u"other"_s, p.otherDevice),
                                            People::device_(u"dev"_s, p.device)});
    const QList<Row> files{Row(QJsonObject{
        {u"id"_s, 31}, {u"key"_s, u"a2V5LWJ5dGVz"_s}, {u"original_name"_s, u"plan.pdf"_s}})};
    const QString plaintext =
        messagePlaintext(u"see attached"_s, files, std::nullopt, std::nullopt);
    const QJsonObject body = MessageCrypto::encrypt(plaintext, recipients, p.device);

    const QJsonObject echo = localEchoRow(500, me, u"dev", body, p.device.publicKeyText(),
                                          QDateTime::currentDateTimeUtc(), files);
    QVERIFY(!echo.value(u"attachments"_s)[0].toObject().contains(u"key"_s));

    // Rendered before any member list is known, as right after the send.
    MessageRenderer renderer(p.device, me);
    const ChatMessage message = renderer.render(Row(echo), renderer.senderKeys({}));
    QVERIFY(!message.locked);
    QCOMPARE(message.id, 500);
    QCOMPARE(message.sender, me);
    QCOMPARE(message.text, u"see attached"_s);
    QCOMPARE(message.attachments.size(), 1);
    QCOMPARE(message.attachments[0].string(u"key"), u"a2V5LWJ5dGVz"_s);
    QCOMPARE(message.attachments[0].string(u"original_name"), u"plan.pdf"_s);

    // The same echo claimed by someone else does not open.
    QJsonObject claimed = echo;
    claimed.insert(u"sender_id"_s, alice);
    QVERIFY(renderer.render(Row(claimed), renderer.senderKeys(p.members())).locked);
}

void TestMessageRendering::cacheGivesTheSameMessages() {
    const People& p = m_people;
    QList<Row> rows;
    const QList<const P256PrivateKey*> senders{&p.alicePhone, &p.aliceLaptop, &p.bobLegacy,
                                               &p.device, &p.mallory};
    const QList<qint64> senderIds{alice, alice, bob, me, alice};
    for (int i = 0; i < 40; ++i) {
        const int s = i % int(senders.size());
        const QString text =
            i % 7 == 0 ? MediaPayload{u"m"_s, {{i, u"k"_s, u"f"_s}}, std::nullopt}.plaintext()
                       : u"message %1"_s.arg(i);
        QJsonObject row =
            p.row(i + 1, senderIds[s], *senders[s], text,
                  i % 5 == 2 ? std::nullopt : std::optional(senders[s]->publicKeyText()));
        if (i % 7 == 0)
            row.insert(u"attachments"_s, QJsonArray{attachment(i, u"a"_s)});
        if (i % 11 == 3)
            row.insert(u"ciphertext"_s, u"AAAAAAAAAAAAAAAAAAAAAAAA"_s);
        rows.append(Row(row));
    }

    MessageRenderer cached(p.device, me, MessageRenderer::KeyCaching::PerSender);
    MessageRenderer uncached(p.device, me, MessageRenderer::KeyCaching::None);
    const QList<ChatMessage> expected = uncached.render(rows, p.members());
    compareMessages(cached.render(rows, p.members()), expected);
    // A warm cache, and a member list that changed in between, change nothing either.
    cached.render(rows, {});
    compareMessages(cached.render(rows, p.members()), expected);
    QVERIFY(std::count_if(expected.begin(), expected.end(),
                          [](const ChatMessage& m) { return m.locked; }) > 0);
    QVERIFY(std::count_if(expected.begin(), expected.end(),
                          [](const ChatMessage& m) { return !m.locked; }) > 0);
}

void TestMessageRendering::cacheGivesTheSameErrors() {
    const People& p = m_people;
    const QJsonObject good = p.row(1, alice, p.alicePhone, u"hi"_s, std::nullopt);
    const auto changed = [&](const QString& key, const QJsonValue& value) {
        QJsonObject row = good;
        if (value.isUndefined())
            row.remove(key);
        else
            row.insert(key, value);
        return Row(row);
    };
    struct Case {
        Row row;
        QString senderKey;
    };
    const QString phone = p.alicePhone.publicKeyText();
    const QList<Case> cases{
        {Row(good), phone},
        {Row(good), urlSafe(phone)},
        {Row(good), p.mallory.publicKeyText()},
        {Row(good), QString()},
        {Row(good), u"BAAA"_s},
        {changed(u"encrypted_key"_s, QJsonValue::Undefined), phone},
        {changed(u"encrypted_key"_s, u"v2:AAAA"_s), QString()},
        {changed(u"encrypted_key"_s, u"v1:A"_s), phone},
        {changed(u"nonce"_s, u"@@@=A"_s), phone},
        {changed(u"ciphertext"_s, u"AAAA"_s), phone},
    };

    WrappingKeyCache cache(p.device);
    for (int round = 0; round < 2; ++round) { // cold, then warm
        for (const Case& c : cases) {
            QString expected;
            QString actual;
            try {
                expected = u"ok: "_s + MessageCrypto::decrypt(c.row, p.device, c.senderKey);
            } catch (const Error& error) {
                expected =
                    QString::fromLatin1(typeid(error).name()) + u": "_s + error.description();
            }
            try {
                actual = u"ok: "_s + cache.decrypt(c.row, c.senderKey);
            } catch (const Error& error) {
                actual = QString::fromLatin1(typeid(error).name()) + u": "_s + error.description();
            }
            QCOMPARE(actual, expected);
        }
    }
    QCOMPARE(cache.size(), 5); // one entry per distinct sender key text
}

QTEST_GUILESS_MAIN(TestMessageRendering)
#include "test_message_rendering.moc"

/*
 * Checks message and file encryption from three sides: fixed vectors, round trips through the code
 * itself, and live exchanges with a separate Python implementation. Test functions ending in _data
 * fill a table, and the function of the same name then runs once per row. Errors are compared as
 * plain text: outcome() turns what a call threw into a string, so one column can hold application
 * and library errors alike. Messages go through encrypt(), are cut down to one recipient's row by
 * messageRow(), and are opened with that recipient's private key. craftedRow() builds the rows
 * that encrypt() cannot produce.
 */
#include "platform/memory_keychain.h"
#include "services/crypto_box.h"
#include "services/message_crypto.h"
#include "services/vault.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>

using namespace nerio;
using namespace Qt::StringLiterals;
using crypto::CryptoError;

// Lets a Row travel through a QTest table: addColumn<Row>() and QFETCH(Row, ...) in the decrypt
// failure tests store it in a QVariant. The macro has to stand at global scope, outside any
// namespace.
Q_DECLARE_METATYPE(nerio::Row)

namespace {

// Two fixed devices; their public keys and the wrapping key of the pair were computed by an
// independent implementation.
const QByteArray rawA =
    QByteArray::fromHex("1c60c2cbbc7de4711f0301752aae72d2a5380e2e5f6c56c78207ad6127ff860f");
// Unlike A, this device has a public point that is not compact: its Y starts with ff, above
// halfPrime. So it also shows that keys read from raw bytes need not be compact.
const QByteArray rawB =
    QByteArray::fromHex("ab1634e945f50462dd013a687d65391dfb2a7f0054934a59c164dc9c784ee389");
// Base64 of the 65-byte uncompressed point: 04, then 32 bytes of X and 32 of Y. 65 bytes give 88
// characters with one padding sign.
const QString publicA = QStringLiteral(
    "BEmm/kUwWAy12PGlRS7AlfekudNeSUdvpbMm9o9CBIOofqrMXrHxh7JtyfqG+HRMjjhr5q4Shg+QjcjCQK3sMkc=");
const QString publicB = QStringLiteral(
    "BAZ+PCMC7slqXdYEGzjtPHqCJ6Rg1bx6Pb1Gr6vcADhf/2pTXlcBZ8V7tpbIg/BBX/Mgir+NOiUvbI+MniKZCw8=");
// One value serves both directions, since A's private key with B's public key must lead to the
// same result as B's private key with A's public key.
const QByteArray wrapAB =
    QByteArray::fromHex("609a25754dc9db79944259888617fb89c76e38a82cf15c6c6c8ddc4d59b8e88d");

// (p - 1) / 2 of the P-256 field: a compact public point has Y at most this.
const QByteArray halfPrime =
    QByteArray::fromHex("7fffffff800000008000000000000000000000007fffffffffffffffffffffff");
// The number of points in the P-256 group. A private key must lie between 1 and this value minus
// one, so the tests use both sides of that upper edge.
const QByteArray order =
    QByteArray::fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

const QString magic = QStringLiteral("NRENC1");

// What a call threw, as one comparable text: the AppError text, "crypto:<kind>" for a
// library error, "none" when it returned.
QString outcome(const std::function<void()>& call) {
    // Only these two error types become text. Any other exception leaves the helper and fails the
    // test instead of being compared.
    try {
        call();
    } catch (const AppError& error) {
        return error.description();
    } catch (const CryptoError& error) {
        // The numeric kind is enough for comparison, because cryptoKind() builds the expected text
        // from the same enum.
        return QStringLiteral("crypto:") + QString::number(int(error.kind()));
    }
    return QStringLiteral("none");
}

// Must build exactly the text that outcome() builds for a CryptoError. If one format changes,
// change the other with it.
QString cryptoKind(CryptoError::Kind kind) {
    return QStringLiteral("crypto:") + QString::number(int(kind));
}

QString base64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

// Rewrites standard base64 into the looser form that other writers use: "+/+/" becomes "-_-_", and
// "QQ==" becomes "QQ".
QString urlSafeUnpadded(const QString& text) {
    QString result = text;
    result.replace(u'+', u'-').replace(u'/', u'_');
    while (result.endsWith(u'='))
        result.chop(1);
    return result;
}

// A null or empty publicKey still yields a public_key field holding an empty string. A test that
// needs the field to be absent builds its object by hand.
QJsonObject device(const QString& uid, const QString& publicKey) {
    return {{QStringLiteral("device_uid"), uid}, {QStringLiteral("public_key"), publicKey}};
}

QJsonObject member(qint64 id, const QJsonArray& devices, const QString& memberKey = {}) {
    QJsonObject row{{QStringLiteral("id"), id}, {QStringLiteral("devices"), devices}};
    // The default argument is a null string and leaves the field out. An empty but non-null string
    // would be inserted, so the test is for null and not for emptiness.
    if (!memberKey.isNull())
        row.insert(QStringLiteral("public_key"), memberKey);
    return row;
}

// Keeps the order of the array, which the callers rely on: encrypted keys come out in member order
// and are then picked by index.
QList<Row> rows(const QJsonArray& array) {
    QList<Row> result;
    for (const QJsonValue& value : array)
        result.append(Row(value.toObject()));
    return result;
}

// The message row a recipient gets: the shared fields plus its own key entry.
Row messageRow(const QJsonObject& encrypted, qsizetype entry) {
    // The entry argument is an index into "keys", not a recipient id. The ciphertext and nonce are
    // the same for each recipient; only the wrapped content key differs.
    QJsonObject row{
        {QStringLiteral("ciphertext"), encrypted.value(u"ciphertext")},
        {QStringLiteral("nonce"), encrypted.value(u"nonce")},
    };
    const QJsonObject key = encrypted.value(u"keys").toArray().at(entry).toObject();
    row.insert(QStringLiteral("encrypted_key"), key.value(u"encrypted_key"));
    return Row(row);
}

// A row as any sender could make it, with chosen plaintext bytes (valid UTF-8 or not).
Row craftedRow(const QByteArray& plain, const P256PrivateKey& sender,
               const P256PublicKey& recipient) {
    // Two layers, as in a real message: a random content key seals the text, and the key shared by
    // the two devices seals the content key. encrypt() takes a QString, so broken UTF-8 can only
    // be put into a row this way.
    const QByteArray contentKey = crypto::randomBytes(32);
    const QByteArray box = crypto::seal(contentKey, plain);
    // The wrapped key stays in one piece: 12 bytes of nonce, 32 of key and 16 of tag make 60
    // bytes, or 80 base64 characters after "v1:".
    const QByteArray wrapped =
        crypto::seal(MessageCrypto::wrappingKey(sender, recipient), contentKey);
    // The message box is split instead, its first 12 bytes going to "nonce" and the rest, tag
    // included, to "ciphertext". For "hello" the box has 12 + 5 + 16 = 33 bytes, so the ciphertext
    // field carries 21.
    return Row(QJsonObject{
        {QStringLiteral("encrypted_key"), QString(u"v1:"_s + base64(wrapped))},
        {QStringLiteral("nonce"), base64(box.first(12))},
        {QStringLiteral("ciphertext"), base64(box.sliced(12))},
    });
}

// Runs the independent implementation with a batch of requests; one answer per request.
QJsonArray askPeer(const QJsonArray& requests) {
    // One process answers the whole batch, so callers gather their requests first and pay for the
    // start of Python once. A failure here ends the entire test program through qFatal, not just
    // the current test.
    QProcess peer;
    peer.start(QStringLiteral("python3"), {QStringLiteral(NERIO_CRYPTO_PEER)});
    if (!peer.waitForStarted(30000))
        qFatal("python3 did not start");
    peer.write(QJsonDocument(requests).toJson(QJsonDocument::Compact));
    // Closing the channel gives the peer its end of input. Without it a peer that reads to the end
    // would wait, and the wait below would run into its two-minute limit.
    peer.closeWriteChannel();
    if (!peer.waitForFinished(120000) || peer.exitStatus() != QProcess::NormalExit ||
        peer.exitCode() != 0)
        qFatal("the peer failed: %s", peer.readAllStandardError().constData());
    const QJsonArray answers = QJsonDocument::fromJson(peer.readAllStandardOutput()).array();
    // Callers match answers to requests by position alone, so a missing answer would shift the
    // rest. Output that is not a JSON array parses to an empty array and is caught here too.
    if (answers.size() != requests.size())
        qFatal("the peer gave %d answers to %d requests", int(answers.size()),
               int(requests.size()));
    return answers;
}

// Takes the fields by value so the operation name can be added to a copy. A field already called
// "op" would be overwritten.
QJsonObject request(const QString& op, QJsonObject fields = {}) {
    fields.insert(QStringLiteral("op"), op);
    return fields;
}

} // namespace

class TestMessageCrypto : public QObject {
    Q_OBJECT

private slots:
    // --- The tolerant base64 reader ---

    void decode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected"); // null: the text is refused
        // A null array stands for refusal, while QByteArray("") is empty but not null and stands
        // for a successful decode to nothing. Swapping the two would turn an expected result into
        // an expected error.
        const QByteArray refused;
        QTest::newRow("empty") << QString() << QByteArray("");
        QTest::newRow("white space only") << QStringLiteral(" \n\t ") << QByteArray("");
        QTest::newRow("standard") << QStringLiteral("QUJD") << QByteArray("ABC");
        QTest::newRow("one padding") << QStringLiteral("QUI=") << QByteArray("AB");
        QTest::newRow("two padding") << QStringLiteral("QQ==") << QByteArray("A");
        QTest::newRow("padding missing") << QStringLiteral("QUI") << QByteArray("AB");
        // Two digits need two padding signs for a strict reader. Too few are accepted here, just
        // as none at all are in the row before.
        QTest::newRow("padding short") << QStringLiteral("QQ=") << QByteArray("A");
        QTest::newRow("surrounding white space")
            << QStringLiteral(" \r\n QUJDRA==\n") << QByteArray("ABCD");
        // The digits - and _ have the values 62 and 63, so the bits 111110 111111 111110 111111
        // regroup into the bytes fb ff bf. The next row must give the same bytes from + and /.
        QTest::newRow("URL-safe") << QStringLiteral("-_-_") << QByteArray::fromHex("fbffbf");
        QTest::newRow("standard for URL-safe")
            << QStringLiteral("+/+/") << QByteArray::fromHex("fbffbf");
        // Eight characters already make two groups of four, so no padding is missing, and dropping
        // the four unknown ones leaves QUJD.
        QTest::newRow("unknown characters skipped")
            << QStringLiteral("QU!!!!JD") << QByteArray("ABC");
        // Padding is counted in characters: combining marks belong to the letter before.
        QTest::newRow("combining marks") << QStringLiteral("QUJD\u0301\u0301") << QByteArray("ABC");
        // A single digit carries six bits, which is less than one byte.
        QTest::newRow("single digit") << QStringLiteral("Q") << refused;
        // Four digits give three bytes and the fifth is left over with six bits, so the whole text
        // is refused instead of being cut to "ABC".
        QTest::newRow("five digits") << QStringLiteral("QUJDR") << refused;
        // Padding ends the data. Two encoded values joined together must not be read as one.
        QTest::newRow("data after padding") << QStringLiteral("QQ==QQ==") << refused;
        QTest::newRow("three padding") << QStringLiteral("QQ===") << refused;
        // Interior characters outside the alphabet still count toward the padding.
        QTest::newRow("inner space") << QStringLiteral("QU JD") << refused;
        // No digit remains once the unknown characters are gone, yet unlike empty text or white
        // space this is an error, not an empty result.
        QTest::newRow("only unknown characters") << QStringLiteral("!!!") << refused;
    }

    void decode() {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        // Tests for null, not for emptiness: the rows "empty" and "white space only" expect an
        // empty result and must take the other branch.
        if (expected.isNull()) {
            QCOMPARE(outcome([&] { MessageCrypto::decode(text); }),
                     QStringLiteral("Invalid encrypted message"));
        } else {
            QCOMPARE(MessageCrypto::decode(text), expected);
        }
    }

    void decodeReadsWhatQtWrites() {
        // Lengths 0 to 69 cover each remainder modulo three many times, and with it zero, one and
        // two padding signs, in the standard and in the URL-safe unpadded form.
        for (int length = 0; length < 70; ++length) {
            const QByteArray data = crypto::randomBytes(length);
            QCOMPARE(MessageCrypto::decode(base64(data)), data);
            QCOMPARE(MessageCrypto::decode(QString::fromLatin1(data.toBase64(
                         QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))),
                     data);
        }
    }

    // --- Key derivation ---

    // RFC 5869, appendix A, cases 1 to 3 (SHA-256).
    void hkdfKnownAnswers_data() {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("expected");
        // The expected output is 42 bytes long, more than one 32-byte SHA-256 block, so the
        // expansion has to chain a second block and cut it to 10 bytes.
        QTest::newRow("basic") << QByteArray(22, '\x0b')
                               << QByteArray::fromHex("000102030405060708090a0b0c")
                               << QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9")
                               << QByteArray::fromHex(
                                      "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56"
                                      "ecc4c5bf34007208d5b887185865");
        // Each input is 80 bytes of consecutive values: 00 to 4f, 60 to af and b0 to ff. The salt
        // is longer than SHA-256's 64-byte block, so HMAC has to hash it first, and the 82 bytes
        // of output need three blocks.
        QByteArray longSecret, longSalt, longInfo;
        for (int i = 0; i < 80; ++i) {
            longSecret.append(char(i));
            longSalt.append(char(0x60 + i));
            longInfo.append(char(0xb0 + i));
        }
        QTest::newRow("long inputs")
            << longSecret << longSalt << longInfo
            << QByteArray::fromHex(
                   "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                   "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                   "cc30c58179ec3e87c14c01d5c1f3434f1d87");
        // Salt and info are null arrays, so this row also covers passing no data at all. HKDF
        // treats a missing salt like a block of 32 zero bytes.
        QTest::newRow("empty salt and info")
            << QByteArray(22, '\x0b') << QByteArray() << QByteArray()
            << QByteArray::fromHex(
                   "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                   "9d201395faa4b61a96c8");
    }

    void hkdfKnownAnswers() {
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, expected);
        // The length to derive comes from the expected value, so a new row needs no length column.
        // Hex makes a mismatch readable in the report.
        QCOMPARE(crypto::hkdfSha256(secret, salt, info, expected.size()).toHex(), expected.toHex());
    }

    // --- Keys ---

    void fixedKeysAndWrap() {
        const P256PrivateKey a = P256PrivateKey::fromRawRepresentation(rawA);
        const P256PrivateKey b = P256PrivateKey::fromRawRepresentation(rawB);
        QCOMPARE(a.publicKeyText(), publicA);
        QCOMPARE(b.publicKeyText(), publicB);
        // Export gives back the same bytes that were read, which the vault depends on when it
        // stores and reloads an identity.
        QCOMPARE(a.rawRepresentation(), rawA);
        // The derivation must not depend on which side is the sender: if it mixed in the two
        // public keys as "mine, theirs", these two lines would give different results.
        QCOMPARE(MessageCrypto::wrappingKey(a, publicB).toHex(), wrapAB.toHex());
        QCOMPARE(MessageCrypto::wrappingKey(b, publicA).toHex(), wrapAB.toHex());
    }

    void privateKeyRawForms_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("publicKey");
        // The smallest valid private key. Its public point is the curve's generator, and its 31
        // leading zero bytes must survive the export.
        QTest::newRow("one")
            << QByteArray::fromHex(
                   "0000000000000000000000000000000000000000000000000000000000000001")
            << QStringLiteral("BGsX0fLhLEJH+Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT+NC4v4af"
                              "5uO5+tKfA+eFivOM1drMV7Oy7ZAaDe/UfU=");
        // The largest valid private key gives the generator mirrored: same X, other Y. That Y
        // starts with b0, above the 7f of halfPrime, so a reader that made keys compact would turn
        // this key into the previous row's and fail the raw comparison.
        QTest::newRow("order minus one")
            << QByteArray::fromHex(
                   "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550")
            << QStringLiteral(
                   "BGsX0fLhLEJH+Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWsBy9HAHlgGVxGBS1g/Bh6dQxz"
                   "KmUzqExNEm/l8hArgo=");
        // A big-number export drops leading zeros and would return 31 bytes here. The raw form
        // must stay padded to 32.
        QTest::newRow("leading zero byte")
            << QByteArray::fromHex(
                   "00711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881")
            << QStringLiteral(
                   "BCnq/7y0pzGOtLcjeffFG7hNUTzdv5lFV7eyOAextQFZFhbbYn5hUpdRYZExHHqKMDGre"
                   "ccDxiA1rSuIbpSxu0Y=");
    }

    void privateKeyRawForms() {
        QFETCH(QByteArray, raw);
        QFETCH(QString, publicKey);
        const P256PrivateKey key = P256PrivateKey::fromRawRepresentation(raw);
        QCOMPARE(key.rawRepresentation().toHex(), raw.toHex());
        QCOMPARE(key.publicKeyText(), publicKey);
        QCOMPARE(key.publicKey().x963Representation(),
                 QByteArray::fromBase64(publicKey.toLatin1()));
        // Parsing the text must lead to the same point as deriving it from the private key. A
        // refused text would be an empty optional, which never equals a key.
        QVERIFY(MessageCrypto::p256Key(publicKey) == key.publicKey());
    }

    void privateKeyRefusesOtherBytes_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("kind");
        const int size = int(CryptoError::Kind::IncorrectKeySize);
        const int library = int(CryptoError::Kind::Library);
        // Wrong lengths have their own error kind, apart from values of the right length that lie
        // out of range.
        QTest::newRow("empty") << QByteArray() << size;
        QTest::newRow("31 bytes") << QByteArray(31, '\x01') << size;
        QTest::newRow("33 bytes") << QByteArray(33, '\x01') << size;
        QTest::newRow("zero") << QByteArray(32, '\0') << library;
        // The first value that is too large. Together with the accepted "order minus one" above,
        // it pins the limit to the exact number.
        QTest::newRow("the order") << order << library;
        QTest::newRow("all ones") << QByteArray(32, '\xff') << library;
    }

    void privateKeyRefusesOtherBytes() {
        QFETCH(QByteArray, raw);
        QFETCH(int, kind);
        // The returned key is dropped, since only the error matters. If the call succeeded,
        // outcome() would give "none" and the comparison would fail.
        QCOMPARE(outcome([&] { P256PrivateKey::fromRawRepresentation(raw); }),
                 cryptoKind(CryptoError::Kind(kind)));
    }

    // Half of all random keys are not compact, so a missed negation shows at once.
    void generatedKeysAreCompact() {
        QSet<QByteArray> seen;
        // Without the negation, 32 keys in a row would pass by luck only about once in four
        // thousand million runs.
        for (int i = 0; i < 32; ++i) {
            const P256PrivateKey key = P256PrivateKey::generateCompactRepresentable();
            const QByteArray point = key.publicKey().x963Representation();
            QCOMPARE(point.size(), 65);
            // Y starts at byte 33, after the 04 byte and 32 bytes of X. Both sides are 32 bytes,
            // most significant first, so comparing the arrays byte by byte is the same as
            // comparing the numbers.
            QVERIFY2(point.sliced(33) <= halfPrime, point.toHex().constData());
            const QByteArray raw = key.rawRepresentation();
            QCOMPARE(raw.size(), 32);
            // The private number has to be negated together with the point. If only the point were
            // changed, the key rebuilt from the raw bytes would show the old public key.
            QCOMPARE(P256PrivateKey::fromRawRepresentation(raw).publicKeyText(),
                     key.publicKeyText());
            seen.insert(raw);
        }
        QCOMPARE(seen.size(), 32);
    }

    void publicKeyTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("usable");
        const QByteArray point = QByteArray::fromBase64(publicA.toLatin1());
        QTest::newRow("standard") << publicA << true;
        QTest::newRow("URL-safe, unpadded") << urlSafeUnpadded(publicA) << true;
        QTest::newRow("surrounded by white space")
            << QStringLiteral("\n  ") + publicA + QStringLiteral(" \t\n") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not base64") << QStringLiteral("not a key") << false;
        QByteArray prefixed = point;
        // Length and coordinates stay valid, so only the check of the leading byte can refuse this
        // text.
        prefixed[0] = 0x05;
        QTest::newRow("65 bytes, not 0x04 first") << base64(prefixed) << false;
        // The 02 byte with X alone is a well-known form of a point, 33 bytes long, but only the
        // uncompressed form is accepted.
        QTest::newRow("compressed point") << base64('\x02' + point.sliced(1, 32)) << false;
        QTest::newRow("64 bytes") << base64(point.first(64)) << false;
        QByteArray offCurve = point;
        // One X fits at most two Y values, and changing the lowest bit of the last byte hits
        // neither. Length and first byte are right, so this row reaches the curve check itself.
        offCurve[64] = char(offCurve[64] ^ 1);
        QTest::newRow("not on the curve") << base64(offCurve) << false;
        // The curve equation has a non-zero constant term, so the point (0, 0) does not satisfy
        // it.
        QTest::newRow("point at zero") << base64('\x04' + QByteArray(64, '\0')) << false;
    }

    void publicKeyTexts() {
        QFETCH(QString, text);
        QFETCH(bool, usable);
        const std::optional<P256PublicKey> key = MessageCrypto::p256Key(text);
        QCOMPARE(key.has_value(), usable);
        const P256PrivateKey b = P256PrivateKey::fromRawRepresentation(rawB);
        if (usable) {
            // Whatever form the text came in, the key writes itself back in the standard padded
            // one, so accepted spellings of a key compare equal as text().
            QCOMPARE(key->text(), publicA);
            QCOMPARE(MessageCrypto::wrappingKey(b, text).toHex(), wrapAB.toHex());
        } else {
            // The same unusable text is an empty result from p256Key() but an exception from
            // wrappingKey(). Callers that want to skip a bad key use the first.
            QCOMPARE(outcome([&] { MessageCrypto::wrappingKey(b, text); }),
                     QStringLiteral("A recipient is missing an encryption key"));
        }
    }

    // --- The identity key in the vault ---

    void identityIsMadeOnceAndKept() {
        MemoryKeychain keychain;
        const QTemporaryDir data;
        const Vault vault(keychain, data.path());
        const P256PrivateKey made = MessageCrypto::identity(vault, 42);
        // The account name carries the user number, which keeps the identities of several accounts
        // apart in one keychain.
        const std::optional<MemoryKeychain::Item> stored =
            keychain.item({Vault::service(), u"identity-42"_s});
        QVERIFY(stored);
        QCOMPARE(stored->data, made.rawRepresentation());
        // A new identity must be compact, while a key read from the keychain is used as it is.
        QVERIFY(made.publicKey().x963Representation().sliced(33) <= halfPrime);
        QCOMPARE(MessageCrypto::identity(vault, 42).publicKeyText(), made.publicKeyText());
        QVERIFY(MessageCrypto::identity(vault, 43).publicKeyText() != made.publicKeyText());
        // Three users of the vault's identity calls left two items: 42 was created once and then
        // read, and 43 was created. A third item would mean that the repeated call had stored
        // again.
        QCOMPARE(keychain.count(), 2);
    }

    void identityReadsTheStoredKey() {
        MemoryKeychain keychain;
        const QTemporaryDir data;
        const Vault vault(keychain, data.path());
        // The item is put in directly as 32 raw bytes, which fixes the stored format: changing it
        // would make identities that are already saved unreadable.
        keychain.insert({Vault::service(), u"identity-7"_s}, {rawA});
        QCOMPARE(MessageCrypto::identity(vault, 7).publicKeyText(), publicA);
    }

    void identityFailures_data() {
        QTest::addColumn<QByteArray>("stored"); // null: no item
        QTest::addColumn<int>("failing");       // an operation, or -1
        QTest::addColumn<QString>("expected");
        // Cannot be zero, because identityFailures() takes each value from zero up as an operation
        // that should fail.
        const int none = -1;
        QTest::newRow("stored key too short")
            << QByteArray(31, '\x01') << none << cryptoKind(CryptoError::Kind::IncorrectKeySize);
        QTest::newRow("stored key zero")
            << QByteArray(32, '\0') << none << cryptoKind(CryptoError::Kind::Library);
        // A failed read must not be taken for "no key yet". Otherwise a new identity would be
        // made, and messages sealed for the old one could not be opened with it.
        QTest::newRow("keychain locked on read")
            << QByteArray() << int(MemoryKeychain::Operation::Copy)
            << u"Keychain error (-25308): locked"_s;
        // A key that could not be saved must not be handed out. It would be lost with the process,
        // along with what others had sealed for it.
        QTest::newRow("new key cannot be stored")
            << QByteArray() << int(MemoryKeychain::Operation::Add)
            << u"Keychain error (-25308): locked"_s;
    }

    // Failures pass through, and a stored value is never replaced.
    void identityFailures() {
        QFETCH(QByteArray, stored);
        QFETCH(int, failing);
        QFETCH(QString, expected);
        MemoryKeychain keychain;
        keychain.setMessage(Keychain::locked, u"locked"_s);
        const QTemporaryDir data;
        const Vault vault(keychain, data.path());
        const Keychain::Query account{Vault::service(), u"identity-5"_s};
        if (!stored.isNull())
            keychain.insert(account, {stored});
        if (failing >= 0)
            keychain.setFailure(MemoryKeychain::Operation(failing), Keychain::locked);
        QCOMPARE(outcome([&] { MessageCrypto::identity(vault, 5); }), expected);
        const std::optional<MemoryKeychain::Item> after = keychain.item(account);
        // The item exists afterwards exactly when it existed before, so an unreadable key is
        // neither deleted nor replaced, and a failed read stores nothing.
        QCOMPARE(after.has_value(), !stored.isNull());
        if (after)
            QCOMPARE(after->data, stored);
    }

    // --- Messages ---

    void fixedMessage() {
        // Sealed by the independent implementation from B to A with chosen keys and nonces.
        const Row row(QJsonObject{
            {QStringLiteral("encrypted_key"),
             QStringLiteral("v1:AAECAwQFBgcICQoLA8LGyhLx85H43xNW7O7bJsDU4G3EtvrjScQ35cWR+L2YMNaC"
                            "ip0FKP3FnizBT/dN")},
            {QStringLiteral("nonce"), QStringLiteral("oKGio6Slpqeoqaqr")},
            {QStringLiteral("ciphertext"),
             QStringLiteral("oWq/kYZUZ5+S+hZYe+2YTpkD4+n4ZpGc50eQgQ==")},
        });
        // A is the recipient, so its private key goes with the sender's public key. The text is 12
        // bytes in UTF-8, because ü and ß take two each and the emoji four, and with the 16-byte
        // tag the ciphertext has 28.
        const P256PrivateKey a = P256PrivateKey::fromRawRepresentation(rawA);
        QCOMPARE(MessageCrypto::decrypt(row, a, publicB), QStringLiteral("Grüße 👋"));
    }

    void roundTripOnEveryDevice_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain") << QStringLiteral("See you at 8?");
        // Holds right-to-left text, a letter with a separate accent and an emoji joined from two.
        // It has to come back code unit for code unit, so no step may normalize it.
        QTest::newRow("every script") << QStringLiteral(
            "\u0645\u0631\u062d\u0628\u0627 \u4f60\u597d e\u0301 \U0001F469\u200D\U0001F4BB");
        // UTF-8 decoders often drop this character at the start as a signature. Here it is part of
        // the text and must be kept.
        QTest::newRow("leading byte order mark") << QStringLiteral("\uFEFFhello");
        QTest::newRow("100 KB") << QString(100'000, u'x');
    }

    void roundTripOnEveryDevice() {
        QFETCH(QString, text);
        const P256PrivateKey sender = P256PrivateKey::generateCompactRepresentable();
        const P256PrivateKey laptop = P256PrivateKey::generateCompactRepresentable();
        const P256PrivateKey phone = P256PrivateKey::generateCompactRepresentable();
        const P256PrivateKey old = P256PrivateKey::generateCompactRepresentable();
        // The three members cover the three sources of keys: several devices, only a member key,
        // and the sender's own device. The last one lets senders read their own messages again.
        const QJsonArray members{
            member(7, {device(QStringLiteral("laptop"), laptop.publicKeyText()),
                       device(QStringLiteral("phone"), phone.publicKeyText())}),
            member(9, {}, old.publicKeyText()),
            member(3, {device(QStringLiteral("me"), sender.publicKeyText())}),
        };
        // Has to stay in the same order as the expected entries below, since owners[i] opens key
        // entry i.
        const QList<const P256PrivateKey*> owners{&laptop, &phone, &old, &sender};

        const QJsonObject first = MessageCrypto::encrypt(text, rows(members), sender);
        // The same text for the same members is sealed twice to show that key, nonce and
        // ciphertext are fresh on each call.
        const QJsonObject second = MessageCrypto::encrypt(text, rows(members), sender);

        // Counted in UTF-8 bytes, not in QString units: the ciphertext is as long as the encoded
        // text plus a 16-byte tag.
        const qsizetype plainLength = text.toUtf8().size();
        QCOMPARE(MessageCrypto::decode(first.value(u"ciphertext").toString()).size(),
                 plainLength + 16);
        // 12 bytes divide evenly into groups of three, so the nonce takes 16 characters without
        // padding.
        QCOMPARE(first.value(u"nonce").toString().size(), 16);
        QCOMPARE(MessageCrypto::decode(first.value(u"nonce").toString()).size(), 12);
        // The field must be present as an empty array even for a message without files; a missing
        // field would compare as undefined.
        QCOMPARE(first.value(u"attachments"), QJsonValue(QJsonArray()));
        // With no text only the 16-byte tag is left, which takes 24 base64 characters.
        if (text.isEmpty())
            QCOMPARE(first.value(u"ciphertext").toString().size(), 24);

        const QJsonArray keys = first.value(u"keys").toArray();
        const QStringList expected{QStringLiteral("7:laptop"), QStringLiteral("7:phone"),
                                   QStringLiteral("9:legacy"), QStringLiteral("3:me")};
        QStringList entries;
        for (const QJsonValue& entry : keys) {
            const QJsonObject object = entry.toObject();
            // Exactly three fields, so nothing else about a recipient slips into what is sent.
            QCOMPARE(object.size(), 3);
            entries.append(QString::number(object.value(u"recipient_id").toInteger()) + u':' +
                           object.value(u"device_uid").toString());
            // 12 bytes of nonce, 32 of content key and 16 of tag are 60 bytes, so 80 characters,
            // plus 3 for "v1:".
            QCOMPARE(object.value(u"encrypted_key").toString().size(), 83);
        }
        QCOMPARE(entries, expected);

        for (qsizetype i = 0; i < keys.size(); ++i) {
            QCOMPARE(
                MessageCrypto::decrypt(messageRow(first, i), *owners[i], sender.publicKeyText()),
                text);
            QCOMPARE(
                MessageCrypto::decrypt(messageRow(second, i), *owners[i], sender.publicKeyText()),
                text);
            QVERIFY(keys[i].toObject().value(u"encrypted_key") !=
                    second.value(u"keys").toArray()[i].toObject().value(u"encrypted_key"));
        }
        QVERIFY(first.value(u"nonce") != second.value(u"nonce"));
        QVERIFY(first.value(u"ciphertext") != second.value(u"ciphertext"));
    }

    void deviceChoice_data() {
        QTest::addColumn<QJsonArray>("members");
        QTest::addColumn<QStringList>("expected"); // entries, or the one error text
        const P256PrivateKey b = P256PrivateKey::fromRawRepresentation(rawB);
        const QString good = b.publicKeyText();
        // Decodes to the three bytes 04 00 00: valid base64 with the right first byte, but far too
        // short for a point.
        const QString bad = QStringLiteral("BAAA");

        QTest::newRow("device keys win over the member key")
            << QJsonArray{member(5, {device(QStringLiteral("d1"), good)}, good)}
            << QStringList{QStringLiteral("5:d1")};
        // Covers a short key, a missing key field and an empty key. One usable device is enough,
        // so the good member key is not added as a "legacy" entry.
        QTest::newRow("unusable devices are skipped")
            << QJsonArray{member(5,
                                 {device(QStringLiteral("d1"), bad),
                                  QJsonObject{{QStringLiteral("device_uid"), QStringLiteral("d2")}},
                                  device(QStringLiteral("d3"), good),
                                  device(QStringLiteral("d4"), QString())},
                                 good)}
            << QStringList{QStringLiteral("5:d3")};
        QTest::newRow("member key when no device is usable")
            << QJsonArray{member(5, {device(QStringLiteral("d1"), bad)}, good)}
            << QStringList{QStringLiteral("5:legacy")};
        // The id arrives as text and must leave as a number: the check reads it with toInteger(),
        // which gives 0 for a string, so "12:legacy" proves the conversion.
        QTest::newRow("member key when there are no devices")
            << QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("12")},
                                      {QStringLiteral("public_key"), urlSafeUnpadded(good)}}}
            << QStringList{QStringLiteral("12:legacy")};
        // A missing identifier does not make a device unusable. Its entry is kept with an empty
        // device_uid.
        QTest::newRow("device without an identifier")
            << QJsonArray{member(5, {QJsonObject{{QStringLiteral("public_key"), good}}})}
            << QStringList{QStringLiteral("5:")};
        // Member 2 comes before member 1 on purpose, to show that the given order is kept and not
        // sorted by id.
        QTest::newRow("members in order")
            << QJsonArray{member(2, {device(QStringLiteral("x"), good)}),
                          member(1, {device(QStringLiteral("y"), good),
                                     device(QStringLiteral("z"), good)})}
            << QStringList{QStringLiteral("2:x"), QStringLiteral("1:y"), QStringLiteral("1:z")};
        // Member 2 could be served, but the call throws instead of sending a message that member 4
        // could not read. The expected list therefore holds the error alone.
        QTest::newRow("one member without a key fails all")
            << QJsonArray{member(2, {device(QStringLiteral("x"), good)}),
                          member(4, {device(QStringLiteral("y"), bad)}, bad)}
            << QStringList{QStringLiteral("A recipient is missing an encryption key")};
        QTest::newRow("no members")
            << QJsonArray()
            << QStringList{QStringLiteral("No recipient encryption keys available")};
    }

    void deviceChoice() {
        QFETCH(QJsonArray, members);
        QFETCH(QStringList, expected);
        const P256PrivateKey sender = P256PrivateKey::fromRawRepresentation(rawA);
        QStringList entries;
        // Entries are added only after encrypt() has returned. When it throws, the list is still
        // empty and ends up with the error as its single element.
        const QString error = outcome([&] {
            const QJsonObject encrypted = MessageCrypto::encrypt(u"hi", rows(members), sender);
            for (const QJsonValue& entry : encrypted.value(u"keys").toArray())
                entries.append(QString::number(entry[u"recipient_id"].toInteger()) + u':' +
                               entry[u"device_uid"].toString());
        });
        if (error != u"none")
            entries.append(error);
        QCOMPARE(entries, expected);
    }

    void decryptFailures_data() {
        QTest::addColumn<Row>("row");
        QTest::addColumn<QString>("senderKey");
        QTest::addColumn<QString>("expected");
        const P256PrivateKey a = P256PrivateKey::fromRawRepresentation(rawA);
        const P256PrivateKey b = P256PrivateKey::fromRawRepresentation(rawB);
        const P256PrivateKey other = P256PrivateKey::generateCompactRepresentable();
        // Sealed from B to A, and the test opens each row as A. The other rows change one thing in
        // this one or are crafted afresh, so an error can be traced to a single cause.
        const Row good = craftedRow("hello", b, a.publicKey());
        // Returns a changed copy and leaves the good row as it was for the next case.
        const auto with = [&good](const char* key, const QString& value) {
            Row row = good;
            row.value().insert(QString::fromLatin1(key), value);
            return row;
        };
        const QString authentication = cryptoKind(CryptoError::Kind::AuthenticationFailure);
        const QString invalid = QStringLiteral("Invalid encrypted message");
        const QString encoding = QStringLiteral("Invalid message encoding");

        Row noKey = good;
        noKey.value().remove(QStringLiteral("encrypted_key"));
        // Two things are wrong here, the missing key and the junk sender key, and the expected
        // text fixes which is reported first.
        QTest::newRow("no wrapped key, checked before the sender key")
            << noKey << QStringLiteral("junk")
            << QStringLiteral("Message requires a different device key");
        // Cuts off the three characters "v1:" and keeps the payload, so only the version marker
        // can cause the refusal.
        QTest::newRow("other version")
            << with("encrypted_key",
                    QStringLiteral("v2:") + good.string(u"encrypted_key").sliced(3))
            << publicB << QStringLiteral("Message requires a different device key");
        QTest::newRow("unusable sender key")
            << good << QStringLiteral("BAAA")
            << QStringLiteral("A recipient is missing an encryption key");
        // The key is valid but belongs to someone else. Derivation succeeds with a different
        // result, and the failure shows only when the content key is unsealed.
        QTest::newRow("wrong sender key") << good << other.publicKeyText() << authentication;
        QTest::newRow("meant for another device")
            << craftedRow("hello", b, other.publicKey()) << publicB << authentication;
        QTest::newRow("wrapped key not base64")
            << with("encrypted_key", QStringLiteral("v1:Q")) << publicB << invalid;
        // AAAA is valid base64 for three bytes, fewer than the 28 that a nonce and a tag need, so
        // the box is refused for its size before anything is authenticated.
        QTest::newRow("wrapped key too short")
            << with("encrypted_key", QStringLiteral("v1:AAAA")) << publicB
            << cryptoKind(CryptoError::Kind::IncorrectParameterSize);
        QTest::newRow("nonce not base64")
            << with("nonce", QStringLiteral("AAAAA")) << publicB << invalid;
        QTest::newRow("ciphertext not base64")
            << with("ciphertext", QStringLiteral("AAAAA")) << publicB << invalid;
        QByteArray changed = MessageCrypto::decode(good.string(u"ciphertext"));
        // One flipped bit at an unchanged length: the tag has to catch it, and no altered text may
        // come out.
        changed[0] = char(changed[0] ^ 1);
        QTest::newRow("changed ciphertext")
            << with("ciphertext", base64(changed)) << publicB << authentication;
        // The rows from here on are sealed correctly, so authentication passes and the error can
        // only come from reading the bytes as text. They must be refused, not shown with
        // replacement characters.
        QTest::newRow("invalid UTF-8")
            << craftedRow("\xff\xfe", b, a.publicKey()) << publicB << encoding;
        QTest::newRow("cut-off UTF-8")
            << craftedRow("caf\xc3", b, a.publicKey()) << publicB << encoding;
        // These three bytes would encode U+D800, half of a surrogate pair, which is not a
        // character of its own and not allowed in UTF-8.
        QTest::newRow("encoded surrogate")
            << craftedRow("\xed\xa0\x80", b, a.publicKey()) << publicB << encoding;
        // Spells the slash, 2f, in two bytes instead of one. UTF-8 allows only the shortest form.
        QTest::newRow("overlong encoding")
            << craftedRow("\xc0\xaf", b, a.publicKey()) << publicB << encoding;
    }

    void decryptFailures() {
        QFETCH(Row, row);
        QFETCH(QString, senderKey);
        QFETCH(QString, expected);
        const P256PrivateKey a = P256PrivateKey::fromRawRepresentation(rawA);
        QCOMPARE(outcome([&] { MessageCrypto::decrypt(row, a, senderKey); }), expected);
    }

    // A key derived elsewhere gives the same texts and errors; it is asked for once, and only
    // for a row in the current format.
    void decryptWithDerivedKey_data() { decryptFailures_data(); }

    void decryptWithDerivedKey() {
        QFETCH(Row, row);
        QFETCH(QString, senderKey);
        QFETCH(QString, expected);
        const P256PrivateKey a = P256PrivateKey::fromRawRepresentation(rawA);
        int derivations = 0;
        const auto derive = [&] {
            // Counted before the derivation runs, so a call that throws because of an unusable
            // sender key still counts as one.
            ++derivations;
            return MessageCrypto::wrappingKey(a, senderKey);
        };
        QCOMPARE(outcome([&] { MessageCrypto::decrypt(row, derive); }), expected);
        const bool currentFormat = row.string(u"encrypted_key").startsWith(u"v1:"_s);
        // One derivation is expected even for rows that fail elsewhere, such as "v1:Q" or a broken
        // nonce. A row without the "v1:" marker must be refused before the callback is asked,
        // since deriving a key costs curve arithmetic.
        QCOMPARE(derivations, currentFormat ? 1 : 0);
    }

    void decryptWithDerivedKeyOpensTheRow() {
        const P256PrivateKey a = P256PrivateKey::fromRawRepresentation(rawA);
        const P256PrivateKey b = P256PrivateKey::fromRawRepresentation(rawB);
        // Derived from A's private and B's public key, while craftedRow() uses the opposite pair.
        // The row opens because both give the same key.
        const QByteArray key = MessageCrypto::wrappingKey(a, b.publicKey());
        QCOMPARE(MessageCrypto::decrypt(craftedRow("caf\xc3\xa9", b, a.publicKey()),
                                        [&] { return key; }),
                 u"café"_s);
    }

    void decryptReadsTolerantBase64() {
        const P256PrivateKey a = P256PrivateKey::fromRawRepresentation(rawA);
        const P256PrivateKey b = P256PrivateKey::fromRawRepresentation(rawB);
        Row row = craftedRow("caf\xc3\xa9", b, a.publicKey());
        // The return type is written out because, with Qt's string builder switched on, the sum is
        // an expression that refers to temporaries and would dangle once returned.
        const auto loosen = [](const QString& text) -> QString {
            return u" "_s + urlSafeUnpadded(text) + u"\n"_s;
        };
        // The white space goes after the marker, not before it, because "v1:" has to be at the
        // very start of the field.
        row.value().insert(u"encrypted_key"_s,
                           QString(u"v1:"_s + loosen(row.string(u"encrypted_key").sliced(3))));
        row.value().insert(u"nonce"_s, loosen(row.string(u"nonce")));
        row.value().insert(u"ciphertext"_s, loosen(row.string(u"ciphertext")));
        // The sender key is the one value here that really loses padding: it has 65 bytes, while
        // 60, 12 and 21 bytes divide evenly by three.
        QCOMPARE(MessageCrypto::decrypt(row, a, loosen(publicB)), u"café"_s);
    }

    // Rows are opened from the history search's worker thread while the GUI thread works.
    void decryptsOnManyThreadsAtOnce() {
        const P256PrivateKey a = P256PrivateKey::fromRawRepresentation(rawA);
        const P256PrivateKey b = P256PrivateKey::fromRawRepresentation(rawB);
        // The threads share the keys and this list without a lock. The list is const, so indexing
        // it only reads and does not detach the shared data.
        const QList<Row> messages{craftedRow("one", b, a.publicKey()),
                                  craftedRow("two", b, a.publicKey())};
        // Workers only count failures and the main thread compares at the end, because a QCOMPARE
        // inside the lambda would return from the lambda and not from the test.
        std::atomic<int> wrong = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 40; ++i) {
                    // Neighbouring threads open different messages in the same round, so state
                    // shared between calls would show up as the wrong text.
                    const qsizetype which = (t + i) % 2;
                    // An exception that leaves a thread function ends the whole program, so it is
                    // counted as a failure instead.
                    try {
                        if (MessageCrypto::decrypt(messages[which], a, publicB) !=
                            (which == 0 ? u"one" : u"two"))
                            ++wrong;
                        MessageCrypto::encrypt(u"x", {Row(member(1, {device(u"d"_s, publicA)}))},
                                               b);
                    } catch (...) {
                        ++wrong;
                    }
                }
            });
        // The lambdas refer to local variables of this function, so the threads must be finished
        // before it returns. Destroying a thread that was not joined would end the program.
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }

    // --- Files ---

    void fixedFile() {
        // 44 bytes: 6 of magic, 12 of nonce, 10 of encrypted text and 16 of tag.
        const QByteArray sealed =
            QByteArray::fromHex("4e52454e43310c0d0e0f10111213141516175eedb50438f9a3519aa61d3a75173c"
                                "85a61e3db57336e08781c5");
        const QString key = QStringLiteral("//////////////////////////////////////////8=");
        QCOMPARE(MessageCrypto::decryptFile(sealed, key), QByteArray("hello file"));
        // The file key goes through the tolerant reader as well, so the URL-safe form without
        // padding opens the same file.
        QCOMPARE(MessageCrypto::decryptFile(sealed, urlSafeUnpadded(key)),
                 QByteArray("hello file"));
    }

    void fileRoundTrip_data() {
        QTest::addColumn<int>("size");
        // Covers an empty file, a single byte, a round block size and 1048579 bytes, just past one
        // megabyte and not a multiple of a cipher block.
        for (int size : {0, 1, 4096, (1 << 20) + 3})
            QTest::newRow(QByteArray::number(size).constData()) << size;
    }

    void fileRoundTrip() {
        QFETCH(int, size);
        const QByteArray plain = crypto::randomBytes(size);
        const MessageCrypto::EncryptedFile first = MessageCrypto::encryptFile(plain);
        const MessageCrypto::EncryptedFile second = MessageCrypto::encryptFile(plain);
        // The overhead is constant: 6 bytes of magic, 12 of nonce and 16 of tag. An empty file
        // thus becomes 34 bytes.
        QCOMPARE(first.bytes.size(), size + 34);
        QVERIFY(first.bytes.startsWith("NRENC1"));
        QCOMPARE(first.key.size(), 44);
        QCOMPARE(QByteArray::fromBase64(first.key.toLatin1()).size(), 32);
        // Each call makes its own key, so encrypting the same picture twice gives files that
        // cannot be matched by their bytes.
        QVERIFY(first.key != second.key);
        QVERIFY(first.bytes != second.bytes);
        QCOMPARE(MessageCrypto::decryptFile(first.bytes, first.key), plain);
        QCOMPARE(MessageCrypto::decryptFile(second.bytes, second.key), plain);
    }

    void fileFailures_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const MessageCrypto::EncryptedFile file = MessageCrypto::encryptFile("picture");
        const MessageCrypto::EncryptedFile other = MessageCrypto::encryptFile("other");
        const QString format = QStringLiteral("File is not in the expected encrypted format");
        QTest::newRow("a JPEG") << QByteArray::fromHex("ffd8ffe000104a464946") << file.key
                                << format;
        QTest::newRow("empty") << QByteArray() << file.key << format;
        // Five of the six magic bytes. The prefix check has to cope with input shorter than the
        // magic itself.
        QTest::newRow("part of the magic") << QByteArray("NRENC") << file.key << format;
        // After the magic come 27 bytes, one less than nonce and tag need. The key is broken too,
        // and the size error shows that the box is checked before the key is decoded.
        QTest::newRow("box too short, key broken")
            << QByteArray("NRENC1") + QByteArray(27, 'x') << QStringLiteral("Q")
            << cryptoKind(CryptoError::Kind::IncorrectParameterSize);
        QTest::newRow("key broken")
            << file.bytes << QStringLiteral("Q") << QStringLiteral("Invalid encrypted message");
        QTest::newRow("another file's key")
            << file.bytes << other.key << cryptoKind(CryptoError::Kind::AuthenticationFailure);
        // The cipher accepts keys of 16 bytes, so this one fails only at the tag. The 20 bytes of
        // the next row are not a key length at all and fail earlier, with another kind.
        QTest::newRow("16-byte key") << file.bytes << base64(crypto::randomBytes(16))
                                     << cryptoKind(CryptoError::Kind::AuthenticationFailure);
        QTest::newRow("20-byte key") << file.bytes << base64(crypto::randomBytes(20))
                                     << cryptoKind(CryptoError::Kind::IncorrectKeySize);
        QByteArray changed = file.bytes;
        // The encrypted data starts at byte 18, after 6 of magic and 12 of nonce, so this changes
        // its third byte and leaves header and nonce intact.
        changed[20] = char(changed[20] ^ 1);
        QTest::newRow("changed byte")
            << changed << file.key << cryptoKind(CryptoError::Kind::AuthenticationFailure);
    }

    void fileFailures() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(outcome([&] { MessageCrypto::decryptFile(bytes, key); }), expected);
    }

    // --- Another implementation of the format, with fresh keys each run ---

    void otherDeviceAgreesOnKeys() {
        const P256PrivateKey ours = P256PrivateKey::generateCompactRepresentable();
        // The first answer holds a key pair made by the peer, the second the public key that it
        // derives from our private one. Each side then checks the other's derivation.
        const QJsonArray answers = askPeer({
            request(u"generate"_s),
            request(u"public"_s, {{u"private"_s, base64(ours.rawRepresentation())}}),
        });
        const QString theirPublic = answers[0][u"public"].toString();
        const QByteArray theirRaw =
            QByteArray::fromBase64(answers[0][u"private"].toString().toLatin1());
        QCOMPARE(answers[1][u"public"].toString(), ours.publicKeyText());
        QCOMPARE(P256PrivateKey::fromRawRepresentation(theirRaw).publicKeyText(), theirPublic);

        // Needs a second run of the peer, because its private key is known only from the first
        // answer.
        const QJsonArray wraps =
            askPeer({request(u"wrapping_key"_s, {{u"private"_s, base64(theirRaw)},
                                                 {u"public"_s, ours.publicKeyText()}})});
        // The peer used its private key with our public one, and we do the reverse. Equal results
        // mean that both the key agreement and the derivation after it match.
        QCOMPARE(wraps[0][u"key"].toString(),
                 base64(MessageCrypto::wrappingKey(ours, theirPublic)));
    }

    void otherDeviceExchangesMessages() {
        const QStringList texts{QString(), QStringLiteral("hello"),
                                QStringLiteral("\u0645\u0631\u062d\u0628\u0627 \U0001F44B e\u0301"),
                                QString(5000, u'z')};
        const P256PrivateKey ours = P256PrivateKey::generateCompactRepresentable();
        const QJsonArray generated = askPeer({request(u"generate"_s), request(u"generate"_s)});
        // Kept as base64 text, since these values only go back to the peer in later requests.
        QList<QString> theirRaw, theirPublic;
        for (const QJsonValue& key : generated) {
            theirRaw.append(key[u"private"].toString());
            theirPublic.append(key[u"public"].toString());
        }
        // This order fixes the key entries used below: 0 is the tablet, 1 the phone and 2 our own
        // device.
        const QJsonArray members{
            member(20, {device(u"tablet"_s, theirPublic[0]), device(u"phone"_s, theirPublic[1])}),
            member(10, {device(u"desk"_s, ours.publicKeyText())}),
        };

        // Ours to theirs: each of their devices opens its own entry.
        QJsonArray requests;
        QList<QJsonObject> sealed;
        for (const QString& text : texts) {
            const QJsonObject encrypted = MessageCrypto::encrypt(text, rows(members), ours);
            sealed.append(encrypted);
            for (qsizetype device = 0; device < 2; ++device)
                requests.append(
                    request(u"decrypt"_s, {{u"row"_s, messageRow(encrypted, device).value()},
                                           {u"private"_s, theirRaw[device]},
                                           {u"sender_public"_s, ours.publicKeyText()}}));
        }
        // Theirs to ours: their tablet seals for all members, we open our entry.
        for (const QString& text : texts)
            requests.append(
                request(u"encrypt"_s,
                        {{u"text"_s, text}, {u"members"_s, members}, {u"private"_s, theirRaw[0]}}));
        // The batch holds 8 decrypt requests, two for each of the four texts, followed by 4
        // encrypt requests.
        const QJsonArray answers = askPeer(requests);

        for (qsizetype i = 0; i < texts.size(); ++i) {
            for (qsizetype device = 0; device < 2; ++device) {
                const QJsonValue answer = answers[i * 2 + device];
                // Compared first, so a failure in the peer shows its own message and not merely a
                // missing text. An absent field reads as an empty string.
                QCOMPARE(answer[u"error"].toString(), QString());
                QCOMPARE(answer[u"text"].toString(), texts[i]);
            }
            // The encrypt answers start after the 8 decrypt answers, so text 1 is found at index 4
            // * 2 + 1 = 9.
            const QJsonObject theirs = answers[texts.size() * 2 + i].toObject();
            QCOMPARE(theirs[u"keys"].toArray().size(), 3);
            // The tablet sealed these messages, so its public key, number 0, is the sender key,
            // and entry 2 is the one meant for us.
            QCOMPARE(MessageCrypto::decrypt(messageRow(theirs, 2), ours, theirPublic[0]), texts[i]);
        }
    }

    void otherDeviceExchangesFiles() {
        const QList<int> sizes{0, 1, 1000, 300'000};
        QJsonArray requests;
        QList<QByteArray> plains;
        // Adds two requests per size, so for size i the answer at 2 * i opens our file and the one
        // at 2 * i + 1 is a file made by the peer.
        for (int size : sizes) {
            const QByteArray plain = crypto::randomBytes(size);
            plains.append(plain);
            const MessageCrypto::EncryptedFile file = MessageCrypto::encryptFile(plain);
            requests.append(request(u"decrypt_file"_s,
                                    {{u"bytes"_s, base64(file.bytes)}, {u"key"_s, file.key}}));
            requests.append(request(u"encrypt_file"_s, {{u"plain"_s, base64(plain)}}));
        }
        const QJsonArray answers = askPeer(requests);
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const QJsonValue opened = answers[2 * i];
            QCOMPARE(opened[u"error"].toString(), QString());
            QCOMPARE(QByteArray::fromBase64(opened[u"plain"].toString().toLatin1()), plains[i]);
            const QJsonValue theirs = answers[2 * i + 1];
            const QByteArray bytes = QByteArray::fromBase64(theirs[u"bytes"].toString().toLatin1());
            // The peer must add the same 34 bytes of magic, nonce and tag, which makes its layout
            // match ours even before the file is opened.
            QCOMPARE(bytes.size(), sizes[i] + 34);
            QCOMPARE(MessageCrypto::decryptFile(bytes, theirs[u"key"].toString()), plains[i]);
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The include after it brings in
// the moc output, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(TestMessageCrypto)
#include "test_message_crypto.moc"

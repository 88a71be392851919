/*
 * Checks AES-GCM encryption in which seal() packs nonce, ciphertext and tag into one box and
 * open() returns the plain text or throws a CryptoError. Round trips with random data cover each
 * key size, a known vector pins the exact bytes and their layout, and the failure rows damage one
 * input at a time to check the kind of error.
 */
#include "services/crypto_box.h"

#include <QTest>

using namespace nerio::crypto;

class TestCryptoBox : public QObject {
    Q_OBJECT

private slots:
    void roundTripForEveryKeySize_data() {
        QTest::addColumn<int>("keySize");
        QTest::addColumn<int>("length");
        // Three AES key sizes times three lengths give nine rows; length 0 yields a box with no
        // ciphertext.
        for (int keySize : {16, 24, 32})
            for (int length : {0, 1, 1000}) {
                const QByteArray name =
                    QByteArray::number(keySize) + "-byte key, " + QByteArray::number(length);
                QTest::newRow(name.constData()) << keySize << length;
            }
    }

    void roundTripForEveryKeySize() {
        QFETCH(int, keySize);
        QFETCH(int, length);
        const QByteArray key = randomBytes(keySize);
        const QByteArray plain = randomBytes(length);
        const QByteArray box = seal(key, plain);
        // The ciphertext is as long as the plain text; the overhead is the 12-byte nonce plus the
        // 16-byte tag, so an empty text makes a 28-byte box.
        QCOMPARE(box.size(), length + boxOverhead);
        QCOMPARE(open(key, box), plain);
        QVERIFY(seal(key, plain) != box); // fresh nonce each time
    }

    // NIST GCM test vector (AES-256, 96-bit IV, no AAD).
    void knownVector() {
        const QByteArray key =
            QByteArray::fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
        const QByteArray nonce = QByteArray::fromHex("cafebabefacedbaddecaf888");
        const QByteArray plain =
            QByteArray::fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
        // The layout is 12 bytes of nonce, 64 of ciphertext, then the 16-byte tag. Moving any part
        // would make boxes already stored unreadable.
        const QByteArray expected =
            nonce +
            QByteArray::fromHex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
                                "b094dac5d93471bdec1a502270e3cc6c");
        // A given nonce makes the output repeatable. Other callers should leave it out, since GCM
        // loses its protection when a nonce is reused under one key.
        QCOMPARE(seal(key, plain, nonce), expected);
        QCOMPARE(open(key, expected), plain);
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("box");
        QTest::addColumn<int>("kind");
        const QByteArray key = randomBytes(32);
        QByteArray box = seal(key, "hello");
        QByteArray flipped = box;
        // The nonce fills bytes 0 to 11, so byte 14 is the third of the five ciphertext bytes.
        // Flipping a single bit must already break the tag.
        flipped[14] = char(flipped[14] ^ 1);
        QTest::newRow("changed byte")
            << key << flipped << int(CryptoError::Kind::AuthenticationFailure);
        QTest::newRow("other key")
            << randomBytes(32) << box << int(CryptoError::Kind::AuthenticationFailure);
        // One byte less than nonce and tag need together, so the size is refused before any
        // decryption.
        QTest::newRow("too short")
            << key << box.left(27) << int(CryptoError::Kind::IncorrectParameterSize);
        // 20 bytes is no AES key size. The box itself is intact, so the error must come from the
        // key.
        QTest::newRow("bad key length")
            << randomBytes(20) << box << int(CryptoError::Kind::IncorrectKeySize);
        QTest::newRow("empty key")
            << QByteArray() << box << int(CryptoError::Kind::IncorrectKeySize);
    }

    void failures() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, box);
        QFETCH(int, kind);
        try {
            open(key, box);
            // Returning normally is the failure here: each row has to end in the handler below.
            QFAIL("opened a bad box");
        } catch (const CryptoError& error) {
            QCOMPARE(int(error.kind()), kind);
            QVERIFY(!error.description().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestCryptoBox)
#include "test_crypto_box.moc"

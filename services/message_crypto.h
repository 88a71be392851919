#pragma once

#include "crypto_box.h" // crypto::CryptoError
#include "errors.h"
#include "row.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

namespace nerio {

class Vault;

// A P-256 key-agreement public key. Immutable and cheap to copy; safe to share between
// threads. Made by MessageCrypto::p256Key (from text) or P256PrivateKey::publicKey().
class P256PublicKey {
public:
    // The 65-byte uncompressed X9.63 form: 0x04, X, Y (big-endian).
    const QByteArray& x963Representation() const noexcept { return m_x963; }

    // The form registered with the server: standard base64 of the X9.63 bytes.
    QString text() const;

    friend bool operator==(const P256PublicKey& a, const P256PublicKey& b) {
        return a.m_x963 == b.m_x963;
    }

    struct Handle; // the library's key, private to the implementation

private:
    friend class MessageCrypto;
    friend class P256PrivateKey;
    P256PublicKey(QByteArray x963, std::shared_ptr<const Handle> handle);

    QByteArray m_x963;
    std::shared_ptr<const Handle> m_handle;
};

// A P-256 key-agreement private key: a device's identity key. Immutable and cheap to copy;
// safe to share between threads.
class P256PrivateKey {
public:
    // The key of a 32-byte big-endian scalar (0 < d < n). Throws crypto::CryptoError for any
    // other input.
    static P256PrivateKey fromRawRepresentation(QByteArrayView raw);

    // A new random key whose public point has the smaller of the two possible Y coordinates
    // (Y and p - Y), so that X alone represents it.
    static P256PrivateKey generateCompactRepresentable();

    // The 32-byte big-endian scalar, leading zero bytes included.
    QByteArray rawRepresentation() const;

    const P256PublicKey& publicKey() const noexcept { return m_publicKey; }
    QString publicKeyText() const { return m_publicKey.text(); }

    struct Handle; // the library's key, private to the implementation

private:
    friend class MessageCrypto;
    P256PrivateKey(std::shared_ptr<const Handle> handle, P256PublicKey publicKey);

    std::shared_ptr<const Handle> m_handle;
    P256PublicKey m_publicKey;
};

// End-to-end encryption of message texts and attachment files. Stateless: every operation
// may run on any thread at once (identity() excepted, which uses the vault).
//
// Failures with the client's own texts are thrown as AppError; failures of the cryptographic
// library (key agreement, a box too short, a failed authentication) as crypto::CryptoError.
class MessageCrypto {
public:
    MessageCrypto() = delete;

    // The tolerant base64 reader for everything the client reads back: trims white space,
    // takes the URL-safe alphabet, adds missing "=" padding and skips characters outside the
    // alphabet. Throws AppError "Invalid encrypted message".
    static QByteArray decode(QStringView text);

    // The key of a public key text (base64 of 65 bytes, 0x04 first, a point on the curve),
    // or nothing.
    static std::optional<P256PublicKey> p256Key(QStringView text);

    // The 32-byte key that wraps content keys between the two ends: HKDF-SHA256 over the
    // ECDH secret. Throws AppError "A recipient is missing an encryption key" for an
    // unusable text.
    static QByteArray wrappingKey(const P256PrivateKey& own, QStringView otherPublicKey);
    static QByteArray wrappingKey(const P256PrivateKey& own, const P256PublicKey& other);

    // The identity key of `userId` in `vault` (account "identity-<id>"), made, stored and
    // returned when absent. Vault errors pass through; a stored value that is not a key
    // throws crypto::CryptoError. Call from the GUI thread only.
    static P256PrivateKey identity(const Vault& vault, qint64 userId);

    // Seals `text` for every usable device of every member row ("id", "public_key",
    // "devices": [{"device_uid", "public_key"}]). Gives the EncryptedMessage object:
    // "ciphertext", "nonce", "keys" (one {"recipient_id", "device_uid", "encrypted_key"} per
    // device, members and devices in the order given) and an empty "attachments" list.
    static QJsonObject encrypt(QStringView text, const QList<Row>& members,
                               const P256PrivateKey& identity);

    // Opens a message row ("encrypted_key", "nonce", "ciphertext") with this device's
    // identity and the sending device's public key text.
    static QString decrypt(const Row& message, const P256PrivateKey& identity,
                           QStringView senderKey);

    // The same with the wrapping key derived elsewhere (a cache of wrappingKey(identity,
    // senderKey)). `wrappingKey` is called once, after the row is known to be in the current
    // format, so that the errors and their order are those of the call above.
    static QString decrypt(const Row& message, const std::function<QByteArray()>& wrappingKey);

    // An attachment sealed for upload: "NRENC1", nonce, ciphertext, tag; and its key as
    // standard base64 of 32 bytes.
    struct EncryptedFile {
        QByteArray bytes;
        QString key;
    };

    static EncryptedFile encryptFile(QByteArrayView plain);
    static QByteArray decryptFile(QByteArrayView bytes, QStringView key);
};

} // namespace nerio

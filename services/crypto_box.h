#pragma once

#include "errors.h"

#include <QByteArray>
#include <QByteArrayView>

// AES-GCM sealed boxes, key derivation and randomness, shared by message, attachment and
// history sealing. A box in combined form is nonce (12 bytes) | ciphertext | tag (16 bytes), with
// no additional authenticated data.
namespace nerio::crypto {

inline constexpr qsizetype nonceSize = 12;
inline constexpr qsizetype tagSize = 16;
inline constexpr qsizetype boxOverhead = nonceSize + tagSize;

// An error of the cryptographic library, with its kind for callers and tests.
class CryptoError : public PlatformError {
public:
    enum class Kind {
        AuthenticationFailure,  // the box was changed or opened with another key
        IncorrectParameterSize, // a box too short to hold a nonce and a tag, a bad point
        IncorrectKeySize,       // a key length AES does not take
        Library,                // any other failure inside the library
    };

    CryptoError(Kind kind, QString description);
    Kind kind() const noexcept { return m_kind; }

    static CryptoError of(Kind kind);

private:
    Kind m_kind;
};

// `count` bytes from the system's cryptographically secure generator.
QByteArray randomBytes(qsizetype count);

// Seals `plaintext` under `key` (16, 24 or 32 bytes) with a fresh random nonce.
QByteArray seal(QByteArrayView key, QByteArrayView plaintext);

// Seals with the given 12-byte nonce. For callers that need a known nonce (tests, vectors).
QByteArray seal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView nonce);

// Seals with a fresh random nonce and returns `header` followed by the box, written in one
// buffer (large files would otherwise be copied once more to put the header in front).
QByteArray sealAfter(QByteArrayView header, QByteArrayView key, QByteArrayView plaintext);

// Opens a box in combined form. Throws CryptoError.
QByteArray open(QByteArrayView key, QByteArrayView combined);

// HKDF-SHA256 (RFC 5869): `length` bytes derived from `secret` with `salt` and `info`.
QByteArray hkdfSha256(QByteArrayView secret, QByteArrayView salt, QByteArrayView info,
                      qsizetype length);

// Frees what the crypto library keeps for the calling thread. A task on a shared thread pool
// calls it when it is done, so that no idle pool thread holds such state when the library
// shuts down at exit; the library sets it up again for the thread's next use.
void releaseThreadState();

} // namespace nerio::crypto

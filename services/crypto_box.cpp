/*
 * Seals and opens AES-GCM boxes, derives keys with HKDF-SHA256 and draws random bytes, all through
 * OpenSSL. A box is one byte array holding nonce, ciphertext and tag in that order; the sealing
 * functions allocate it and let sealInto() fill it, and open() takes it apart by the same sizes.
 * The key's length selects the AES variant. Failures surface as CryptoError, whose kind separates
 * wrong sizes and failed authentication from library errors.
 */
#include "crypto_box.h"

#include "openssl_handles.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

namespace nerio::crypto {

namespace {

using openssl::bytes;
using openssl::Cipher;
using openssl::CipherContext;
using openssl::Kdf;
using openssl::KdfContext;

// The AES-GCM implementations, fetched once (a fetch per box costs as much as sealing a
// small one). The handles are immutable and shared by all threads.
const EVP_CIPHER* cipherFor(qsizetype keySize) {
    // The first call fetches all three variants, whatever the key size. A failed fetch stays null
    // for the life of the process, so each later call for that size throws again.
    static const Cipher aes128(EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr));
    static const Cipher aes192(EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr));
    static const Cipher aes256(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    const EVP_CIPHER* cipher = nullptr;
    switch (keySize) {
    case 16:
        cipher = aes128.get();
        break;
    case 24:
        cipher = aes192.get();
        break;
    case 32:
        cipher = aes256.get();
        break;
    default:
        throw CryptoError::of(CryptoError::Kind::IncorrectKeySize);
    }
    if (!cipher)
        throwLibraryError();
    return cipher;
}

CipherContext newContext(QByteArrayView key, QByteArrayView nonce, bool encrypt) {
    const EVP_CIPHER* cipher = cipherFor(key.size());
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throwLibraryError();
    // The nonce has the 12 bytes that are GCM's default length.
    check(EVP_CipherInit_ex2(context.get(), cipher, bytes(key), bytes(nonce), encrypt ? 1 : 0,
                             nullptr));
    return context;
}

// EVP takes int lengths; feed larger inputs in pieces.
void update(EVP_CIPHER_CTX* context, unsigned char* out, QByteArrayView in) {
    // 2^30 fits in an int, whose largest value is 2^31 - 1. An input of 2.5 GiB goes through as
    // pieces of 1, 1 and 0.5 GiB; an empty input skips the loop.
    constexpr qsizetype chunk = qsizetype(1) << 30;
    for (qsizetype done = 0; done < in.size();) {
        const int length = int(std::min(chunk, in.size() - done));
        int written = 0;
        check(EVP_CipherUpdate(context, out + done, &written, bytes(in) + done, length));
        done += written;
    }
}

// Writes nonce | ciphertext | tag to `combined`, which holds plaintext.size() + boxOverhead bytes.
void sealInto(QByteArrayView key, QByteArrayView plaintext, QByteArrayView nonce,
              unsigned char* combined) {
    // EVP_CipherInit_ex2 receives the nonce as a bare pointer and reads the default length from
    // it, so a shorter nonce has to be refused before that call.
    if (nonce.size() != nonceSize)
        throw CryptoError::of(CryptoError::Kind::IncorrectParameterSize);
    CipherContext context = newContext(key, nonce, true);
    std::copy(nonce.begin(), nonce.end(), combined);
    unsigned char* out = combined + nonceSize;
    update(context.get(), out, plaintext);
    int finalLength = 0;
    // The tag exists only once the final call has run, so it is fetched afterwards. GCM has no
    // padding: the final call writes no bytes, and the tag starts right after the ciphertext.
    check(EVP_CipherFinal_ex(context.get(), out + plaintext.size(), &finalLength));
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize),
                              out + plaintext.size()));
}

// The HKDF implementation, fetched once; the handle is immutable and shared by all threads.
EVP_KDF* hkdf() {
    static const Kdf method(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!method)
        throwLibraryError();
    return method.get();
}

// The parameter keeps a pointer to the bytes and copies nothing, so `value` must outlive the
// derivation. The const_cast only meets the C signature; the derivation reads its inputs.
OSSL_PARAM octets(const char* name, QByteArrayView value) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<char*>(value.data()),
                                             size_t(value.size()));
}

} // namespace

[[noreturn]] void throwLibraryError() {
    // Takes the oldest queued error of this thread, then empties the queue so that leftovers are
    // not reported for a later failure. With nothing queued, `text` stays empty and the message
    // ends after the colon.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    throw CryptoError(CryptoError::Kind::Library,
                      QStringLiteral("Cryptographic library error: ") + QString::fromLatin1(text));
}

CryptoError::CryptoError(Kind kind, QString description)
    : PlatformError(std::move(description))
    , m_kind(kind) {
}

CryptoError CryptoError::of(Kind kind) {
    switch (kind) {
    case Kind::AuthenticationFailure:
        return {kind, QStringLiteral("The encrypted data could not be authenticated")};
    case Kind::IncorrectParameterSize:
        return {kind, QStringLiteral("The encrypted data has an incorrect size")};
    case Kind::IncorrectKeySize:
        return {kind, QStringLiteral("The encryption key has an incorrect size")};
    case Kind::Library:
        break;
    }
    return {Kind::Library, QStringLiteral("Cryptographic library error")};
}

QByteArray randomBytes(qsizetype count) {
    QByteArray result(count, Qt::Uninitialized);
    // A count of 0 gives an empty array without calling OpenSSL. On failure the buffer is still
    // uninitialized, so it must not be returned.
    if (count > 0 && RAND_bytes(bytes(result), int(count)) != 1)
        throwLibraryError();
    return result;
}

// Draws a fresh nonce for each box. GCM loses both secrecy and authentication when a nonce repeats
// under one key, so callers of the overload that takes a nonce must never reuse one with the same
// key.
QByteArray seal(QByteArrayView key, QByteArrayView plaintext) {
    return seal(key, plaintext, randomBytes(nonceSize));
}

QByteArray seal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView nonce) {
    QByteArray combined(nonceSize + plaintext.size() + tagSize, Qt::Uninitialized);
    sealInto(key, plaintext, nonce, bytes(combined));
    return combined;
}

// Builds header and box in one allocation. open() expects the box alone, so a reader has to slice
// the header off first.
QByteArray sealAfter(QByteArrayView header, QByteArrayView key, QByteArrayView plaintext) {
    QByteArray result(header.size() + nonceSize + plaintext.size() + tagSize, Qt::Uninitialized);
    std::copy(header.begin(), header.end(), result.begin());
    sealInto(key, plaintext, randomBytes(nonceSize), bytes(result) + header.size());
    return result;
}

QByteArray open(QByteArrayView key, QByteArrayView combined) {
    // Guards the slicing below. A box of exactly boxOverhead bytes is valid and opens to an empty
    // plaintext.
    if (combined.size() < boxOverhead)
        throw CryptoError::of(CryptoError::Kind::IncorrectParameterSize);
    const QByteArrayView nonce = combined.first(nonceSize);
    const QByteArrayView ciphertext = combined.sliced(nonceSize, combined.size() - boxOverhead);
    QByteArray tag = combined.last(tagSize).toByteArray();

    CipherContext context = newContext(key, nonce, false);
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    update(context.get(), bytes(plaintext), ciphertext);
    // The expected tag must be set before the final call, which does the comparison. Until that
    // succeeds, `plaintext` holds unverified bytes; the throw below discards them.
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize), bytes(tag)));
    int finalLength = 0;
    if (EVP_CipherFinal_ex(context.get(), bytes(plaintext) + plaintext.size(), &finalLength) != 1) {
        // A mismatch, from a wrong key or altered data, is an expected outcome, so its queue
        // entries are dropped here and cannot appear in a later library error.
        ERR_clear_error();
        throw CryptoError::of(CryptoError::Kind::AuthenticationFailure);
    }
    return plaintext;
}

QByteArray hkdfSha256(QByteArrayView secret, QByteArrayView salt, QByteArrayView info,
                      qsizetype length) {
    KdfContext context(EVP_KDF_CTX_new(hkdf()));
    if (!context)
        throwLibraryError();
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end marker. Without a salt, four entries are used
    // and the end marker moves up one place.
    OSSL_PARAM params[5];
    OSSL_PARAM* param = params;
    *param++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    *param++ = octets(OSSL_KDF_PARAM_KEY, secret);
    if (!salt.isEmpty())
        *param++ = octets(OSSL_KDF_PARAM_SALT, salt);
    *param++ = octets(OSSL_KDF_PARAM_INFO, info);
    *param = OSSL_PARAM_construct_end();
    QByteArray key(length, Qt::Uninitialized);
    // HKDF yields at most 255 hash blocks, which for SHA-256 is 255 * 32 = 8160 bytes; the
    // derivation fails for a larger `length`.
    check(EVP_KDF_derive(context.get(), bytes(key), size_t(length), params));
    return key;
}

// Frees what OpenSSL holds for the calling thread only, so it has to run on the thread that did
// the work, once that work is over.
void releaseThreadState() {
    OPENSSL_thread_stop();
}

} // namespace nerio::crypto

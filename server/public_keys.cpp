/*
 * Tells whether a text is a usable P-256 public key: it is decoded strictly, checked for its
 * shape, then given to OpenSSL, which builds a key from it and checks that key. A step that fails
 * gives false.
 */
#include "server/public_keys.h"

#include <QByteArray>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace nerio::devserver {

namespace {

struct ContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

} // namespace

bool isP256PublicKey(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The size is tested before the first byte is read, so at(0) is never asked of an empty array.
    if (!decoded || decoded.decoded.size() != 65 || decoded.decoded.at(0) != 0x04)
        return false;
    // The parameter built from this keeps only its address, so the bytes must live until
    // EVP_PKEY_fromdata has run.
    QByteArray point = decoded.decoded;

    std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1)
        return false;
    char group[] = "prime256v1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                          static_cast<size_t>(point.size())),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY,
                          const_cast<OSSL_PARAM*>(params)) != 1)
        return false;
    // Owned from here on, so each return below frees the key.
    std::unique_ptr<EVP_PKEY, KeyFree> key(raw);
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> check(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    return check && EVP_PKEY_public_check(check.get()) == 1;
}

} // namespace nerio::devserver

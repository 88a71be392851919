/*
 * Encrypts message texts and attachment files and opens them again. A text is sealed once under a
 * random content key, and that key is then sealed for each device under a wrapping key, derived
 * with HKDF from the P-256 agreement between the sender's private key and the device's public key.
 * Decryption walks the same chain: wrapping key, content key, text. Files skip the agreement and
 * hand their random key back to the caller. Public keys and the other base64 fields pass through
 * one tolerant decoder, and a point is checked against the curve before an agreement uses it.
 */
#include "message_crypto.h"

#include "crypto_box.h"
#include "openssl_handles.h"
#include "vault.h"

#include <QJsonArray>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <array>

namespace nerio {

namespace {

using crypto::check;
using crypto::checked;
using crypto::CryptoError;
using crypto::throwLibraryError;

constexpr qsizetype pointSize = 65;      // 0x04 | X | Y
constexpr qsizetype coordinateSize = 32; // one field element, and the scalar
constexpr qsizetype contentKeySize = 32;
constexpr QByteArrayView fileMagic = "NRENC1";
constexpr QStringView wrappedKeyPrefix = u"v1:";

// The fixed derivation parameters of the key wrap: the RFC 5869 default salt of one hash
// length of zero bytes, and the info text naming the purpose.
constexpr std::array<char, 32> wrapSalt = {};
// Both ends must derive with the same salt and info: a changed byte gives a different wrapping
// key, and content keys wrapped before the change no longer open.
constexpr QByteArrayView wrapInfo = "nerio-e2ee-v1-content-key-wrap";

using openssl::Bignum;
using openssl::BignumContext;
using openssl::bytes;
using openssl::EcGroup;
using openssl::EcPoint;
using openssl::ParamBuilder;
using openssl::Params;
using openssl::Pkey;
using openssl::PkeyContext;

constexpr char groupName[] = SN_X9_62_prime256v1;

OSSL_PARAM groupNameParam() {
    return OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                            const_cast<char*>(groupName), 0);
}

// The curve, its order n and its prime p, made once and only read afterwards.
struct Curve {
    EcGroup group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)};
    Bignum prime{BN_new()};

    Curve() {
        checked(group.get());
        check(EC_GROUP_get_curve(group.get(), checked(prime.get()), nullptr, nullptr, nullptr));
    }

    static const Curve& instance() {
        static const Curve curve;
        return curve;
    }

    const BIGNUM* order() const { return EC_GROUP_get0_order(group.get()); }
};

// --- Tolerant base64 ------------------------------------------------------------------------

constexpr signed char invalid = -1;

// Maps a character code to its six-bit value: 'A' gives 0, 'a' 26, '0' 52. Characters in neither
// alphabet stay at -1, '=' included, so the reader has to handle padding before it looks a
// character up.
constexpr std::array<signed char, 128> alphabet = [] {
    std::array<signed char, 128> table{};
    table.fill(invalid);
    constexpr char standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[size_t(standard[i])] = static_cast<signed char>(i);
    // The URL-safe alphabet reads as the standard one.
    table['-'] = 62;
    table['_'] = 63;
    return table;
}();

// The number of characters the user would count: grapheme clusters.
qsizetype characterCount(QStringView text) {
    // ASCII text takes the short way and counts code units. Other text goes through the boundary
    // finder, where 'e' followed by U+0301 is two code units but one character.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Appends the bytes of the base64 `text` to `out`; false when it is not base64. The text is
// trimmed, missing "=" padding is added, and characters outside the alphabet are skipped.
bool appendDecoded(QStringView text, QByteArray& out) {
    text = text.trimmed();
    qsizetype padding = 0;
    qsizetype digits = 0;
    quint32 group = 0;
    // Bytes before this offset belong to the caller: decrypt() appends the ciphertext behind the
    // nonce, and a failure cuts back to here.
    const qsizetype start = out.size();
    // Room for the largest result, cut to size at the end: 7 characters reserve 6 bytes and yield
    // at most 5.
    out.resize(start + text.size() / 4 * 3 + 3);
    char* write = out.data() + start;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'=') {
            ++padding;
            continue;
        }
        const signed char value = unit < alphabet.size() ? alphabet[unit] : invalid;
        if (value == invalid)
            continue;
        if (padding > 0) { // data after the end
            out.truncate(start);
            return false;
        }
        group = group << 6 | quint32(value);
        if (++digits % 4 == 0) {
            *write++ = char(group >> 16);
            *write++ = char(group >> 8);
            *write++ = char(group);
            group = 0;
        }
    }
    // The missing padding is worked out from the length of the whole trimmed text, skipped
    // characters included. "QUI" has 3 characters and gets 1, and 3 digits + 1 pass; "QU I" has 4,
    // gets none and is refused. A lone digit would need 3 and is refused, since six bits make no
    // byte.
    padding += (4 - characterCount(text) % 4) % 4;
    if (padding > 2 || (digits + padding) % 4 != 0) {
        out.truncate(start);
        return false;
    }
    // A rest of 2 digits holds 12 bits and gives one byte; 3 digits hold 18 bits and give two. The
    // spare low bits are dropped: "QUI" becomes "AB".
    switch (digits % 4) {
    case 2:
        *write++ = char(group >> 4);
        break;
    case 3:
        *write++ = char(group >> 10);
        *write++ = char(group >> 2);
        break;
    }
    out.truncate(write - out.constData());
    return true;
}

// For fields that must be readable. p256Key() calls appendDecoded() itself because there a bad
// text means no key, not an error.
void appendDecodedOrThrow(QStringView text, QByteArray& out) {
    if (!appendDecoded(text, out))
        throw AppError(QStringLiteral("Invalid encrypted message"));
}

QString base64(QByteArrayView bytes) {
    return QString::fromLatin1(QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64());
}

// --- Keys -----------------------------------------------------------------------------------

// A P-256 public key made once, whose copies take other points: copying the parsed curve
// costs a fraction of reading it by name for every key.
const EVP_PKEY* publicKeyTemplate() {
    // Built by the first caller. A failure is kept as a null key instead of thrown, so it is not
    // tried again and each call ends in checked().
    static const Pkey key = [] {
        OSSL_PARAM params[] = {groupNameParam(), OSSL_PARAM_construct_end()};
        const PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        EVP_PKEY* key = nullptr;
        if (context && EVP_PKEY_fromdata_init(context.get()) == 1)
            EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEY_PARAMETERS, params);
        return Pkey(key);
    }();
    return checked(key.get());
}

// A public key from its 65-byte uncompressed form, or null when the bytes are not a point
// on the curve.
Pkey importPublicKey(QByteArrayView x963) {
    Pkey key(checked(EVP_PKEY_dup(const_cast<EVP_PKEY*>(publicKeyTemplate()))));
    // Checks that the point lies on the curve.
    if (EVP_PKEY_set1_encoded_public_key(key.get(), bytes(x963), size_t(x963.size())) != 1) {
        // An unusable key is an ordinary outcome here. The library's error queue outlives the
        // call, so it is emptied lest a later failure report this one.
        ERR_clear_error();
        return nullptr;
    }
    return key;
}

// Whether the point's Y is the smaller of Y and p - Y.
bool isCompact(QByteArrayView x963) {
    // Y starts after the 0x04 byte and the 32 bytes of X. With a toy prime of 23, Y = 10 has the
    // counterpart 13 and is compact; Y = 13 has 10 and is not.
    const Curve& curve = Curve::instance();
    const Bignum y(
        checked(BN_bin2bn(bytes(x963.sliced(1 + coordinateSize)), int(coordinateSize), nullptr)));
    const Bignum negated(checked(BN_new()));
    check(BN_sub(negated.get(), curve.prime.get(), y.get()));
    return BN_cmp(y.get(), negated.get()) <= 0;
}

// ECDH of one private key with any number of peers, on one library context.
class Agreement {
public:
    // Initialised once, so encrypt() can run through all devices by replacing only the peer. Each
    // secret() call changes the context, so one object must not serve two threads at once.
    explicit Agreement(EVP_PKEY* own)
        : m_context(checked(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr))) {
        check(EVP_PKEY_derive_init(m_context.get()));
    }

    // The 32-byte shared secret with `peer`.
    std::array<unsigned char, coordinateSize> secret(EVP_PKEY* peer) {
        // The peer was checked to lie on the curve when it was read; P-256 has cofactor 1, so
        // the library's further full check (a second scalar multiplication) would add nothing.
        check(EVP_PKEY_derive_set_peer_ex(m_context.get(), peer, 0));
        std::array<unsigned char, coordinateSize> secret;
        size_t length = secret.size();
        check(EVP_PKEY_derive(m_context.get(), secret.data(), &length));
        if (length != secret.size())
            throw CryptoError::of(CryptoError::Kind::Library);
        return secret;
    }

private:
    PkeyContext m_context;
};

// HKDF-SHA256 of the shared secret into the key that wraps content keys; wipes the secret.
QByteArray deriveWrappingKey(std::array<unsigned char, coordinateSize>& secret) {
    // The secret comes by reference so that the caller's own array is wiped, on the normal path
    // and on a throw alike. OPENSSL_cleanse() is used because the compiler may drop a plain memset
    // of memory that is not read again.
    QByteArray key;
    try {
        key = crypto::hkdfSha256(QByteArrayView(secret.data(), qsizetype(secret.size())),
                                 QByteArrayView(wrapSalt.data(), qsizetype(wrapSalt.size())),
                                 wrapInfo, contentKeySize);
    } catch (...) {
        OPENSSL_cleanse(secret.data(), secret.size());
        throw;
    }
    OPENSSL_cleanse(secret.data(), secret.size());
    return key;
}

} // namespace

struct P256PublicKey::Handle {
    Pkey key;
};

struct P256PrivateKey::Handle {
    Pkey key;
};

// --- P256PublicKey --------------------------------------------------------------------------

P256PublicKey::P256PublicKey(QByteArray x963, std::shared_ptr<const Handle> handle)
    : m_x963(std::move(x963))
    , m_handle(std::move(handle)) {
}

QString P256PublicKey::text() const {
    return base64(m_x963);
}

// --- P256PrivateKey -------------------------------------------------------------------------

P256PrivateKey::P256PrivateKey(std::shared_ptr<const Handle> handle, P256PublicKey publicKey)
    : m_handle(std::move(handle))
    , m_publicKey(std::move(publicKey)) {
}

// Only the scalar is given, so the public point is computed from it first and both are then handed
// to the library as one key pair.
P256PrivateKey P256PrivateKey::fromRawRepresentation(QByteArrayView raw) {
    if (raw.size() != coordinateSize)
        throw CryptoError::of(CryptoError::Kind::IncorrectKeySize);
    const Curve& curve = Curve::instance();
    const Bignum scalar(checked(BN_secure_new()));
    checked(BN_bin2bn(bytes(raw), int(raw.size()), scalar.get()));
    // The range 0 < d < n is tested before the multiplication: 0 would give the point at infinity,
    // which has no 65-byte form, and d and d + n would give the same point.
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), curve.order()) >= 0)
        throw CryptoError(CryptoError::Kind::Library,
                          QStringLiteral("The private key is not a valid P-256 key"));
    // Has to come before the multiplication: it asks the library for routines whose timing does
    // not follow the bits of the key.
    BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);

    const BignumContext bnContext(checked(BN_CTX_secure_new()));
    const EcPoint point(checked(EC_POINT_new(curve.group.get())));
    check(EC_POINT_mul(curve.group.get(), point.get(), scalar.get(), nullptr, nullptr,
                       bnContext.get()));
    QByteArray x963(pointSize, Qt::Uninitialized);
    if (EC_POINT_point2oct(curve.group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                           bytes(x963), size_t(x963.size()), bnContext.get()) != size_t(pointSize))
        throwLibraryError();

    const ParamBuilder builder(checked(OSSL_PARAM_BLD_new()));
    // The builder keeps pointers to the name, the scalar and the point, so all three must live
    // until OSSL_PARAM_BLD_to_param() has copied them.
    check(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0));
    check(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()));
    check(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.constData(),
                                           size_t(x963.size())));
    const Params params(checked(OSSL_PARAM_BLD_to_param(builder.get())));
    const PkeyContext context(checked(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)));
    check(EVP_PKEY_fromdata_init(context.get()));
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()));
    auto handle = std::make_shared<Handle>(Handle{Pkey(key)});

    // The public half is read again from its bytes, so its handle holds no private key and has
    // been through the same check as a peer's.
    Pkey publicKey = importPublicKey(x963);
    if (!publicKey)
        throwLibraryError();
    P256PublicKey pub(std::move(x963), std::make_shared<P256PublicKey::Handle>(
                                           P256PublicKey::Handle{std::move(publicKey)}));
    return P256PrivateKey(std::move(handle), std::move(pub));
}

P256PrivateKey P256PrivateKey::generateCompactRepresentable() {
    const Pkey generated(checked(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", groupName)));
    BIGNUM* value = nullptr;
    check(EVP_PKEY_get_bn_param(generated.get(), OSSL_PKEY_PARAM_PRIV_KEY, &value));
    const Bignum scalar(value);

    std::array<unsigned char, pointSize> point;
    size_t length = 0;
    check(EVP_PKEY_get_octet_string_param(generated.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                          point.size(), &length));
    if (length != point.size())
        throw CryptoError::of(CryptoError::Kind::Library);
    // d and n - d have the points (X, Y) and (X, p - Y): take the one with the smaller Y.
    if (!isCompact(QByteArrayView(point.data(), qsizetype(point.size()))))
        check(BN_sub(scalar.get(), Curve::instance().order(), scalar.get()));

    // BN_bn2binpad() fills with zero bytes on the left, so a scalar that fits in 31 bytes still
    // gives the 32 that fromRawRepresentation() demands.
    QByteArray raw(coordinateSize, Qt::Uninitialized);
    if (BN_bn2binpad(scalar.get(), bytes(raw), int(raw.size())) != coordinateSize)
        throwLibraryError();
    P256PrivateKey key = fromRawRepresentation(raw);
    OPENSSL_cleanse(raw.data(), size_t(raw.size()));
    return key;
}

QByteArray P256PrivateKey::rawRepresentation() const {
    BIGNUM* raw = nullptr;
    check(EVP_PKEY_get_bn_param(m_handle->key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw));
    const Bignum scalar(raw);
    QByteArray result(coordinateSize, Qt::Uninitialized);
    if (BN_bn2binpad(scalar.get(), bytes(result), int(result.size())) != coordinateSize)
        throwLibraryError();
    return result;
}

// --- MessageCrypto --------------------------------------------------------------------------

QByteArray MessageCrypto::decode(QStringView text) {
    QByteArray result;
    appendDecodedOrThrow(text, result);
    return result;
}

std::optional<P256PublicKey> MessageCrypto::p256Key(QStringView text) {
    // The size is tested before front(), which an empty array does not have. A padded key text is
    // 88 characters: 87 digits and one '=' for 65 bytes.
    QByteArray x963;
    if (!appendDecoded(text, x963) || x963.size() != pointSize || x963.front() != 0x04)
        return std::nullopt;
    Pkey key = importPublicKey(x963);
    if (!key)
        return std::nullopt;
    return P256PublicKey(std::move(x963), std::make_shared<P256PublicKey::Handle>(
                                              P256PublicKey::Handle{std::move(key)}));
}

QByteArray MessageCrypto::wrappingKey(const P256PrivateKey& own, QStringView otherPublicKey) {
    const std::optional<P256PublicKey> other = p256Key(otherPublicKey);
    if (!other)
        throw AppError(QStringLiteral("A recipient is missing an encryption key"));
    return wrappingKey(own, *other);
}

// The agreement is symmetric: the sender's private key with the recipient's public key gives the
// same secret as the reverse, which is why decrypt() can open what encrypt() wrapped.
QByteArray MessageCrypto::wrappingKey(const P256PrivateKey& own, const P256PublicKey& other) {
    std::array<unsigned char, coordinateSize> secret =
        Agreement(own.m_handle->key.get()).secret(other.m_handle->key.get());
    return deriveWrappingKey(secret);
}

P256PrivateKey MessageCrypto::identity(const Vault& vault, qint64 userId) {
    const QString account = QStringLiteral("identity-") + QString::number(userId);
    // A stored value that does not parse throws and stays in place; no new key replaces it.
    if (const std::optional<QByteArray> stored = vault.read(account))
        return P256PrivateKey::fromRawRepresentation(*stored);
    P256PrivateKey key = P256PrivateKey::generateCompactRepresentable();
    // Stored before it is returned, so a failed write leaves nobody using a key that was not kept.
    // Two calls at once could both find nothing and make two different keys.
    vault.write(key.rawRepresentation(), account);
    return key;
}

QJsonObject MessageCrypto::encrypt(QStringView text, const QList<Row>& members,
                                   const P256PrivateKey& identity) {
    const QByteArray contentKey = crypto::randomBytes(contentKeySize);
    const QByteArray sealed = crypto::seal(contentKey, text.toUtf8());

    struct Device {
        QString uid;
        P256PublicKey key;
    };
    Agreement agreement(identity.m_handle->key.get());
    QJsonArray entries;
    for (const Row& member : members) {
        QList<Device> devices;
        // Devices with an unusable key are passed over: of three devices with one bad key, two get
        // an entry. The member's own key counts only when no device is left, and a member with
        // neither stops the whole message.
        for (const Row& device : member.rows(u"devices")) {
            if (std::optional<P256PublicKey> key = p256Key(device.string(u"public_key")))
                devices.append({device.string(u"device_uid"), std::move(*key)});
        }
        if (devices.isEmpty()) {
            if (std::optional<P256PublicKey> key = p256Key(member.string(u"public_key")))
                devices.append({QStringLiteral("legacy"), std::move(*key)});
        }
        if (devices.isEmpty())
            throw AppError(QStringLiteral("A recipient is missing an encryption key"));

        const qint64 recipient = member.id();
        for (const Device& device : devices) {
            std::array<unsigned char, coordinateSize> secret =
                agreement.secret(device.key.m_handle->key.get());
            // The wrapped box keeps its nonce in front and travels as one text, unlike the
            // message, whose nonce and ciphertext are separate fields.
            const QByteArray wrapped = crypto::seal(deriveWrappingKey(secret), contentKey);
            const QString encryptedKey = wrappedKeyPrefix + base64(wrapped);
            entries.append(QJsonObject{
                {QStringLiteral("recipient_id"), recipient},
                {QStringLiteral("device_uid"), device.uid},
                {QStringLiteral("encrypted_key"), encryptedKey},
            });
        }
    }
    // True only when `members` is empty, since a member without a usable key has thrown already.
    if (entries.isEmpty())
        throw AppError(QStringLiteral("No recipient encryption keys available"));

    const QByteArrayView box(sealed);
    return QJsonObject{
        {QStringLiteral("ciphertext"), base64(box.sliced(crypto::nonceSize))},
        {QStringLiteral("nonce"), base64(box.first(crypto::nonceSize))},
        {QStringLiteral("keys"), entries},
        {QStringLiteral("attachments"), QJsonArray()},
    };
}

QString MessageCrypto::decrypt(const Row& message, const P256PrivateKey& identity,
                               QStringView senderKey) {
    // The key is derived inside the callback, so a row in another format is refused before the
    // sender's key is looked at.
    return decrypt(message, [&] { return wrappingKey(identity, senderKey); });
}

QString MessageCrypto::decrypt(const Row& message, const std::function<QByteArray()>& wrappingKey) {
    const QString wrapped = message.string(u"encrypted_key");
    if (!wrapped.startsWith(wrappedKeyPrefix))
        throw AppError(QStringLiteral("Message requires a different device key"));
    const QByteArray wrapKey = wrappingKey();

    QByteArray wrappedBox;
    appendDecodedOrThrow(QStringView(wrapped).sliced(wrappedKeyPrefix.size()), wrappedBox);
    const QByteArray contentKey = crypto::open(wrapKey, wrappedBox);

    // encrypt() split the box after the nonce; here the two parts are joined again in that order.
    // Each is decoded on its own, because each has its own padding.
    QByteArray box;
    appendDecodedOrThrow(message.string(u"nonce"), box);
    appendDecodedOrThrow(message.string(u"ciphertext"), box);
    const QByteArray plain = crypto::open(contentKey, box);

    // Strict: an invalid or cut-off sequence is an error, and a leading U+FEFF is kept.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() converts only when its result is assigned to the string, so hasError() has to be
    // asked afterwards.
    QString text = utf8.decode(plain);
    if (utf8.hasError())
        throw AppError(QStringLiteral("Invalid message encoding"));
    return text;
}

MessageCrypto::EncryptedFile MessageCrypto::encryptFile(QByteArrayView plain) {
    const QByteArray key = crypto::randomBytes(contentKeySize);
    return {crypto::sealAfter(fileMagic, key, plain), base64(key)};
}

QByteArray MessageCrypto::decryptFile(QByteArrayView bytes, QStringView key) {
    if (!bytes.startsWith(fileMagic))
        throw AppError(QStringLiteral("File is not in the expected encrypted format"));
    const QByteArrayView box = bytes.sliced(fileMagic.size());
    // A damaged file is reported before a damaged key.
    if (box.size() < crypto::boxOverhead)
        throw CryptoError::of(CryptoError::Kind::IncorrectParameterSize);
    // The key text is decoded only now; a malformed one throws AppError, not CryptoError.
    return crypto::open(decode(key), box);
}

} // namespace nerio

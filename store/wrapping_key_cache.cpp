#include "wrapping_key_cache.h"

#include "services/crypto_box.h"

#include <QStringDecoder>

namespace nerio {

namespace {

constexpr QStringView wrappedKeyPrefix = u"v1:";
const QString unusableKeyText = QStringLiteral("A recipient is missing an encryption key");

} // namespace

WrappingKeyCache::WrappingKeyCache(P256PrivateKey identity)
    : m_identity(std::move(identity)) {
}

QByteArray WrappingKeyCache::wrappingKey(QStringView senderKey) {
    const QString text = senderKey.toString();
    auto found = m_keys.constFind(text);
    if (found == m_keys.constEnd()) {
        std::optional<QByteArray> key;
        if (const std::optional<P256PublicKey> publicKey = MessageCrypto::p256Key(text))
            key = MessageCrypto::wrappingKey(m_identity, *publicKey);
        found = m_keys.insert(text, std::move(key));
    }
    if (!*found)
        throw AppError(unusableKeyText);
    return **found;
}

// The steps of MessageCrypto::decrypt, in its order, so that every failure is the same.
QString WrappingKeyCache::decrypt(const Row& message, QStringView senderKey) {
    const QString wrapped = message.string(u"encrypted_key");
    if (!wrapped.startsWith(wrappedKeyPrefix))
        throw AppError(QStringLiteral("Message requires a different device key"));
    const QByteArray wrapKey = wrappingKey(senderKey);

    const QByteArray contentKey = crypto::open(
        wrapKey, MessageCrypto::decode(QStringView(wrapped).sliced(wrappedKeyPrefix.size())));
    QByteArray box = MessageCrypto::decode(message.string(u"nonce"));
    box += MessageCrypto::decode(message.string(u"ciphertext"));
    const QByteArray plain = crypto::open(contentKey, box);

    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(plain);
    if (utf8.hasError())
        throw AppError(QStringLiteral("Invalid message encoding"));
    return text;
}

} // namespace nerio

/*
 * Remembers one outcome per sender key text, including the absence of a key, so rows that repeat a
 * sender skip the key agreement.
 */
#include "wrapping_key_cache.h"

namespace nerio {

namespace {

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
        // An empty optional goes in too, so an unusable text is parsed only once.
        found = m_keys.insert(text, std::move(key));
    }
    if (!*found)
        throw AppError(unusableKeyText);
    return **found;
}

void WrappingKeyCache::merge(const WrappingKeyCache& other) {
    // Overwrites equal texts, which changes nothing between caches of one identity.
    for (auto key = other.m_keys.constBegin(); key != other.m_keys.constEnd(); ++key)
        m_keys.insert(key.key(), key.value());
}

QString WrappingKeyCache::decrypt(const Row& message, QStringView senderKey) {
    // Passed as a callback, so an unusable key throws only when decrypt asks for it.
    return MessageCrypto::decrypt(message, [&] { return wrappingKey(senderKey); });
}

} // namespace nerio

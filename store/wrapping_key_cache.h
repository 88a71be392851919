#pragma once

#include "services/message_crypto.h"
#include "services/row.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>

namespace nerio {

// Opens message rows for one identity key, deriving the wrapping key of each sender public
// key once (one key agreement and one HKDF) instead of once per row. The results and the
// errors are exactly those of MessageCrypto::decrypt and MessageCrypto::wrappingKey.
//
// Holds secrets (derived keys) in memory only: make one per session and drop it with the
// session. Not thread-safe; use it from one thread at a time.
class WrappingKeyCache {
public:
    explicit WrappingKeyCache(P256PrivateKey identity);

    const P256PrivateKey& identity() const noexcept { return m_identity; }

    // MessageCrypto::wrappingKey(identity(), senderKey), remembered per sender key text. A
    // text that is not a usable public key is remembered too and throws the same AppError
    // each time.
    QByteArray wrappingKey(QStringView senderKey);

    // MessageCrypto::decrypt(message, identity(), senderKey) with the remembered key.
    QString decrypt(const Row& message, QStringView senderKey);

    // The number of sender keys seen.
    qsizetype size() const noexcept { return m_keys.size(); }

    // Takes what `other`, a cache of the same identity, remembers and this one does not.
    void merge(const WrappingKeyCache& other);

private:
    P256PrivateKey m_identity;
    // Nothing: the text is not a usable public key.
    QHash<QString, std::optional<QByteArray>> m_keys;
};

} // namespace nerio

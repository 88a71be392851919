#pragma once

#include "platform/memory_keychain.h"
#include "services/history_store.h"
#include "services/message_crypto.h"
#include "services/vault.h"

#include <QByteArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <vector>

// Made-up conversations for the benchmarks: message texts that read like chat, senders with
// their keys, and rows sealed the way MessageCrypto::encrypt seals them.
namespace nerio::bench {

// `minimum` to `maximum` words of everyday chat, a few of them outside ASCII, capitalised.
QString sentence(QRandomGenerator& random, int minimum, int maximum);

// Someone who writes to this device, with the wrapping key the two share.
struct Sender {
    qint64 id;
    P256PrivateKey key;
    QByteArray wrappingKey;
};

// `count` senders with ids from `firstId` on, each with a new key.
std::vector<Sender> makeSenders(int count, qint64 firstId, const P256PublicKey& recipient);

// A message text sealed for one recipient: the row's "nonce", "ciphertext" and
// "encrypted_key", and the bytes behind them for the floors to open directly.
struct SealedText {
    QJsonObject fields;
    QByteArray contentKey;
    QByteArray wrapped; // the content key sealed under the wrapping key
    QByteArray box;     // nonce | ciphertext | tag of the text
};

SealedText seal(const QString& text, const QByteArray& wrappingKey);

// A device's history in a temporary folder, with its vault on an in-memory keychain.
struct HistoryFolder {
    explicit HistoryFolder(qint64 userId);

    QTemporaryDir folder;
    MemoryKeychain keychain;
    std::unique_ptr<Vault> vault;
    std::unique_ptr<HistoryStore> store;
};

// Runs the program on the offscreen platform unless the environment names another one. Call
// before the application is made.
void preferOffscreenPlatform();

// Standard output for figures, in fixed notation with `decimals` digits after the point.
void formatFigures(QTextStream& out, int decimals);

// The best (smallest) of the rounds' figures; `values` is not empty.
double best(const std::vector<double>& values);

} // namespace nerio::bench

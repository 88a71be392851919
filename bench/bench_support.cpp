/*
 * Makes the input of the benchmarks and formats their figures. Texts are drawn from a caller's
 * generator, so the same seed gives the same sentences, while sender keys and content keys are new
 * on each run. A sender's wrapping key goes into sealing a text, which yields both the JSON fields
 * of a row and the raw bytes behind them.
 */
#include "bench_support.h"

#include "services/crypto_box.h"

#include <QStringList>

#include <algorithm>
#include <iterator>

namespace nerio::bench {

namespace {

// Stored as UTF-8: seven of the 72 words go beyond ASCII, so texts also exercise multi-byte
// characters and, with the emoji, surrogate pairs.
const char* const words[] = {
    "the",      "a",        "and",     "to",      "of",      "in",      "is",     "it",
    "you",      "that",     "we",      "for",     "on",      "with",    "this",   "be",
    "are",      "have",     "at",      "not",     "can",     "will",    "just",   "so",
    "meeting",  "tomorrow", "morning", "evening", "coffee",  "project", "review", "draft",
    "send",     "call",     "later",   "thanks",  "great",   "sounds",  "good",   "plan",
    "weekend",  "train",    "station", "office",  "report",  "budget",  "slides", "photo",
    "dinner",   "lunch",    "running", "late",    "almost",  "there",   "see",    "soon",
    "question", "answer",   "update",  "release", "version", "bug",     "fixed",  "tested",
    "Привет",   "спасибо",  "straße",  "café",    "naïve",   "🙂",    "👍",      "ok",
};

QString base64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

QString sentence(QRandomGenerator& random, int minimum, int maximum) {
    // The upper bound of bounded() is exclusive, hence the + 1: 2 and 40 give 2 to 40 words.
    const int count = int(random.bounded(minimum, maximum + 1));
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts.append(QString::fromUtf8(words[random.bounded(int(std::size(words)))]));
    QString text = parts.join(QLatin1Char(' '));
    // Needs at least one word, so `minimum` must be 1 or more. An emoji in front stays as it is,
    // since its first unit is a surrogate without an upper case.
    text[0] = text[0].toUpper();
    return text;
}

std::vector<Sender> makeSenders(int count, qint64 firstId, const P256PublicKey& recipient) {
    std::vector<Sender> senders;
    senders.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        P256PrivateKey key = P256PrivateKey::generateCompactRepresentable();
        // Derived before the next line moves the key away.
        QByteArray wrappingKey = MessageCrypto::wrappingKey(key, recipient);
        senders.push_back(Sender{firstId + i, std::move(key), std::move(wrappingKey)});
    }
    return senders;
}

SealedText seal(const QString& text, const QByteArray& wrappingKey) {
    SealedText sealed;
    sealed.contentKey = crypto::randomBytes(32);
    sealed.box = crypto::seal(sealed.contentKey, text.toUtf8());
    sealed.wrapped = crypto::seal(wrappingKey, sealed.contentKey);
    // The box is split at nonceSize: the nonce goes into its own field and the rest, tag included,
    // into "ciphertext". The wrapped key stays whole, its nonce in front, behind the "v1:" prefix.
    sealed.fields = QJsonObject{
        {QStringLiteral("nonce"), base64(sealed.box.first(crypto::nonceSize))},
        {QStringLiteral("ciphertext"), base64(sealed.box.sliced(crypto::nonceSize))},
        {QStringLiteral("encrypted_key"), QString(QStringLiteral("v1:") + base64(sealed.wrapped))},
    };
    return sealed;
}

// Relies on the order of the members: folder and keychain exist before the vault that uses them,
// and the store is destroyed before the vault, the folder last.
HistoryFolder::HistoryFolder(qint64 userId)
    : vault(std::make_unique<Vault>(keychain, folder.path()))
    , store(std::make_unique<HistoryStore>(*vault, userId, folder.path())) {
}

void preferOffscreenPlatform() {
    // A variable that is set but empty counts as unset and is replaced too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void formatFigures(QTextStream& out, int decimals) {
    out.setRealNumberNotation(QTextStream::FixedNotation);
    out.setRealNumberPrecision(decimals);
}

double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

} // namespace nerio::bench

/*
 * Hashes account passwords with scrypt, checks them against stored hashes and limits how much of
 * this work is under way. The stored text carries its own cost parameters and salt, so hashing and
 * checking share one derivation and the check repeats it with the stored values. Both functions
 * compute on the calling thread; the job limiter moves them to Qt's thread pool.
 */
#include "server/passwords.h"

#include <QByteArray>
#include <QScopeGuard>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace nerio::devserver {

namespace {

// These costs apply to new hashes only, so they can change without breaking stored ones. Scrypt
// needs about 128 * N * r bytes: 128 * 16384 * 8 is 16 MiB, well under the limit below. An N of
// 65536 would already go over it and make hashing fail.
constexpr quint64 costN = 1 << 14;
constexpr quint64 blockSize = 8;
constexpr quint64 parallelism = 1;
constexpr int saltLength = 16;
constexpr int hashLength = 32;
constexpr quint64 memoryLimit = 64ull * 1024 * 1024;

QByteArray derive(const QByteArray& password, const QByteArray& salt, quint64 n, quint64 r,
                  quint64 p) {
    QByteArray key(hashLength, Qt::Uninitialized);
    if (EVP_PBE_scrypt(password.constData(), static_cast<size_t>(password.size()),
                       reinterpret_cast<const unsigned char*>(salt.constData()),
                       static_cast<size_t>(salt.size()), n, r, p, memoryLimit,
                       reinterpret_cast<unsigned char*>(key.data()),
                       static_cast<size_t>(key.size())) != 1)
        throw std::runtime_error("scrypt failed");
    return key;
}

} // namespace

QString hashPassword(const QString& password) {
    QByteArray salt(saltLength, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), saltLength) != 1)
        throw std::runtime_error("no random bytes");
    const QByteArray hash = derive(password.toUtf8(), salt, costN, blockSize, parallelism);
    return QStringLiteral("scrypt$%1$%2$%3$%4$%5")
        .arg(costN)
        .arg(blockSize)
        .arg(parallelism)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool verifyPassword(const QString& password, const QString& stored) {
    // Base64 has no dollar sign, so a well-formed hash splits into exactly six parts.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 6 || parts[0] != QLatin1String("scrypt"))
        return false;
    bool okN = false;
    bool okR = false;
    bool okP = false;
    const quint64 n = parts[1].toULongLong(&okN);
    const quint64 r = parts[2].toULongLong(&okR);
    const quint64 p = parts[3].toULongLong(&okP);
    if (!okN || !okR || !okP)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[4].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[5].toLatin1());
    // The comparison below reads exactly hashLength bytes from both arrays, so a shorter stored
    // hash must not reach it.
    if (expected.size() != hashLength)
        return false;
    QByteArray actual;
    try {
        actual = derive(password.toUtf8(), salt, n, r, p);
    } catch (const std::runtime_error&) {
        // Stored parameters that scrypt rejects, or that need more than the memory limit, count as
        // a mismatch.
        return false;
    }
    // Takes the same time wherever the first difference lies, unlike an ordinary comparison.
    return CRYPTO_memcmp(actual.constData(), expected.constData(), hashLength) == 0;
}

PasswordWork::PasswordWork(int capacity)
    : m_capacity(capacity) {
}

std::optional<QFuture<void>> PasswordWork::run(std::function<void()> job) {
    // The slot is taken before the job is queued, so waiting jobs count as well. fetch_add returns
    // the count before the addition: with a capacity of 4, the fifth caller sees 4, gives its slot
    // back and gets nothing.
    if (m_taken->fetch_add(1) >= m_capacity) {
        m_taken->fetch_sub(1);
        return std::nullopt;
    }
    return QtConcurrent::run([taken = m_taken, job = std::move(job)] {
        // The guard frees the slot even when the job throws; otherwise each failure would lower
        // the capacity for good.
        const auto release = qScopeGuard([&taken] { taken->fetch_sub(1); });
        job();
    });
}

} // namespace nerio::devserver

#pragma once

#include <QFuture>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace nerio::devserver {

// Salted scrypt hashes of account passwords, stored as one text:
// "scrypt$N$r$p$<salt base64>$<hash base64>".
QString hashPassword(const QString& password);
// True when the password matches the stored hash; false for a malformed hash.
bool verifyPassword(const QString& password, const QString& stored);

// Runs password hashing on the worker threads, with at most `capacity` jobs waiting or
// running at once: a client cannot queue up more hashing than the server gets through soon.
class PasswordWork {
public:
    explicit PasswordWork(int capacity);

    // The job's run, or nothing when the work is full.
    std::optional<QFuture<void>> run(std::function<void()> job);

private:
    int m_capacity;
    // Shared with the jobs, which may end after the server.
    std::shared_ptr<std::atomic<int>> m_taken = std::make_shared<std::atomic<int>>(0);
};

} // namespace nerio::devserver

/*
 * Keeps keychain items in a hash keyed by service and account, and lets a caller script the
 * answers. Copy, update, add and remove first look for a scripted failure and touch the items only
 * when there is none. One mutex guards the items, the failures, the messages and the copy flag,
 * and each public method holds it for its whole body.
 */
#include "memory_keychain.h"

#include <QMutexLocker>

namespace nerio {

// Takes no lock itself: the caller must already hold m_mutex, which is not recursive, so locking
// it again here would deadlock.
std::optional<Keychain::Status> MemoryKeychain::failureOf(Operation operation) const {
    const auto found = m_failures.constFind(operation);
    if (found == m_failures.cend())
        return std::nullopt;
    return *found;
}

Keychain::CopyResult MemoryKeychain::copy(const Query& query) {
    const QMutexLocker lock(&m_mutex);
    if (const auto failure = failureOf(Operation::Copy))
        return {*failure, std::nullopt};
    const auto found = m_items.constFind(keyOf(query));
    if (found == m_items.cend())
        return {itemNotFound, std::nullopt};
    // Checked after the lookup, so a missing item still answers itemNotFound.
    if (m_copyWithoutData)
        return {success, std::nullopt};
    return {success, found->data};
}

Keychain::Status MemoryKeychain::update(const Query& query, const QByteArray& data) {
    const QMutexLocker lock(&m_mutex);
    if (const auto failure = failureOf(Operation::Update))
        return *failure;
    const auto found = m_items.find(keyOf(query));
    if (found == m_items.end())
        return itemNotFound;
    // Only the data changes; the item keeps the accessibility it was added with.
    found->data = data;
    return success;
}

Keychain::Status MemoryKeychain::add(const Query& query, const QByteArray& data,
                                     Accessibility accessibility) {
    const QMutexLocker lock(&m_mutex);
    if (const auto failure = failureOf(Operation::Add))
        return *failure;
    const Key key = keyOf(query);
    if (m_items.contains(key))
        return duplicateItem;
    m_items.insert(key, Item{data, accessibility});
    return success;
}

Keychain::Status MemoryKeychain::remove(const Query& query) {
    const QMutexLocker lock(&m_mutex);
    if (const auto failure = failureOf(Operation::Remove))
        return *failure;
    return m_items.remove(keyOf(query)) ? success : itemNotFound;
}

QString MemoryKeychain::message(Status status) const {
    const QMutexLocker lock(&m_mutex);
    const auto found = m_messages.constFind(status);
    // A stored empty text wins over the standard one, which is how a status without a system
    // message is imitated.
    return found != m_messages.cend() ? *found : statusMessage(status);
}

void MemoryKeychain::setFailure(Operation operation, std::optional<Status> status) {
    const QMutexLocker lock(&m_mutex);
    // A status of success is stored like any other: the operation then reports success without
    // doing its work.
    if (status)
        m_failures.insert(operation, *status);
    else
        m_failures.remove(operation);
}

void MemoryKeychain::setCopyWithoutData(bool withoutData) {
    const QMutexLocker lock(&m_mutex);
    m_copyWithoutData = withoutData;
}

void MemoryKeychain::setMessage(Status status, const QString& message) {
    const QMutexLocker lock(&m_mutex);
    m_messages.insert(status, message);
}

// Hands out a copy, which stays valid once the lock is released and later calls change the hash.
std::optional<MemoryKeychain::Item> MemoryKeychain::item(const Query& query) const {
    const QMutexLocker lock(&m_mutex);
    const auto found = m_items.constFind(keyOf(query));
    if (found == m_items.cend())
        return std::nullopt;
    return *found;
}

qsizetype MemoryKeychain::count() const {
    const QMutexLocker lock(&m_mutex);
    return m_items.size();
}

void MemoryKeychain::insert(const Query& query, Item item) {
    const QMutexLocker lock(&m_mutex);
    // Unlike add(), this overwrites an item that already has the same key.
    m_items.insert(keyOf(query), std::move(item));
}

} // namespace nerio

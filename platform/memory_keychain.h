#pragma once

#include "keychain.h"

#include <QHash>
#include <QMutex>

#include <optional>

namespace nerio {

// A keychain held in memory, for tests. It can be told to fail any operation with any
// status and to answer a copy with success but without data.
class MemoryKeychain final : public Keychain {
public:
    enum class Operation { Copy, Update, Add, Remove };

    struct Item {
        QByteArray data;
        Accessibility accessibility = Accessibility::AfterFirstUnlockThisDeviceOnly;
    };

    CopyResult copy(const Query& query) override;
    Status update(const Query& query, const QByteArray& data) override;
    Status add(const Query& query, const QByteArray& data, Accessibility accessibility) override;
    Status remove(const Query& query) override;
    QString message(Status status) const override;

    // Every later call of `operation` answers `status` and changes nothing; std::nullopt
    // restores normal service.
    void setFailure(Operation operation, std::optional<Status> status);
    // Every later successful copy answers without data.
    void setCopyWithoutData(bool withoutData);
    // Replaces the system message of `status` (an empty text: the system has none).
    void setMessage(Status status, const QString& message);

    // The stored item, for inspection.
    std::optional<Item> item(const Query& query) const;
    qsizetype count() const;
    // Stores an item directly, bypassing failures.
    void insert(const Query& query, Item item);

private:
    using Key = std::pair<QString, QString>;
    static Key keyOf(const Query& query) { return {query.service, query.account}; }
    std::optional<Status> failureOf(Operation operation) const;

    mutable QMutex m_mutex;
    QHash<Key, Item> m_items;
    QHash<Operation, Status> m_failures;
    QHash<Status, QString> m_messages;
    bool m_copyWithoutData = false;
};

} // namespace nerio

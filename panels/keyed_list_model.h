#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>

#include <functional>
#include <utility>

namespace nerio {

// A list model over values that carry an identity. A new list is merged in by identity:
// rows that stay keep their place in the view (changed ones are announced as changed), rows
// that go are removed, new rows are inserted where they belong. A new list never resets the
// model, so a view keeps its scroll position, selection and hover across refreshes.
template <typename Item, typename Key> class KeyedListModel : public QAbstractListModel {
public:
    using KeyOf = std::function<Key(const Item&)>;
    using Same = std::function<bool(const Item&, const Item&)>;

    KeyedListModel(KeyOf keyOf, Same same, QObject* parent = nullptr)
        : QAbstractListModel(parent)
        , m_keyOf(std::move(keyOf))
        , m_same(std::move(same)) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_items.size());
    }

    // The delegates read the items themselves.
    QVariant data(const QModelIndex&, int) const override { return {}; }

    const QList<Item>& items() const { return m_items; }
    const Item& item(int row) const { return m_items.at(row); }

    void setItems(const QList<Item>& items) {
        QSet<Key> wanted;
        for (const Item& next : items)
            wanted.insert(m_keyOf(next));
        // Rows whose identity is gone, or that repeat an identity already kept, go first.
        QSet<Key> kept;
        for (qsizetype row = 0; row < m_items.size();) {
            const Key key = m_keyOf(m_items.at(row));
            if (!wanted.contains(key) || kept.contains(key)) {
                beginRemoveRows({}, int(row), int(row));
                m_items.removeAt(row);
                endRemoveRows();
                continue;
            }
            kept.insert(key);
            ++row;
        }
        // Then each position takes its item: the one already there, one moved up from further
        // down, or a new one.
        for (qsizetype row = 0; row < items.size(); ++row) {
            const Item& next = items.at(row);
            const Key key = m_keyOf(next);
            if (row < m_items.size() && m_keyOf(m_items.at(row)) == key) {
                replace(row, next);
                continue;
            }
            qsizetype from = -1;
            for (qsizetype later = row + 1; later < m_items.size(); ++later) {
                if (m_keyOf(m_items.at(later)) == key) {
                    from = later;
                    break;
                }
            }
            if (from >= 0) {
                beginMoveRows({}, int(from), int(from), {}, int(row));
                m_items.move(from, row);
                endMoveRows();
                replace(row, next);
            } else {
                beginInsertRows({}, int(row), int(row));
                m_items.insert(row, next);
                endInsertRows();
            }
        }
        if (m_items.size() > items.size()) {
            beginRemoveRows({}, int(items.size()), int(m_items.size() - 1));
            m_items.resize(items.size());
            endRemoveRows();
        }
    }

private:
    void replace(qsizetype row, const Item& next) {
        if (m_same(m_items.at(row), next))
            return;
        m_items[row] = next;
        const QModelIndex changed = index(int(row));
        emit dataChanged(changed, changed);
    }

    KeyOf m_keyOf;
    Same m_same;
    QList<Item> m_items;
};

} // namespace nerio

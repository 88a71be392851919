#pragma once

#include "id_runs.h"

#include "services/row.h"

#include <QList>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace nerio {

// A conversation's stored message rows by id, ascending, at most one per id.
//
// Kept in runs that copies share (see IdRuns): a document copied for every read, and changed
// by a few rows at a time, costs what changed and not what is stored. The list of all rows is
// made once per version and shared the same way.
class MessageRows {
public:
    qsizetype size() const noexcept { return m_rows.size(); }
    bool isEmpty() const noexcept { return m_rows.isEmpty(); }

    const Row* find(qint64 id) const;
    bool contains(qint64 id) const { return m_rows.contains(id); }
    std::optional<qint64> firstId() const { return m_rows.firstId(); }
    std::optional<qint64> lastId() const { return m_rows.lastId(); }

    // Puts `row` under `id`, in place of the row stored there.
    void insertOrAssign(qint64 id, const Row& row);
    // False when there was no row with `id`.
    bool erase(qint64 id);

    // Every row, ascending by id; the same list for every copy of one version.
    QList<Row> list() const;

    // Calls `visit(id, row)` for every row, ascending by id.
    template <typename Visit> void forEach(Visit&& visit) const {
        m_rows.forEach([&visit](const Entry& entry) { visit(entry.first, entry.second); });
    }

private:
    using Entry = std::pair<qint64, Row>;
    struct IdOfEntry {
        qint64 operator()(const Entry& entry) const noexcept { return entry.first; }
    };

    void changed();

    // The list() of one version, made by whichever copy asks first.
    struct Listing {
        std::once_flag made;
        bool filled = false;
        QList<Row> rows;
    };

    IdRuns<Entry, IdOfEntry> m_rows;
    std::shared_ptr<Listing> m_listing; // shared by the copies of this version
};

} // namespace nerio

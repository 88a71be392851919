#pragma once

#include "services/row.h"

#include <QList>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace nerio {

// A conversation's stored message rows by id, ascending, at most one per id.
//
// Kept in runs of neighbouring ids that copies share: copying the rows copies one pointer per
// run, and a change copies only the run it lands in (when another copy still shares it). So a
// document copied for every read, and changed by a few rows at a time, costs what changed and
// not what is stored. The list of all rows is made once per version and shared the same way.
class MessageRows {
public:
    qsizetype size() const noexcept { return m_size; }
    bool isEmpty() const noexcept { return m_size == 0; }

    const Row* find(qint64 id) const;
    bool contains(qint64 id) const { return find(id) != nullptr; }
    std::optional<qint64> firstId() const;
    std::optional<qint64> lastId() const;

    // Puts `row` under `id`, in place of the row stored there.
    void insertOrAssign(qint64 id, const Row& row);
    // False when there was no row with `id`.
    bool erase(qint64 id);

    // Every row, ascending by id; the same list for every copy of one version.
    QList<Row> list() const;

    // Calls `visit(id, row)` for every row, ascending by id.
    template <typename Visit> void forEach(Visit&& visit) const {
        for (const auto& run : m_runs) {
            for (const auto& [id, row] : *run)
                visit(id, row);
        }
    }

private:
    using Run = std::vector<std::pair<qint64, Row>>;

    // The run that holds `id`, or where it would go.
    std::size_t runFor(qint64 id) const;
    // The run at `index`, this copy's own.
    Run& own(std::size_t index);
    void changed();

    // The list() of one version, made by whichever copy asks first.
    struct Listing {
        std::once_flag made;
        bool filled = false;
        QList<Row> rows;
    };

    // A run that another copy shares is never changed in place.
    std::vector<std::shared_ptr<Run>> m_runs;
    qsizetype m_size = 0;
    std::shared_ptr<Listing> m_listing; // shared by the copies of this version
};

} // namespace nerio

#include "shared_rows.h"

#include <QCborMap>
#include <QHash>

namespace nerio {

namespace {

// Whether two rows hold the same fields with the same values, compared as the CBOR maps they
// are stored as: keys and values where they lie, without building a string per field.
bool sameRowContent(const Row& a, const Row& b) {
    return QCborMap::fromJsonObject(a.value()) == QCborMap::fromJsonObject(b.value());
}

} // namespace

QList<Row> keepUnchangedRows(const QList<Row>& before, QList<Row> after) {
    QHash<qint64, qsizetype> positions; // of `before`'s ids, built once a row has moved
    for (qsizetype i = 0; i < after.size(); ++i) {
        Row& row = after[i];
        // Equal content means the same id: the usual unchanged row costs one comparison.
        if (i < before.size() && sameRowContent(before.at(i), row)) {
            row = before.at(i);
            continue;
        }
        const qint64 id = row.id();
        if (i < before.size() && before.at(i).id() == id)
            continue; // changed in place
        if (positions.isEmpty()) {
            positions.reserve(before.size());
            // The first of a repeated id, as a reader looking it up would find it.
            for (qsizetype k = before.size() - 1; k >= 0; --k)
                positions.insert(before.at(k).id(), k);
        }
        const auto found = positions.constFind(id);
        if (found != positions.cend() && sameRowContent(before.at(*found), row))
            row = before.at(*found);
    }
    return after;
}

} // namespace nerio

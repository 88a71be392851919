#include "message_rows.h"

namespace nerio {

const Row* MessageRows::find(qint64 id) const {
    const Entry* const found = m_rows.find(id);
    return found ? &found->second : nullptr;
}

void MessageRows::insertOrAssign(qint64 id, const Row& row) {
    changed();
    m_rows.insertOrAssign({id, row});
}

bool MessageRows::erase(qint64 id) {
    if (!m_rows.contains(id))
        return false;
    changed();
    return m_rows.erase(id);
}

void MessageRows::changed() {
    // A listing nobody else holds and nobody made yet serves the new version as well.
    if (!m_listing || m_listing.use_count() > 1 || m_listing->filled)
        m_listing = std::make_shared<Listing>();
}

QList<Row> MessageRows::list() const {
    if (!m_listing)
        return {}; // never held a row
    std::call_once(m_listing->made, [this] {
        m_listing->rows.reserve(size());
        forEach([this](qint64, const Row& row) { m_listing->rows.append(row); });
        m_listing->filled = true;
    });
    return m_listing->rows;
}

} // namespace nerio

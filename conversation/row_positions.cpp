/*
 * Keeps row heights with a lazily computed list of running sums, where changes only lower the mark
 * up to which the sums hold.
 */
#include "row_positions.h"

#include <algorithm>

namespace nerio {

void RowPositions::insert(int first, const std::vector<int>& heights) {
    if (heights.empty())
        return;
    m_heights.insert(m_heights.begin() + first, heights.begin(), heights.end());
    m_tops.resize(m_heights.size() + 1);
    // The top of `first` itself still holds, as it depends only on the rows above.
    changedFrom(first);
}

void RowPositions::remove(int first, int count) {
    if (count <= 0)
        return;
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + first + count);
    m_tops.resize(m_heights.size() + 1);
    changedFrom(first);
}

void RowPositions::clear() {
    m_heights.clear();
    m_tops.assign(1, 0);
    m_settled = 0;
}

bool RowPositions::setHeight(int row, int height) {
    if (m_heights[row] == height)
        return false;
    m_heights[row] = height;
    changedFrom(row);
    return true;
}

void RowPositions::changedFrom(int row) {
    m_settled = std::min(m_settled, row);
}

void RowPositions::settle(int row) const {
    for (; m_settled < row; ++m_settled)
        m_tops[m_settled + 1] = m_tops[m_settled] + m_heights[m_settled];
}

int RowPositions::top(int row) const {
    settle(row);
    return m_tops[row];
}

int RowPositions::rowAt(int y) const {
    // Calling total() also settles every top, which the search below needs.
    if (y < 0 || y >= total())
        return -1;
    // The last row that begins at or above y.
    const auto after = std::upper_bound(m_tops.cbegin(), m_tops.cend(), y);
    // Heights 10, 0, 20 give tops 0, 10, 10, 30; y = 10 yields row 2, skipping the empty row.
    return int(after - m_tops.cbegin()) - 1;
}

} // namespace nerio

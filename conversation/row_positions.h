#pragma once

#include <vector>

namespace nerio {

// The heights of a list's rows, top to bottom, and where each row begins. Rows are inserted,
// removed and resized in place; where the rows below a change begin is worked out again when
// it is next asked for, as one pass over plain numbers.
class RowPositions {
public:
    int count() const { return int(m_heights.size()); }

    // Puts rows of `heights` before `first` (count() appends).
    void insert(int first, const std::vector<int>& heights);
    void remove(int first, int count);
    void clear();
    // True when the row's height changed.
    bool setHeight(int row, int height);

    int height(int row) const { return m_heights[row]; }
    // Where a row begins; top(count()) is where the last row ends.
    int top(int row) const;
    int total() const { return top(count()); }
    // The row that covers `y`; -1 above the first row and below the last.
    int rowAt(int y) const;

private:
    // Works out where the rows begin, up to and including `row`.
    void settle(int row) const;
    // Where the rows below `row` begin is to be worked out again.
    void changedFrom(int row);

    std::vector<int> m_heights;
    mutable std::vector<int> m_tops{0}; // one more than the rows: the end of the last
    mutable int m_settled = 0;          // m_tops is right up to this row, inclusive
};

} // namespace nerio

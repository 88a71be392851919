#pragma once

#include <QRect>
#include <QSize>
#include <Qt>

namespace nerio {

// Where the parts of a panel list's row go: a picture (an avatar or a symbol) at the leading
// edge, vertically centred; an optional time column at the trailing edge; the text between
// them. Right to left, the whole row is mirrored.
struct RowParts {
    QRect picture;
    QRect text;
    QRect time; // empty when the row shows no time

    // `row` is the row's content rectangle; `timeWidth` 0 leaves no time column.
    static RowParts place(Qt::LayoutDirection direction, const QRect& row, QSize picture,
                          int spacing, int timeWidth = 0);
};

// The flags that align text to the leading edge of `direction`, whatever the text's own
// script, so that a row's lines stand by its picture.
Qt::Alignment leadingAlignment(Qt::LayoutDirection direction);

} // namespace nerio

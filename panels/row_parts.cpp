/*
 * Computes where a row's parts go and how its text aligns, working in left-to-right coordinates
 * and mirroring once at the end.
 */
#include "row_parts.h"

#include <QStyle>

#include <algorithm>

namespace nerio {

RowParts RowParts::place(Qt::LayoutDirection direction, const QRect& row, QSize picture,
                         int spacing, int timeWidth) {
    // Laid out left to right first, then mirrored as a whole.
    const QRect pictureBox(QPoint(row.left(), row.center().y() - picture.height() / 2 + 1),
                           picture);
    const int textLeft = pictureBox.right() + 1 + spacing;
    int textRight = row.right();
    QRect time;
    if (timeWidth > 0) {
        time = QRect(row.right() - timeWidth + 1, row.top(), timeWidth, row.height());
        textRight = time.left() - 1 - spacing;
    }
    // In a row too narrow for text, the right edge stops at textLeft - 1, giving width 0, not a
    // negative one.
    const QRect text(QPoint(textLeft, row.top()), QPoint(std::max(textLeft - 1, textRight),
                                                         row.bottom()));
    const auto visual = [&](const QRect& rect) {
        return rect.isNull() ? rect : QStyle::visualRect(direction, row, rect);
    };
    return {visual(pictureBox), visual(text), visual(time)};
}

Qt::Alignment leadingAlignment(Qt::LayoutDirection direction) {
    // Without AlignAbsolute, Qt would swap left and right again for right-to-left text.
    return (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
}

} // namespace nerio

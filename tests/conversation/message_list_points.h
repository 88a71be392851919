#pragma once

#include "conversation/message_delegate.h"
#include "conversation/message_list.h"
#include "conversation/message_list_model.h"
#include "conversation/message_list_view.h"
#include "conversation/message_row_layout.h"

#include <QPoint>
#include <QTest>

namespace nerio::test {

// Where a part of a message's row is on the list's viewport, the row scrolled into sight. For
// Part::Row: a point of the bubble beside everything that it holds (in its padding).
inline QPoint pointOf(MessageList& list, qint64 message, MessageRowLayout::Part part,
                      int index = -1) {
    MessageListView& view = list.view();
    view.centreOn(message);
    const QModelIndex row = list.model().index(list.model().rowOf(message));
    const auto layout = view.messageDelegate().layoutFor(row);
    const QPointF origin = view.messageDelegate().contentOrigin(row, view.visualRect(row));
    const QRectF rect = layout->partRect(part, index);
    if (part == MessageRowLayout::Part::Row)
        return (origin + QPointF(rect.left() + 5, rect.center().y())).toPoint();
    return (origin + rect.center()).toPoint();
}

// Clicks a part of a message's row, the row scrolled into sight.
inline void clickPart(MessageList& list, qint64 message, MessageRowLayout::Part part,
                      int index = -1) {
    QTest::mouseClick(list.view().viewport(), Qt::LeftButton, {},
                      pointOf(list, message, part, index));
}

} // namespace nerio::test

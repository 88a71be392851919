#pragma once

#include "controls/appearance.h"
#include "row_positions.h"

#include <QListView>
#include <QPointer>

#include <optional>
#include <utility>

class QPropertyAnimation;

namespace nerio {

class MessageDelegate;
class MessageListModel;

// The scrolling list of a conversation's messages: per-pixel scrolling, the thin scroller,
// the conversation's page colour, the list's padding below the last row.
//
// The list lays its rows out itself, one below the other at its full width: it keeps every
// row's height and works out where rows begin only from the first one that changed, so
// rows arriving, changing or coming into sight cost in proportion to them, not to the
// length of the history. Rows stand at the height of a one-line message until they come near
// the visible area and are measured. It is a QListView for what the platform gives list views
// (assistive technology reads it as a list of the messages' texts), but every member that
// places rows is its own, and QListView's layout over all rows never runs.
//
// It keeps the reader's place across changes of the rows: when rows are added, removed or
// change height, the message at the top of the visible area stays where it was, unless the
// list is told to stay at the end (setHoldsEnd) and was at the end, where it stays.
//
// The keyboard opens what a click opens (the delegate's signals tell it): Return or Enter the
// current row, or the part of it that Left and Right have stepped to; the Menu key and
// Shift+F10 the message's menu.
//
// How the place is kept: a small state machine over m_anchor, m_settling and Qt's pending
// (delayed) layout.
// - A place (Anchor) is either the end, or a message and where its row began in the visible
//   area (the first message reaching into it), or nothing (no message in sight).
// - Settled: no place held, no layout pending, the rows in sight measured exactly.
// - Held: a change of the rows has taken the place while the old layout still stood and has
//   scheduled a layout. Rows about to be inserted or removed, changed data and relayoutRows()
//   hold so; a resize holds and lays out at once. The first place held stays until the layout
//   runs, so changes gathered within one turn keep the place from before all of them.
//     Held -> reader scrolls (scrollContentsBy outside a layout): the held place is dropped,
//       since it is no longer the reader's; the pending layout then keeps where they scrolled
//       to.
//     Held -> layout runs (its timer, or anyone reading positions first: visualRect,
//       indexAt, scrollTo, paintEvent and the rest call layoutIfPending): Settling.
// - Settling (m_settling, inside doItemsLayout): rows take their heights again when the width
//   or their look changed; the rows the held place will show are measured; then, for a few
//   rounds, the scroll range is set, the place restored (the end, or the message's row back
//   where it began), the place taken again and the rows near sight measured, until no height
//   changes. Scrolling done here is the list's own: it neither drops the place nor tells
//   scrolled(). At the end the place is dropped: Settled.
// - The reader scrolling while Settled (emits scrolled()): when the scroll brings rows into
//   sight that were only estimated, they and a screen either side are measured, the row at the
//   edge the reader moves away from (or the end, at the end) is held and the layout runs at
//   once: Settling, so that only the rows coming into sight move.
class MessageListView final : public QListView {
    Q_OBJECT

public:
    explicit MessageListView(MessageListModel& model, QWidget* parent = nullptr);
    ~MessageListView() override;

    MessageListModel& messageModel() const { return m_model; }
    MessageDelegate& messageDelegate() const { return *m_delegate; }

    // Whether a list that shows its end keeps showing it when rows change.
    void setHoldsEnd(bool holds) { m_holdsEnd = holds; }
    bool holdsEnd() const { return m_holdsEnd; }

    // Scrolls so that the end of the list is at the bottom of the visible area.
    void scrollToEnd(bool animated);
    // Scrolls so that the message's row is in the middle of the visible area; false when it is
    // not in the list.
    bool centreOn(qint64 message);
    // How far the visible area ends above the end of the list, in layout units.
    int distanceToEnd() const;

    // The rectangle of a message's row in viewport coordinates; empty when it is not shown.
    QRect rowRect(qint64 message) const;
    // The rectangle of what the row shows of the message (its bubble) in viewport coordinates;
    // empty when it is not shown.
    QRect contentRect(qint64 message) const;
    // The rows that reach into the visible area, top to bottom.
    QList<int> rowsInSight() const;

    // Lays every row out again, keeping the reader's place (the rows' look changed: who reads,
    // the layout direction, compactness).
    void relayoutRows();

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void doItemsLayout() override;
    void reset() override;

signals:
    // The visible area was painted.
    void painted();
    // The visible area moved, other than by the list keeping its place over a layout.
    void scrolled();
    // The Menu key or Shift+F10 on the current message, which has a bubble.
    void menuKeyPressed(qint64 message);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = {}) override;
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    // Left and Right (in the reading direction) step the keys through the current row's parts
    // that a click opens (its links, card, attachments), and back to the row as a whole.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void stepKeyPart(bool forward);
    // What keeps the reader's place over a change.
    struct Anchor {
        bool atEnd = false;
        qint64 message = 0; // the first message visible at the top
        int top = 0;        // where its row began, in viewport coordinates
    };
    Anchor currentAnchor() const;
    // The place of the row at `index` (a message row; else the current place).
    Anchor anchorOn(const QModelIndex& index) const;
    void holdPlace();
    void rowsRemoved(int first, int last);
    void restorePlace(const Anchor& anchor);

    // The height a row stands at: exact once measured, else that of a one-line message.
    int standingHeight(int row) const;
    // Takes `count` new rows from `first` on.
    void takeHeights(int first, int count);
    // Takes every row's height again (the width or the rows' look changed).
    void takeAllHeights();
    // Lays the row out exactly (once per width) and takes its height again, which also follows
    // its gap above when it became or stopped being the first row; true when it changed.
    bool measure(int row);
    // Measures the rows between `from` and `to` (viewport coordinates) exactly; true when a
    // height changed.
    bool measureRows(int from, int to);
    // The same for the rows in sight and a screen above and below.
    bool measureRowsNearSight();
    bool rowsInSightMeasured() const;
    // Measures the rows that the held place will show.
    void measureRowsShownFrom(const Anchor& anchor);
    // Measures the rows shown with `row` at `top` (viewport coordinates), and a screen beyond
    // either side.
    void measureRowsAround(int row, int top);
    // A row's rectangle in viewport coordinates, as the rows stand now.
    QRect rectOf(int row) const;
    // The rows that reach between `from` and `to` (viewport coordinates), as [first, end).
    std::pair<int, int> rowsBetween(int from, int to) const;
    // Runs a layout scheduled for later before positions are read.
    void layoutIfPending() const;
    int contentHeight() const;

    MessageListModel& m_model;
    MessageDelegate* m_delegate;
    RowPositions m_rows;
    std::optional<Anchor> m_anchor;
    bool m_holdsEnd = true;
    bool m_settling = false;     // laying out; its own scrolling measures nothing
    bool m_heightsStale = false; // every row takes its height again on the next layout
    QPointer<QPropertyAnimation> m_animation;
};

} // namespace nerio

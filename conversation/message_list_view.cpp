#include "message_list_view.h"

#include "controls/row_keys.h"
#include "controls/thin_scroller.h"
#include "chat_palette.h"
#include "message_delegate.h"
#include "message_list_model.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>

namespace nerio {

MessageListView::MessageListView(MessageListModel& model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_delegate(new MessageDelegate(model, this)) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    // A Tab stop; a click on a message leaves the caret in the composer (a text selection
    // takes the keys for Copy).
    setFocusPolicy(Qt::TabFocus);
    viewport()->setAutoFillBackground(false);
    customScroll(this);
    setItemDelegate(m_delegate);
    m_delegate->setRowWidth(viewport()->width());
    // The keyboard opens what a click opens: Return the current row, or the part of it the keys
    // are on; the Menu key and Shift+F10 the message's menu, below its bubble. The rows take
    // their clicks themselves.
    RowKeys& keys = RowKeys::install(
        *this, [this](const QModelIndex& row) { m_delegate->activate(row, m_delegate->keyPart()); },
        RowKeys::Space::Passes, RowKeys::Click::Passes);
    keys.setMenu([this](const QModelIndex& row, const QRect&) {
        const qint64 message = m_model.idAt(row.row());
        if (message != 0 && !contentRect(message).isEmpty())
            emit menuKeyPressed(message);
    });

    // Changes of the rows keep the reader's place; hold it while the old layout still holds.
    connect(&m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { holdPlace(); });
    connect(&m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (parent.isValid())
                    return;
                holdPlace();
                // Every message going, as when another conversation is shown: drop all at once.
                if (last - first + 1 >= m_model.messages().size()) {
                    m_delegate->forgetAll();
                    return;
                }
                for (int row = first; row <= last; ++row)
                    m_delegate->forget(m_model.idAt(row));
            });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    rowsRemoved(first, last);
            });
    setModel(&m_model);
}

MessageListView::~MessageListView() = default;

int MessageListView::standingHeight(int row) const {
    const QModelIndex index = m_model.index(row);
    return m_delegate->isMeasured(index) ? m_delegate->rowHeight(index)
                                         : m_delegate->typicalRowHeight(row);
}

void MessageListView::takeHeights(int first, int count) {
    // New rows are not measured yet: whatever they hold, they stand at one line until they
    // come near sight, so that a history opens without reading all its messages.
    std::vector<int> heights(count);
    for (int i = 0; i < count; ++i)
        heights[i] = m_delegate->typicalRowHeight(first + i);
    m_rows.insert(first, heights);
}

void MessageListView::takeAllHeights() {
    m_rows.clear();
    takeHeights(0, m_model.rowCount());
}

void MessageListView::rowsInserted(const QModelIndex& parent, int first, int last) {
    if (!parent.isValid())
        takeHeights(first, last - first + 1);
    // Not QListView's, which would lay every row out again.
    QAbstractItemView::rowsInserted(parent, first, last);
    scheduleDelayedItemsLayout();
}

void MessageListView::rowsRemoved(int first, int last) {
    m_rows.remove(first, last - first + 1);
    scheduleDelayedItemsLayout();
}

void MessageListView::reset() {
    QListView::reset();
    m_delegate->forgetAll();
    takeAllHeights();
}

QRect MessageListView::rectOf(int row) const {
    return QRect(0, m_rows.top(row) - verticalOffset(), viewport()->width(), m_rows.height(row));
}

std::pair<int, int> MessageListView::rowsBetween(int from, int to) const {
    const int count = m_rows.count();
    const int offset = verticalOffset();
    const int total = m_rows.total();
    const int top = std::max(0, from + offset);
    const int bottom = to + offset; // exclusive
    if (count == 0 || top >= total || bottom <= top)
        return {0, 0};
    const int first = m_rows.rowAt(top);
    const int end = bottom >= total ? count : m_rows.rowAt(bottom - 1) + 1;
    return {first, end};
}

void MessageListView::layoutIfPending() const {
    // As Qt's own views do: a layout scheduled for later runs before anyone reads positions.
    const_cast<MessageListView*>(this)->executeDelayedItemsLayout();
}

MessageListView::Anchor MessageListView::currentAnchor() const {
    Anchor anchor;
    if (m_holdsEnd && distanceToEnd() <= 0) {
        anchor.atEnd = true;
        return anchor;
    }
    const auto [first, end] = rowsBetween(0, viewport()->height());
    for (int row = first; row < end; ++row) {
        if (const qint64 id = m_model.idAt(row)) {
            anchor.message = id;
            anchor.top = rectOf(row).top();
            break;
        }
    }
    return anchor;
}

MessageListView::Anchor MessageListView::anchorOn(const QModelIndex& index) const {
    const qint64 id = index.isValid() ? m_model.idAt(index.row()) : 0;
    if (id == 0)
        return currentAnchor();
    return Anchor{false, id, rectOf(index.row()).top()};
}

void MessageListView::holdPlace() {
    if (!m_anchor)
        m_anchor = currentAnchor();
}

void MessageListView::restorePlace(const Anchor& anchor) {
    QScrollBar* bar = verticalScrollBar();
    if (anchor.atEnd) {
        bar->setValue(bar->maximum());
        return;
    }
    if (anchor.message == 0)
        return;
    const int row = m_model.rowOf(anchor.message);
    if (row < 0)
        return;
    bar->setValue(bar->value() + rectOf(row).top() - anchor.top);
}

bool MessageListView::measure(int row) {
    m_delegate->measureExactly(m_model.index(row));
    return m_rows.setHeight(row, standingHeight(row));
}

bool MessageListView::measureRows(int from, int to) {
    // Rows measured here move the ones below them: each next row's place is taken afresh.
    const int count = m_rows.count();
    bool changed = false;
    for (int row = rowsBetween(from, to).first; row < count; ++row) {
        const QRect rect = rectOf(row);
        if (rect.top() >= to)
            break;
        if (rect.bottom() >= from)
            changed = measure(row) || changed;
    }
    return changed;
}

bool MessageListView::measureRowsNearSight() {
    const int height = viewport()->height();
    return measureRows(-height, 2 * height);
}

bool MessageListView::rowsInSightMeasured() const {
    const auto [first, end] = rowsBetween(0, viewport()->height());
    for (int row = first; row < end; ++row) {
        if (!m_delegate->isMeasured(m_model.index(row)))
            return false;
    }
    return true;
}

void MessageListView::measureRowsShownFrom(const Anchor& anchor) {
    if (anchor.atEnd) {
        const int height = viewport()->height();
        int covered = MessageDelegate::padding;
        for (int row = m_rows.count() - 1; row >= 0 && covered < 2 * height; --row) {
            measure(row);
            covered += m_rows.height(row);
        }
        return;
    }
    const int row = anchor.message == 0 ? -1 : m_model.rowOf(anchor.message);
    if (row >= 0)
        measureRowsAround(row, anchor.top);
}

void MessageListView::measureRowsAround(int row, int top) {
    // What the place will show, and a screen beyond either side of it.
    const int height = viewport()->height();
    int below = top;
    for (int next = row; next < m_rows.count() && below < 2 * height; ++next) {
        measure(next);
        below += m_rows.height(next);
    }
    int above = top;
    for (int next = row - 1; next >= 0 && above > -height; --next) {
        measure(next);
        above -= m_rows.height(next);
    }
}

int MessageListView::contentHeight() const {
    return m_rows.count() > 0 ? m_rows.total() + MessageDelegate::padding : 0;
}

void MessageListView::updateGeometries() {
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    if (m_rows.count() > 0)
        bar->setSingleStep(std::max(1, m_rows.height(0)));
    bar->setPageStep(height);
    bar->setRange(0, std::max(0, contentHeight() - height));
    horizontalScrollBar()->setRange(0, 0);
    // Not QListView's, which sets the scroll bars from its own layout.
    QAbstractItemView::updateGeometries();
}

void MessageListView::scrollContentsBy(int dx, int dy) {
    // The reader moved: a place held from before, for a layout still pending, is no longer
    // theirs. The list's own scrolling below, and asking for a row's place, run that layout,
    // which must keep where the reader scrolled to.
    if (!m_settling && dy != 0)
        m_anchor.reset();
    // Not QListView's, which goes through its own layout.
    QAbstractItemView::scrollContentsBy(dx, dy);
    if (m_settling || dy == 0)
        return;
    emit scrolled();
    // Rows that came into sight get their exact heights before they are painted, and so do
    // the rows a screen above and below, so that the next steps need no layout. The row at
    // the edge the reader scrolls away from stays where it is, so that only the rows just
    // come into sight move.
    // At either end of the list, that end stays.
    const QScrollBar* bar = verticalScrollBar();
    const int bottom = std::max(0, viewport()->height() - 1 - MessageDelegate::padding);
    const bool upwards = dy > 0 && bar->value() > bar->minimum();
    const QPoint edge(viewport()->width() / 2, upwards ? bottom : 0);
    Anchor anchor = anchorOn(indexAt(edge));
    if (bar->value() == bar->maximum())
        anchor = Anchor{true, 0, 0};
    if (rowsInSightMeasured() || !measureRowsNearSight())
        return;
    m_anchor = anchor;
    doItemsLayout();
}

void MessageListView::doItemsLayout() {
    const QScopedValueRollback settling(m_settling, true);
    // No layout is pending from here on; QListView's own is skipped.
    QAbstractItemView::doItemsLayout();
    if (m_delegate->rowWidth() != viewport()->width()) {
        holdPlace();
        m_delegate->setRowWidth(viewport()->width());
        m_heightsStale = true;
    }
    if (m_heightsStale || m_rows.count() != m_model.rowCount()) {
        m_heightsStale = false;
        takeAllHeights();
    }
    // The rows in sight get their exact heights before anything is painted: first those the
    // held place will show, then whatever the layout brought into sight; a few rounds settle
    // it.
    if (m_anchor)
        measureRowsShownFrom(*m_anchor);
    for (int round = 0; round < 4; ++round) {
        updateGeometries();
        if (m_anchor)
            restorePlace(*m_anchor);
        m_anchor = currentAnchor();
        if (!measureRowsNearSight())
            break;
    }
    m_anchor.reset();
}

void MessageListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
    // Changed rows keep the heights they had until they are measured again: the layout
    // measures those near sight.
    holdPlace();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        m_delegate->forget(m_model.idAt(row));
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    scheduleDelayedItemsLayout();
}

void MessageListView::resizeEvent(QResizeEvent* event) {
    holdPlace();
    QAbstractItemView::resizeEvent(event);
    // The rows follow the width, and the place is kept at once rather than after a delayed
    // layout (QListView's would come later).
    if (event->size() != event->oldSize())
        doItemsLayout();
}

void MessageListView::paintEvent(QPaintEvent* event) {
    layoutIfPending();
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, chat_palette::pageFill(colorSchemeOf(palette())));
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state & ~QStyle::State_HasFocus;
    // The current row is the keyboard's while the list has the focus.
    const QModelIndex current = hasFocus() ? currentIndex() : QModelIndex();
    const auto [first, end] = rowsBetween(area.top(), area.bottom() + 1);
    for (int row = first; row < end; ++row) {
        const QModelIndex index = m_model.index(row);
        option.rect = rectOf(row);
        option.state = index == current ? state | QStyle::State_HasFocus : state;
        m_delegate->paint(&painter, option, index);
    }
    painter.end();
    emit painted();
}

void MessageListView::focusInEvent(QFocusEvent* event) {
    // Reached from the keyboard, the list starts on the newest row in sight (Qt would pick the
    // first row of the whole history, out of sight), so that its ring shows where the reader is.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
        reason == Qt::ShortcutFocusReason) {
        layoutIfPending();
        const QList<int> inSight = rowsInSight();
        if (!inSight.isEmpty() && !inSight.contains(currentIndex().row()))
            selectionModel()->setCurrentIndex(m_model.index(inSight.last()),
                                              QItemSelectionModel::NoUpdate);
    }
    QListView::focusInEvent(event);
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Left || key == Qt::Key_Right) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && currentIndex().isValid()) {
        stepKeyPart((key == Qt::Key_Right) == (layoutDirection() == Qt::LeftToRight));
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void MessageListView::stepKeyPart(bool forward) {
    const QModelIndex current = currentIndex();
    const QList<MessageRowLayout::Hit> parts = m_delegate->layoutFor(current)->controls();
    // The row itself stands before its first part and after its last.
    const qsizetype at = parts.indexOf(m_delegate->keyPart());
    const qsizetype count = parts.size() + 1;
    const qsizetype next = ((at + 1) + (forward ? 1 : count - 1)) % count;
    m_delegate->setKeyPart(next == 0 ? MessageRowLayout::Hit() : parts.at(next - 1));
    scrollTo(current);
    viewport()->update();
}

void MessageListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    m_delegate->setKeyPart({});
    // Assistive technology hears of the focused row: in a list, its child of the same number.
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
    QAbstractItemView::currentChanged(current, previous);
}

QRect MessageListView::visualRect(const QModelIndex& index) const {
    layoutIfPending();
    if (!index.isValid() || index.model() != &m_model || index.row() >= m_rows.count())
        return {};
    return rectOf(index.row());
}

QModelIndex MessageListView::indexAt(const QPoint& point) const {
    layoutIfPending();
    if (point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const int row = m_rows.rowAt(point.y() + verticalOffset());
    return row < 0 ? QModelIndex() : m_model.index(row);
}

void MessageListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    layoutIfPending();
    if (!index.isValid() || index.model() != &m_model || index.row() >= m_rows.count())
        return;
    const int row = index.row();
    measure(row);
    // Where the row is to be, in viewport coordinates.
    const int height = viewport()->height();
    const QRect now = rectOf(row);
    int top = now.top();
    switch (hint) {
    case PositionAtTop:
        top = 0;
        break;
    case PositionAtBottom:
        top = height - now.height();
        break;
    case PositionAtCenter:
        top = (height - now.height()) / 2;
        break;
    case EnsureVisible:
        if (now.top() < 0 || now.height() > height)
            top = 0;
        else if (now.bottom() >= height)
            top = height - now.height();
        break;
    }
    // The rows it will show get their exact heights first, so that it lands where it is meant
    // to and nothing moves once it is there.
    measureRowsAround(row, top);
    updateGeometries();
    verticalScrollBar()->setValue(m_rows.top(row) - top);
}

QModelIndex MessageListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    layoutIfPending();
    const int count = m_rows.count();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    const int page = viewport()->height();
    const auto rowNear = [this, count](int y) {
        return y < 0 ? 0 : y >= m_rows.total() ? count - 1 : m_rows.rowAt(y);
    };
    switch (action) {
    case MoveUp:
    case MovePrevious:
        return m_model.index(row < 0 ? count - 1 : std::max(0, row - 1));
    case MoveDown:
    case MoveNext:
        return m_model.index(std::min(count - 1, row + 1));
    case MoveHome:
        return m_model.index(0);
    case MoveEnd:
        return m_model.index(count - 1);
    case MovePageUp:
        return m_model.index(rowNear(row < 0 ? 0 : m_rows.top(row) - page));
    case MovePageDown:
        return m_model.index(rowNear(row < 0 ? page : m_rows.top(row) + page));
    case MoveLeft:
    case MoveRight:
        break;
    }
    return current;
}

int MessageListView::horizontalOffset() const {
    return 0;
}

int MessageListView::verticalOffset() const {
    return verticalScrollBar()->value();
}

bool MessageListView::isIndexHidden(const QModelIndex&) const {
    return false;
}

void MessageListView::setSelection(const QRect& rect,
                                   QItemSelectionModel::SelectionFlags command) {
    layoutIfPending();
    const QRect area = rect.normalized();
    const auto [first, end] = rowsBetween(area.top(), area.bottom() + 1);
    if (first >= end) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    selectionModel()->select(QItemSelection(m_model.index(first), m_model.index(end - 1)),
                             command);
}

QRegion MessageListView::visualRegionForSelection(const QItemSelection& selection) const {
    // Only what can be seen: a selection over a long history is not walked row by row.
    const auto [first, end] = rowsBetween(0, viewport()->height());
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        for (int row = std::max(first, range.top()); row < std::min(end, range.bottom() + 1);
             ++row)
            region += rectOf(row);
    }
    return region;
}

QList<int> MessageListView::rowsInSight() const {
    layoutIfPending();
    QList<int> rows;
    const auto [first, end] = rowsBetween(0, viewport()->height());
    for (int row = first; row < end; ++row)
        rows.append(row);
    return rows;
}

void MessageListView::relayoutRows() {
    holdPlace();
    m_delegate->forgetAll();
    m_heightsStale = true;
    scheduleDelayedItemsLayout();
    viewport()->update();
}

int MessageListView::distanceToEnd() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->maximum() - bar->value();
}

QRect MessageListView::rowRect(qint64 message) const {
    const int row = m_model.rowOf(message);
    return row < 0 ? QRect() : visualRect(m_model.index(row));
}

QRect MessageListView::contentRect(qint64 message) const {
    const int row = m_model.rowOf(message);
    if (row < 0)
        return {};
    const QModelIndex index = m_model.index(row);
    const QRectF bubble = m_delegate->layoutFor(index)->partRect(MessageRowLayout::Part::Row);
    return bubble.translated(m_delegate->contentOrigin(index, visualRect(index))).toAlignedRect();
}

void MessageListView::scrollToEnd(bool animated) {
    executeDelayedItemsLayout();
    QScrollBar* bar = verticalScrollBar();
    if (m_animation)
        m_animation->stop();
    if (!animated) {
        bar->setValue(bar->maximum());
        return;
    }
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(bar->maximum());
    // Rows may arrive meanwhile: the animation ends at the end as it is then.
    connect(animation, &QPropertyAnimation::finished, this,
            [this] { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool MessageListView::centreOn(qint64 message) {
    executeDelayedItemsLayout();
    const int row = m_model.rowOf(message);
    if (row < 0)
        return false;
    if (m_animation)
        m_animation->stop();
    scrollTo(m_model.index(row), QAbstractItemView::PositionAtCenter);
    return true;
}

} // namespace nerio

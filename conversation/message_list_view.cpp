#include "message_list_view.h"

#include "controls/thin_scroller.h"
#include "chat_palette.h"
#include "message_delegate.h"
#include "message_list_model.h"

#include <QPainter>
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
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    customScroll(this);
    setItemDelegate(m_delegate);
    m_delegate->setRowWidth(viewport()->width());

    // Changes of the rows keep the reader's place; hold it while the old layout still holds.
    connect(&m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { holdPlace(); });
    connect(&m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                holdPlace();
                forgetRows(first, last);
            });
    setModel(&m_model);
}

MessageListView::~MessageListView() = default;

void MessageListView::forgetRows(int first, int last) {
    // Every message going, as when another conversation is shown: drop all at once.
    if (last - first + 1 >= m_model.messages().size()) {
        m_delegate->forgetAll();
        return;
    }
    for (int row = first; row <= last; ++row)
        m_delegate->forget(m_model.idAt(row));
}

MessageListView::Anchor MessageListView::currentAnchor() const {
    Anchor anchor;
    if (m_holdsEnd && distanceToEnd() <= 0) {
        anchor.atEnd = true;
        return anchor;
    }
    const int rows = m_model.rowCount();
    const QModelIndex top = indexAt(QPoint(viewport()->width() / 2, 0));
    for (int row = top.isValid() ? top.row() : 0; row < rows; ++row) {
        const qint64 id = m_model.idAt(row);
        if (id == 0)
            continue;
        const QRect rect = visualRect(m_model.index(row));
        if (rect.top() >= viewport()->height())
            break;
        anchor.message = id;
        anchor.top = rect.top();
        break;
    }
    return anchor;
}

MessageListView::Anchor MessageListView::anchorOn(const QModelIndex& index) const {
    const qint64 id = index.isValid() ? m_model.idAt(index.row()) : 0;
    if (id == 0)
        return currentAnchor();
    return Anchor{false, id, visualRect(index).top()};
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
    const QRect rect = visualRect(m_model.index(row));
    bar->setValue(bar->value() + rect.top() - anchor.top);
}

bool MessageListView::measureRows(int from, int to) {
    const int rows = m_model.rowCount();
    if (rows == 0)
        return false;
    const int x = viewport()->width() / 2;
    const QPoint start(x, std::max(from, -verticalOffset()));
    const QModelIndex first = indexAt(start);
    int row = 0;
    if (first.isValid())
        row = first.row();
    else if (start.y() > visualRect(m_model.index(rows - 1)).bottom())
        return false; // below the last row
    bool changed = false;
    for (; row < rows; ++row) {
        const QModelIndex index = m_model.index(row);
        const QRect rect = visualRect(index);
        if (rect.top() >= to)
            break;
        if (rect.bottom() >= from)
            changed = m_delegate->measureExactly(index) || changed;
    }
    return changed;
}

bool MessageListView::measureRowsNearSight() {
    const int height = viewport()->height();
    return measureRows(-height, 2 * height);
}

bool MessageListView::rowsInSightMeasured() const {
    const int rows = m_model.rowCount();
    const QModelIndex top = indexAt(QPoint(viewport()->width() / 2, 0));
    for (int row = top.isValid() ? top.row() : 0; row < rows; ++row) {
        const QModelIndex index = m_model.index(row);
        if (visualRect(index).top() >= viewport()->height())
            break;
        if (!m_delegate->isMeasured(index))
            return false;
    }
    return true;
}

void MessageListView::measureRowsShownFrom(const Anchor& anchor) {
    // What the place will show, and a screen beyond either side of it.
    const int rows = m_model.rowCount();
    const int height = viewport()->height();
    const auto measured = [this](int row) {
        const QModelIndex index = m_model.index(row);
        m_delegate->measureExactly(index);
        return m_delegate->sizeHint(QStyleOptionViewItem(), index).height();
    };
    if (anchor.atEnd) {
        int covered = MessageDelegate::padding;
        for (int row = rows - 1; row >= 0 && covered < 2 * height; --row)
            covered += measured(row);
        return;
    }
    const int first = anchor.message == 0 ? -1 : m_model.rowOf(anchor.message);
    if (first < 0)
        return;
    int below = anchor.top;
    for (int row = first; row < rows && below < 2 * height; ++row)
        below += measured(row);
    int above = anchor.top;
    for (int row = first - 1; row >= 0 && above > -height; --row)
        above -= measured(row);
}

void MessageListView::addBottomPadding() {
    const QSize size = contentsSize();
    if (m_model.rowCount() > 0)
        resizeContents(size.width(), size.height() + MessageDelegate::padding);
    updateGeometries();
}

void MessageListView::scrollContentsBy(int dx, int dy) {
    // The reader moved: a place held from before, for a layout still pending, is no longer
    // theirs. The list's own scrolling below, and asking for a row's place, run that layout,
    // which must keep where the reader scrolled to.
    if (!m_settling && dy != 0)
        m_anchor.reset();
    QListView::scrollContentsBy(dx, dy);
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
    if (m_delegate->rowWidth() != viewport()->width()) {
        holdPlace();
        m_delegate->setRowWidth(viewport()->width());
    }
    // The rows in sight get their exact heights before anything is painted: first those the
    // held place will show, then whatever the layout brought into sight; a few rounds settle
    // it.
    if (m_anchor)
        measureRowsShownFrom(*m_anchor);
    for (int round = 0; round < 4; ++round) {
        QListView::doItemsLayout();
        addBottomPadding();
        if (m_anchor)
            restorePlace(*m_anchor);
        m_anchor.reset();
        m_anchor = currentAnchor();
        if (!measureRowsNearSight())
            break;
    }
    m_anchor.reset();
}

void MessageListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        m_delegate->forget(m_model.idAt(row));
    holdPlace();
    QListView::dataChanged(topLeft, bottomRight, roles);
    scheduleDelayedItemsLayout();
}

void MessageListView::resizeEvent(QResizeEvent* event) {
    holdPlace();
    QListView::resizeEvent(event);
    // The rows follow the width, and the place is kept at once rather than after the list's
    // own delayed layout.
    if (event->size() != event->oldSize())
        doItemsLayout();
}

void MessageListView::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        painter.fillRect(event->rect(), chat_palette::pageFill(colorSchemeOf(palette())));
    }
    QListView::paintEvent(event);
    emit painted();
}

QList<int> MessageListView::rowsInSight() const {
    QList<int> rows;
    const QModelIndex top = indexAt(QPoint(viewport()->width() / 2, 0));
    for (int row = top.isValid() ? top.row() : 0; row < m_model.rowCount(); ++row) {
        const QRect rect = visualRect(m_model.index(row));
        if (rect.top() >= viewport()->height())
            break;
        if (rect.bottom() >= 0)
            rows.append(row);
    }
    return rows;
}

void MessageListView::relayoutRows() {
    holdPlace();
    m_delegate->forgetAll();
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
    const QModelIndex index = m_model.index(row);
    // Its exact height first, so that the middle is the middle of what is painted; rows that
    // come into sight on the way may move it, so go again until it stays.
    if (m_delegate->measureExactly(index))
        doItemsLayout();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int before = verticalScrollBar()->value();
        scrollTo(index, QAbstractItemView::PositionAtCenter);
        if (verticalScrollBar()->value() == before)
            break;
    }
    return true;
}

} // namespace nerio

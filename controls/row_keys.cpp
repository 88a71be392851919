#include "row_keys.h"

#include "held_key.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>

namespace nerio {

RowKeys& RowKeys::install(QAbstractItemView& view, Open open, Space space, Click click,
                          Clock& clock) {
    // Owned by the view.
    return *new RowKeys(view, std::move(open), space, click, clock);
}

RowKeys::RowKeys(QAbstractItemView& view, Open open, Space space, Click click, Clock& clock)
    : QObject(&view)
    , m_view(view)
    , m_open(std::move(open))
    , m_space(space)
    , m_clock(clock) {
    view.installEventFilter(this);
    if (click == Click::Opens) {
        connect(&view, &QAbstractItemView::clicked, this, [this](const QModelIndex& row) {
            if (row.isValid())
                m_open(row);
        });
    }
}

bool RowKeys::asksForMenu(const QEvent& event) {
    if (event.type() != QEvent::KeyPress)
        return false;
    const auto& key = static_cast<const QKeyEvent&>(event);
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

bool RowKeys::opens(const QKeyEvent& key) const {
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    case Qt::Key_Space:
        return m_space == Space::Opens;
    default:
        return false;
    }
}

void RowKeys::openMenu(const QModelIndex& row) {
    // One menu at a time: on X11 the Menu key asks twice, and a held one asks again with
    // every repeat.
    if (QApplication::activePopupWidget())
        return;
    // The row's place once it is in view.
    m_view.scrollTo(row);
    m_menu(row, m_view.visualRect(row));
}

bool RowKeys::eventFilter(QObject* watched, QEvent* event) {
    // Only the events handled here reach the view's members: the filter also hears the view
    // while it is going.
    if (watched != &m_view ||
        (event->type() != QEvent::ContextMenu && event->type() != QEvent::KeyPress))
        return false;
    const QModelIndex current = m_view.currentIndex();
    if (event->type() == QEvent::ContextMenu) {
        const auto* request = static_cast<QContextMenuEvent*>(event);
        if (!m_menu || request->reason() != QContextMenuEvent::Keyboard || !current.isValid())
            return false;
        openMenu(current);
        return true;
    }
    if (!current.isValid())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (m_menu && asksForMenu(*event)) {
        openMenu(current);
        return true;
    }
    if (!opens(*key))
        return false;
    // Taken here, so that it reaches nothing else either (the view would pass Return on).
    event->accept();
    if (!HeldKey::isRealPress(*key))
        return true;
    HeldKey::start(key->key(), m_clock, *this);
    m_open(current);
    return true;
}

} // namespace nerio

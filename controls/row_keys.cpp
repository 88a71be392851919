#include "row_keys.h"

#include <QAbstractItemView>
#include <QKeyEvent>

namespace nerio {

RowKeys& RowKeys::install(QAbstractItemView& view, Open open, Space space, Click click) {
    // Owned by the view.
    return *new RowKeys(view, std::move(open), space, click);
}

RowKeys::RowKeys(QAbstractItemView& view, Open open, Space space, Click click)
    : QObject(&view)
    , m_view(view)
    , m_viewport(view.viewport())
    , m_open(std::move(open))
    , m_space(space) {
    view.installEventFilter(this);
    view.viewport()->installEventFilter(this);
    if (click == Click::Opens) {
        connect(&view, &QAbstractItemView::clicked, this, [this](const QModelIndex& row) {
            if (row.isValid())
                m_open(row);
        });
    }
    connect(&view, &QAbstractItemView::activated, this, &RowKeys::activated);
}

bool RowKeys::asksForMenu(const QEvent& event) {
    if (event.type() != QEvent::KeyPress)
        return false;
    const auto& key = static_cast<const QKeyEvent&>(event);
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

void RowKeys::activated(const QModelIndex& row) {
    // Only a key's activation: a click has opened the row already.
    if (!std::exchange(m_fromKey, false) || !row.isValid())
        return;
    m_open(row);
}

bool RowKeys::eventFilter(QObject* watched, QEvent* event) {
    // Not asking the view: the filter also hears its children while the view is going.
    if (watched == m_viewport) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            m_fromKey = false;
            break;
        default:
            break;
        }
        return false;
    }
    if (watched != &m_view || event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex current = m_view.currentIndex();
    m_fromKey = true;
    if (!current.isValid())
        return false;
    if (m_menu && asksForMenu(*event)) {
        m_view.scrollTo(current);
        m_menu(current, m_view.visualRect(current));
        return true;
    }
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (m_space == Space::Opens && key->key() == Qt::Key_Space && modifiers == Qt::NoModifier &&
        !key->isAutoRepeat()) {
        m_open(current);
        return true;
    }
    return false;
}

} // namespace nerio

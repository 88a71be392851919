#include "conversation_list_view.h"

namespace nerio {

ConversationListView::ConversationListView(QWidget* parent)
    : QListView(parent) {
    setUniformItemSizes(true);
}

void ConversationListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                       const QList<int>& roles) {
    // Rows of one size keep their places whatever their data: nothing to lay out again.
    if (viewMode() == ListMode && uniformItemSizes()) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    QListView::dataChanged(topLeft, bottomRight, roles);
}

} // namespace nerio

#pragma once

#include "keyed_list_model.h"
#include "panel_page.h"
#include "row_parts.h"
#include "services/row.h"

#include <QStyledItemDelegate>

class QLabel;
class QListView;

namespace nerio {

class Store;

// The call history rows of the store (Store::calls), in the store's order.
class CallsModel : public KeyedListModel<Row, qint64> {
    Q_OBJECT

public:
    explicit CallsModel(QObject* parent = nullptr);
};

// Paints a call: the kind's symbol, "caller → callee" over the status, and the time at the
// right. The texts wrap.
class CallDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit CallDelegate(QListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The symbol of a call's "kind": "video" for exactly "video", else "phone".
    static QString symbolFor(const Row& call);
    // The title of a call: caller, " → ", callee.
    static QString titleOf(const Row& call);

    // Where the symbol, the lines and the time go in the row of `option`.
    RowParts parts(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    struct Layout;
    Layout layout(const Row& call, int width) const;

    QListView* m_view;
};

// The Calls section: the signed-in user's call history, loaded again each time the panel is
// shown. Rows have no action.
class CallsView : public PanelPage {
    Q_OBJECT

public:
    explicit CallsView(Store& store, QWidget* parent = nullptr);
    ~CallsView() override;

    QListView* list() const { return m_list; }
    QLabel* emptyText() const { return m_empty; }
    CallsModel* model() const { return m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showCalls();

    Store& m_store;
    QLabel* m_empty;
    QListView* m_list;
    CallsModel* m_model;
    ListOrEmptyText* m_content;
};

} // namespace nerio

#pragma once

#include "keyed_list_model.h"
#include "panel_page.h"
#include "row_parts.h"
#include "services/row.h"

#include <QStyledItemDelegate>

class QLabel;
class QListView;

namespace nerio {

class Clock;
class SearchInput;
class Store;

// The people the last user search found (Store::contacts), in the server's order.
class ContactsModel : public KeyedListModel<Row, qint64> {
    Q_OBJECT

public:
    explicit ContactsModel(QObject* parent = nullptr);
};

// Paints a contact: the avatar, the name and "@" with the username, each on one line.
class ContactDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ContactDelegate(QListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the avatar and the two lines go in the row of `option`.
    static RowParts parts(const QStyleOptionViewItem& option);

private:
    QListView* m_view;
};

// The Contacts section: finds people by username on the server and opens the direct
// conversation with the one clicked. The search runs 250 ms after the query last changed
// (and when the panel is shown), through the store; the list is the store's.
class ContactsView : public PanelPage {
    Q_OBJECT

public:
    explicit ContactsView(Store& store, QWidget* parent = nullptr);
    // The same, waiting on `clock` (tests move time on by hand).
    ContactsView(Store& store, Clock& clock, QWidget* parent = nullptr);
    ~ContactsView() override;

    QString query() const;

    // Starts the user search for the current query, as typed.
    void search();
    // Opens the direct conversation with `user`.
    void create(qint64 user);

    SearchInput* searchInput() const { return m_input; }
    QListView* list() const { return m_list; }
    QLabel* emptyText() const { return m_empty; }
    ContactsModel* model() const { return m_model; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showContacts();
    void restartSearch();

    Store& m_store;
    Debounce m_debounce;
    SearchInput* m_input;
    QLabel* m_empty;
    QListView* m_list;
    ContactsModel* m_model;
    ListOrEmptyText* m_content;
};

} // namespace nerio

#pragma once

#include "keyed_list_model.h"
#include "panel_page.h"
#include "services/history_search.h"
#include "services/row.h"
#include "services/tasks.h"

#include <QStyledItemDelegate>

#include <optional>

class QLabel;
class QListView;
class QStackedLayout;

namespace nerio {

class Clock;
class SearchInput;
class Spinner;
class Store;

// One row of the search results: a conversation whose name matches, or a message of the
// saved history.
struct SearchEntry {
    std::optional<Row> conversation;
    std::optional<HistorySearchHit> hit;
    // A name match's name as the conversation list shows it (distinguishedName()).
    QString name;

    // "c" or "h", then the conversation id or the hit's id.
    QString key() const;
    friend bool operator==(const SearchEntry& a, const SearchEntry& b);
};

class SearchResultsModel : public KeyedListModel<SearchEntry, QString> {
    Q_OBJECT

public:
    explicit SearchResultsModel(QObject* parent = nullptr);
};

// Paints a name match (the name alone) or a history hit (title, sender and date, and at most
// four lines of preview on a tinted rounded card).
class SearchResultDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit SearchResultDelegate(QListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct Layout;
    Layout layout(const SearchEntry& entry, int width) const;

    QListView* m_view;
};

// The Search section: conversation names matched at every keystroke, and this computer's saved
// history searched through the store 250 ms after the query last changed. A new query cancels
// the search running for the old one; failures of the search are shown here, in red.
class SearchView : public PanelPage {
    Q_OBJECT

public:
    explicit SearchView(Store& store, QWidget* parent = nullptr);
    // The same, waiting on `clock` (tests move time on by hand).
    SearchView(Store& store, Clock& clock, QWidget* parent = nullptr);
    ~SearchView() override;

    QString query() const;
    const HistorySearchResults& results() const { return m_results; }
    bool searching() const { return m_searching; }
    const QString& failure() const { return m_failure; }
    // The conversations whose names hold the trimmed query, letter case aside.
    QList<Row> conversations() const;

    SearchInput* searchInput() const { return m_input; }
    QListView* list() const { return m_list; }
    SearchResultsModel* model() const { return m_model; }
    Spinner* progress() const { return m_progress; }
    QLabel* failureText() const { return m_failureLabel; }
    QLabel* incompleteNotice() const { return m_incomplete; }
    QLabel* limitNotice() const { return m_limited; }
    // The text shown instead of the list, when there is one.
    QLabel* message() const { return m_message; }

signals:
    // A history search for `trimmed` starts now, the wait after typing over.
    void historySearchStarted(const QString& trimmed);
    // The history search for `trimmed` ended cancelled: a newer query or hiding the panel
    // stopped it before its answer was taken.
    void historySearchCancelled(const QString& trimmed);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void applyColors() override;

private:
    void restartSearch();
    void stopSearch();
    QCoro::Task<> runSearch(QString trimmed, CancelToken cancel);
    void open(const QModelIndex& index);
    void refresh();

    Store& m_store;
    Debounce m_debounce;
    CancelToken m_cancel;
    HistorySearchResults m_results;
    bool m_searching = false;
    QString m_failure;

    SearchInput* m_input;
    QLabel* m_caption;
    Spinner* m_progress;
    QLabel* m_failureLabel;
    QLabel* m_incomplete;
    QLabel* m_limited;
    QLabel* m_message;
    QListView* m_list;
    SearchResultsModel* m_model;
    QStackedLayout* m_content;
};

} // namespace nerio

#pragma once

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QStringList>
#include <QWidget>

namespace nerio {

class Store;

// The emoji of one catalog page, one row each (Qt::DisplayRole: the emoji's text).
class EmojiGridModel final : public QAbstractListModel {
    Q_OBJECT

public:
    explicit EmojiGridModel(QObject* parent = nullptr);

    int page() const { return m_page; }
    // Shows another page (0 to 7); the same page leaves the model as it is.
    void setPage(int page);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QString emojiAt(int row) const;

private:
    int m_page = 0;
};

// The grid of emoji: eight equal columns over the model, drawn in colour, lazily (only the
// cells in sight are painted).
class EmojiGridView final : public QListView {
    Q_OBJECT

public:
    static constexpr int columns = 8;
    static constexpr int spacing = 4;

    explicit EmojiGridView(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitColumns();
};

// A page label of the panel: a capsule, blue while its page is shown.
class EmojiPageChip final : public QAbstractButton {
    Q_OBJECT

public:
    EmojiPageChip(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The composer's emoji panel: the page labels above the grid. A click on an emoji appends it
// to the end of the store's draft. The page shown is the panel's own and outlives hiding it.
class EmojiPanel final : public QWidget {
    Q_OBJECT

public:
    explicit EmojiPanel(Store& store, QWidget* parent = nullptr);

    int page() const { return m_model->page(); }
    void setPage(int page);

    const QList<EmojiPageChip*>& chips() const { return m_chips; }
    EmojiGridView& grid() const { return *m_grid; }
    EmojiGridModel& model() const { return *m_model; }

signals:
    void pageChanged(int page);

private:
    Store& m_store;
    EmojiGridModel* m_model;
    EmojiGridView* m_grid;
    QList<EmojiPageChip*> m_chips;
};

} // namespace nerio

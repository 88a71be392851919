#pragma once

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QStringList>
#include <QWidget>

namespace nerio {

class SidewaysScrollArea;
class Store;

// The emoji of one page, one row each (Qt::DisplayRole: the emoji's text).
class EmojiGridModel final : public QAbstractListModel {
    Q_OBJECT

public:
    // Shows pages of `pages`, the first to begin with.
    explicit EmojiGridModel(QList<QStringList> pages, QObject* parent = nullptr);

    int page() const { return m_page; }
    // Shows another page; the same page, or one that does not exist, leaves the model as it is.
    void setPage(int page);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QString emojiAt(int row) const;

private:
    QList<QStringList> m_pages;
    int m_page = 0;
};

// The grid of emoji, drawn in colour, lazily (only the cells in sight are painted): cells
// the size of their glyphs, in as many columns as the width holds, which share what is left
// over. The keyboard reaches it with Tab; the arrows move among the cells, and Return or
// Space picks one.
class EmojiGridView final : public QListView {
    Q_OBJECT

public:
    // The side of a cell, the pixel size of the glyph inside it, and the least room between
    // two cells.
    static constexpr int cellSide = 36;
    static constexpr int glyphPixels = 28;
    static constexpr int spacing = 4;

    explicit EmojiGridView(QWidget* parent = nullptr);

    // The columns the width holds now.
    int columns() const;

signals:
    // An emoji picked with the keyboard.
    void picked(const QModelIndex& index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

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
    void keyPressEvent(QKeyEvent* event) override;
};

// The composer's emoji panel: the page labels above the grid. A click on an emoji, or picking
// it with the keyboard, appends it to the end of the store's draft. Only emoji that the colour emoji font
// draws are offered. The page shown is the panel's own and outlives hiding it. Escape inside
// the panel asks to close it.
class EmojiPanel final : public QWidget {
    Q_OBJECT

public:
    explicit EmojiPanel(Store& store, QWidget* parent = nullptr);
    // The same with its own pages in place of the catalog's (one per label).
    EmojiPanel(Store& store, QList<QStringList> pages, QWidget* parent = nullptr);

    // The catalog's pages without the emoji that the colour emoji font does not draw, worked
    // out once.
    static const QList<QStringList>& colourPages();

    int page() const { return m_model->page(); }
    void setPage(int page);

    const QList<EmojiPageChip*>& chips() const { return m_chips; }
    SidewaysScrollArea& labels() const { return *m_labels; }
    EmojiGridView& grid() const { return *m_grid; }
    EmojiGridModel& model() const { return *m_model; }

signals:
    void pageChanged(int page);
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void insert(const QModelIndex& index);

    Store& m_store;
    EmojiGridModel* m_model;
    EmojiGridView* m_grid;
    SidewaysScrollArea* m_labels;
    QList<EmojiPageChip*> m_chips;
};

} // namespace nerio

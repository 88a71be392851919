#pragma once

#include "platform/clock.h"

#include <QModelIndex>
#include <QObject>
#include <QRect>

#include <functional>

class QAbstractItemView;
class QKeyEvent;

namespace nerio {

// Opens the rows of an item view from the keyboard as a click opens them. `open` runs for a
// click on a row (unless the rows take their clicks themselves), for Return or Enter on the
// current row and, where the rows are not text, for Space: once per press, however long the key
// is held (its repeats reach no one until it is up, see HeldKey, whose grace runs on `clock`).
// A menu set with setMenu() opens for the current row, scrolled into view, given the row's
// rectangle in viewport coordinates: with the Menu key, Shift+F10, or a context-menu request
// from the keyboard (X11 raises one with the Menu key's press as well), once while it shows.
//
// It belongs to the view and ends with it.
class RowKeys final : public QObject {
    Q_OBJECT

public:
    enum class Space { Opens, Passes };
    // Whether a click on a row opens it too (not where the rows take their clicks themselves).
    enum class Click { Opens, Passes };
    using Open = std::function<void(const QModelIndex& row)>;
    using Menu = std::function<void(const QModelIndex& row, const QRect& rect)>;

    static RowKeys& install(QAbstractItemView& view, Open open, Space space = Space::Opens,
                            Click click = Click::Opens, Clock& clock = Clock::system());
    void setMenu(Menu menu) { m_menu = std::move(menu); }

    // Whether `event` (a key press) asks for the context menu: Menu, or Shift+F10.
    static bool asksForMenu(const QEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RowKeys(QAbstractItemView& view, Open open, Space space, Click click, Clock& clock);
    // Whether the key press opens the current row.
    bool opens(const QKeyEvent& key) const;
    void openMenu(const QModelIndex& row);

    QAbstractItemView& m_view;
    Open m_open;
    Menu m_menu;
    Space m_space;
    Clock& m_clock;
};

} // namespace nerio

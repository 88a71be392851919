#pragma once

#include <QModelIndex>
#include <QObject>
#include <QRect>

#include <functional>

class QAbstractItemView;

namespace nerio {

// Opens the rows of an item view from the keyboard as a click opens them. `open` runs for a
// click on a row (unless the rows take their clicks themselves), for the style's activation key on
// the current row (Return or Enter, Qt's `activated` from a key; a double click, which also
// activates, stays one click) and, where the rows are not text, for Space. A menu set with
// setMenu() opens for the current row with the Menu key and Shift+F10, given the row's rectangle in
// viewport coordinates.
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
                            Click click = Click::Opens);
    void setMenu(Menu menu) { m_menu = std::move(menu); }

    // Whether `event` (a key press) asks for the context menu: Menu, or Shift+F10.
    static bool asksForMenu(const QEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RowKeys(QAbstractItemView& view, Open open, Space space, Click click);
    void activated(const QModelIndex& row);

    QAbstractItemView& m_view;
    QObject* m_viewport; // compared only
    Open m_open;
    Menu m_menu;
    Space m_space;
    bool m_fromKey = false; // the key press being handled may activate the current row
};

} // namespace nerio

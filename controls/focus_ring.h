#pragma once

#include <QRectF>

class QPainter;
class QPalette;
class QStyleOptionViewItem;
class QWidget;

namespace nerio {

// The keyboard focus ring every control draws the same way: a line in the palette's accent
// colour around the control's shape, shown only while the focus came from the keyboard (Tab,
// Backtab, a shortcut), never after a click or when the program moved the focus.

// Starts watching how the focus moves in the application, once. The application calls it as
// its first window is made, so that a Tab pressed before any control has painted shows its
// ring too; the questions below start it as well.
void watchKeyboardFocus();

// Whether `widget` has the focus and the focus came from the keyboard.
bool showsFocusRing(const QWidget& widget);
// The same for an item drawn by a delegate: the item is the current one of a view that has
// the keyboard focus.
bool showsFocusRing(const QStyleOptionViewItem& option);

// Draws the ring just inside `box`, following corners of `radius`, in the accent colour of
// `palette`.
void paintFocusRing(QPainter& painter, const QPalette& palette, const QRectF& box, qreal radius);
// Draws the ring around the whole of `widget`, through its painter, when it shows one.
void paintFocusRing(QPainter& painter, const QWidget& widget, qreal radius);

} // namespace nerio

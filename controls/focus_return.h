#pragma once

class QWidget;

namespace nerio {

// Makes `overlay` (a sheet, an alert, a popup menu or a panel that opens inside a screen) give
// the keyboard focus back when it closes (Escape, one of its buttons, the window's own close)
// to the widget that had it when the overlay was last shown, making that widget's window the
// active one again: without a window manager to do it, nothing would take the keys after a
// sheet closes. The focus is given back only when the overlay held it as it closed; when
// something else took it meanwhile, it stays there.
//
// Call it once per overlay, before it is shown; it keeps working across showing and hiding
// again and ends with the overlay.
void returnFocusOnClose(QWidget& overlay);

} // namespace nerio

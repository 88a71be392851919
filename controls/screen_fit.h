#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace nerio {

// The part of the desktop a window opened from `widget` may take: the available geometry
// (without panels and docks) of the screen `widget` is on, else of the primary screen.
QRect availableScreenArea(const QWidget* widget);

// `wanted` made to fit `room`: each side no longer than the room's.
QSize boundedToRoom(QSize wanted, QSize room);

// The frame the desktop puts around `window` (title bar and borders): its own once the desktop
// has framed it; before that, the frame of a window of the application already framed (the
// desktop frames its windows alike); else the title bar and borders the style draws for a
// window.
struct WindowFrame {
    QMargins margins;
    bool known = false; // the window's own, or another window's: not the style's estimate
};
WindowFrame windowFrame(const QWidget& window);

// The room inside `area` for the content of a window with `frame` around it.
QSize contentRoom(QSize area, QMargins frame);

// Gives a sheet or dialog its starting size, `wanted` (its size hint when invalid), bounded by
// the room `area` leaves inside the window's frame, and bounds its minimum size by that room as
// well, so that the whole window, frame and all, stays on the screen and can still be resized.
// A window fitted before the desktop framed it is fitted once more when its own frame shows
// and differs.
void fitToScreen(QWidget& window, const QRect& area, QSize wanted = {});
// The same within the available area of the screen the window's parent is on.
void fitToScreen(QWidget& window, QSize wanted = {});

} // namespace nerio

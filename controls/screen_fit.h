#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace nerio {

// The part of the desktop a window opened from `widget` may take: the available geometry
// (without panels and docks) of the screen `widget` is on, else of the primary screen.
QRect availableScreenArea(const QWidget* widget);

// `wanted` made to fit `room`: each side no longer than the room's.
QSize boundedToRoom(QSize wanted, QSize room);

// Gives a sheet or dialog its starting size, `wanted` (its size hint when invalid), bounded by
// `area`, and bounds its minimum size by the area as well, so that the whole window stays on
// the screen and can still be resized.
void fitToScreen(QWidget& window, const QRect& area, QSize wanted = {});
// The same within the available area of the screen the window's parent is on.
void fitToScreen(QWidget& window, QSize wanted = {});

} // namespace nerio

#pragma once

#include <chrono>
#include <functional>

class QWidget;

namespace nerio {

// Runs `then` once the top-level `window` has shown its first frame: on the turn of the event
// loop after the window was first exposed (a widget window paints while it handles that), at
// once (on the next turn) when the window is hidden or already exposed, and after `patience`
// at the latest, for a window that the desktop does not expose (started minimised or on
// another workspace). Nothing runs when the window is destroyed first.
void afterFirstFrame(QWidget& window, std::function<void()> then,
                     std::chrono::milliseconds patience = std::chrono::milliseconds(500));

} // namespace nerio

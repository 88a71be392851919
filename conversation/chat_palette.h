#pragma once

#include "controls/appearance.h"

#include <QColor>

namespace nerio::chat_palette {

// The conversation screen's own colours in a scheme, beside the shared ones of appearance.h.

// The header bar and the ring around the header's avatar.
QColor headerFill(ColorScheme scheme);
// The page behind the messages and the composer (not the shared pageFill()).
QColor pageFill(ColorScheme scheme);
// Incoming bubbles, file chips, the emoji panel's cells and the header's avatar backdrop.
QColor chipFill(ColorScheme scheme);
// The composer's symbols and placeholder.
QColor composerInk(ColorScheme scheme);
// A message's bubble: the user's own tinted blue, others' the chip colour (both translucent,
// over pageFill()).
QColor bubbleFill(bool own, ColorScheme scheme);

} // namespace nerio::chat_palette

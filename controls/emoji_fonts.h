#pragma once

#include <QFont>

namespace nerio {

// The fonts that draw emoji in colour wherever people's text is shown: the composer, the
// message bubbles, the conversation list, the search hits and the info sheet share them.

// `base` with the colour emoji font first: for text that is only emoji (the panel's grid).
QFont emojiFont(QFont base);
// `base` with the colour emoji font after its own families: text keeps its font and emoji it
// lacks draw in colour.
QFont textFontWithEmoji(QFont base);

} // namespace nerio

#pragma once

#include <QFont>
#include <QRawFont>
#include <QStringView>

#include <optional>

namespace nerio {

// The fonts that draw emoji in colour wherever people's text is shown: the composer, the
// message bubbles, the conversation list, the search hits and the info sheet share them.

// `base` with the colour emoji font first: for text that is only emoji (the panel's grid).
QFont emojiFont(QFont base);
// `base` with the colour emoji font after its own families: text keeps its font and emoji it
// lacks draw in colour.
QFont textFontWithEmoji(QFont base);

// Which emoji the colour emoji font draws itself: those it has a glyph for every character
// of (variation selectors, joiners and tags aside). What it lacks, some other font would draw
// in black and white, or nothing would. When the colour font is not installed at all, every
// emoji passes, left to whichever font the system draws it with.
class ColourEmojiCoverage {
public:
    // Looks the font up: once for many questions, not once for each.
    ColourEmojiCoverage();

    bool draws(QStringView emoji) const;

private:
    std::optional<QRawFont> m_font;
};

} // namespace nerio

#pragma once

#include <QFont>

namespace nerio {

// The text styles the screens name, at the desktop sizes of the original design.
enum class TextStyle {
    LargeTitle,  // 26
    Title,       // 22
    Title2,      // 17
    Title3,      // 15
    Headline,    // 13, semibold
    Body,        // 13
    Callout,     // 12
    Subheadline, // 11
    Footnote,    // 10
    Caption,     // 10
};

// The application font at `size` layout units (device-independent pixels at the standard
// 96 dpi; a larger font DPI of the desktop enlarges it accordingly) and `weight`.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);

// The font of a text style, optionally with another weight.
QFont styleFont(TextStyle style);
QFont styleFont(TextStyle style, QFont::Weight weight);

} // namespace nerio

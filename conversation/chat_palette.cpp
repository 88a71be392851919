/*
 * Maps a colour scheme to the fixed colours of the conversation screen, without any state; a
 * scheme other than Dark takes the light value.
 */
#include "chat_palette.h"

namespace nerio::chat_palette {

QColor headerFill(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor::fromRgbF(0.2f, 0.2f, 0.2f) : QColor(Qt::white);
}

QColor pageFill(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor::fromRgbF(0.11f, 0.12f, 0.14f)
                                       : QColor(Qt::white);
}

QColor chipFill(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor::fromRgbF(1, 1, 1, 0.1f)
                                       : QColor::fromRgbF(0, 0, 0, 0.05f);
}

QColor composerInk(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor::fromRgbF(1, 1, 1, 0.85f)
                                       : QColor::fromRgbF(0, 0, 0, 0.72f);
}

QColor bubbleFill(bool own, ColorScheme scheme) {
    if (!own)
        return chipFill(scheme);
    // Only the alpha is changed, so the bubble's final look depends on what lies beneath: in the
    // light scheme 12% blue over 88% of the page.
    QColor fill = systemBlue(scheme);
    fill.setAlphaF(scheme == ColorScheme::Dark ? 0.28f : 0.12f);
    return fill;
}

} // namespace nerio::chat_palette

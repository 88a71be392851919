#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

namespace nerio::test {

// The accessibility guidelines' measure of contrast, written out here independently of the
// application's own, so that a fault there cannot hide itself.

// Relative luminance of an opaque sRGB colour.
inline qreal wcagLuminance(const QColor& color) {
    const auto linear = [](qreal channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

// `color` as it shows over the opaque `background`.
inline QColor shownOver(const QColor& color, const QColor& background) {
    const qreal alpha = color.alphaF();
    const auto mix = [alpha](qreal top, qreal bottom) { return top * alpha + bottom * (1 - alpha); };
    return QColor::fromRgbF(float(mix(color.redF(), background.redF())),
                            float(mix(color.greenF(), background.greenF())),
                            float(mix(color.blueF(), background.blueF())));
}

// The contrast ratio (1 to 21) of `foreground`, which may be translucent, over the opaque
// `background`.
inline qreal wcagContrast(const QColor& foreground, const QColor& background) {
    const qreal a = wcagLuminance(shownOver(foreground, background));
    const qreal b = wcagLuminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace nerio::test

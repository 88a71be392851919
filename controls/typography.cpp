/*
 * Maps text styles to fonts: styleFont() picks size and weight, and systemFont() applies them to
 * the application font.
 */
#include "typography.h"

#include <QGuiApplication>

namespace nerio {

namespace {

qreal styleSize(TextStyle style) {
    switch (style) {
    case TextStyle::LargeTitle:
        return 26;
    case TextStyle::Title:
        return 22;
    case TextStyle::Title2:
        return 17;
    case TextStyle::Title3:
        return 15;
    case TextStyle::Headline:
    case TextStyle::Body:
        return 13;
    case TextStyle::Callout:
        return 12;
    case TextStyle::Subheadline:
        return 11;
    case TextStyle::Footnote:
    case TextStyle::Caption:
        return 10;
    }
    // Reached only by a value outside the enum. With no default label, compilers can warn about a
    // new style without a size.
    return 13;
}

} // namespace

QFont systemFont(qreal size, QFont::Weight weight) {
    // Starting from the application font keeps its family; 13 units become 9.75 points.
    QFont font = QGuiApplication::font();
    // Points at the 96 dpi that Qt's logical coordinates assume.
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

QFont styleFont(TextStyle style) {
    return styleFont(style, style == TextStyle::Headline ? QFont::DemiBold : QFont::Normal);
}

QFont styleFont(TextStyle style, QFont::Weight weight) {
    return systemFont(styleSize(style), weight);
}

} // namespace nerio

#include "emoji_fonts.h"

#include <QFontInfo>
#include <QStringList>

namespace nerio {

namespace {

const QString colorEmojiFamily = QStringLiteral("Noto Color Emoji");

// The family the font resolves to: a generic name such as "Sans Serif" in a list of
// families would lose its place to the emoji font.
QStringList familiesOf(const QFont& font) {
    QStringList families{QFontInfo(font).family()};
    families.removeAll(colorEmojiFamily);
    return families;
}

} // namespace

QFont emojiFont(QFont base) {
    QStringList families = familiesOf(base);
    families.prepend(colorEmojiFamily);
    base.setFamilies(families);
    return base;
}

QFont textFontWithEmoji(QFont base) {
    QStringList families = familiesOf(base);
    families.append(colorEmojiFamily);
    base.setFamilies(families);
    return base;
}

} // namespace nerio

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

// Characters that only steer how the others are drawn: no font needs a glyph of its own.
bool steersOnly(char32_t character) {
    return character == 0x200D                            // zero width joiner
           || (character >= 0xFE00 && character <= 0xFE0F) // variation selectors
           || (character >= 0xE0020 && character <= 0xE007F); // tags
}

} // namespace

ColourEmojiCoverage::ColourEmojiCoverage() {
    // The font alone, without the fonts Qt would fall back on.
    QFont wanted(colorEmojiFamily);
    wanted.setStyleStrategy(QFont::NoFontMerging);
    QRawFont font = QRawFont::fromFont(wanted);
    if (font.isValid() && font.familyName() == colorEmojiFamily)
        m_font = std::move(font);
}

bool ColourEmojiCoverage::draws(QStringView emoji) const {
    if (!m_font)
        return true;
    bool drawn = false;
    for (const char32_t character : emoji.toUcs4()) {
        if (steersOnly(character))
            continue;
        if (!m_font->supportsCharacter(character))
            return false;
        drawn = true;
    }
    return drawn;
}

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

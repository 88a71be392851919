/*
 * Turns a table of code point ranges into lists of emoji strings, one list per label. buildPages()
 * walks the table in order and filters it, pages() keeps the result for the life of the process,
 * and pagesDrawnBy() copies it through the caller's test. Labels and pages are tied by position
 * alone, so a page added or moved in one needs the same change in the other.
 */
#include "emoji_catalog.h"

#include <unicode/uchar.h>

#include <array>
#include <initializer_list>

namespace nerio {

namespace {

// Both ends belong to the range.
struct ScalarRange {
    char32_t first;
    char32_t last;
};

// The pages' ranges, each scanned in the order listed.
const std::array<std::initializer_list<ScalarRange>, 8> pageRanges{{
    {{0x1F600, 0x1F64F}},
    {{0x1F466, 0x1F487}, {0x1F9B0, 0x1F9FF}, {0x1FA70, 0x1FAFF}},
    {{0x1F400, 0x1F43F}, {0x1F980, 0x1F9AE}},
    {{0x1F32D, 0x1F37F}},
    {{0x1F680, 0x1F6FF}},
    {{0x1F3A0, 0x1F3FF}},
    {{0x1F4A0, 0x1F4FF}, {0x1F500, 0x1F5FF}},
    {{0x2600, 0x27BF}, {0x2B00, 0x2BFF}, {0x2300, 0x23FF}, {0x1F7E0, 0x1F7FF}},
}};

constexpr ScalarRange skinTones{0x1F3FB, 0x1F3FF};
constexpr char32_t variationSelector16 = 0xFE0F;

bool isScalarValue(char32_t value) {
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

QList<QStringList> buildPages() {
    QList<QStringList> pages;
    for (const auto& ranges : pageRanges) {
        QStringList page;
        for (const ScalarRange& range : ranges) {
            for (char32_t value = range.first; value <= range.last; ++value) {
                // The range 0x1F3A0 to 0x1F3FF runs into the skin tones, so its last candidate is
                // 0x1F3FA.
                if (value >= skinTones.first && value <= skinTones.last)
                    continue;
                if (!isScalarValue(value))
                    continue;
                const int8_t category = u_charType(UChar32(value));
                if (category == U_UNASSIGNED || category == U_CONTROL_CHAR)
                    continue;
                QString emoji = QString::fromUcs4(&value, 1);
                // 0x2600 becomes the two units 0x2600 0xFE0F, while 0x1F600 stays a bare surrogate
                // pair.
                if (value < 0x1F000)
                    emoji += QChar(char16_t(variationSelector16));
                page.append(emoji);
            }
        }
        pages.append(page);
    }
    return pages;
}

} // namespace

const QStringList& EmojiCatalog::labels() {
    static const QStringList labels{
        QStringLiteral("Smileys"), QStringLiteral("People"),  QStringLiteral("Animals"),
        QStringLiteral("Food"),    QStringLiteral("Travel"),  QStringLiteral("Activity"),
        QStringLiteral("Objects"), QStringLiteral("Symbols"),
    };
    return labels;
}

const QList<QStringList>& EmojiCatalog::pages() {
    static const QList<QStringList> pages = buildPages();
    return pages;
}

QList<QStringList> EmojiCatalog::pagesDrawnBy(const std::function<bool(QStringView)>& drawn) {
    QList<QStringList> shown;
    for (const QStringList& page : pages()) {
        QStringList kept;
        for (const QString& emoji : page) {
            if (drawn(emoji))
                kept.append(emoji);
        }
        // A page left with no emoji is still appended, or the later pages would slide under the
        // wrong labels.
        shown.append(kept);
    }
    return shown;
}

} // namespace nerio

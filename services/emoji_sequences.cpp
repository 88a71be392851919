#include "emoji_sequences.h"

#include "code_point.h"

#include <QVarLengthArray>

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <array>
#include <bitset>
#include <string>
#include <string_view>
#include <unordered_set>

namespace nerio {

namespace {

using namespace std::string_view_literals;

constexpr char16_t zeroWidthJoiner = u'\u200D';
constexpr char32_t keycap = 0x20E3;
constexpr char32_t cancelTag = 0xE007F;

// Every emoji character lies below this.
constexpr char32_t emojiLimit = 0x20000;
// The recommended subdivision flags spell five tag letters; no subdivision code is longer
// than seven.
constexpr int mostTags = 7;
// The longest recommended joiner sequences join four emoji (the kiss, families of four).
constexpr int mostJoinedEmoji = 4;

bool isSkinTone(char32_t c) {
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

bool isSelector(char32_t c) {
    return c == 0xFE0E || c == 0xFE0F;
}

constexpr char16_t emojiSelector = u'\uFE0F';

// A sequence as the set of sequences knows it: without its emoji selectors, which people
// often leave out of a sequence where Unicode's fully qualified form has them.
std::u16string withoutEmojiSelectors(std::u16string_view sequence) {
    std::u16string result;
    result.reserve(sequence.size());
    for (const char16_t unit : sequence) {
        if (unit != emojiSelector)
            result += unit;
    }
    return result;
}

bool isTag(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007E;
}

// The joiner sequences that Emoji 15.1 recommends: the ICU of Debian 12 has the data of
// Unicode 15.0, which predates them. Those of the second list also come with a skin tone
// after their first emoji.
constexpr std::array newerSequences{
    u"\U0001F426\u200D\U0001F525"sv,                 // phoenix
    u"\U0001F34B\u200D\U0001F7E9"sv,                 // lime
    u"\U0001F344\u200D\U0001F7EB"sv,                 // brown mushroom
    u"\u26D3\uFE0F\u200D\U0001F4A5"sv,               // broken chain
    u"\U0001F642\u200D\u2194\uFE0F"sv,               // head shaking horizontally
    u"\U0001F642\u200D\u2195\uFE0F"sv,               // head shaking vertically
    u"\U0001F9D1\u200D\U0001F9D1\u200D\U0001F9D2"sv, // families of adults and children
    u"\U0001F9D1\u200D\U0001F9D1\u200D\U0001F9D2\u200D\U0001F9D2"sv,
    u"\U0001F9D1\u200D\U0001F9D2"sv,
    u"\U0001F9D1\u200D\U0001F9D2\u200D\U0001F9D2"sv,
};
constexpr std::array newerToneSequences{
    // walking, kneeling and running, facing right
    u"\U0001F6B6\u200D\u27A1\uFE0F"sv,
    u"\U0001F6B6\u200D\u2640\uFE0F\u200D\u27A1\uFE0F"sv,
    u"\U0001F6B6\u200D\u2642\uFE0F\u200D\u27A1\uFE0F"sv,
    u"\U0001F9CE\u200D\u27A1\uFE0F"sv,
    u"\U0001F9CE\u200D\u2640\uFE0F\u200D\u27A1\uFE0F"sv,
    u"\U0001F9CE\u200D\u2642\uFE0F\u200D\u27A1\uFE0F"sv,
    u"\U0001F3C3\u200D\u27A1\uFE0F"sv,
    u"\U0001F3C3\u200D\u2640\uFE0F\u200D\u27A1\uFE0F"sv,
    u"\U0001F3C3\u200D\u2642\uFE0F\u200D\u27A1\uFE0F"sv,
    // with a white cane, in a motorized and in a manual wheelchair, facing right
    u"\U0001F9D1\u200D\U0001F9AF\u200D\u27A1\uFE0F"sv,
    u"\U0001F468\u200D\U0001F9AF\u200D\u27A1\uFE0F"sv,
    u"\U0001F469\u200D\U0001F9AF\u200D\u27A1\uFE0F"sv,
    u"\U0001F9D1\u200D\U0001F9BC\u200D\u27A1\uFE0F"sv,
    u"\U0001F468\u200D\U0001F9BC\u200D\u27A1\uFE0F"sv,
    u"\U0001F469\u200D\U0001F9BC\u200D\u27A1\uFE0F"sv,
    u"\U0001F9D1\u200D\U0001F9BD\u200D\u27A1\uFE0F"sv,
    u"\U0001F468\u200D\U0001F9BD\u200D\u27A1\uFE0F"sv,
    u"\U0001F469\u200D\U0001F9BD\u200D\u27A1\uFE0F"sv,
};

// A key for the emoji of a joiner sequence by their characters (without skin tones and
// selectors), extended one emoji at a time. Different sequences may share a key: it only
// rules sequences out.
quint64 chainKey(quint64 key, char32_t emoji) {
    return key * emojiLimit + emoji;
}

// Unicode's emoji data as the scan asks it, read from ICU once: the emoji characters, those
// that take a presentation selector, and the recommended sequences with their beginnings.
class EmojiData {
public:
    static const EmojiData& instance() {
        static const EmojiData data;
        return data;
    }

    bool isEmoji(char32_t c) const { return c < emojiLimit && m_emoji[c]; }
    // Whether some recommended joiner sequence begins with `c`.
    bool startsChain(char32_t c) const { return c < emojiLimit && m_chainStarts[c]; }
    bool takesSelector(char32_t c) const { return c < emojiLimit && m_selectorBases[c]; }
    // Whether `text` is a recommended sequence, with or without its emoji selectors.
    bool isSequence(std::u16string_view text) const {
        return m_sequences.contains(withoutEmojiSelectors(text));
    }
    // Whether some recommended joiner sequence may begin with the emoji of `key`, or consist
    // of them.
    bool beginsChain(quint64 key) const { return m_chainBeginnings.contains(key); }
    bool isChain(quint64 key) const { return m_chains.contains(key); }

private:
    EmojiData() {
        UErrorCode status = U_ZERO_ERROR;
        const USet* emoji = u_getBinaryPropertySet(UCHAR_EMOJI, &status);
        for (int32_t item = 0; U_SUCCESS(status) && item < uset_getRangeCount(emoji); ++item) {
            UChar32 first = 0;
            UChar32 last = 0;
            uset_getItem(emoji, item, &first, &last, nullptr, 0, &status);
            for (UChar32 c = first; c <= last && char32_t(c) < emojiLimit; ++c) {
                m_emoji.set(std::size_t(c));
                if (!u_hasBinaryProperty(c, UCHAR_REGIONAL_INDICATOR) &&
                    !u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER))
                    m_selectorBases.set(std::size_t(c));
            }
        }
        const USet* recommended = u_getBinaryPropertySet(UCHAR_RGI_EMOJI, &status);
        const int32_t ranges = U_SUCCESS(status) ? uset_getRangeCount(recommended) : 0;
        const int32_t items = U_SUCCESS(status) ? uset_getItemCount(recommended) : 0;
        for (int32_t item = ranges; item < items; ++item) {
            char16_t text[64];
            UErrorCode itemStatus = U_ZERO_ERROR;
            const int32_t length =
                uset_getItem(recommended, item, nullptr, nullptr, text, 64, &itemStatus);
            if (U_SUCCESS(itemStatus))
                add(std::u16string_view(text, std::size_t(length)));
        }
        for (const std::u16string_view sequence : newerSequences)
            add(sequence);
        for (const std::u16string_view sequence : newerToneSequences) {
            add(sequence);
            for (char16_t tone = 0xDFFB; tone <= 0xDFFF; ++tone) // U+1F3FB to U+1F3FF
                add(std::u16string(sequence.substr(0, 2)) + u'\xD83C' + tone +
                    std::u16string(sequence.substr(2)));
        }
    }

    void add(std::u16string_view sequence) {
        m_sequences.emplace(withoutEmojiSelectors(sequence));
        const QStringView text(sequence.data(), qsizetype(sequence.size()));
        const char32_t first = characterAt(text, 0).first;
        if (!text.contains(zeroWidthJoiner))
            return;
        m_chainStarts.set(first);
        quint64 key = chainKey(0, first);
        for (qsizetype at = 0; (at = text.indexOf(zeroWidthJoiner, at)) >= 0;) {
            m_chainBeginnings.insert(key);
            key = chainKey(key, characterAt(text, ++at).first);
        }
        m_chains.insert(key);
    }

    std::bitset<emojiLimit> m_emoji;
    std::bitset<emojiLimit> m_selectorBases;
    std::bitset<emojiLimit> m_chainStarts;
    // Without their emoji selectors (withoutEmojiSelectors()).
    std::unordered_set<std::u16string> m_sequences;
    std::unordered_set<quint64> m_chainBeginnings;
    std::unordered_set<quint64> m_chains;
};

// One emoji of a sequence: the emoji character, then a skin tone or a presentation selector,
// a keycap, and tags closed by the cancel tag. `hidden` tells whether it holds a character
// that shows nothing.
struct Element {
    qsizetype end = 0;
    bool hidden = false;
};

Element elementAt(QStringView text, qsizetype at) {
    Element element{at + characterAt(text, at).second, false};
    const auto next = [&text, &element] {
        return element.end < text.size() ? characterAt(text, element.end)
                                         : std::pair<char32_t, qsizetype>{0, 0};
    };
    if (const auto [c, length] = next(); isSkinTone(c) || isSelector(c)) {
        element.end += length;
        element.hidden = isSelector(c);
    }
    if (const auto [c, length] = next(); c == keycap)
        element.end += length;
    qsizetype end = element.end;
    for (int tags = 0; tags <= mostTags && end < text.size(); ++tags) {
        const auto [c, length] = characterAt(text, end);
        if (c == cancelTag && tags > 0) {
            element = {end + length, true};
            break;
        }
        if (!isTag(c))
            break;
        end += length;
    }
    return element;
}

std::u16string_view units(QStringView text) {
    return {text.utf16(), std::size_t(text.size())};
}

} // namespace

bool isEmojiCharacter(char32_t c) {
    // Below U+203C only "#", "*", the digits, "©" and "®" are emoji.
    if (c < 0x203C)
        return c == U'#' || c == U'*' || (c >= U'0' && c <= U'9') || c == 0xA9 || c == 0xAE;
    return EmojiData::instance().isEmoji(c);
}

bool takesPresentationSelector(char32_t c) {
    return EmojiData::instance().takesSelector(c);
}

bool continuesEmoji(QStringView text, qsizetype at) {
    if (at >= text.size())
        return false;
    switch (text.at(at).unicode()) {
    case 0xD83C: // the skin tones, U+1F3FB to U+1F3FF, begin with it
    case 0xDB40: // the tags, U+E0020 to U+E007F, begin with it
    case 0xFE0E:
    case 0xFE0F:
    case 0x200D:
    case 0x20E3:
        return true;
    default:
        return false;
    }
}

qsizetype recommendedEmojiEnd(QStringView text, qsizetype at) {
    const EmojiData& data = EmojiData::instance();
    const Element first = elementAt(text, at);
    qsizetype end = first.end;
    qsizetype found = first.hidden && data.isSequence(units(text.sliced(at, end - at))) ? end : at;
    const char32_t emoji = characterAt(text, at).first;
    if (end == text.size() || text.at(end) != zeroWidthJoiner || !data.startsChain(emoji))
        return found;
    // Further emoji joined on, with one joiner between two however many stand there.
    QVarLengthArray<char16_t, 64> joined(text.utf16() + at, text.utf16() + end);
    quint64 key = chainKey(0, emoji);
    for (int count = 1; count < mostJoinedEmoji && data.beginsChain(key); ++count) {
        qsizetype next = end;
        while (next < text.size() && text.at(next) == zeroWidthJoiner)
            ++next;
        if (next == end || next == text.size())
            break;
        const char32_t joinedEmoji = characterAt(text, next).first;
        if (!isEmojiCharacter(joinedEmoji))
            break;
        key = chainKey(key, joinedEmoji);
        const Element element = elementAt(text, next);
        joined.append(zeroWidthJoiner);
        joined.append(text.utf16() + next, element.end - next);
        end = element.end;
        if (data.isChain(key) &&
            data.isSequence(std::u16string_view(joined.constData(), std::size_t(joined.size()))))
            found = end;
    }
    return found;
}

} // namespace nerio

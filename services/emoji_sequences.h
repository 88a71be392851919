#pragma once

#include <QStringView>

namespace nerio {

// Emoji as Unicode's own data tells them (ICU's emoji properties): which characters are emoji
// and which sequences of them exist, so that the joiners, selectors and tags inside an emoji
// are told apart from those that only show nothing.

// Whether `c` is an emoji character (Unicode's Emoji property): the pictographs, and also the
// digits, "#" and "*" that begin a keycap, and the regional indicators.
bool isEmojiCharacter(char32_t c);

// Whether a presentation selector after `c` (U+FE0E for its text form, U+FE0F for its emoji
// form) belongs to it: `c` is an emoji character other than a regional indicator or a skin
// tone. "❤", "⌚", "©", "1", but not "★", which is no emoji.
bool takesPresentationSelector(char32_t c);

// Whether the unit at `at` may carry on an emoji that ends before it (a skin tone, a
// presentation selector, a keycap, a tag or a joiner): a quick test before
// recommendedEmojiEnd().
bool continuesEmoji(QStringView text, qsizetype at);

// The end of the longest emoji sequence beginning at `at` that Unicode recommends for general
// interchange (RGI: keycaps, subdivision flags, modifier sequences, joiner sequences of up to
// four emoji) and that holds a character showing nothing (a joiner, a selector, tags); `at`
// when there is none. A sequence counts however its emoji selectors (U+FE0F) are written:
// fully qualified, or with them left out as people often write them ("🏳‍🌈" is the rainbow
// flag "🏳️‍🌈"). It reads a bounded number of characters from `at` on.
qsizetype recommendedEmojiEnd(QStringView text, qsizetype at);

} // namespace nerio

#pragma once

#include "confusable_names.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace nerio {

class Row;

// Helpers for text that someone else chose and that is shown to a person: names, file names,
// the pieces of a message. They keep such text from hiding itself or reordering what stands
// around it.

// The characters that set the order text is shown in: embeddings, overrides and isolates with
// their terminators (U+202A-U+202E, U+2066-U+2069) and the direction marks (U+200E, U+200F,
// U+061C).
bool isDirectionControl(char32_t c);

// Characters that show nothing: the direction controls, zero-width spaces and joiners, the
// soft hyphen, the word joiner and invisible operators, variation selectors, tags, fillers,
// the blank Braille pattern.
bool isInvisible(char32_t c);

// `text` without the characters that show nothing where they carry nothing: "b\u200Bob" reads
// "bob", and a text of nothing but such characters reads empty. Direction controls are all
// left out, and tags stay only in a flag. Whether two names read alike is not this function's
// judgement but readAlike()'s. Kept is what people write: what builds an emoji that Unicode
// recommends (the joiners, selectors and tags of a sequence that exists, also where its emoji
// selectors are left out; joiners repeated inside one count as one), a presentation selector
// after an emoji character (U+FE0E keeps "⌚" in its text form), and what a script needs where
// it stands: a joiner or non-joiner after a virama, a joiner before one, either inside a word
// of a joining script where it changes the letters' forms, the combining grapheme joiner
// between two marks, the Mongolian variation selectors and vowel separator, an ideographic
// variation selector after an ideograph. A text of combining marks with nothing but white
// space to sit on shows nothing and reads empty. Nothing else changes; nothing is trimmed.
// Its cost grows linearly with the text.
QString visibleText(QStringView text);

// `text` between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE: it keeps its own direction
// and can neither reorder the text around it nor be reordered by it.
QString directionIsolated(QStringView text);

// The character that stands in for a direction control taken out of play: WORD JOINER, which
// shows nothing and takes no part in ordering.
inline constexpr char16_t neutralCharacter = u'\u2060';

// `text` with each direction control that it does not close again (or closes without having
// opened it) replaced by neutralCharacter, so nothing after the text is reordered by it; the
// length stays the same. With `all`, every direction control is replaced.
QString withStrayDirectionControlsNeutralized(QStringView text, bool all = false);

// "@" and the visible `username`, isolated left to right: it reads "@bob" in a right-to-left
// text too.
QString usernameText(QStringView username);

// The names (Row::name()) of `rows` that read alike with the name of another of them.
LookAlikeNames sharedNames(const QList<Row>& rows);

// The name of `row` told apart from others that read alike: when it reads alike one of
// `shared`, the name (direction-isolated), a space and the row's username ("username", else
// "peer_username") as usernameText(), when it has one other than the name; otherwise just the
// name.
QString distinguishedName(const Row& row, const LookAlikeNames& shared);

} // namespace nerio

#include "visible_text.h"

#include "code_point.h"
#include "emoji_sequences.h"
#include "row.h"

#include <QList>

#include <unicode/uchar.h>

#include <utility>

namespace nerio {

namespace {

constexpr char32_t zeroWidthNonJoiner = 0x200C;
constexpr char32_t zeroWidthJoiner = 0x200D;

bool opensEmbedding(char32_t c) {
    return c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E;
}

bool opensIsolate(char32_t c) {
    return c >= 0x2066 && c <= 0x2068;
}

// isDirectionControl() and isInvisible() for the scans, which ask them of every character.
constexpr bool directionControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

constexpr bool invisible(char32_t c) {
    if (c < 0x034F)
        return c == 0x00AD; // soft hyphen
    if (directionControl(c))
        return true;
    switch (c) {
    case 0x2800: // blank Braille pattern
    case 0x034F: // combining grapheme joiner
    case 0x115F:
    case 0x1160: // Hangul fillers
    case 0x17B4:
    case 0x17B5:
    case 0x3164:
    case 0xFEFF: // byte-order mark
    case 0xFFA0:
        return true;
    default:
        break;
    }
    return (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200D) ||
           (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

// The characters that take joiners: letters and their marks.
bool isLetterOrMark(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return true;
    default:
        return false;
    }
}

bool isVirama(char32_t c) {
    return QChar::isMark(c) && u_getCombiningClass(UChar32(c)) == 9;
}

bool isMongolianLetter(char32_t c) {
    return QChar::script(c) == QChar::Script_Mongolian && QChar::isLetter(c);
}

bool isIdeographicVariationSelector(char32_t c) {
    return c >= 0xE0100 && c <= 0xE01EF;
}

UJoiningType joiningType(char32_t c) {
    return UJoiningType(u_getIntPropertyValue(UChar32(c), UCHAR_JOINING_TYPE));
}

// The joining type of the last character before `end` that letters do not join across (marks
// and format characters they do).
UJoiningType joiningTypeBefore(QStringView text, qsizetype end) {
    while (end > 0) {
        const char32_t c = characterBefore(text, end);
        const UJoiningType type = joiningType(c);
        if (type != U_JT_TRANSPARENT)
            return type;
        end -= QChar::requiresSurrogates(c) ? 2 : 1;
    }
    return U_JT_NON_JOINING;
}

// The joining type of the first character from `at` on that letters do not join across; a
// joiner or non-joiner there counts as joining nothing.
UJoiningType joiningTypeFrom(QStringView text, qsizetype at) {
    while (at < text.size()) {
        const auto [c, length] = characterAt(text, at);
        if (c == zeroWidthJoiner || c == zeroWidthNonJoiner)
            return U_JT_NON_JOINING;
        const UJoiningType type = joiningType(c);
        if (type != U_JT_TRANSPARENT)
            return type;
        at += length;
    }
    return U_JT_NON_JOINING;
}

bool joinsFollowing(UJoiningType type) {
    return type == U_JT_DUAL_JOINING || type == U_JT_LEFT_JOINING || type == U_JT_JOIN_CAUSING;
}

bool joinsPreceding(UJoiningType type) {
    return type == U_JT_DUAL_JOINING || type == U_JT_RIGHT_JOINING || type == U_JT_JOIN_CAUSING;
}

// Whether a joiner (or non-joiner) between a letter of joining type `before` and one of type
// `after` changes the form they take: the non-joiner parts two letters that would join; the
// joiner gives the letter on one side its joined form where the other side would not join.
bool joinerShapes(char32_t joiner, UJoiningType before, UJoiningType after) {
    if (joiner == zeroWidthNonJoiner)
        return joinsFollowing(before) && joinsPreceding(after);
    const bool formBefore = before == U_JT_DUAL_JOINING || before == U_JT_LEFT_JOINING;
    const bool formAfter = after == U_JT_DUAL_JOINING || after == U_JT_RIGHT_JOINING;
    return (formBefore && !joinsPreceding(after)) || (formAfter && !joinsFollowing(before));
}

// The last character kept and where it ends in the text.
struct Kept {
    char32_t last = 0;
    qsizetype end = 0;
};

// Whether the invisible character `c` at `start` (`at` is where it ends) carries meaning where
// it stands: right after a visible character that it belongs to. A presentation selector after
// a character with a text and an emoji form; a joiner or non-joiner after a virama, a joiner
// before one, and either inside a word of a joining script where it changes the letters'
// forms; the combining grapheme joiner between two marks; the Mongolian variation selectors
// after a Mongolian letter, its vowel separator between two; an ideographic variation selector
// after an ideograph.
bool keptAt(QStringView text, qsizetype start, qsizetype at, char32_t c, const Kept& kept) {
    if (kept.end != start || kept.last == 0 || invisible(kept.last))
        return false;
    const char32_t previous = kept.last;
    const char32_t next = at < text.size() ? characterAt(text, at).first : 0;
    switch (c) {
    case 0xFE0E:
    case 0xFE0F:
        return takesPresentationSelector(previous);
    case 0x034F: // combining grapheme joiner
        return QChar::isMark(previous) && QChar::isMark(next) && !invisible(next);
    case 0x180B:
    case 0x180C:
    case 0x180D:
    case 0x180F: // Mongolian free variation selectors
        return isMongolianLetter(previous);
    case 0x180E: // Mongolian vowel separator
        return isMongolianLetter(previous) && isMongolianLetter(next);
    case zeroWidthJoiner:
    case zeroWidthNonJoiner:
        if (!isLetterOrMark(previous))
            return false;
        if (isVirama(previous))
            return c == zeroWidthJoiner || QChar::isLetter(next);
        if (c == zeroWidthJoiner && isVirama(next) && QChar::isLetter(previous) &&
            QChar::script(previous) == QChar::script(next))
            return true;
        return joinerShapes(c, joiningTypeBefore(text, start), joiningTypeFrom(text, at));
    default:
        return isIdeographicVariationSelector(c) &&
               u_hasBinaryProperty(UChar32(previous), UCHAR_UNIFIED_IDEOGRAPH);
    }
}

// Whether the unit at `at` is a character below the combining marks that shows and that no
// character after it can join with: the common case, read without asking the tables.
bool isPlain(QStringView text, qsizetype at) {
    const char16_t unit = text.at(at).unicode();
    if (unit >= 0x300 || unit == 0xAD)
        return false;
    if (at + 1 == text.size())
        return true;
    const char16_t next = text.at(at + 1).unicode();
    return next != 0x200D && next != 0x20E3 && (next & 0xFFFE) != 0xFE0E;
}

} // namespace

bool isDirectionControl(char32_t c) {
    return directionControl(c);
}

bool isInvisible(char32_t c) {
    return invisible(c);
}

QString visibleText(QStringView text) {
    QString result;
    // The units before `copied` are in `result` or left out; the kept ones after it are
    // copied in runs.
    qsizetype copied = 0;
    const auto copyUntil = [&](qsizetype end) {
        result.append(text.sliced(copied, end - copied));
    };
    Kept kept;
    // Combining marks with nothing but white space to sit on show nothing either.
    bool marks = false;
    bool bases = false;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype start = at;
        if (isPlain(text, at)) {
            const char16_t unit = text.at(at).unicode();
            if (!bases)
                bases = !QChar::isSpace(unit);
            kept = {unit, ++at};
            continue;
        }
        const auto [c, length] = characterAt(text, at);
        at += length;
        if (invisible(c)) {
            if (keptAt(text, start, at, c, kept)) {
                kept = {c, at};
            } else {
                copyUntil(start);
                copied = at;
            }
            continue;
        }
        if (text.at(start).isSurrogate() && length == 1) { // unpaired
            copyUntil(start);
            result.append(QChar(QChar::ReplacementCharacter));
            copied = at;
        }
        if (continuesEmoji(text, at) && isEmojiCharacter(c)) {
            // An emoji sequence keeps the joiners, selectors and tags that make it; joiners
            // repeated inside it count as one.
            if (const qsizetype end = recommendedEmojiEnd(text, start); end > start) {
                for (; at < end; ++at) {
                    if (text.at(at) == u'\u200D' && text.at(at - 1) == u'\u200D') {
                        copyUntil(at);
                        copied = at + 1;
                    }
                }
                bases = true;
                kept = {characterBefore(text, end), end};
                continue;
            }
        }
        if (!bases) {
            if (QChar::isMark(c))
                marks = true;
            else if (!QChar::isSpace(c))
                bases = true;
        }
        kept = {c, at};
    }
    if (marks && !bases)
        return {};
    copyUntil(text.size());
    return result;
}

QString directionIsolated(QStringView text) {
    return u'\u2068' + text.toString() + u'\u2069';
}

QString withStrayDirectionControlsNeutralized(QStringView text, bool all) {
    QString result = text.toString();
    // The open embeddings and isolates by position, innermost last, and the places in that
    // list of the isolates among them.
    QList<qsizetype> open;
    QList<qsizetype> isolates;
    const auto neutralize = [&result](qsizetype at) {
        result[at] = QChar(neutralCharacter);
    };
    for (qsizetype i = 0; i < result.size(); ++i) {
        const char16_t c = result.at(i).unicode();
        if (!isDirectionControl(c))
            continue;
        if (all) {
            neutralize(i);
        } else if (opensEmbedding(c)) {
            open.append(i);
        } else if (opensIsolate(c)) {
            isolates.append(open.size());
            open.append(i);
        } else if (c == 0x202C) { // closes the innermost embedding, inside the last isolate
            const qsizetype outside = isolates.isEmpty() ? 0 : isolates.back() + 1;
            if (open.size() > outside)
                open.removeLast();
            else
                neutralize(i);
        } else if (c == 0x2069) { // closes the last isolate and the embeddings inside it
            if (isolates.isEmpty()) {
                neutralize(i);
            } else {
                open.resize(isolates.back());
                isolates.removeLast();
            }
        }
    }
    for (const qsizetype at : std::as_const(open))
        neutralize(at);
    return result;
}

QString usernameText(QStringView username) {
    return QStringLiteral("\u2066@") + visibleText(username) + u'\u2069'; // LEFT-TO-RIGHT ISOLATE
}

LookAlikeNames sharedNames(const QList<Row>& rows) {
    QStringList names;
    names.reserve(rows.size());
    for (const Row& row : rows)
        names.append(row.name());
    return LookAlikeNames(names);
}

QString distinguishedName(const Row& row, const LookAlikeNames& shared) {
    const QString name = row.name();
    if (!shared.contains(name))
        return name;
    QString username = visibleText(row.string(u"username")).trimmed();
    if (username.isEmpty())
        username = visibleText(row.string(u"peer_username")).trimmed();
    if (username.isEmpty() || username == name)
        return name;
    return directionIsolated(name) + u' ' + usernameText(username);
}

} // namespace nerio

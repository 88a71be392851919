#include "visible_text.h"

#include "row.h"

#include <QList>

#include <utility>

namespace nerio {

namespace {

bool opensEmbedding(char32_t c) {
    return c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E;
}

bool opensIsolate(char32_t c) {
    return c >= 0x2066 && c <= 0x2068;
}

// Emoji, as far as the character tables tell: the other symbols (pictographs, dingbats,
// regional indicators) and the skin-tone modifiers.
bool isEmoji(char32_t c) {
    return QChar::category(c) == QChar::Symbol_Other || (c >= 0x1F3FB && c <= 0x1F3FF);
}

// Scripts whose spelling needs the zero-width non-joiner between letters.
bool joinsLetters(char32_t c) {
    if (!QChar::isLetterOrNumber(c) && !QChar::isMark(c))
        return false;
    switch (QChar::script(c)) {
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Armenian:
    case QChar::Script_Common:
    case QChar::Script_Inherited:
        return false;
    default:
        return true;
    }
}

// Whether an invisible character carries meaning where it stands, between the character kept
// before it and the one that follows it.
bool keptBetween(char32_t previous, char32_t c, char32_t next) {
    switch (c) {
    case 0x200D: // joins two emoji into one, a presentation selector of the first between them
        return (isEmoji(previous) || previous == 0xFE0F) && isEmoji(next) && !isInvisible(next);
    case 0xFE0E:
    case 0xFE0F: // text and emoji presentation
        return isEmoji(previous);
    case 0x200C: // zero-width non-joiner
        return joinsLetters(previous);
    default:
        return false;
    }
}

// The first of the characters isInvisible() names.
constexpr char32_t firstInvisible = 0x00AD;

// A subdivision flag: the black flag, then the region and subdivision spelled in tag letters
// and digits (three to seven of them), then the cancel tag.
constexpr char32_t blackFlag = 0x1F3F4;
constexpr char32_t cancelTag = 0xE007F;
constexpr qsizetype fewestFlagTags = 3;
constexpr qsizetype mostFlagTags = 7;

bool isFlagTag(char32_t c) {
    return (c >= 0xE0030 && c <= 0xE0039) || (c >= 0xE0061 && c <= 0xE007A);
}

// The character that starts at `at` and how many UTF-16 units it takes; a surrogate without
// its partner reads as the replacement character.
std::pair<char32_t, qsizetype> characterAt(QStringView text, qsizetype at) {
    const QChar unit = text.at(at);
    if (!unit.isSurrogate())
        return {unit.unicode(), 1};
    if (unit.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(unit, text.at(at + 1)), 2};
    return {QChar::ReplacementCharacter, 1};
}

// How many UTF-16 units from `at` on complete the subdivision flag of a black flag before
// `at`, its cancel tag included; 0 when they do not make one.
qsizetype flagTagsAt(QStringView text, qsizetype at) {
    qsizetype end = at;
    qsizetype tags = 0;
    while (end < text.size() && tags < mostFlagTags) {
        const auto [c, length] = characterAt(text, end);
        if (!isFlagTag(c))
            break;
        end += length;
        ++tags;
    }
    if (tags < fewestFlagTags || end == text.size() || characterAt(text, end).first != cancelTag)
        return 0;
    return end + 2 - at;
}

} // namespace

bool isDirectionControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool isInvisible(char32_t c) {
    if (isDirectionControl(c))
        return true;
    switch (c) {
    case 0x00AD: // soft hyphen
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

QString visibleText(QStringView text) {
    QString result;
    // The units before `copied` are in `result` or left out; the kept ones after it are
    // copied in runs.
    qsizetype copied = 0;
    const auto copyUntil = [&](qsizetype end) {
        result.append(text.sliced(copied, end - copied));
    };
    char32_t previous = 0;
    // Combining marks with nothing but white space to sit on show nothing either.
    bool marks = false;
    bool bases = false;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype start = at;
        const auto [c, length] = characterAt(text, at);
        at += length;
        if (c >= firstInvisible && isInvisible(c) &&
            !keptBetween(previous, c, at < text.size() ? characterAt(text, at).first : 0)) {
            copyUntil(start);
            copied = at;
            continue;
        }
        if (text.at(start).isSurrogate() && length == 1) { // unpaired
            copyUntil(start);
            result.append(QChar(QChar::ReplacementCharacter));
            copied = at;
        }
        previous = c;
        if (!bases) {
            if (QChar::isMark(c))
                marks = true;
            else if (!QChar::isSpace(c))
                bases = true;
        }
        if (c == blackFlag)
            at += flagTagsAt(text, at);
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

QSet<QString> sharedNames(const QList<Row>& rows) {
    QSet<QString> seen;
    QSet<QString> shared;
    for (const Row& row : rows) {
        const QString name = row.name();
        if (seen.contains(name))
            shared.insert(name);
        else
            seen.insert(name);
    }
    return shared;
}

QString distinguishedName(const Row& row, const QSet<QString>& shared) {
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

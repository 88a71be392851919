#include "visible_text.h"

#include "row.h"

#include <QList>

namespace nerio {

namespace {

bool opensEmbedding(char32_t c) {
    return c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E;
}

bool opensIsolate(char32_t c) {
    return c >= 0x2066 && c <= 0x2068;
}

bool emojiPart(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Symbol_Other || category == QChar::Symbol_Modifier ||
           c == 0xFE0F || c == 0x20E3 || (c >= 0xE0020 && c <= 0xE007F);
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

// Whether an invisible character carries meaning where it stands, after `previous`.
bool keptAfter(char32_t c, char32_t previous) {
    switch (c) {
    case 0x200D: // joiner of emoji sequences
    case 0xFE0E:
    case 0xFE0F: // text and emoji presentation
        return emojiPart(previous) || previous == 0x200D;
    case 0x200C: // zero-width non-joiner
        return joinsLetters(previous);
    default:
        return c >= 0xE0020 && c <= 0xE007F && emojiPart(previous); // subdivision flag tags
    }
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
    result.reserve(text.size());
    char32_t previous = 0;
    for (const char32_t c : text.toUcs4()) {
        if (isInvisible(c) && !keptAfter(c, previous))
            continue;
        result.append(QStringView(QChar::fromUcs4(c)));
        previous = c;
    }
    return result;
}

QString directionIsolated(QStringView text) {
    return u'\u2068' + text.toString() + u'\u2069';
}

QString withStrayDirectionControlsNeutralized(QStringView text, bool all) {
    QString result = text.toString();
    // The open embeddings and isolates, innermost last, by position.
    QList<qsizetype> open;
    const auto neutralize = [&result](qsizetype at) { result[at] = QChar(neutralCharacter); };
    for (qsizetype i = 0; i < result.size(); ++i) {
        const char16_t c = result.at(i).unicode();
        if (!isDirectionControl(c))
            continue;
        if (all) {
            neutralize(i);
        } else if (opensEmbedding(c) || opensIsolate(c)) {
            open.append(i);
        } else if (c == 0x202C) { // closes the innermost embedding, inside the last isolate
            if (!open.isEmpty() && opensEmbedding(result.at(open.back()).unicode()))
                open.removeLast();
            else
                neutralize(i);
        } else if (c == 0x2069) { // closes the last isolate and the embeddings inside it
            qsizetype isolate = open.size() - 1;
            while (isolate >= 0 && !opensIsolate(result.at(open.at(isolate)).unicode()))
                --isolate;
            if (isolate < 0)
                neutralize(i);
            else
                open.resize(isolate);
        }
    }
    for (const qsizetype at : std::as_const(open))
        neutralize(at);
    return result;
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
    return directionIsolated(name) + u" @" + username;
}

} // namespace nerio

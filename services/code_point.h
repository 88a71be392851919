#pragma once

#include <QChar>
#include <QStringView>

#include <utility>

namespace nerio {

// The character that starts at `at` of `text` and how many UTF-16 units it takes; a surrogate
// without its partner reads as the replacement character.
inline std::pair<char32_t, qsizetype> characterAt(QStringView text, qsizetype at) {
    const QChar unit = text.at(at);
    if (!unit.isSurrogate())
        return {unit.unicode(), 1};
    if (unit.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(unit, text.at(at + 1)), 2};
    return {QChar::ReplacementCharacter, 1};
}

// The character that ends right before `end`, read as characterAt() reads it.
inline char32_t characterBefore(QStringView text, qsizetype end) {
    const qsizetype start =
        end >= 2 && text.at(end - 1).isLowSurrogate() && text.at(end - 2).isHighSurrogate()
            ? end - 2
            : end - 1;
    return characterAt(text, start).first;
}

} // namespace nerio

#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

namespace nerio {

// The emoji the composer offers, in eight pages, built once per process from fixed ranges of
// code points: every assigned character of the ranges that is not a control character or a
// skin-tone modifier, as the run-time Unicode database (ICU) knows them. Characters below
// U+1F000 carry VARIATION SELECTOR-16 so that they ask for the emoji presentation.
struct EmojiCatalog {
    // The English page labels in page order ("Smileys" ... "Symbols").
    static const QStringList& labels();
    // One list of emoji per label, in the same order. Safe against concurrent first use.
    static const QList<QStringList>& pages();
};

// `base` with the colour emoji font first: for text that is only emoji (the panel's grid).
QFont emojiFont(QFont base);
// `base` with the colour emoji font after its own families: text keeps its font and emoji it
// lacks draw in colour (the message field).
QFont textFontWithEmoji(QFont base);

} // namespace nerio

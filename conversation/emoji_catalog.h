#pragma once

#include "controls/emoji_fonts.h"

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

} // namespace nerio

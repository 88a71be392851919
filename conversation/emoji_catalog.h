#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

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
    // The pages without the emoji that `drawn` refuses, in the same order.
    static QList<QStringList> pagesDrawnBy(const std::function<bool(QStringView emoji)>& drawn);
};

} // namespace nerio

#pragma once

#include <QString>
#include <QStringView>

namespace nerio {

// `text` with its letter case folded the full Unicode way (locale-independent), so that
// texts equal but for case fold alike: "Straße" and "STRASSE" both fold to "strasse".
QString foldedCase(QStringView text);
// The same with the case rules of `language` (a language code such as "tr" or "en"): Turkish
// and Azerbaijani fold "I" to dotless "ı" and dotted "İ" to "i"; other languages fold as above.
QString foldedCase(QStringView text, QStringView language);

// Whether `text` contains `part`, letter case aside in the sense of foldedCase(). An empty
// `part` is contained in every text.
bool containsFolded(QStringView text, QStringView part);

} // namespace nerio

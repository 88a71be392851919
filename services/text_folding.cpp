/*
 * Folds letter case through ICU so that texts can be compared and searched regardless of case.
 * Both foldedCase() overloads only choose the folding option; foldWith() does the work and falls
 * back to Qt's own folding when ICU fails.
 */
#include "services/text_folding.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace nerio {

namespace {

bool turkicCaseRules(QStringView language) {
    const QStringView code = language.left(2);
    const bool turkic = code.compare(u"tr", Qt::CaseInsensitive) == 0 ||
                        code.compare(u"az", Qt::CaseInsensitive) == 0;
    // "tr" and "az_AZ" match, but "tru" does not. A matching code has at least two characters, so
    // index 2 exists whenever the size is not 2.
    return turkic && (language.size() == 2 || language[2] == u'-' || language[2] == u'_');
}

QString foldWith(QStringView text, uint32_t options) {
    if (text.isEmpty())
        return {};
    // Full folding can grow a text (one "ß" becomes "ss"); ICU tells the size it needs.
    QString folded(text.size() + 8, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
                          reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()),
                          options, &status);
        // Twenty "ß" get a buffer of 28 units but need 40; the second attempt runs with exactly
        // that size.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            folded.resize(length);
            continue;
        }
        if (U_FAILURE(status))
            break;
        folded.resize(length);
        return folded;
    }
    return text.toString().toCaseFolded();
}

} // namespace

QString foldedCase(QStringView text) {
    return foldWith(text, U_FOLD_CASE_DEFAULT);
}

QString foldedCase(QStringView text, QStringView language) {
    return foldWith(text, turkicCaseRules(language) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I
                                                    : U_FOLD_CASE_DEFAULT);
}

bool containsFolded(QStringView text, QStringView part) {
    return foldedCase(text).contains(foldedCase(part));
}

} // namespace nerio

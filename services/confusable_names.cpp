#include "confusable_names.h"

#include "code_point.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <memory>

namespace nerio {

namespace {

struct SpoofCheckerClose {
    void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};
using SpoofChecker = std::unique_ptr<USpoofChecker, SpoofCheckerClose>;

// One checker for the process: ICU lets several threads take skeletons from it at once. Null
// only when ICU's data cannot be loaded.
const USpoofChecker* spoofChecker() {
    static const SpoofChecker checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        SpoofChecker opened(uspoof_open(&status));
        return U_SUCCESS(status) ? std::move(opened) : SpoofChecker();
    }();
    return checker.get();
}

// `text` without the code points that Unicode makes invisible by default (joiners, selectors,
// direction controls, tags, fillers...), as a string ICU reads.
icu::UnicodeString withoutDefaultIgnorables(QStringView text) {
    icu::UnicodeString result(int32_t(text.size()), 0, 0); // room for all, empty
    for (qsizetype at = 0; at < text.size();) {
        const auto [c, length] = characterAt(text, at);
        if (!u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            result.append(UChar32(c));
        at += length;
    }
    return result;
}

} // namespace

QString nameSkeleton(QStringView name) {
    const icu::UnicodeString visible = withoutDefaultIgnorables(name);
    const USpoofChecker* checker = spoofChecker();
    icu::UnicodeString skeleton;
    UErrorCode status = U_ZERO_ERROR;
    if (checker)
        uspoof_getSkeletonUnicodeString(checker, 0, visible, skeleton, &status);
    // Without ICU's data the names are at least compared without what shows nothing.
    const icu::UnicodeString& result = checker && U_SUCCESS(status) ? skeleton : visible;
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

bool readAlike(QStringView a, QStringView b) {
    return a == b || nameSkeleton(a) == nameSkeleton(b);
}

LookAlikeNames::LookAlikeNames(const QStringList& names) {
    QSet<QString> seen;
    m_listed.reserve(names.size());
    for (const QString& name : names) {
        const auto listed = m_listed.constFind(name);
        const QString skeleton = listed != m_listed.cend() ? *listed : nameSkeleton(name);
        m_listed.insert(name, skeleton);
        if (seen.contains(skeleton))
            m_skeletons.insert(skeleton);
        else
            seen.insert(skeleton);
    }
}

bool LookAlikeNames::contains(QStringView name) const {
    if (m_skeletons.isEmpty())
        return false;
    const auto listed = m_listed.constFind(name.toString());
    return m_skeletons.contains(listed != m_listed.cend() ? *listed : nameSkeleton(name));
}

LookAlikeNames& LookAlikeNames::operator+=(const LookAlikeNames& other) {
    m_skeletons.unite(other.m_skeletons);
    m_listed.insert(other.m_listed);
    return *this;
}

} // namespace nerio

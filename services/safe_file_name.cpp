#include "safe_file_name.h"

#include "row.h"
#include "visible_text.h"

#include <QRegularExpression>

namespace nerio {

namespace {

constexpr qsizetype maximumBytes = 255; // NAME_MAX of the common Linux file systems
// A stem longer than this is cleaned only as far as a file name can keep it.
constexpr qsizetype longStem = 4096;

bool isSeparator(char32_t c) {
    return c == U'/' || c == U'\\';
}

// Characters that can hide or disguise part of a name: controls, line and paragraph
// separators, and the marks and overrides that change the order text is shown in. All of
// them are single UTF-16 units.
bool isHidden(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
           (c >= 0x061C && (c == 0x2028 || c == 0x2029 || isDirectionControl(c)));
}

// Whether the UTF-16 unit at `at` is half of a surrogate pair.
bool isPaired(QStringView text, qsizetype at) {
    const QChar unit = text.at(at);
    return unit.isHighSurrogate()
               ? at + 1 < text.size() && text.at(at + 1).isLowSurrogate()
               : unit.isLowSurrogate() && at > 0 && text.at(at - 1).isHighSurrogate();
}

// The units from `start` to `end` of `name` without hidden characters and unpaired
// surrogates.
QString withoutHidden(const QString& name, qsizetype start, qsizetype end) {
    QString kept;
    qsizetype copied = start;
    for (qsizetype at = start; at < end; ++at) {
        const QChar unit = name.at(at);
        if (unit.isSurrogate() ? isPaired(name, at) : !isHidden(unit.unicode()))
            continue;
        kept.append(QStringView(name).sliced(copied, at - copied));
        copied = at + 1;
    }
    if (copied == start) // nothing hidden: the name itself, when it is one component
        return name.mid(start, end - start);
    kept.append(QStringView(name).sliced(copied, end - copied));
    return kept;
}

// The last component that is not empty once its hidden characters are taken out, without them.
QString lastComponent(const QString& name) {
    for (qsizetype end = name.size(); end > 0;) {
        qsizetype start = end;
        while (start > 0 && !isSeparator(name.at(start - 1).unicode()))
            --start;
        QString component = withoutHidden(name, start, end);
        if (!component.isEmpty())
            return component;
        end = start - 1;
    }
    return {};
}

bool isReserved(const QString& name) {
    static const QRegularExpression reserved(
        QRegularExpression::anchoredPattern(u"(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?"),
        QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name).hasMatch();
}

qsizetype utf8Length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// How many units from the start of `text` take at most `bytes` of UTF-8, a surrogate pair
// never cut in two. It reads no further than that.
qsizetype utf8Fit(QStringView text, qsizetype bytes) {
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = end + 1 < text.size() && text.at(end).isHighSurrogate() &&
                          text.at(end + 1).isLowSurrogate();
        const qsizetype length =
            pair ? 4 : utf8Length(text.at(end).unicode()); // a lone surrogate becomes U+FFFD
        if (used + length > bytes)
            break;
        used += length;
        end += pair ? 2 : 1;
    }
    return end;
}

bool fits(QStringView text, qsizetype bytes) {
    return utf8Fit(text, bytes) == text.size();
}

// How many units at the start of `name` are dots and white space.
qsizetype leadingDotsAndSpaces(QStringView name) {
    qsizetype start = 0;
    while (start < name.size() && (name.at(start) == u'.' || name.at(start).isSpace()))
        ++start;
    return start;
}

// `component` without what shows nothing (visibleText()). Of a long stem only the beginning is
// cleaned when that keeps more than a name can hold, so that the cost follows what is kept
// rather than what was sent; the extension is cleaned whole.
QString visiblePart(const QString& component) {
    const qsizetype dot = component.lastIndexOf(u'.');
    const qsizetype stemEnd = dot >= 0 ? dot : component.size();
    if (stemEnd > longStem) {
        const QString head = visibleText(QStringView(component).first(longStem));
        if (!fits(QStringView(head).sliced(leadingDotsAndSpaces(head)), 2 * maximumBytes))
            return head + visibleText(QStringView(component).sliced(stemEnd));
    }
    return visibleText(component);
}

// Cuts the stem so the whole name fits in maximumBytes of UTF-8, keeping a short extension.
QString fitted(const QString& name) {
    if (fits(name, maximumBytes))
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    QStringView extension = dot > 0 ? QStringView(name).sliced(dot) : QStringView();
    if (!fits(extension, 32))
        extension = {};
    const QStringView whole =
        extension.isEmpty() ? QStringView(name) : QStringView(name).first(dot);
    const QStringView stem =
        whole.first(utf8Fit(whole, maximumBytes - extension.toUtf8().size()));
    // What the cut left without its partner (a joiner without the emoji after it, a flag's
    // tags without their end) would hide in the name. A stem of combining marks alone stays:
    // the extension carries them.
    const QString kept = visibleText(stem);
    QString result = kept.isEmpty() ? stem.toString() : kept;
    result += extension;
    return result;
}

} // namespace

QString safeFileName(const QString& name) {
    // Nor may it save under a name that shows nothing, or looks like another.
    QString result = visiblePart(lastComponent(name)).trimmed();
    result.remove(0, leadingDotsAndSpaces(result));
    if (result.isEmpty())
        return unnamedFile.toString();
    if (isReserved(result))
        result.prepend(u'_');
    return fitted(result);
}

} // namespace nerio

#include "safe_file_name.h"

#include "visible_text.h"

#include <QRegularExpression>

namespace nerio {

namespace {

constexpr qsizetype maximumBytes = 255; // NAME_MAX of the common Linux file systems

bool isSeparator(char32_t c) {
    return c == U'/' || c == U'\\';
}

// Characters that can hide or disguise part of a name: controls, line and paragraph
// separators, and the marks and overrides that change the order text is shown in.
bool isHidden(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:
        return true;
    default:
        break;
    }
    return isDirectionControl(c);
}

// The last component that is not empty, with the hidden characters taken out.
QList<char32_t> lastComponent(const QString& name) {
    QList<char32_t> component;
    QList<char32_t> current;
    for (const char32_t c : name.toUcs4()) {
        if (isSeparator(c)) {
            if (!current.isEmpty())
                component = std::exchange(current, {});
        } else if (!isHidden(c)) {
            current.append(c);
        }
    }
    return current.isEmpty() ? component : current;
}

bool isReserved(const QString& name) {
    static const QRegularExpression reserved(
        QRegularExpression::anchoredPattern(u"(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?"),
        QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name).hasMatch();
}

// Cuts the stem so the whole name fits in maximumBytes of UTF-8, keeping a short extension.
QString fitted(const QString& name) {
    if (name.toUtf8().size() <= maximumBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    QString extension = dot > 0 ? name.mid(dot) : QString();
    if (extension.toUtf8().size() > 32)
        extension.clear();
    QString stem = extension.isEmpty() ? name : name.left(dot);
    const qsizetype room = maximumBytes - extension.toUtf8().size();
    while (stem.toUtf8().size() > room) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + extension;
}

} // namespace

QString safeFileName(const QString& name) {
    const QList<char32_t> component = lastComponent(name);
    // Nor may it save under a name that shows nothing, or looks like another.
    QString result =
        visibleText(QString::fromUcs4(component.constData(), component.size())).trimmed();
    qsizetype start = 0;
    while (start < result.size() && (result.at(start) == u'.' || result.at(start).isSpace()))
        ++start;
    result.remove(0, start);
    if (result.isEmpty())
        return QStringLiteral("attachment");
    if (isReserved(result))
        result.prepend(u'_');
    return fitted(result);
}

} // namespace nerio

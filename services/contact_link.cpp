#include "contact_link.h"

#include <QRegularExpression>

namespace nerio {

namespace {

bool isWebLink(const QUrl& link, const QUrl& serverBase) {
    return link.scheme() == u"https" && !serverBase.host().isEmpty() &&
           link.host() == serverBase.host() && (link.port() == -1 || link.port() == 443) &&
           link.path(QUrl::FullyEncoded).startsWith(u"/add/");
}

bool isAppLink(const QUrl& link) {
    return link.scheme() == u"nerio" && link.host() == u"add";
}

// The last path component, percent-decoded; an encoded "/" stays inside it, so it cannot
// make a component of its own.
QString lastPathComponent(const QUrl& link) {
    QString path = link.path(QUrl::FullyEncoded);
    if (path.endsWith(u'/'))
        path.chop(1);
    const QString component = path.section(u'/', -1);
    return QUrl::fromPercentEncoding(component.toLatin1());
}

} // namespace

std::optional<QString> ContactLink::username(const QUrl& link, const QUrl& serverBase) {
    if (!link.isValid())
        return std::nullopt;
    if (!isWebLink(link, serverBase) && !isAppLink(link))
        return std::nullopt;
    // An "@" in the authority means a user part, even an empty one.
    if (link.authority(QUrl::FullyEncoded).contains(u'@') || !link.userName().isEmpty() ||
        !link.password().isEmpty())
        return std::nullopt;
    QString name = lastPathComponent(link);
    if (!isUsername(name))
        return std::nullopt;
    return name;
}

bool ContactLink::isUsername(QStringView text) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"[A-Za-z0-9][A-Za-z0-9._-]{1,48}[A-Za-z0-9]"));
    return pattern.match(text).hasMatch();
}

} // namespace nerio

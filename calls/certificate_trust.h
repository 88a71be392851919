#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace nerio {

// Whether a server's certificate chain (leaf first) verifies for `host` against the trust the
// client's own connections use: the system's authorities plus the authority file named by
// NERIO_EXTRA_CA_FILE, when set. Host names are matched against DNS names, addresses against
// IP address entries.
bool chainIsTrusted(const QList<QSslCertificate>& chain, const QString& host);

} // namespace nerio

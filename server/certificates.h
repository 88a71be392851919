#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace nerio::devcert {

// A certificate and its unencrypted private key (PKCS#8), both PEM.
struct KeyAndCertificate {
    QByteArray certificatePem;
    QByteArray privateKeyPem;
};

// A new certificate authority: a P-256 key and a self-signed CA certificate named
// `commonName`, valid from an hour ago for `validDays` days.
// Throws PlatformError with the library's text on failure.
KeyAndCertificate createAuthority(const QString& commonName, int validDays = 3650);

// A TLS server certificate for `dnsNames` and `addresses`, with a fresh P-256 key, signed by
// `authority`. The first DNS name (else the first address) becomes the common name.
// Throws PlatformError when the authority cannot be read, a DNS name is not a plain host name,
// no name is given, or the library fails.
KeyAndCertificate issueServerCertificate(const KeyAndCertificate& authority,
                                         const QStringList& dnsNames,
                                         const QList<QHostAddress>& addresses, int validDays = 365);

} // namespace nerio::devcert

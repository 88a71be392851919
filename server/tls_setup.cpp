/*
 * Prepares the server's TLS certificate and key, reusing the files in the data folder when they
 * still fit. prepareTls() first collects the names and addresses the certificate must carry, then
 * settles the authority, and then the server certificate that the authority signs. The order
 * matters, because a new authority forces a new server certificate. Whatever is created is written
 * back, so the next start finds it.
 */
#include "server/tls_setup.h"

#include "server/certificates.h"
#include "services/errors.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <stdexcept>

namespace nerio::devserver {

namespace {

const QString authorityName = QStringLiteral("authority.pem");
const QString authorityKeyName = QStringLiteral("authority-key.pem");
const QString certificateName = QStringLiteral("server.pem");
const QString keyName = QStringLiteral("server-key.pem");

// A file that is missing or cannot be opened reads as empty, which parses to a null certificate or
// key and so leads to a new one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes, bool secret) {
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("Cannot write " + path.toStdString());
    // Set before the first byte is written, so the key's contents are not on disk under wider
    // permissions.
    if (secret)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("Cannot write " + path.toStdString());
}

bool covers(const QSslCertificate& certificate, const QSslCertificate& authority,
            const QStringList& dnsNames, const QList<QHostAddress>& addresses) {
    // The seven days are a margin: a certificate with six days left is replaced at this start
    // instead of expiring while the server runs.
    if (certificate.isNull() || certificate.issuerDisplayName() != authority.subjectDisplayName() ||
        certificate.expiryDate() < QDateTime::currentDateTimeUtc().addDays(7))
        return false;
    const auto names = certificate.subjectAlternativeNames();
    const QStringList dns = names.values(QSsl::DnsEntry);
    // Parsed addresses are compared instead of texts, so two spellings of one IPv6 address match.
    QSet<QHostAddress> ips;
    for (const QString& ip : names.values(QSsl::IpAddressEntry))
        ips.insert(QHostAddress(ip));
    return std::all_of(dnsNames.cbegin(), dnsNames.cend(),
                       [&](const QString& name) { return dns.contains(name); }) &&
           std::all_of(addresses.cbegin(), addresses.cend(),
                       [&](const QHostAddress& address) { return ips.contains(address); });
}

} // namespace

TlsMaterial prepareTls(const QString& dataFolder, const QHostAddress& listenAddress,
                       const QString& publicHost) {
    const QString folder = dataFolder + QLatin1Char('/');
    QStringList dnsNames{QStringLiteral("localhost")};
    QList<QHostAddress> addresses{QHostAddress(QHostAddress::LocalHost)};
    // A wildcard listen address is not one that clients connect to, so it is left out. With a
    // wildcard and the public host "localhost", the lists stay at localhost and 127.0.0.1.
    if (!addresses.contains(listenAddress) && !listenAddress.isEqual(QHostAddress::Any) &&
        !listenAddress.isEqual(QHostAddress::AnyIPv6))
        addresses.append(listenAddress);
    // Parsing decides the kind of entry: a public host that is an IP address goes into the address
    // list, and one that does not parse goes in as a DNS name.
    const QHostAddress publicAddress(publicHost);
    if (!publicAddress.isNull()) {
        if (!addresses.contains(publicAddress))
            addresses.append(publicAddress);
    } else if (!dnsNames.contains(publicHost)) {
        dnsNames.append(publicHost);
    }

    try {
        devcert::KeyAndCertificate authority{readFile(folder + authorityName),
                                             readFile(folder + authorityKeyName)};
        const QSslCertificate authorityCertificate(authority.certificatePem);
        bool newAuthority = false;
        // An authority without its key cannot sign, so it is replaced like an expiring one.
        // Clients then have to trust the new authority file.
        if (authorityCertificate.isNull() || authority.privateKeyPem.isEmpty() ||
            authorityCertificate.expiryDate() < QDateTime::currentDateTimeUtc().addDays(7)) {
            authority = devcert::createAuthority(QStringLiteral("Nerio development authority"));
            writeFile(folder + authorityKeyName, authority.privateKeyPem, true);
            writeFile(folder + authorityName, authority.certificatePem, false);
            newAuthority = true;
        }
        // Parsed again because the authority may just have been replaced, while
        // authorityCertificate still holds the old one.
        const QSslCertificate currentAuthority(authority.certificatePem);

        QSslCertificate certificate(readFile(folder + certificateName));
        QSslKey key(readFile(folder + keyName), QSsl::Ec);
        // covers() compares the issuer by name, and a replaced authority can bear the same name as
        // the old one; newAuthority forces the reissue in that case.
        if (newAuthority || key.isNull() ||
            !covers(certificate, currentAuthority, dnsNames, addresses)) {
            const devcert::KeyAndCertificate issued =
                devcert::issueServerCertificate(authority, dnsNames, addresses);
            writeFile(folder + keyName, issued.privateKeyPem, true);
            writeFile(folder + certificateName, issued.certificatePem, false);
            certificate = QSslCertificate(issued.certificatePem);
            key = QSslKey(issued.privateKeyPem, QSsl::Ec);
        }
        if (certificate.isNull() || key.isNull())
            throw std::runtime_error("The server certificate or its key cannot be read");
        return TlsMaterial{certificate, key, folder + authorityName};
    } catch (const Error& error) {
        // Turns the certificate code's own error type into the std::runtime_error that callers of
        // prepareTls() expect.
        throw std::runtime_error("Cannot create certificates: " +
                                 error.description().toStdString());
    }
}

} // namespace nerio::devserver

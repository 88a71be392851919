#pragma once

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace nerio::devserver {

struct TlsMaterial {
    QSslCertificate certificate;
    QSslKey key;
    QString authorityFile; // the PEM file that clients add to their trusted authorities
};

// Loads the server's certificate from the data folder. Creates the certificate authority on
// first start, and a new server certificate whenever the stored one is missing, expires
// within a week, or does not name localhost, 127.0.0.1, the listen address and the public
// host. Throws std::runtime_error with the reason on failure.
TlsMaterial prepareTls(const QString& dataFolder, const QHostAddress& listenAddress,
                       const QString& publicHost);

} // namespace nerio::devserver

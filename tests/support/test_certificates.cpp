/*
 * Checks the development certificates by parsing the generated PEM with Qt's own classes and
 * looking at what a client would see. The accepted cases cover an authority and a server
 * certificate it signs; the others expect a PlatformError for unusable names or an authority whose
 * parts do not match. Each test makes its own authority, so none depends on another having run.
 */
#include "server/certificates.h"
#include "services/errors.h"

#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QSslKey>
#include <QTest>

using namespace nerio;

class TestCertificates : public QObject {
    Q_OBJECT

private slots:
    void authorityIsSelfSignedCa() {
        const auto authority = devcert::createAuthority(QStringLiteral("Dev Authority"));
        const QSslCertificate certificate(authority.certificatePem, QSsl::Pem);
        QVERIFY(!certificate.isNull());
        QVERIFY(certificate.isSelfSigned());
        QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName),
                 QStringList{QStringLiteral("Dev Authority")});
        QVERIFY(isCa(certificate));
        // Read as an elliptic-curve key, so a key of another algorithm would come out null and
        // fail here.
        QVERIFY(!QSslKey(authority.privateKeyPem, QSsl::Ec, QSsl::Pem).isNull());
    }

    void serverCertificateNamesItsHosts() {
        const auto authority = devcert::createAuthority(QStringLiteral("Dev Authority"));
        const auto server = devcert::issueServerCertificate(
            authority, {QStringLiteral("localhost"), QStringLiteral("nerio.test")},
            {QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("::1"))});
        const QSslCertificate certificate(server.certificatePem, QSsl::Pem);
        QVERIFY(!certificate.isSelfSigned());
        QCOMPARE(certificate.issuerInfo(QSslCertificate::CommonName),
                 QStringList{QStringLiteral("Dev Authority")});
        const auto names = certificate.subjectAlternativeNames();
        // QMultiMap::values() lists the latest insertion first, so the names appear in the reverse
        // of the order requested.
        QCOMPARE(names.values(QSsl::DnsEntry),
                 (QList<QString>{QStringLiteral("nerio.test"), QStringLiteral("localhost")}));
        // The IPv6 address is only counted, which keeps the test independent of how its text is
        // written.
        QCOMPARE(names.values(QSsl::IpAddressEntry).size(), 2);
        QVERIFY(names.values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));
        QVERIFY(certificate.expiryDate() > QDateTime::currentDateTimeUtc().addDays(300));
        QVERIFY(certificate.effectiveDate() < QDateTime::currentDateTimeUtc());
        // A fresh key per certificate.
        QVERIFY(server.privateKeyPem != authority.privateKeyPem);
    }

    void refusesBadInput_data() {
        QTest::addColumn<QStringList>("dnsNames");
        QTest::addColumn<bool>("withAddress");
        QTest::newRow("no name at all") << QStringList() << false;
        QTest::newRow("comma would add a name")
            << QStringList{QStringLiteral("a.test,IP:1.2.3.4")} << true;
        // The valid address beside it means the refusal must come from the empty entry, not from a
        // lack of names.
        QTest::newRow("empty name") << QStringList{QString()} << true;
        QTest::newRow("non-ASCII") << QStringList{QStringLiteral("caf\u00e9.test")} << false;
    }

    void refusesBadInput() {
        QFETCH(QStringList, dnsNames);
        QFETCH(bool, withAddress);
        const auto authority = devcert::createAuthority(QStringLiteral("Dev Authority"));
        QList<QHostAddress> addresses;
        if (withAddress)
            addresses.append(QHostAddress::LocalHost);
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 devcert::issueServerCertificate(authority, dnsNames, addresses));
    }

    void refusesMismatchedAuthority() {
        auto authority = devcert::createAuthority(QStringLiteral("One"));
        // Certificate and key are each valid alone; only the pairing is wrong, so issuing has to
        // compare them to notice.
        authority.privateKeyPem = devcert::createAuthority(QStringLiteral("Two")).privateKeyPem;
        QVERIFY_THROWS_EXCEPTION(PlatformError, devcert::issueServerCertificate(
                                                    authority, {QStringLiteral("localhost")}, {}));
    }

private:
    static bool isCa(const QSslCertificate& certificate) {
        for (const QSslCertificateExtension& extension : certificate.extensions()) {
            // The extension must be marked critical as well as say "ca"; a certificate without it
            // counts as no authority.
            if (extension.name() == QLatin1String("basicConstraints"))
                return extension.isCritical() &&
                       extension.value().toMap().value(QStringLiteral("ca")).toBool();
        }
        return false;
    }
};

// Needs no display: this main makes a QCoreApplication, not a GUI one.
QTEST_GUILESS_MAIN(TestCertificates)
#include "test_certificates.moc"

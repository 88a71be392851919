/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and hands both back as PEM text. Creating
 * an authority and issuing a server certificate share one path: a fresh key, a bare certificate
 * built around it, then the issuer name, the extensions and last the signature, which covers
 * everything set before it. The issuing path first reads the authority back from its PEM. Nothing
 * is kept between calls. OpenSSL objects sit in owning handles, so a failed step, which throws
 * PlatformError, frees what was made so far.
 */
#include "certificates.h"

#include "services/errors.h"
#include "services/openssl_handles.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QtEndian>

#include <memory>

namespace nerio::devcert {

namespace {

using openssl::Bignum;
using openssl::Bio;
using openssl::Certificate;
using openssl::Extension;
using openssl::GeneralName;
using openssl::GeneralNames;
using openssl::IA5String;
using openssl::OctetString;
using openssl::Pkey;

// Throws the library's most recent error, prefixed with what was being done.
[[noreturn]] void fail(const char* what) {
    // ERR_get_error takes the oldest entry of the thread's queue, normally the one nearest the
    // cause. The rest are cleared so that they cannot turn up in the text of a later, unrelated
    // failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    QString text = QString::fromLatin1(what);
    if (code != 0) {
        char buffer[256] = {};
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += QStringLiteral(": ") + QString::fromLatin1(buffer);
    }
    throw PlatformError(text);
}

// Returns the handle it was given, so that an allocation can be checked and put into its owner in
// one expression.
template <typename T> T* check(T* handle, const char* what) {
    if (handle == nullptr)
        fail(what);
    return handle;
}

// OpenSSL reports failure as 0 or a negative number, while success may exceed 1: X509_sign returns
// the signature's size and a stack push the new count. Callers with a pointer result they need not
// own pass `!= nullptr`, which arrives here as 1 or 0.
void check(int result, const char* what) {
    if (result <= 0)
        fail(what);
}

Pkey newKey() {
    return Pkey(check(EVP_EC_gen("P-256"), "Unable to create a key"));
}

// The data pointer refers to the BIO's own memory; the QByteArray copies it, so the result
// outlives the BIO.
QByteArray drain(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certificatePem(X509* certificate) {
    const Bio bio(check(BIO_new(BIO_s_mem()), "Unable to allocate a buffer"));
    check(PEM_write_bio_X509(bio.get(), certificate), "Unable to write the certificate");
    return drain(bio.get());
}

QByteArray privateKeyPem(EVP_PKEY* key) {
    const Bio bio(check(BIO_new(BIO_s_mem()), "Unable to allocate a buffer"));
    // With no cipher and no passphrase the key is written in the clear, so whoever stores the
    // result has to protect it.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "Unable to write the private key");
    return drain(bio.get());
}

// The BIO reads straight from the bytes of `pem` without copying them, so `pem` must stay alive
// and unchanged as long as the BIO is used.
Bio readOnly(const QByteArray& pem) {
    return Bio(check(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())),
                     "Unable to allocate a buffer"));
}

// A certificate with version 3, a random positive 127-bit serial, the validity window and the
// subject key; issuer and extensions are added by the caller.
Certificate newCertificate(EVP_PKEY* key, const QString& commonName, int validDays) {
    Certificate certificate(check(X509_new(), "Unable to create a certificate"));
    check(X509_set_version(certificate.get(), X509_VERSION_3), "Unable to set the version");

    const Bignum serial(check(BN_new(), "Unable to create a serial number"));
    // With BN_RAND_TOP_ANY the top bit may be zero, so 127 is the most bits the serial has. It
    // thus fits 16 bytes with the sign bit clear, within the 20 bytes X.509 allows.
    check(BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY),
          "Unable to create a serial number");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr,
          "Unable to set the serial number");

    // Starting an hour back lets a client whose clock is somewhat behind accept a certificate made
    // just now.
    check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr,
          "Unable to set the validity");
    // Counted from now, not from the start above: 365 days give 31,536,000 seconds, and the whole
    // window is an hour longer. Where long has 32 bits, the product fits up to 24,855 days.
    check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400L * validDays) != nullptr,
          "Unable to set the validity");
    check(X509_set_pubkey(certificate.get(), key), "Unable to set the public key");

    const QByteArray name = commonName.toUtf8();
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    // Edits the certificate's own subject in place; -1 appends the entry and 0 gives it a
    // component of its own. OpenSSL takes a common name of 1 to 64 characters, so a longer one
    // fails here even if it passed as a host name.
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(name.constData()),
                                     static_cast<int>(name.size()), -1, 0),
          "Unable to set the subject");
    return certificate;
}

// Adds one extension written in the library's configuration syntax; only fixed texts of this
// file are passed here, never outside input.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // "hash" is computed from the subject's public key and "keyid" is copied from the issuer's key
    // identifier, so both must be in place before those extensions are added.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const Extension extension(
        check(X509V3_EXT_conf_nid(nullptr, &context, nid, value), "Unable to make an extension"));
    // Adds a copy, which is why the local handle still frees its own.
    check(X509_add_ext(certificate, extension.get(), -1), "Unable to add an extension");
}

// True for an ASCII host name of letters, digits, hyphens and dots (a leading "*." allowed).
bool isPlainHostName(const QString& name) {
    if (name.isEmpty() || name.size() > 253)
        return false;
    // Only one leading wildcard is taken off: "*.example.test" is checked as "example.test", while
    // "*." and "*.*.test" are refused.
    const QString rest = name.startsWith(QStringLiteral("*.")) ? name.mid(2) : name;
    if (rest.isEmpty())
        return false;
    for (const QChar c : rest) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                             (u >= u'0' && u <= u'9') || u == u'-' || u == u'.';
        if (!allowed)
            return false;
    }
    return true;
}

GeneralNames subjectAltNames(const QStringList& dnsNames, const QList<QHostAddress>& addresses) {
    GeneralNames names(check(GENERAL_NAMES_new(), "Unable to create the subject names"));
    for (const QString& dns : dnsNames) {
        if (!isPlainHostName(dns))
            throw PlatformError(QStringLiteral("Not a plain host name: ") + dns);
        // Lossless, since the check above let only ASCII through.
        const QByteArray ascii = dns.toLatin1();
        IA5String text(check(ASN1_IA5STRING_new(), "Unable to create a subject name"));
        check(ASN1_STRING_set(text.get(), ascii.constData(), static_cast<int>(ascii.size())),
              "Unable to create a subject name");
        GeneralName name(check(GENERAL_NAME_new(), "Unable to create a subject name"));
        // The name now owns the text, hence the release.
        GENERAL_NAME_set0_value(name.get(), GEN_DNS, text.release());
        check(sk_GENERAL_NAME_push(names.get(), name.get()), "Unable to add a subject name");
        // The stack owns the name only once the push has succeeded. Released earlier, it would
        // leak on failure; not released, it would be freed twice.
        name.release();
    }
    for (const QHostAddress& address : addresses) {
        QByteArray bytes;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 v4 = qToBigEndian(address.toIPv4Address());
            bytes = QByteArray(reinterpret_cast<const char*>(&v4), sizeof v4);
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            const Q_IPV6ADDR v6 = address.toIPv6Address();
            bytes = QByteArray(reinterpret_cast<const char*>(v6.c), 16);
        } else {
            throw PlatformError(QStringLiteral("Not an IP address: ") + address.toString());
        }
        OctetString octets(check(ASN1_OCTET_STRING_new(), "Unable to create a subject name"));
        check(ASN1_OCTET_STRING_set(octets.get(),
                                    reinterpret_cast<const unsigned char*>(bytes.constData()),
                                    static_cast<int>(bytes.size())),
              "Unable to create a subject name");
        GeneralName name(check(GENERAL_NAME_new(), "Unable to create a subject name"));
        GENERAL_NAME_set0_value(name.get(), GEN_IPADD, octets.release());
        check(sk_GENERAL_NAME_push(names.get(), name.get()), "Unable to add a subject name");
        name.release();
    }
    return names;
}

} // namespace

KeyAndCertificate createAuthority(const QString& commonName, int validDays) {
    const Pkey key = newKey();
    const Certificate certificate = newCertificate(key.get(), commonName, validDays);
    // Issuer equal to subject, together with signing by its own key, makes the certificate
    // self-signed.
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())),
          "Unable to set the issuer");
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), certificate.get(), NID_key_usage,
                 "critical,keyCertSign,cRLSign");
    // Certificates issued later copy this identifier into their authority key identifier.
    addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(certificate.get(), key.get(), EVP_sha256()), "Unable to sign the certificate");
    return {certificatePem(certificate.get()), privateKeyPem(key.get())};
}

KeyAndCertificate issueServerCertificate(const KeyAndCertificate& authority,
                                         const QStringList& dnsNames,
                                         const QList<QHostAddress>& addresses, int validDays) {
    if (dnsNames.isEmpty() && addresses.isEmpty())
        throw PlatformError(QStringLiteral("A server certificate needs a host name or address"));

    const Bio certificateIn = readOnly(authority.certificatePem);
    const Certificate issuer(
        check(PEM_read_bio_X509(certificateIn.get(), nullptr, nullptr, nullptr),
              "Unable to read the authority's certificate"));
    const Bio keyIn = readOnly(authority.privateKeyPem);
    const Pkey issuerKey(check(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr),
                               "Unable to read the authority's key"));
    // A key from another authority would still sign, but the result would not verify against this
    // certificate.
    check(X509_check_private_key(issuer.get(), issuerKey.get()),
          "The authority's key does not match its certificate");

    // Built before the key is generated, so an unusable name or address throws early.
    const GeneralNames names = subjectAltNames(dnsNames, addresses);
    const QString commonName = dnsNames.isEmpty() ? addresses.first().toString() : dnsNames.first();
    const Pkey key = newKey();
    const Certificate certificate = newCertificate(key.get(), commonName, validDays);
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer.get())),
          "Unable to set the issuer");
    addExtension(certificate.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), issuer.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), issuer.get(), NID_subject_key_identifier, "hash");
    // "always" makes this fail, rather than be left out, when the authority has no key identifier;
    // those from createAuthority have one.
    addExtension(certificate.get(), issuer.get(), NID_authority_key_identifier, "keyid:always");
    // Encodes the names directly instead of through addExtension, so caller-supplied text never
    // passes through the configuration syntax. The 0 marks the extension as not critical; `names`
    // keeps its ownership.
    check(X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, names.get(), 0,
                            X509V3_ADD_DEFAULT),
          "Unable to add the subject names");
    // Signed with the authority's key, while the key returned below is the server's own. Only the
    // server's certificate is returned, without the authority's.
    check(X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()),
          "Unable to sign the certificate");
    return {certificatePem(certificate.get()), privateKeyPem(key.get())};
}

} // namespace nerio::devcert

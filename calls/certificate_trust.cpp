/*
 * Verifies a server's certificate chain directly with OpenSSL. Each Qt certificate of the chain is
 * encoded as DER and parsed again as an OpenSSL object: the first becomes the leaf, the others
 * become helpers for building a path to an authority in a store made anew for the call. An empty
 * chain or host, a missing store or a chain certificate that does not parse gives false before
 * verification starts.
 */
#include "certificate_trust.h"

#include "services/network.h"
#include "services/openssl_handles.h"

#include <QFile>
#include <QHostAddress>

#include <openssl/x509_vfy.h>

namespace nerio {

namespace {

using Store = std::unique_ptr<X509_STORE, openssl::Deleter<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, openssl::Deleter<X509_STORE_CTX_free>>;

struct CertificateStack {
    STACK_OF(X509) * stack = sk_X509_new_null();
    // Frees the certificates along with the stack, so whatever is pushed must be owned by the
    // stack alone.
    ~CertificateStack() { sk_X509_pop_free(stack, X509_free); }
};

openssl::Certificate parsed(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    // d2i_X509 advances the pointer it is given, hence a local one; `der` has to outlive the
    // parse.
    const unsigned char* data = openssl::bytes(der);
    return openssl::Certificate(d2i_X509(nullptr, &data, der.size()));
}

Store trustStore() {
    Store store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return {};
    QFile extra(qEnvironmentVariable(extraAuthorityVariable));
    if (!extra.fileName().isEmpty() && extra.open(QIODevice::ReadOnly)) {
        for (const QSslCertificate& authority :
             QSslCertificate::fromData(extra.readAll(), QSsl::Pem)) {
            // The store takes its own reference, so the handle may drop its one at the end of the
            // loop body.
            if (const openssl::Certificate certificate = parsed(authority))
                X509_STORE_add_cert(store.get(), certificate.get());
        }
    }
    return store;
}

} // namespace

bool chainIsTrusted(const QList<QSslCertificate>& chain, const QString& host) {
    if (chain.isEmpty() || host.isEmpty())
        return false;
    const Store store = trustStore();
    const openssl::Certificate leaf = parsed(chain.first());
    CertificateStack intermediates;
    if (!store || !leaf || !intermediates.stack)
        return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        openssl::Certificate certificate = parsed(chain.at(i));
        if (!certificate || sk_X509_push(intermediates.stack, certificate.get()) == 0)
            return false;
        // Ownership passes to the stack only once the push has succeeded. Released earlier, a
        // failed push would leak the certificate; not released, it would be freed twice.
        certificate.release();
    }

    // Declared last and so destroyed first: the context borrows the store, leaf and stack.
    const StoreContext context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.stack) != 1)
        return false;
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    // Text that parses as an IP address is matched as one, any other text as a host name.
    const bool address = !QHostAddress(host).isNull();
    const QByteArray name = host.toUtf8();
    const int named = address ? X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData())
                              : X509_VERIFY_PARAM_set1_host(parameters, name.constData(),
                                                            static_cast<size_t>(name.size()));
    return named == 1 && X509_verify_cert(context.get()) == 1;
}

} // namespace nerio

// Message and attachment encryption against the bare library primitives they are made of.
//
// Each row times one MessageCrypto operation and, in the same run, the OpenSSL calls that do
// its cryptographic work: ECDH with an already parsed peer key (no peer validation beyond
// what parsing did, one library context per agreement), HKDF-SHA256, AES-256-GCM of the same
// sizes with fresh nonces into a fresh output buffer. The ratio is the price of everything
// around them: reading key texts, base64, JSON, copies. Times are the thread's processor
// time, the best of several alternating rounds. Run it from a Release build.

#include "services/crypto_box.h"
#include "services/message_crypto.h"
#include "services/openssl_handles.h"

#include <QJsonArray>
#include <QJsonObject>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace nerio;

namespace {

using openssl::Bignum;
using openssl::bytes;
using openssl::Cipher;
using openssl::CipherContext;
using openssl::Kdf;
using openssl::KdfContext;
using openssl::ParamBuilder;
using openssl::Params;
using openssl::Pkey;
using openssl::PkeyContext;

// Throws when a library call fails, so a broken step ends the run instead of being timed as a fast
// one; nothing here catches it. The argument is evaluated in Release builds too, unlike that of
// assert, so the OpenSSL calls can stand inside it. Callers chain them with &&, which stops at the
// first failure.
void check(bool ok) {
    if (!ok)
        throw std::runtime_error("OpenSSL call failed");
}

// --- The bare primitives ---------------------------------------------------------------------

class Primitives {
public:
    // Both algorithms are fetched once here, so the timed loops pay for using them and not for
    // looking them up by name.
    Primitives()
        : m_kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr))
        , m_cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)) {
        check(m_kdf && m_cipher);
    }

    // Turns an encoded curve point into a key with no private part, good only as the peer side of
    // ecdh().
    static Pkey publicOnly(const QByteArray& x963) {
        // The parameter constructors take non-const pointers, hence the writable array here and
        // the const_cast below. They store pointers only, so group and x963 must stay alive until
        // EVP_PKEY_fromdata has read them. The length 0 makes OpenSSL measure the string itself.
        char group[] = "P-256";
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                              const_cast<char*>(x963.data()), size_t(x963.size())),
            OSSL_PARAM_construct_end(),
        };
        PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        // Starts null so that EVP_PKEY_fromdata allocates the key; the returned Pkey takes
        // ownership of it.
        EVP_PKEY* key = nullptr;
        check(context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
              EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) == 1);
        return Pkey(key);
    }

    // The same private key as the library holds it.
    static Pkey keyPair(const P256PrivateKey& key) {
        const QByteArray scalar = key.rawRepresentation();
        const QByteArray& point = key.publicKey().x963Representation();
        // BN_bin2bn reads the scalar as big-endian bytes.
        const Bignum d(BN_bin2bn(bytes(scalar), int(scalar.size()), nullptr));
        const ParamBuilder builder(OSSL_PARAM_BLD_new());
        char group[] = "P-256";
        // The builder keeps references to group, d and point; their contents are copied only by
        // OSSL_PARAM_BLD_to_param, so all three must live until then.
        check(d && builder &&
              OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                              0) == 1 &&
              OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) == 1 &&
              OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                               point.constData(), size_t(point.size())) == 1);
        const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
        const PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        EVP_PKEY* pkey = nullptr;
        // EVP_PKEY_KEYPAIR selects the private and public parts together, which is why both were
        // pushed above.
        check(params && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
              EVP_PKEY_fromdata(context.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) == 1);
        return Pkey(pkey);
    }

    // Writes the 32-byte shared secret, so the caller's buffer must hold at least that. The length
    // goes in as the buffer's capacity and comes back as the bytes written. The 0 passed with the
    // peer switches off the validation that the plain EVP_PKEY_derive_set_peer would perform each
    // time.
    static void ecdh(EVP_PKEY* own, EVP_PKEY* peer, unsigned char* secret) {
        PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
        size_t length = 32;
        check(context && EVP_PKEY_derive_init(context.get()) == 1 &&
              EVP_PKEY_derive_set_peer_ex(context.get(), peer, 0) == 1 &&
              EVP_PKEY_derive(context.get(), secret, &length) == 1);
    }

    // Derives a 32-byte key from a 32-byte secret. The label's length is sizeof info - 1, so its
    // terminating zero is not part of the input. The parameters go straight to EVP_KDF_derive,
    // which applies them to the new context before deriving.
    void hkdf(const unsigned char* secret, unsigned char* key) const {
        static char digest[] = "SHA256";
        static unsigned char salt[32] = {};
        static char info[] = "nerio-e2ee-v1-content-key-wrap";
        KdfContext context(EVP_KDF_CTX_new(m_kdf.get()));
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                              const_cast<unsigned char*>(secret), 32),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
            OSSL_PARAM_construct_end(),
        };
        check(context && EVP_KDF_derive(context.get(), key, 32, params) == 1);
    }

    // nonce | ciphertext | tag into `out`, with a fresh random nonce.
    void seal(const unsigned char* key, const unsigned char* plain, size_t length,
              unsigned char* out) const {
        // The nonce goes straight to its final place, the first 12 bytes of out, and the init call
        // below reads it from there. The caller must provide length + 28 bytes: 12 for the nonce
        // and 16 for the tag, so a 32-byte key becomes a 60-byte box.
        check(RAND_bytes(out, 12) == 1);
        CipherContext context(EVP_CIPHER_CTX_new());
        int written = 0;
        check(context &&
              EVP_EncryptInit_ex2(context.get(), m_cipher.get(), key, out, nullptr) == 1);
        update(context.get(), out + 12, plain, length);
        // The tag exists only after the final call, so the order matters. GCM has no padding and
        // the final call writes no bytes, which leaves the place after the ciphertext free for the
        // tag.
        check(EVP_EncryptFinal_ex(context.get(), out + 12 + length, &written) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, out + 12 + length) == 1);
    }

    void open(const unsigned char* key, const unsigned char* box, size_t length,
              unsigned char* out) const {
        // The length must be at least 28, since the unsigned subtraction would wrap below that. A
        // 60-byte box gives 32 bytes of plain text.
        const size_t plainLength = length - 28;
        CipherContext context(EVP_CIPHER_CTX_new());
        int written = 0;
        check(context &&
              EVP_DecryptInit_ex2(context.get(), m_cipher.get(), key, box, nullptr) == 1);
        update(context.get(), out, box + 12, plainLength);
        // The expected tag has to be set before the final call, which does the comparison. A
        // mismatch makes that call fail and check() throw, although out has already been filled by
        // then.
        check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16,
                                  const_cast<unsigned char*>(box + 12 + plainLength)) == 1 &&
              EVP_DecryptFinal_ex(context.get(), out + plainLength, &written) == 1);
    }

private:
    // Serves both directions, because EVP_CipherUpdate follows the way the context was
    // initialised. OpenSSL takes lengths as int, so large input goes through in pieces of at most
    // 1 GiB: 2.5 GiB takes three calls. GCM gives out as many bytes as it takes in, so one offset
    // serves both buffers. An empty input makes no call.
    static void update(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in,
                       size_t length) {
        constexpr size_t chunk = size_t(1) << 30;
        for (size_t done = 0; done < length;) {
            const int piece = int(std::min(chunk, length - done));
            int written = 0;
            check(EVP_CipherUpdate(context, out + done, &written, in + done, piece) == 1);
            done += size_t(written);
        }
    }

    Kdf m_kdf;
    Cipher m_cipher;
};

// --- Timing ----------------------------------------------------------------------------------

// The calling thread's processor time: other programs on a shared machine then only disturb
// the figures through the caches, not by taking the processor away.
double threadSeconds() {
    // Only differences between two readings mean anything. Work that a measured call handed to
    // another thread would not be counted.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Seconds per call, over enough calls to fill `budget` seconds.
double secondsPerCall(const std::function<void()>& call, double budget) {
    call(); // warm up
    long calls = 0;
    const double start = threadSeconds();
    double elapsed = 0;
    // The body runs at least once, so the division below never meets zero calls. A call of 0.2
    // seconds with a budget of 0.15 is measured exactly once; short calls are averaged over many
    // runs, each including one clock reading.
    do {
        call();
        ++calls;
        elapsed = threadSeconds() - start;
    } while (elapsed < budget);
    return elapsed / double(calls);
}

// Both values are seconds per call; report() turns them into microseconds.
struct Figures {
    double ours;
    double raw;
};

// Alternates the two for several rounds and keeps the best round of each: on a shared
// machine every disturbance only adds time, so the fastest round is the truest figure.
Figures compare(const std::function<void()>& ours, const std::function<void()>& raw,
                double budget = 0.15, int rounds = 9) {
    // A start value far above any real time, so the first round always replaces it.
    Figures best{1e30, 1e30};
    for (int round = 0; round < rounds; ++round) {
        // The two minima are kept separately, so the best figures of the two sides may come from
        // different rounds.
        best.ours = std::min(best.ours, secondsPerCall(ours, budget));
        best.raw = std::min(best.raw, secondsPerCall(raw, budget));
    }
    return best;
}

// Goes false at the first row over the target and stays so. It decides the last line main()
// prints, not the exit status.
bool allWithinTarget = true;

void report(const char* name, const Figures& figures) {
    // For example, 12 us against 10 us gives 1.2 and passes, while 14 us gives 1.4 and marks the
    // row.
    const double ratio = figures.ours / figures.raw;
    allWithinTarget = allWithinTarget && ratio <= 1.3;
    std::printf("%-34s %12.1f %12.1f %7.3f%s\n", name, figures.ours * 1e6, figures.raw * 1e6, ratio,
                ratio <= 1.3 ? "" : "  (over 1.3)");
    // Shows each row as soon as it is measured, even when the output goes to a pipe or a file.
    std::fflush(stdout);
}

// --- Workloads -------------------------------------------------------------------------------

const QString messageText = QStringLiteral(
    "Running ten minutes late, the train stopped outside the station. Save me a seat near the "
    "window if you can, and order me a coffee. \U0001F686");

// One recipient in the forms the two sides need: MessageCrypto is given the text of key, while
// ecdh() takes raw directly.
struct Device {
    P256PrivateKey key;
    Pkey raw; // the same public key, parsed once, for the bare primitives
};

// Uses the first count entries of devices, so count must not exceed its size. The member rows are
// built before timing starts, so only reading them counts against MessageCrypto.
void benchEncrypt(const Primitives& primitives, const P256PrivateKey& sender, const Pkey& senderRaw,
                  const std::vector<Device>& devices, int count) {
    // Members of up to three devices each, as a group conversation has them.
    QList<Row> members;
    // Ten devices give members starting at 0, 3, 6 and 9 with 3, 3, 3 and 1 devices; their ids are
    // 1, 4, 7 and 10.
    for (int i = 0; i < count; i += 3) {
        QJsonArray rows;
        for (int j = i; j < std::min(count, i + 3); ++j)
            rows.append(QJsonObject{
                {QStringLiteral("device_uid"), QString::number(j)},
                {QStringLiteral("public_key"), devices[size_t(j)].key.publicKeyText()}});
        members.append(
            Row(QJsonObject{{QStringLiteral("id"), i + 1}, {QStringLiteral("devices"), rows}}));
    }
    const QByteArray plain = messageText.toUtf8();
    const auto ours = [&] {
        MessageCrypto::encrypt(messageText, members, sender);
    };
    // The message is sealed once under a random content key, and that key is then wrapped for each
    // device. The cost is one message seal plus count times an agreement, a derivation and a
    // 32-byte seal.
    const auto raw = [&] {
        // The wrapped key takes 60 bytes, 12 + 32 + 16, and is overwritten for each device because
        // only the time matters.
        unsigned char contentKey[32], secret[32], wrapKey[32], wrapped[60];
        QByteArray box(plain.size() + 28, Qt::Uninitialized);
        check(RAND_bytes(contentKey, sizeof contentKey) == 1);
        primitives.seal(contentKey, bytes(plain), size_t(plain.size()), bytes(box));
        for (int i = 0; i < count; ++i) {
            Primitives::ecdh(senderRaw.get(), devices[size_t(i)].raw.get(), secret);
            primitives.hkdf(secret, wrapKey);
            primitives.seal(wrapKey, contentKey, sizeof contentKey, wrapped);
        }
    };
    const QByteArray name =
        "encrypt, " + QByteArray::number(count) + (count == 1 ? " device key" : " device keys");
    // From 100 devices on a single call takes long, so the larger budget leaves room for more
    // calls per round.
    report(name.constData(), compare(ours, raw, count >= 100 ? 0.4 : 0.15));
}

void benchDecrypt(const Primitives& primitives, const P256PrivateKey& sender,
                  const Device& recipient) {
    const QJsonObject encrypted = MessageCrypto::encrypt(
        messageText,
        {Row(QJsonObject{{QStringLiteral("id"), 1},
                         {QStringLiteral("devices"),
                          QJsonArray{QJsonObject{
                              {QStringLiteral("device_uid"), QStringLiteral("d")},
                              {QStringLiteral("public_key"), recipient.key.publicKeyText()}}}}})},
        sender);
    // Encrypting for one device makes the first entry the recipient's. Its key text has three
    // characters in front of the base64, which sliced(3) drops below.
    const QJsonObject entry = encrypted.value(u"keys").toArray().first().toObject();
    const Row row(QJsonObject{
        {QStringLiteral("id"), 1},
        {QStringLiteral("sender_id"), 2},
        {QStringLiteral("created_at"), QStringLiteral("2026-01-01 10:00:00")},
        {QStringLiteral("ciphertext"), encrypted.value(u"ciphertext")},
        {QStringLiteral("nonce"), encrypted.value(u"nonce")},
        {QStringLiteral("encrypted_key"), entry.value(u"encrypted_key")},
    });
    // Stays text for MessageCrypto, so the time spent reading the key is part of its figure.
    const QString senderKey = sender.publicKeyText();

    // The bare primitives get the same boxes, already in bytes.
    const QByteArray wrappedBox =
        QByteArray::fromBase64(entry.value(u"encrypted_key").toString().sliced(3).toLatin1());
    // open() wants one buffer of nonce, ciphertext and tag, so the two separately encoded fields
    // are decoded and joined.
    const QByteArray messageBox =
        QByteArray::fromBase64(encrypted.value(u"nonce").toString().toLatin1()) +
        QByteArray::fromBase64(encrypted.value(u"ciphertext").toString().toLatin1());
    // Here the recipient needs the private part and the sender only the public one. Agreement
    // gives the same secret from either side, so the derived wrapping key matches the one used for
    // sealing.
    const Pkey senderRaw = Primitives::publicOnly(sender.publicKey().x963Representation());
    const Pkey recipientRaw = Primitives::keyPair(recipient.key);

    // Proves once, before timing, that the row really decrypts; otherwise an early failure could
    // pass for a fast result.
    if (MessageCrypto::decrypt(row, recipient.key, senderKey) != messageText)
        throw std::runtime_error("decryption gave another text");
    const auto ours = [&] {
        MessageCrypto::decrypt(row, recipient.key, senderKey);
    };
    // Two openings in sequence: the derived key opens the 60-byte box into the content key, and
    // that opens the message.
    const auto raw = [&] {
        unsigned char secret[32], wrapKey[32], contentKey[32];
        Primitives::ecdh(recipientRaw.get(), senderRaw.get(), secret);
        primitives.hkdf(secret, wrapKey);
        primitives.open(wrapKey, bytes(wrappedBox), size_t(wrappedBox.size()), contentKey);
        QByteArray plain(messageBox.size() - 28, Qt::Uninitialized);
        primitives.open(contentKey, bytes(messageBox), size_t(messageBox.size()), bytes(plain));
    };
    report("decrypt, one message row", compare(ours, raw));
}

void benchFile(const Primitives& primitives, qsizetype size, const char* label) {
    // The same random bytes serve all rounds, so making them is not timed.
    const QByteArray plain = crypto::randomBytes(size);
    const MessageCrypto::EncryptedFile sealed = MessageCrypto::encryptFile(plain);
    const auto oursSeal = [&] {
        MessageCrypto::encryptFile(plain);
    };
    // A fresh output buffer each time, as any sealing that returns new bytes needs.
    const auto rawSeal = [&] {
        // encryptFile takes no key and returns one with the bytes, so the bare side also draws a
        // new key on each call.
        unsigned char key[32];
        check(RAND_bytes(key, sizeof key) == 1);
        QByteArray out(size + 28, Qt::Uninitialized);
        primitives.seal(key, bytes(plain), size_t(size), bytes(out));
    };
    report(QByteArray(QByteArray("seal file, ") + label).constData(),
           compare(oursSeal, rawSeal, 0.3, 7));

    // Decoded once outside the timing, while decryptFile gets the key as text on every call.
    const QByteArray key = QByteArray::fromBase64(sealed.key.toLatin1());
    const auto oursOpen = [&] {
        MessageCrypto::decryptFile(sealed.bytes, sealed.key);
    };
    // The box starts after six leading bytes of the sealed file. With 28 bytes of nonce and tag, a
    // file of 1048576 bytes must be 1048610 bytes sealed for the result to fill out exactly.
    const auto rawOpen = [&] {
        QByteArray out(size, Qt::Uninitialized);
        primitives.open(bytes(key), bytes(sealed.bytes) + 6, size_t(sealed.bytes.size() - 6),
                        bytes(out));
    };
    report(QByteArray(QByteArray("open file, ") + label).constData(),
           compare(oursOpen, rawOpen, 0.3, 7));
}

} // namespace

int main() {
    const Primitives primitives;
    const P256PrivateKey sender = P256PrivateKey::generateCompactRepresentable();
    const Pkey senderRaw = Primitives::keyPair(sender);
    std::vector<Device> devices;
    // The 1000 devices cover the largest count in the loop below; smaller counts use the front of
    // the same list.
    for (int i = 0; i < 1000; ++i) {
        P256PrivateKey key = P256PrivateKey::generateCompactRepresentable();
        // Must come before key is moved into the list on the next line.
        Pkey raw = Primitives::publicOnly(key.publicKey().x963Representation());
        devices.push_back({std::move(key), std::move(raw)});
    }

    {
        // The single primitives, for reading the rows below.
        const Device& peer = devices.front();
        // The three lambdas share these buffers, but the order in which printf's arguments are
        // evaluated is unspecified. The initialisers keep every read defined even if hkdf or seal
        // runs before ecdh.
        unsigned char secret[32] = {}, key[32] = {}, box[60];
        const auto ecdh = [&] {
            Primitives::ecdh(senderRaw.get(), peer.raw.get(), secret);
        };
        const auto hkdf = [&] {
            primitives.hkdf(secret, key);
        };
        const auto seal = [&] {
            primitives.seal(key, secret, sizeof secret, box);
        };
        std::printf("primitives: ECDH P-256 %.1f us, HKDF-SHA256 %.1f us, AES-256-GCM seal of "
                    "32 bytes %.1f us\n\n",
                    secondsPerCall(ecdh, 0.3) * 1e6, secondsPerCall(hkdf, 0.3) * 1e6,
                    secondsPerCall(seal, 0.3) * 1e6);
    }
    // The column widths match those of the format in report().
    std::printf("%-34s %12s %12s %7s\n", "operation", "ours (us)", "raw (us)", "ratio");
    for (int count : {1, 10, 100, 1000})
        benchEncrypt(primitives, sender, senderRaw, devices, count);
    benchDecrypt(primitives, sender, devices.front());
    // The cast comes before the shift, so the size is computed as qsizetype: 1048576 bytes here
    // and 26214400 in the next row.
    benchFile(primitives, qsizetype(1) << 20, "1 MiB");
    benchFile(primitives, qsizetype(25) << 20, "25 MiB");
    std::printf("%s\n", allWithinTarget ? "every ratio is within 1.3"
                                        : "some ratios are over the target of 1.3");
    return 0;
}

/*
 * Begins and ends a session. restore and login both put a token on the API client and then run
 * activate, which registers the device, sets up the user's state and starts the presence and
 * polling loops. logout clears the local session first and then asks the server to revoke it, so
 * signing out here does not depend on the network. m_generation gets a new value at both ends,
 * which is how coroutines elsewhere notice that their session is over. m_busy keeps restore and
 * login from running at the same time.
 */
#include "store.h"

#include "failure_text.h"
#include "message_rendering.h"
#include "store_history_cache.h"
#include "store_rendering.h"

#include "platform/audio_player.h"
#include "platform/call_windows.h"
#include "platform/notifier.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "services/errors.h"
#include "services/history_store.h"
#include "services/message_crypto.h"
#include "services/tasks.h"
#include "services/vault.h"

#include <QStringDecoder>

namespace nerio {

namespace {

const QString sessionAccount = QStringLiteral("session");
// A fixed name, because a registration key has to be stored before the server has given out a user
// id.
const QString pendingRegistrationAccount = QStringLiteral("pending-registration");

// The user id is part of the name so that accounts on one machine keep separate device ids: user
// 42 has device-42.
QString deviceAccount(qint64 user) {
    return QStringLiteral("device-") + QString::number(user);
}

QString identityAccount(qint64 user) {
    return QStringLiteral("identity-") + QString::number(user);
}

// The text of stored UTF-8 bytes, or nothing when they are not valid UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Damaged bytes count as absent: restore then skips signing in, and activate makes a new
    // device id.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

Row userRow(const Row& reply) {
    return Row(reply.value().value(QStringLiteral("user")).toObject());
}

QString newUuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

QCoro::Task<> Store::restore() {
    // The restoring state ends even when there is nothing to do, or it would stay on for good.
    if (m_busy || m_user) {
        setRestoring(false);
        co_return;
    }
    setBusy(true);
    const QPointer<Store> self(this);
    try {
        std::optional<QString> token;
        if (const auto stored = m_vault->read(sessionAccount))
            token = utf8Text(*stored);
        if (token) {
            m_api->setToken(*token);
            const Row reply = co_await guarded(this, call(endpoints::me()));
            co_await guarded(this, activate(userRow(reply)));
        }
    } catch (...) {
        // The store was destroyed during a wait, so its members, the busy flag included, must not
        // be touched.
        if (!self)
            co_return;
        // Nothing here removes the stored token, so a failure such as a lost connection does not
        // keep a later restore from trying it again.
        report(std::current_exception());
    }
    setBusy(false);
    setRestoring(false);
}

QCoro::Task<> Store::login(QString username, QString password, bool registering,
                           QString displayName) {
    if (m_busy)
        co_return;
    setBusy(true);
    const QPointer<Store> self(this);
    try {
        co_await guarded(this, signIn(std::move(username), std::move(password), registering,
                                      std::move(displayName)));
    } catch (...) {
        if (!self)
            co_return;
        setError(failureText(std::current_exception()));
    }
    setBusy(false);
}

QCoro::Task<> Store::signIn(QString username, QString password, bool registering,
                            QString displayName) {
    std::optional<P256PrivateKey> key;
    endpoints::Call request = endpoints::login(username, password);
    if (registering) {
        // The key is stored before the request goes out and is reused by the next attempt. If the
        // reply to a registration is lost, trying again sends the same public key instead of a new
        // one.
        if (const auto stored = m_vault->read(pendingRegistrationAccount)) {
            key = P256PrivateKey::fromRawRepresentation(*stored);
        } else {
            key = P256PrivateKey::generateCompactRepresentable();
            m_vault->write(key->rawRepresentation(), pendingRegistrationAccount);
        }
        request = endpoints::registerAccount(username, password, key->publicKeyText(), displayName);
    }
    const Row reply = co_await guarded(this, call(std::move(request)));
    const Row user = userRow(reply);
    if (user.id() < 1)
        throw AppError(QStringLiteral("Invalid account response"));
    if (key) {
        // Written under the user's name before the pending entry is removed, so a failure between
        // the two leaves two copies and not none. It also comes before the token check, so a reply
        // without a token does not cost the key.
        m_vault->write(key->rawRepresentation(), identityAccount(user.id()));
        m_vault->remove(pendingRegistrationAccount);
    }
    const QString token = reply.string(u"token");
    if (token.isEmpty())
        throw AppError(QStringLiteral("Server did not return a session token"));
    m_api->setToken(token);
    // Stored before activate runs, so if that fails the next restore can still pick up the
    // session.
    m_vault->write(token.toUtf8(), sessionAccount);
    co_await guarded(this, activate(user));
}

QCoro::Task<> Store::activate(Row user) {
    const qint64 userId = user.id();
    if (userId < 1)
        throw AppError(QStringLiteral("Invalid account response"));

    const P256PrivateKey identity = MessageCrypto::identity(*m_vault, userId);

    // The device id outlives the session: logout removes the session entry alone, so the same user
    // signs in again as the same device.
    std::optional<QString> device;
    if (const auto stored = m_vault->read(deviceAccount(userId)))
        device = utf8Text(*stored);
    if (device) {
        m_api->setDeviceID(*device);
    } else {
        m_api->setDeviceID(newUuidText());
        m_vault->write(m_api->deviceID().toUtf8(), deviceAccount(userId));
    }

    // Registration comes before the session state is set; if it fails, m_history, m_identity and
    // m_user are still as they were.
    co_await guarded(this,
                     call(endpoints::devicesRegister(m_api->deviceID(), identity.publicKeyText())));

    auto history = std::make_unique<HistoryStore>(*m_vault, userId, m_deps.dataFolder);

    m_history = std::move(history);
    m_identity = identity;
    m_renderer = std::make_unique<MessageRenderer>(identity, userId);
    // Rows and messages of an earlier session go before setUser, so that code reacting to the new
    // user does not find them.
    m_rendered->clear();
    m_historyCache->clear();
    setUser(std::move(user));
    m_generation = QUuid::createUuid();

    startPresenceLoop();

    co_await guarded(this, m_deps.notifier.requestPermission());

    co_await guarded(this, refreshConversations());

    // Started after the first conversation list is in, so that polling builds on a loaded list.
    startPollLoop();

    // A contact link that arrived before sign-in opens now; its failure leaves the session.
    if (m_pendingContact)
        perform([this]() -> QCoro::Task<> { return openPendingContact(); });
}

QCoro::Task<> Store::logout() {
    // The revocation client carries the ending session's credentials, as the store's own
    // client is emptied before the request goes out.
    auto revocation = std::make_shared<API>(m_api->serverBase(), m_deps.clock);
    revocation->setToken(m_api->token());
    revocation->setDeviceID(m_api->deviceID());

    try {
        // If the entry cannot be removed, the session in memory is cleared all the same; the
        // failure then goes to the caller and no revocation is sent.
        m_vault->remove(sessionAccount);
    } catch (...) {
        clearSession();
        throw;
    }
    clearSession();
    // The call windows end their calls with this session's token: they go first.
    co_await m_deps.callWindows.callsEnded();

    // After the wait above, only the local revocation client is used and no member of the store,
    // whose own client no longer has a token.
    try {
        co_await revocation->request(endpoints::logout());
    } catch (...) {
        throw AppError(QStringLiteral("Signed out locally. Server session revocation is not "
                                      "confirmed; revoke this device from another signed-in "
                                      "device."));
    }
}

void Store::clearSession() {
    for (CancelToken& task : m_previewTasks)
        task.cancel();
    m_previewTasks.clear();
    m_deps.audioPlayer.stop();
    setPreviews({});
    setPreviewErrors({});
    setMediaKeys({});
    m_presenceTask.cancel();
    m_deps.callWindows.closeAll();
    // Replaced before the state below is emptied, so that a coroutine resuming later sees the
    // mismatch and drops its result.
    m_generation = QUuid::createUuid();
    m_polling.cancel();
    m_api->setToken({});
    m_api->setDeviceID({});
    setUser(std::nullopt);
    setAvatarPreview({});
    // What the session saved reaches the disk before its keys go.
    flushDrafts();
    m_historyCache->clear();
    m_identity.reset();
    m_history.reset();
    m_renderer.reset();
    m_rendered->clear();
    setConversations({});
    setMessages({});
    setContacts({});
    setCalls({});
    setMedia({});
    setDevices({});
    setMembers({});
    setSelected(std::nullopt);
    setFocusedMessageID(std::nullopt);
    setDraft({});
    setPendingFiles({});
    // A send still under way leaves this flag alone once the generation has changed, so it has to
    // be cleared here or the next session could not send.
    setSending(false);
    setUploading(false);
    m_conversationNames.clear();
    m_conversationAvatars.clear();
    setIncomingCall(std::nullopt);
    m_seenCalls.clear();
    m_unreadSnapshot.reset();
    m_readReceipts.clear();
}

} // namespace nerio

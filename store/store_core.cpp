#include "store.h"

#include "draft_writer.h"
#include "failure_text.h"
#include "message_rendering.h"
#include "shared_rows.h"
#include "store_history_cache.h"
#include "store_rendering.h"

#include "platform/app_activity.h"
#include "platform/audio_player.h"
#include "platform/wake_monitor.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/history_store.h"
#include "services/message_crypto.h"
#include "services/tasks.h"
#include "services/vault.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace nerio {

Store::Store(StoreDependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_api(std::make_shared<API>(m_deps.serverBase.isEmpty() ? API::base() : m_deps.serverBase,
                                  m_deps.clock))
    , m_vault(std::make_unique<Vault>(m_deps.keychain, m_deps.dataFolder))
    , m_presenceClient(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_generation(QUuid::createUuid())
    , m_draftRevision(QUuid::createUuid())
    , m_rendered(std::make_unique<RenderedMessages>())
    , m_historyCache(std::make_unique<HistoryDocumentCache>(
          [this](std::exception_ptr failure) { report(failure); }))
    , m_drafts(std::make_unique<DraftWriter>([this](std::exception_ptr failure) {
        if (!m_error)
            setError(failureText(failure));
    }))
    , m_workers(std::make_unique<QThreadPool>()) {
    // Opening a long history reads and decrypts it in pieces, one a core.
    m_workers->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    // Beats when the application becomes active or inactive, and a refresh after a wake,
    // signed in or not; each runs as a task of its own.
    connect(&m_deps.activity, &AppActivity::activeChanged, this, [this] {
        startTask(
            this, [this]() -> QCoro::Task<> { return sendPresence(); }, ignoreErrors);
    });
    connect(&m_deps.wake, &WakeMonitor::woke, this, [this] {
        startTask(
            this, [this]() -> QCoro::Task<> { return wakeRefresh(); }, ignoreErrors);
    });
    connect(&m_deps.audioPlayer, &AudioPlayer::failed, this, &Store::voicePlaybackFailed);
    // Requests still out keep the client alive after the store (see call()). When the store
    // goes, they are aborted as soon as every guard reads it as gone: their tasks end there,
    // and the client goes with its network thread, which would otherwise run on while the
    // application exits and shuts down the libraries it uses.
    connect(this, &QObject::destroyed, [api = m_api]() mutable {
        for (QNetworkReply* reply : api->findChildren<QNetworkReply*>()) {
            if (reply->isRunning())
                reply->abort();
        }
        api.reset(); // not kept until the connection goes
    });
}

Store::~Store() {
    // The loops end at their next wait; every other task finds the store gone after its
    // current wait and ends without touching it.
    m_presenceTask.cancel();
    m_polling.cancel();
    // No saved history or draft is lost on quit.
    m_historyCache->flush();
    m_drafts->flush();
}

QString Store::sessionToken() const {
    return m_api->token();
}

// Published state the views write.

void Store::setSelected(std::optional<qint64> conversation) {
    m_selected = conversation;
    emit selectedChanged();
}

void Store::setFocusedMessageID(std::optional<qint64> message) {
    m_focusedMessageID = message;
    emit focusedMessageIDChanged();
}

void Store::setError(std::optional<QString> text) {
    m_error = std::move(text);
    emit errorChanged();
}

void Store::setSection(QString section) {
    m_section = std::move(section);
    emit sectionChanged();
}

void Store::setDraft(QString text) {
    m_draft = std::move(text);
    emit draftChanged();
    composerChanged();
}

void Store::setPendingFiles(QList<Row> files) {
    m_pendingFiles = std::move(files);
    emit pendingFilesChanged();
    composerChanged();
}

void Store::setIncomingCall(std::optional<Row> call) {
    m_incomingCall = std::move(call);
    emit incomingCallChanged();
}

void Store::removePreview(qint64 file) {
    m_previews.remove(file);
    emit previewsChanged();
}

// Published state only the store writes.

void Store::setUser(std::optional<Row> user) {
    m_user = std::move(user);
    emit userChanged();
}

void Store::setConversations(QList<Row> rows) {
    // Rows that stayed the same reach the views as the objects they already hold.
    m_conversations = keepUnchangedRows(m_conversations, std::move(rows));
    emit conversationsChanged();
}

void Store::setContacts(QList<Row> rows) {
    m_contacts = std::move(rows);
    emit contactsChanged();
}

void Store::setCalls(QList<Row> rows) {
    m_calls = std::move(rows);
    emit callsChanged();
}

void Store::setMedia(QList<Row> rows) {
    m_media = std::move(rows);
    emit mediaChanged();
}

void Store::setMediaKeys(QHash<qint64, QString> keys) {
    m_mediaKeys = std::move(keys);
    emit mediaKeysChanged();
}

void Store::setDevices(QList<Row> rows) {
    m_devices = std::move(rows);
    emit devicesChanged();
}

void Store::setMembers(QList<Row> rows) {
    m_members = std::move(rows);
    emit membersChanged();
}

void Store::setMessages(ChatMessageList messages) {
    m_messages = std::move(messages);
    emit messagesChanged();
}

void Store::setBusy(bool value) {
    m_busy = value;
    emit busyChanged();
}

void Store::setRestoring(bool value) {
    m_restoring = value;
    emit restoringChanged();
}

void Store::setSending(bool value) {
    m_sending = value;
    emit sendingChanged();
}

void Store::setHasOlder(bool value) {
    m_hasOlder = value;
    emit hasOlderChanged();
}

void Store::setPreviews(QHash<qint64, QImage> previews) {
    m_previews = std::move(previews);
    emit previewsChanged();
}

void Store::setPreviewErrors(QHash<qint64, QString> errors) {
    m_previewErrors = std::move(errors);
    emit previewErrorsChanged();
}

void Store::setUploading(bool value) {
    m_uploading = value;
    emit uploadingChanged();
}

void Store::setAvatarPreview(QImage image) {
    m_avatarPreview = std::move(image);
    emit avatarPreviewChanged();
}

// Tasks and errors.

std::function<void(std::optional<QString>)>
Store::whenChosen(std::function<QCoro::Task<>(QString)> work) {
    return [self = QPointer<Store>(this), work = std::move(work)](std::optional<QString> path) {
        if (self && path)
            startTask(
                self, [work, path = *path] { return work(path); }, ignoreErrors);
    };
}

void Store::perform(Operation operation) {
    startTask(this, std::move(operation), [this](std::exception_ptr failure) {
        if (!isCancellation(failure))
            report(failure);
    });
}

void Store::report(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& refusal) {
        if (refusal.status() == 401) {
            try {
                m_vault->remove(QStringLiteral("session"));
            } catch (...) {
                setError(failureText(std::current_exception()));
                return;
            }
            clearSession();
        }
    } catch (...) {
    }
    setError(failureText(failure));
}

QCoro::Task<Row> Store::call(endpoints::Call call) {
    // The client stays alive until the reply is in, even when the store goes meanwhile.
    const std::shared_ptr<API> api = m_api;
    const QPointer<Store> self(this);
    const QUuid epoch = m_generation;
    try {
        co_return co_await api->request(std::move(call));
    } catch (const APIError& refusal) {
        // A 401 meant for a session that has ended since must not end the current one.
        if (refusal.status() == 401 && (!self || self->m_generation != epoch))
            throw Cancelled();
        throw;
    }
}

// The draft change hook.

void Store::composerChanged() {
    if (m_restoringComposer)
        return;
    m_draftRevision = QUuid::createUuid();
    // Typing never waits for the disk.
    try {
        saveComposer(true);
    } catch (...) {
        if (!m_error)
            setError(failureText(std::current_exception()));
    }
}

void Store::saveComposer(bool inBackground) {
    if (!m_selected || !m_history || m_restoringComposer)
        return;
    QJsonArray files;
    for (const Row& file : std::as_const(m_pendingFiles))
        files.append(file.value());
    const QJsonObject document{
        {QStringLiteral("text"), m_draft},
        {QStringLiteral("files"), files},
        {QStringLiteral("revision"), m_draftRevision.toString(QUuid::WithoutBraces).toUpper()},
    };
    if (inBackground)
        m_drafts->save(*m_history, document, *m_selected);
    else
        m_drafts->saveNow(*m_history, document, *m_selected);
}

} // namespace nerio

/*
 * Saves the user's profile and uploads pictures for the user and for conversations. A file
 * dialog's callback leads into an upload coroutine, which reads the chosen file, posts it and
 * writes the returned URL into a row the store already holds, so nothing is fetched again. The
 * m_generation value noted at the start is compared after the wait, because it is replaced when a
 * session begins or ends and a late reply must not change another session.
 */
#include "store.h"

#include "failure_text.h"

#include "platform/file_dialogs.h"
#include "services/api.h"
#include "services/chosen_file.h"
#include "services/endpoints.h"
#include "services/image_preview.h"
#include "services/tasks.h"

#include <QFileInfo>

namespace nerio {

namespace {

// Every picture goes up labelled as JPEG, whatever its real format; the bytes stay as chosen.
const QString pictureType = QStringLiteral("image/jpeg");

} // namespace

QCoro::Task<> Store::saveProfile(QString name, QString username, QString bio) {
    const QUuid epoch = m_generation;
    const Row reply = co_await guarded(this, call(endpoints::profileUpdate(name, username, bio)));
    // After a logout the ids differ and the reply is dropped; setting the user here would bring
    // the old account back.
    if (m_generation == epoch)
        setUser(Row(reply.value().value(u"user").toObject()));
}

void Store::changeAvatar() {
    // Noted before the dialog opens, since the session can end while it is showing; the upload
    // then returns without reading the file.
    const QUuid epoch = m_generation;
    m_deps.fileDialogs.chooseFileToOpen(
        FileDialogs::Filter::Images,
        whenChosen([this, epoch](QString path) { return uploadAvatar(std::move(path), epoch); }));
}

void Store::changeConversationAvatar(qint64 conversation) {
    const QUuid epoch = m_generation;
    m_deps.fileDialogs.chooseFileToOpen(
        FileDialogs::Filter::Images, whenChosen([this, conversation, epoch](QString path) {
            return uploadConversationAvatar(std::move(path), conversation, epoch);
        }));
}

QCoro::Task<> Store::uploadAvatar(QString path, QUuid epoch) {
    if (m_generation != epoch)
        co_return;
    // The client stays alive until the reply is in, even when the store goes meanwhile.
    const std::shared_ptr<API> api = m_api;
    std::exception_ptr failure;
    try {
        const QByteArray bytes = ChosenFile::readAvatar(path);
        setAvatarPreview(ImagePreview::avatar(bytes));
        const QString url = co_await guarded(
            this, api->uploadAvatar(bytes, QFileInfo(path).fileName(), pictureType));
        // The user row is copied after the wait, so profile changes made during the upload are
        // kept and just avatar_url is replaced.
        if (m_generation == epoch && m_user) {
            Row user = *m_user;
            user.value().insert(QStringLiteral("avatar_url"), url);
            setUser(std::move(user));
        }
        co_return;
    } catch (const Cancelled&) {
        throw; // the store is gone
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_generation != epoch)
        co_return;
    // The preview went up before the upload, so a failed upload has to take it down again.
    setAvatarPreview({});
    setError(failureText(failure));
}

QCoro::Task<> Store::uploadConversationAvatar(QString path, qint64 conversation, QUuid epoch) {
    if (m_generation != epoch)
        co_return;
    const std::shared_ptr<API> api = m_api;
    std::exception_ptr failure;
    try {
        const QByteArray bytes = ChosenFile::readGroupAvatar(path);
        const QString url =
            co_await guarded(this, api->uploadConversationAvatar(bytes, QFileInfo(path).fileName(),
                                                                 conversation, pictureType));
        if (m_generation != epoch)
            co_return;
        // Copied after the wait, so the list includes what changed during the upload. A
        // conversation that has left the list meanwhile is passed over without an error.
        QList<Row> rows = m_conversations;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& candidate) {
            return candidate.id() == conversation;
        });
        if (row != rows.end()) {
            row->value().insert(QStringLiteral("avatar_url"), url);
            setConversations(std::move(rows));
        }
        co_return;
    } catch (const Cancelled&) {
        throw; // the store is gone
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_generation == epoch)
        setError(failureText(failure));
}

} // namespace nerio

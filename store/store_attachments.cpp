#include "store.h"

#include "failure_text.h"

#include "platform/file_dialogs.h"
#include "services/api.h"
#include "services/chosen_file.h"
#include "services/errors.h"
#include "services/image_preview.h"
#include "services/localization.h"
#include "services/message_crypto.h"
#include "services/safe_file_name.h"
#include "services/tasks.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

namespace nerio {

namespace {

constexpr qsizetype pendingFileLimit = 8;

// The whole picture an attached file shows in the composer, or nothing when its bytes are no
// picture. A picture too large to decode whole within the decoding budget is shown as a
// preview-sized one.
std::optional<QImage> attachedPicture(const QByteArray& bytes) {
    for (const int side : {std::numeric_limits<int>::max(), ImagePreview::previewSide}) {
        try {
            return ImagePreview::thumbnail(bytes, side);
        } catch (const AppError&) {
        }
    }
    return std::nullopt;
}

template <typename T> QHash<qint64, T> with(QHash<qint64, T> map, qint64 id, T value) {
    map.insert(id, std::move(value));
    return map;
}

template <typename T> QHash<qint64, T> without(QHash<qint64, T> map, qint64 id) {
    map.remove(id);
    return map;
}

// Writes `bytes` to `path` as a whole: an existing file there is replaced only once every
// byte is written.
void writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw PlatformError(file.errorString());
}

// A preview made on a worker: the picture, or the failure of opening or decoding it.
struct Thumbnail {
    QImage image;
    std::exception_ptr failure;
};

Thumbnail openThumbnail(QByteArray sealed, QString key) {
    try {
        return {ImagePreview::thumbnail(MessageCrypto::decryptFile(sealed, key)), {}};
    } catch (...) {
        return {QImage(), std::current_exception()};
    }
}

// The worker gets copies of its own.
QFuture<Thumbnail> openOnWorker(QThreadPool& workers, QByteArray sealed, QString key) {
    return QtConcurrent::run(&workers, &openThumbnail, std::move(sealed), std::move(key));
}

QCoro::Task<Thumbnail> awaitThumbnail(QFuture<Thumbnail> future) {
    co_return co_await future;
}

} // namespace

void Store::attachFile(bool imagesOnly) {
    if (!m_selected || m_uploading || m_sending || m_pendingFiles.size() >= pendingFileLimit)
        return;
    const qint64 conversation = *m_selected;
    const QUuid epoch = m_generation;
    m_deps.fileDialogs.chooseFileToOpen(
        imagesOnly ? FileDialogs::Filter::Images : FileDialogs::Filter::AnyFile,
        whenChosen([this, conversation, epoch](QString path) {
            return uploadAttachment(std::move(path), conversation, epoch);
        }));
}

QCoro::Task<> Store::uploadAttachment(QString path, qint64 conversation, QUuid epoch) {
    if (m_generation != epoch)
        co_return;
    setUploading(true);
    const QPointer<Store> self(this);
    try {
        const QByteArray plain = ChosenFile::readAttachment(path);
        const MessageCrypto::EncryptedFile sealed = MessageCrypto::encryptFile(plain);
        const QString name = QFileInfo(path).fileName();
        const std::shared_ptr<API> api = m_api;
        Row file = co_await guarded(this, api->upload(sealed.bytes, name, conversation));
        if (m_generation != epoch)
            throw Cancelled();

        file.value().insert(u"key", sealed.key);
        file.value().insert(u"original_name", name);
        // The preview is in place before the file shows among the pending files, so that
        // nothing downloads what is already here.
        if (std::optional<QImage> picture = attachedPicture(plain)) {
            file.value().insert(u"mime_type", QStringLiteral("image/jpeg"));
            setPreviews(with(m_previews, file.id(), *std::move(picture)));
        }
        retainUploadedFile(file, conversation);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self)
            co_return;
        if (m_generation == epoch && !isCancellation(failure))
            setError(failureText(failure));
    }
    if (m_generation == epoch)
        setUploading(false);
}

void Store::ensurePreview(const Row& file) {
    const qint64 id = file.id();
    if (m_previews.contains(id) || m_previewTasks.contains(id))
        return;
    const QUuid epoch = m_generation;
    if (m_previewErrors.contains(id))
        setPreviewErrors(without(m_previewErrors, id));
    const CancelToken task;
    m_previewTasks.insert(id, task);
    startTask(
        this,
        [this, file, id, epoch, task]() -> QCoro::Task<> {
            // Dropped before it began: nothing to do, and its place is not its own any more.
            if (task.isCancelled())
                co_return;
            co_await guarded(this, previewImage(file));
            // A dropped task's place may already belong to a newer one.
            if (m_generation == epoch && !task.isCancelled())
                m_previewTasks.remove(id);
        },
        ignoreErrors);
}

void Store::dropPreview(qint64 file) {
    const auto task = m_previewTasks.find(file);
    if (task == m_previewTasks.end())
        return;
    CancelToken cancel = *task;
    m_previewTasks.erase(task);
    cancel.cancel();
}

QCoro::Task<std::optional<QImage>> Store::previewImage(Row file, CancelToken cancel) {
    const qint64 id = file.id();
    const QUuid epoch = m_generation;
    if (const auto found = m_previews.constFind(id); found != m_previews.cend())
        co_return *found;
    const QString key = file.string(u"key");
    if (key.isEmpty()) {
        setPreviewErrors(
            with(m_previewErrors, id, localized(u"Attachment encryption key unavailable")));
        co_return std::nullopt;
    }
    if (cancel.isCancelled())
        co_return std::nullopt;

    // The session's end cancels the preview task of this file, if one runs.
    const CancelToken session = m_previewTasks.value(id);
    const QPointer<Store> self(this);
    const auto given = [&] { return session.isCancelled() || cancel.isCancelled(); };
    Thumbnail thumbnail;
    try {
        const std::shared_ptr<API> api = m_api;
        const QByteArray sealed = co_await guarded(this, api->downloadFile(file));
        if (given() || m_generation != epoch)
            co_return std::nullopt;
        // Opening and decoding a large picture would hold the window up: a worker does both.
        thumbnail = co_await guarded(this, awaitThumbnail(openOnWorker(*m_workers, sealed, key)));
        if (given() || m_generation != epoch)
            co_return std::nullopt;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && m_generation == epoch && !given())
            setPreviewErrors(with(m_previewErrors, id, failureText(failure)));
        co_return std::nullopt;
    }

    if (thumbnail.failure) {
        setPreviewErrors(with(m_previewErrors, id, failureText(thumbnail.failure)));
        co_return std::nullopt;
    }
    setPreviews(with(m_previews, id, thumbnail.image));
    if (m_previewErrors.contains(id))
        setPreviewErrors(without(m_previewErrors, id));
    co_return thumbnail.image;
}

void Store::saveAttachment(const Row& file) {
    const QUuid epoch = m_generation;
    const QString key = file.string(u"key");
    if (key.isEmpty()) {
        setError(localized(u"This device does not have the attachment encryption key."));
        return;
    }
    m_deps.fileDialogs.chooseFileToSave(
        safeFileName(file.fileName()), whenChosen([this, file, key, epoch](QString path) {
            return useAttachment(file, key, epoch,
                                 [path](const QByteArray& plain) { writeWhole(path, plain); });
        }));
}

QCoro::Task<> Store::useAttachment(Row file, QString key, QUuid epoch,
                                   std::function<void(const QByteArray& plain)> use) {
    if (m_generation != epoch)
        co_return;
    const QPointer<Store> self(this);
    try {
        const std::shared_ptr<API> api = m_api;
        const QByteArray sealed = co_await guarded(this, api->downloadFile(file));
        if (m_generation != epoch)
            co_return;
        use(MessageCrypto::decryptFile(sealed, key));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && m_generation == epoch && !isCancellation(failure))
            setError(failureText(failure));
    }
}

} // namespace nerio

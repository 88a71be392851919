#include "image_loader.h"

#include "services/network.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace nerio {

namespace {

// The cache's budget in kilobytes of decoded pixels.
constexpr qsizetype cacheKilobytes = 64 * 1024;

qsizetype costOf(const QImage& image) {
    return qMax<qsizetype>(1, image.sizeInBytes() / 1024);
}

} // namespace

ImageLoader::ImageLoader(QObject* parent)
    : QObject(parent)
    , m_network(createNetworkManager(this))
    , m_cache(cacheKilobytes) {
}

ImageLoader::~ImageLoader() = default;

ImageLoader& ImageLoader::shared() {
    static QPointer<ImageLoader> instance;
    if (!instance) {
        instance = new ImageLoader(QCoreApplication::instance());
        // Children of the application are deleted only after its event dispatcher is gone, too
        // late for the network's own thread to shut down its connections. The post routines run
        // first, while it still can (also where the event loop never ran, as in tests).
        qAddPostRoutine([] { delete instance.data(); });
    }
    return *instance;
}

std::optional<QImage> ImageLoader::cached(const QUrl& url) const {
    if (const QImage* image = m_cache.object(url))
        return *image;
    return std::nullopt;
}

void ImageLoader::load(const QUrl& url) {
    if (const std::optional<QImage> image = cached(url)) {
        emit loaded(url, *image);
        return;
    }
    if (m_pending.value(url))
        return;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = m_network->get(request);
    m_pending.insert(url, reply);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > maximumBytes || total > maximumBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { finish(reply, url); });
}

void ImageLoader::finish(QNetworkReply* reply, const QUrl& url) {
    reply->deleteLater();
    m_pending.remove(url);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage image;
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
        image = decode(reply->readAll());
    if (image.isNull()) {
        emit failed(url);
        return;
    }
    m_cache.insert(url, new QImage(image), costOf(image));
    emit loaded(url, image);
}

QImage ImageLoader::decode(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Pictures from the network are decoded only by the raster decoders; vector formats can
    // refer to other files and cost unbounded work to draw.
    static const QList<QByteArray> rasterFormats = {"png", "jpeg", "jpg", "gif", "webp", "bmp"};
    if (!rasterFormats.contains(reader.format()))
        return {};
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        if (qint64(size.width()) * size.height() > maximumPixels)
            return {};
        const int shorter = qMin(size.width(), size.height());
        if (shorter > maximumSide)
            reader.setScaledSize(size * (qreal(maximumSide) / shorter));
    }
    return reader.read();
}

} // namespace nerio

#include "map_tiles.h"

#include "services/build_config.h"
#include "services/network.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHashFunctions>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrentRun>

namespace nerio {

namespace {

// A tile is 256 × 256 pixels; the cache holds about 200 of them.
constexpr qsizetype cacheBytes = 48 * 1024 * 1024;
// A tile is a small PNG; anything larger is not one.
constexpr qint64 maximumTileBytes = 1024 * 1024;
constexpr int maximumZoom = 22;

QByteArray userAgent() {
    return QByteArrayLiteral("NerioMessenger/") + QByteArray(build::version) +
           QByteArrayLiteral(" (Linux; ") + QByteArray(build::applicationId) + ')';
}

QImage decodeTile(const QByteArray& bytes) {
    QImage image = QImage::fromData(bytes, "PNG");
    if (image.isNull())
        image = QImage::fromData(bytes);
    return image;
}

} // namespace

size_t qHash(const TileKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.zoom, key.x, key.y);
}

QString MapTileSource::attribution() {
    return QStringLiteral("© OpenStreetMap contributors");
}

QUrl MapTileSource::configuredBase() {
    const QString fromEnvironment = qEnvironmentVariable(baseVariable);
    return QUrl(fromEnvironment.isEmpty() ? QString::fromUtf8(build::tileBase) : fromEnvironment,
                QUrl::StrictMode);
}

MapTileSource& MapTileSource::shared() {
    static QPointer<MapTileSource> source;
    if (!source)
        source = new MapTileSource(configuredBase(), QCoreApplication::instance());
    return *source;
}

MapTileSource::MapTileSource(QUrl base, QObject* parent)
    : QObject(parent)
    , m_base(std::move(base))
    , m_network(createNetworkManager(this))
    , m_tiles(cacheBytes) {
}

MapTileSource::~MapTileSource() {
    for (const Pending& pending : std::as_const(m_pending)) {
        if (pending.reply)
            pending.reply->abort();
    }
}

QUrl MapTileSource::address(const TileKey& key) const {
    if (m_base.scheme() != u"https" || !m_base.isValid())
        return {};
    if (key.zoom < 0 || key.zoom > maximumZoom)
        return {};
    const qint64 count = qint64(1) << key.zoom;
    if (key.x < 0 || key.y < 0 || key.x >= count || key.y >= count)
        return {};
    QUrl url = m_base;
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    path += u'/' + QString::number(key.zoom) + u'/' + QString::number(key.x) + u'/' +
            QString::number(key.y) + u".png";
    url.setPath(path);
    return url;
}

QImage MapTileSource::tile(const TileKey& key) const {
    const QImage* image = m_tiles.object(key);
    return image ? *image : QImage();
}

void MapTileSource::request(const TileKey& key, const QObject* owner) {
    if (m_tiles.contains(key))
        return;
    if (const auto pending = m_pending.find(key); pending != m_pending.end()) {
        pending->owners.insert(owner);
        return;
    }
    const QUrl url = address(key);
    if (url.isEmpty())
        return;
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent());
    QNetworkReply* reply = m_network->get(request);
    m_pending.insert(key, Pending{reply, {owner}});
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maximumTileBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] { finish(key, reply); });
}

void MapTileSource::cancel(const TileKey& key, const QObject* owner) {
    const auto pending = m_pending.find(key);
    if (pending == m_pending.end())
        return;
    pending->owners.remove(owner);
    if (!pending->owners.isEmpty())
        return;
    const QPointer<QNetworkReply> reply = pending->reply;
    m_pending.erase(pending);
    if (reply) {
        reply->abort();
        reply->deleteLater();
    }
}

void MapTileSource::finish(const TileKey& key, QNetworkReply* reply) {
    reply->deleteLater();
    if (const auto pending = m_pending.constFind(key);
        pending == m_pending.cend() || pending->reply != reply)
        return; // cancelled meanwhile
    m_pending.remove(key);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        return;
    const QByteArray bytes = reply->read(maximumTileBytes + 1);
    if (bytes.isEmpty() || bytes.size() > maximumTileBytes)
        return;
    // Decoding stays off the GUI thread.
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, key, watcher] {
        watcher->deleteLater();
        const QImage image = watcher->result();
        if (!image.isNull())
            store(key, image);
    });
    watcher->setFuture(QtConcurrent::run(decodeTile, bytes));
}

void MapTileSource::store(const TileKey& key, const QImage& image) {
    const qsizetype cost = std::max<qsizetype>(1, image.sizeInBytes());
    m_tiles.insert(key, new QImage(image), cost);
    emit tileArrived(key);
}

} // namespace nerio

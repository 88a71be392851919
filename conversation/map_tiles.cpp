#include "map_tiles.h"

#include "platform/clock.h"
#include "services/build_config.h"
#include "services/network.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHashFunctions>
#include <QImageReader>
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
// Failures are remembered until they expire; past this many, the expired ones are let go.
constexpr qsizetype failuresKept = 1024;

QByteArray userAgent() {
    return QByteArrayLiteral("NerioMessenger/") + QByteArray(build::version) +
           QByteArrayLiteral(" (Linux; ") + QByteArray(build::applicationId) + ')';
}

// The format of a whole PNG or JPEG file, from its first and last bytes; empty for anything
// else, a file cut short included.
QByteArray tileFormat(const QByteArray& bytes) {
    static const QByteArray pngStart("\x89PNG\r\n\x1a\n", 8);
    static const QByteArray pngEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    if (bytes.startsWith(pngStart) && bytes.endsWith(pngEnd))
        return QByteArrayLiteral("png");
    if (bytes.startsWith("\xff\xd8\xff") && bytes.endsWith("\xff\xd9"))
        return QByteArrayLiteral("jpeg");
    return {};
}

// The picture of a tile, decoded only when its header says it is a PNG or JPEG picture of a
// tile's size; a null image otherwise.
QImage decodeTile(const QByteArray& bytes) {
    const QByteArray format = tileFormat(bytes);
    if (format.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    const QSize side(MapTileSource::tileSide, MapTileSource::tileSide);
    if (reader.size() != side)
        return {};
    QImage image;
    if (!reader.read(&image) || image.size() != side)
        return {};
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
    if (!source) {
        source = new MapTileSource(configuredBase(), QCoreApplication::instance());
        // Children of the application are deleted only after its event dispatcher is gone, too
        // late for the network's own thread to shut down its connections. The post routines run
        // first, while it still can.
        qAddPostRoutine([] { delete source.data(); });
    }
    return *source;
}

MapTileSource::MapTileSource(QUrl base, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_base(std::move(base))
    , m_clock(clock)
    , m_network(createNetworkManager(this))
    , m_tiles(cacheBytes) {
}

MapTileSource::MapTileSource(QUrl base, QObject* parent)
    : MapTileSource(std::move(base), Clock::system(), parent) {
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

bool MapTileSource::request(const TileKey& key, const QObject* owner) {
    if (m_tiles.contains(key))
        return false;
    const auto pending = m_pending.find(key);
    if (pending != m_pending.end() && pending->owners.contains(owner))
        return true;
    if (m_loads.value(owner) >= maximumRequestsPerOwner)
        return false;
    if (pending != m_pending.end()) {
        pending->owners.insert(owner);
        ++m_loads[owner];
        return true;
    }
    if (coolingDown(key))
        return false;
    const QUrl url = address(key);
    if (url.isEmpty())
        return false;
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent());
    QNetworkReply* reply = m_network->get(request);
    m_pending.insert(key, Pending{reply, {owner}});
    ++m_loads[owner];
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maximumTileBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] { finish(key, reply); });
    return true;
}

void MapTileSource::cancel(const TileKey& key, const QObject* owner) {
    const auto pending = m_pending.find(key);
    if (pending == m_pending.end() || !pending->owners.remove(owner))
        return;
    release({owner});
    // A tile being decoded is as good as here: it is kept for whoever asks next.
    if (!pending->owners.isEmpty() || !pending->reply)
        return;
    const QPointer<QNetworkReply> reply = pending->reply;
    m_pending.erase(pending);
    reply->abort();
    reply->deleteLater();
}

void MapTileSource::finish(const TileKey& key, QNetworkReply* reply) {
    reply->deleteLater();
    const auto pending = m_pending.find(key);
    if (pending == m_pending.end() || pending->reply != reply)
        return; // cancelled meanwhile
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = reply->error() == QNetworkReply::NoError && status == 200
                                 ? reply->read(maximumTileBytes + 1)
                                 : QByteArray();
    if (bytes.isEmpty() || bytes.size() > maximumTileBytes) {
        fail(key);
        return;
    }
    // Decoding stays off the GUI thread; meanwhile the tile is still on its way.
    pending->reply = nullptr;
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, key, watcher] {
        watcher->deleteLater();
        decoded(key, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(decodeTile, bytes));
}

void MapTileSource::decoded(const TileKey& key, const QImage& image) {
    if (image.isNull()) {
        fail(key);
        return;
    }
    const qsizetype cost = std::max<qsizetype>(1, image.sizeInBytes());
    // The cache may refuse it (it deletes what it refuses): then the tile is not here.
    if (!m_tiles.insert(key, new QImage(image), cost)) {
        fail(key);
        return;
    }
    if (const auto pending = m_pending.constFind(key); pending != m_pending.cend()) {
        release(pending->owners);
        m_pending.erase(pending);
    }
    emit tileArrived(key);
}

void MapTileSource::fail(const TileKey& key) {
    if (const auto pending = m_pending.constFind(key); pending != m_pending.cend()) {
        release(pending->owners);
        m_pending.erase(pending);
    }
    const QDateTime now = m_clock.now();
    if (m_failed.size() >= failuresKept)
        m_failed.removeIf([&now](const auto& failure) { return failure.value() <= now; });
    m_failed.insert(key, now.addSecs(retryAfter.count()));
    emit tileFailed(key);
}

bool MapTileSource::coolingDown(const TileKey& key) {
    const auto failed = m_failed.constFind(key);
    if (failed == m_failed.cend())
        return false;
    if (m_clock.now() < *failed)
        return true;
    m_failed.erase(failed);
    return false;
}

void MapTileSource::release(const QSet<const QObject*>& owners) {
    for (const QObject* owner : owners) {
        const auto load = m_loads.find(owner);
        if (load != m_loads.end() && --*load <= 0)
            m_loads.erase(load);
    }
}

} // namespace nerio

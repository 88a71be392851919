/*
 * Keeps previews and map tiles loading for the rows in sight and signals when they should be
 * repainted. setInSight() replaces what is wanted; pump() then advances the previews, and runs
 * again on each store signal. The set of loading files is shared by pump(), retry() and the
 * destructor, and records which requests must be dropped.
 */
#include "attachment_images.h"

#include "attachment_views.h"
#include "store/store.h"

#include <QTimerEvent>

namespace nerio {

namespace {

// Scaled previews kept: a few screens of photos.
constexpr int scaledPreviews = 60;
constexpr int spinnerInterval = 100; // milliseconds

} // namespace

AttachmentImages::AttachmentImages(Store& store, MapTileSource& tiles, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_tiles(tiles)
    , m_scaled(scaledPreviews) {
    connect(&store, &Store::previewsChanged, this, [this] {
        // Pumping comes first, so listeners to changed() already see the updated loading set.
        pump();
        emit changed();
    });
    connect(&store, &Store::previewErrorsChanged, this, [this] {
        pump();
        emit changed();
    });
    connect(&tiles, &MapTileSource::tileArrived, this, [this](const TileKey& key) {
        // The source can announce tiles that this object did not ask for; those cause no repaint.
        if (m_wantedTiles.contains(key))
            emit changed();
    });
    // A failed tile leaves room for another still missing; it shows nothing new.
    connect(&tiles, &MapTileSource::tileFailed, this, [this](const TileKey& key) {
        if (m_wantedTiles.contains(key))
            requestTiles();
    });
}

AttachmentImages::~AttachmentImages() {
    for (const qint64 file : std::as_const(m_loading))
        m_store.dropPreview(file);
    for (const TileKey& key : std::as_const(m_wantedTiles))
        m_tiles.cancel(key, this);
}

void AttachmentImages::setInSight(const QList<Row>& photos, const QList<TileKey>& tiles) {
    m_photos = photos;
    QSet<TileKey> wanted(tiles.cbegin(), tiles.cend());
    // Only tiles that left the sight are cancelled; those still wanted keep their request.
    for (const TileKey& key : std::as_const(m_wantedTiles)) {
        if (!wanted.contains(key))
            m_tiles.cancel(key, this);
    }
    m_wantedTiles = std::move(wanted);
    requestTiles();
    pump();
}

void AttachmentImages::requestTiles() {
    // The source fetches each tile once, and a failed one not again for a while, however
    // often the rows in sight are painted.
    for (const TileKey& key : std::as_const(m_wantedTiles))
        m_tiles.request(key, this);
}

void AttachmentImages::retry(const Row& file) {
    // Not held to the limit: with four previews loading this makes five, and pump() starts no
    // other until fewer than four remain.
    m_loading.insert(file.id());
    m_store.ensurePreview(file);
    pump();
}

bool AttachmentImages::settled(qint64 file) const {
    // A failure counts as settled too, which keeps pump() from asking again by itself.
    return m_store.previews().contains(file) || m_store.previewErrors().contains(file);
}

void AttachmentImages::pump() {
    QSet<qint64> inSight;
    for (const Row& file : std::as_const(m_photos))
        inSight.insert(file.id());
    // Slots are freed before the second loop fills them, in the order of the photos. If one of
    // four previews has arrived and another's photo has left, two new ones can start in the same
    // call.
    for (auto file = m_loading.begin(); file != m_loading.end();) {
        if (settled(*file)) {
            file = m_loading.erase(file);
        } else if (!inSight.contains(*file)) {
            m_store.dropPreview(*file);
            file = m_loading.erase(file);
        } else {
            ++file;
        }
    }
    bool waiting = false;
    for (const Row& file : std::as_const(m_photos)) {
        const qint64 id = file.id();
        if (settled(id))
            continue;
        // Set before the limit is checked, so photos still queueing keep the spinner turning as
        // well.
        waiting = true;
        if (m_loading.contains(id) || m_loading.size() >= concurrentPreviews)
            continue;
        m_loading.insert(id);
        m_store.ensurePreview(file);
    }
    // Starting an active timer would restart its interval, and frequent calls could then hold back
    // the tick.
    if (waiting && !m_spinner.isActive())
        m_spinner.start(spinnerInterval, this);
    else if (!waiting)
        m_spinner.stop();
}

void AttachmentImages::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_spinner.timerId())
        return QObject::timerEvent(event);
    ++m_step;
    emit changed();
}

QPixmap AttachmentImages::photo(const Row& file, QSize pixels) const {
    const auto preview = m_store.previews().constFind(file.id());
    if (preview == m_store.previews().cend())
        return {};
    const Scaled* scaled = m_scaled.object(file.id());
    // An entry is reused only if it came from the same preview image at the same size. There is
    // one entry per file, so painting a file at two sizes in turn rescales it each time.
    if (scaled && scaled->source == preview->cacheKey() && scaled->pixmap.size() == pixels)
        return scaled->pixmap;
    QPixmap pixmap = ChatPhoto::scaledToFill(*preview, pixels);
    // The cache owns the entry and deletes the one it replaces, so `scaled` must not be used after
    // this.
    m_scaled.insert(file.id(), new Scaled{preview->cacheKey(), pixmap});
    return pixmap;
}

QString AttachmentImages::photoFailure(const Row& file) const {
    // Empty when there is no failure, which ChatPhoto::paint() shows as the spinner if there is no
    // preview either.
    return m_store.previewErrors().value(file.id());
}

} // namespace nerio

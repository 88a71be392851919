#pragma once

#include <QCache>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace nerio {

class Clock;

// One map tile: the zoom level and the tile's column and row (Web Mercator numbering).
struct TileKey {
    int zoom = 0;
    qint64 x = 0;
    qint64 y = 0;
    friend bool operator==(const TileKey&, const TileKey&) = default;
};

size_t qHash(const TileKey& key, size_t seed = 0) noexcept;

// Where every map of the client gets its tiles: one tile server, fixed when the client is built
// and overridable from the environment (for tests), asked with an identifying User-Agent. Tiles
// that arrived are kept in memory; a tile that cannot be had is never delivered, and the map
// shows its placeholder colour there.
//
// The tile server is not trusted: a tile is a PNG or JPEG picture of 256 × 256 pixels, told
// from its header before it is decoded, and anything else is a failed tile. A failed tile is not
// asked for again until `retryAfter` has passed, and no map has more than
// `maximumRequestsPerOwner` tiles on their way at once.
class MapTileSource : public QObject {
    Q_OBJECT

public:
    // The credit every map that shows these tiles carries.
    static QString attribution();
    // The environment variable that replaces the built-in tile server's address.
    static constexpr char baseVariable[] = "NERIO_TILE_BASE";
    // The side of a tile, in pixels.
    static constexpr int tileSide = 256;
    // How long a failed tile is not asked for again.
    static constexpr std::chrono::seconds retryAfter{60};
    // How many tiles one map may have on their way at once.
    static constexpr int maximumRequestsPerOwner = 64;

    // The tile server of this build, or the one the environment names.
    static QUrl configuredBase();
    // The source all maps of the process share, made on first use on the GUI thread.
    static MapTileSource& shared();

    // Tiles are asked for at `base` + "/zoom/x/y.png". Only https addresses are used. The
    // back-off after a failure runs on `clock`, which must outlive the source.
    MapTileSource(QUrl base, Clock& clock, QObject* parent = nullptr);
    // On the system's clock.
    explicit MapTileSource(QUrl base, QObject* parent = nullptr);
    ~MapTileSource() override;

    QUrl base() const { return m_base; }
    // The address of a tile; empty when none can be formed (negative numbers, a column or
    // row past the zoom level's last, or a base that is not https).
    QUrl address(const TileKey& key) const;

    // The tile when it has arrived; a null image otherwise.
    QImage tile(const TileKey& key) const;
    // Asks for the tile on behalf of `owner`; tileArrived() or tileFailed() tell how it ended.
    // Several maps may want one tile; it is fetched once. True when the tile is on its way for
    // `owner`; false when it is here already, or will not be fetched now: it failed less than
    // `retryAfter` ago, no address can be formed, or `owner` has the most tiles on their way
    // it may have (ask again when one of them has ended).
    bool request(const TileKey& key, const QObject* owner);
    // `owner` no longer wants the tile (it left its view); a tile nobody wants any more is
    // given up if it has not arrived yet.
    void cancel(const TileKey& key, const QObject* owner);
    // How many tiles are on their way.
    int pendingCount() const { return static_cast<int>(m_pending.size()); }

signals:
    // The tile is here: tile() gives it.
    void tileArrived(const nerio::TileKey& key);
    // The tile could not be had; it is not fetched again before `retryAfter` has passed.
    void tileFailed(const nerio::TileKey& key);

private:
    struct Pending {
        QPointer<QNetworkReply> reply; // none while its bytes are decoded
        QSet<const QObject*> owners;
    };

    void finish(const TileKey& key, QNetworkReply* reply);
    void decoded(const TileKey& key, const QImage& image);
    void fail(const TileKey& key);
    bool coolingDown(const TileKey& key);
    // The tiles on their way for `owners` are one fewer.
    void release(const QSet<const QObject*>& owners);

    QUrl m_base;
    Clock& m_clock;
    QNetworkAccessManager* m_network;
    QHash<TileKey, Pending> m_pending;
    QHash<const QObject*, int> m_loads; // tiles on their way, by owner
    QHash<TileKey, QDateTime> m_failed; // when each failed tile may be asked for again
    QCache<TileKey, QImage> m_tiles;
};

} // namespace nerio

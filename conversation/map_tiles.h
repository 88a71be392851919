#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace nerio {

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
// that arrived are kept in memory; a tile that cannot be had is simply never delivered, and the
// map shows its placeholder colour there.
class MapTileSource : public QObject {
    Q_OBJECT

public:
    // The credit every map that shows these tiles carries.
    static QString attribution();
    // The environment variable that replaces the built-in tile server's address.
    static constexpr char baseVariable[] = "NERIO_TILE_BASE";

    // The tile server of this build, or the one the environment names.
    static QUrl configuredBase();
    // The source all maps of the process share, made on first use on the GUI thread.
    static MapTileSource& shared();

    // Tiles are asked for at `base` + "/zoom/x/y.png". Only https addresses are used.
    explicit MapTileSource(QUrl base, QObject* parent = nullptr);
    ~MapTileSource() override;

    QUrl base() const { return m_base; }
    // The address of a tile; empty when none can be formed (negative numbers, a column or
    // row past the zoom level's last, or a base that is not https).
    QUrl address(const TileKey& key) const;

    // The tile when it has arrived; a null image otherwise.
    QImage tile(const TileKey& key) const;
    // Starts fetching the tile for `owner` unless it is here or on its way; tileArrived()
    // says when. Several maps may want one tile.
    void request(const TileKey& key, const QObject* owner);
    // `owner` no longer wants the tile (it left its view); a tile nobody wants any more is
    // given up if it has not arrived yet.
    void cancel(const TileKey& key, const QObject* owner);
    // How many tiles are on their way.
    int pendingCount() const { return static_cast<int>(m_pending.size()); }

signals:
    void tileArrived(const nerio::TileKey& key);

private:
    void finish(const TileKey& key, QNetworkReply* reply);
    void store(const TileKey& key, const QImage& image);

    QUrl m_base;
    QNetworkAccessManager* m_network;
    struct Pending {
        QPointer<QNetworkReply> reply;
        QSet<const QObject*> owners;
    };
    QHash<TileKey, Pending> m_pending;
    QCache<TileKey, QImage> m_tiles;
};

} // namespace nerio

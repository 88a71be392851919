#pragma once

#include "map_tiles.h"
#include "message_row_layout.h"

#include <QBasicTimer>
#include <QCache>
#include <QHash>
#include <QObject>
#include <QSet>

namespace nerio {

class Store;

// The pictures of the attachments in sight: photo previews, made by the store, and map tiles.
//
// Previews are asked for only for the photos in sight, at most four at a time; a preview on
// its way whose photo left the sight is dropped, and one that failed is not asked for again
// until the reader clicks it (retry). Each preview is scaled once for its tile. Tiles are
// requested for the location cards in sight and given up when their card leaves it.
class AttachmentImages final : public QObject, public RowImages {
    Q_OBJECT

public:
    static constexpr int concurrentPreviews = 4;

    AttachmentImages(Store& store, MapTileSource& tiles, QObject* parent = nullptr);
    ~AttachmentImages() override;

    // The photos and map tiles of the rows in sight now.
    void setInSight(const QList<Row>& photos, const QList<TileKey>& tiles);
    // Asks for the preview of `file` again after a failure.
    void retry(const Row& file);
    // The previews on their way.
    QSet<qint64> loading() const { return m_loading; }

    QPixmap photo(const Row& file, QSize pixels) const override;
    QString photoFailure(const Row& file) const override;
    int spinnerStep() const override { return m_step; }
    const MapTileSource* tiles() const override { return &m_tiles; }

signals:
    // Something in sight looks different: a preview or a tile arrived, the spinner turned.
    void changed();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Scaled {
        qint64 source = 0; // the preview's cache key
        QPixmap pixmap;
    };

    void pump();
    void requestTiles();
    bool settled(qint64 file) const;

    Store& m_store;
    MapTileSource& m_tiles;
    QList<Row> m_photos;
    QSet<qint64> m_loading;
    QSet<TileKey> m_wantedTiles;
    mutable QCache<qint64, Scaled> m_scaled;
    QBasicTimer m_spinner;
    int m_step = 0;
};

} // namespace nerio

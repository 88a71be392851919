#pragma once

#include "controls/appearance.h"
#include "map_tiles.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

class QLabel;
class QPainter;
class QPalette;

namespace nerio {

// The picture of an image attachment in a bubble: its preview cropped to fill the tile, the
// store's failure text, or a turning spinner while it loads.
class ChatPhoto {
public:
    ChatPhoto() = delete;

    static constexpr QSize size{220, 160};

    // Paints the tile into `box`; `preview` is already scaled to fill it (a null pixmap when
    // there is none); `failure` is shown when there is no preview.
    static void paint(QPainter& painter, const QRectF& box, const QPixmap& preview,
                      const QString& failure, int spinnerStep, const QPalette& palette);
    // `image` scaled to fill `pixels` and cut to it, once for its tile.
    static QPixmap scaledToFill(const QImage& image, QSize pixels);
};

// The enlarged picture: the whole image, never larger than itself, in a resizable sheet of at
// least 640 × 480 with a margin, and never larger than the screen's available area.
// It has no control of its own; Escape or the window's close dismiss it.
class PhotoZoomSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr int margin = 24;
    static constexpr QSize minimumPicture{640, 480};

    // Opens within the available area of the screen `parent` is on, or within `screenArea`.
    explicit PhotoZoomSheet(QImage image, QWidget* parent = nullptr,
                            std::optional<QRect> screenArea = std::nullopt);

    // The size the sheet opens at for a picture of `picture` pixels on a screen whose
    // available area is `room`.
    static QSize openingSize(QSize picture, QSize room);

    QImage image() const { return m_image; }
    // Where the picture is drawn, in the sheet's coordinates: fitted to the sheet with its
    // aspect kept, and never scaled above its own size.
    QRectF pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

// The play button of a voice note: a play symbol on a circle and a fixed waveform.
class VoiceBubble {
public:
    VoiceBubble() = delete;

    static constexpr QSize size{236, 52};

    static void paint(QPainter& painter, const QRectF& box, Qt::LayoutDirection direction,
                      bool pressed);
};

// A shared place: a 2 × 2 block of map tiles around it, with a pin in the middle and the
// tiles' credit.
class LocationCard {
public:
    LocationCard() = delete;

    static constexpr QSize size{240, 168};
    static constexpr QSize tileSize{120, 84};
    static constexpr int zoom = 15;

    struct TileNumbers {
        qint64 x = 0;
        qint64 y = 0;
        friend bool operator==(const TileNumbers&, const TileNumbers&) = default;
    };
    // The tile holding a point at a zoom level (Web Mercator numbering, truncated toward
    // zero); nothing when the numbers are not finite or leave the 64-bit range.
    static std::optional<TileNumbers> tile(double latitude, double longitude, int zoom);

    // The four tiles of the card, top left first, then top right, bottom left, bottom right;
    // empty when the point has no tile numbers. A neighbour past the last column may overflow
    // to a number no tile has; such a tile is never fetched.
    static QList<TileKey> tiles(double latitude, double longitude);

    // Paints the card: each tile from `source` when it has arrived, else the placeholder.
    static void paint(QPainter& painter, const QRectF& box, double latitude, double longitude,
                      const MapTileSource* source);
};

} // namespace nerio

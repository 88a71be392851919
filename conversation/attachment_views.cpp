/*
 * Paints the attachments inside message rows (photo tile, voice bubble, location card) and
 * provides the dialog that shows a photo enlarged. The row painters work from the box and state
 * passed in, and restore the painter before returning. For a photo, scaledToFill() prepares the
 * pixmap that ChatPhoto::paint() draws; for a location, tiles() names the map tiles in the order
 * that LocationCard::paint() lays them out.
 */
#include "attachment_views.h"

#include "chat_palette.h"
#include "controls/screen_fit.h"
#include "controls/symbols.h"
#include "controls/typography.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <array>
#include <cmath>

namespace nerio {

namespace {

// The 64-bit range tile numbers must lie strictly within.
constexpr double lowestTile = -9.223372036854778e18;
// This is 2^63, one more than a qint64 can hold. The lower limit is the next double below -2^63,
// so -2^63 itself still passes the strict comparison.
constexpr double highestTile = 9.223372036854776e18;

// Checks before converting, because casting a double outside the integer's range is undefined
// behaviour; infinities and NaN are refused as well.
std::optional<qint64> tileNumber(double value) {
    if (!std::isfinite(value) || value <= lowestTile || value >= highestTile)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(value));
}

QPainterPath roundedBox(const QRectF& box, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

// The tile's shade over either bubble.
const QColor tileShade = QColor::fromRgbF(0, 0, 0, 0.04f);

// Why a photo cannot be shown, readable on its tile in a bubble of either side.
QColor failureInk(const QPalette& palette) {
    const ColorScheme scheme = colorSchemeOf(palette);
    QList<QColor> tiles;
    // Builds the actual background of both sides, page first, then bubble, then shade, so that one
    // ink can be chosen against the two of them.
    for (const bool own : {true, false})
        tiles.append(compositedOver(tileShade, compositedOver(chat_palette::bubbleFill(own, scheme),
                                                              chat_palette::pageFill(scheme))));
    return secondaryOn(palette, tiles);
}

} // namespace

void ChatPhoto::paint(QPainter& painter, const QRectF& box, const QPixmap& preview,
                      const QString& failure, int spinnerStep, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Intersecting keeps the clip the caller has already set.
    painter.setClipPath(roundedBox(box, 12), Qt::IntersectClip);
    painter.fillRect(box, tileShade);
    // The order decides: a preview wins over a failure text, and the spinner stands for having
    // neither.
    if (!preview.isNull()) {
        // Stretched to the box without regard to aspect, so the pixmap must already have the box's
        // proportions, as scaledToFill() gives it.
        painter.drawPixmap(box, preview, QRectF(QPointF(), QSizeF(preview.size())));
    } else if (!failure.isEmpty()) {
        painter.setFont(styleFont(TextStyle::Caption));
        painter.setPen(failureInk(palette));
        painter.drawText(box.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, failure);
    } else {
        // The spinner: eight spokes, the brightest one turning.
        constexpr int spokes = 8;
        const QPointF centre = box.center();
        QColor ink = secondaryForeground(palette);
        for (int spoke = 0; spoke < spokes; ++spoke) {
            const qreal angle = 2 * M_PI * spoke / spokes;
            // Counts how many steps ago the spoke was the brightest. At step 9 spoke 1 has age 0
            // and full opacity, spoke 0 has age 1 and 0.88, and spoke 2 has age 7 and 0.16. Adding
            // `spokes` keeps the left side of the remainder from going negative.
            const int age = (spinnerStep - spoke + spokes) % spokes;
            ink.setAlphaF(std::max(0.15f, 1.0f - age * 0.12f));
            painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
            // Angle 0 points up and, as y grows downwards, larger angles go clockwise: spoke 2, at
            // 90 degrees, points right.
            const QPointF direction(std::sin(angle), -std::cos(angle));
            painter.drawLine(centre + direction * 4, centre + direction * 8);
        }
    }
    painter.restore();
}

QPixmap ChatPhoto::scaledToFill(const QImage& image, QSize pixels) {
    if (image.isNull() || pixels.isEmpty())
        return {};
    // Scaled until both sides cover the target, then cut to the middle: a 400 by 200 image for 100
    // by 100 pixels becomes 200 by 100 and loses 50 columns on each side.
    const QImage scaled =
        image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect middle(
        QPoint((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2),
        pixels);
    return QPixmap::fromImage(scaled.copy(middle));
}

PhotoZoomSheet::PhotoZoomSheet(QImage image, QWidget* parent, std::optional<QRect> screenArea)
    : QDialog(parent)
    , m_image(std::move(image)) {
    setWindowModality(Qt::WindowModal);
    // The dialog deletes itself on closing, so it must be created with new and not used
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    const QRect area = screenArea.value_or(availableScreenArea(parent));
    setMinimumSize(minimumPicture + QSize(2 * margin, 2 * margin));
    // The room for the content is the screen area less the window's frame, so the frame stays on
    // the screen too.
    fitToScreen(*this, area,
                openingSize(m_image.size(), contentRoom(area.size(), windowFrame(*this).margins)));
}

QSize PhotoZoomSheet::openingSize(QSize picture, QSize room) {
    const QSize margins(2 * margin, 2 * margin);
    QSize shown = picture.isEmpty() ? QSize(0, 0) : picture;
    // Only ever smaller than the picture itself, to fit the screen with its aspect kept.
    if (room.isValid() && !room.isEmpty()) {
        // A room smaller than the margins would give a negative size; at least one unit is left to
        // scale into.
        const QSize space = (room - margins).expandedTo(QSize(1, 1));
        // With 960 by 760 units of space, a 4000 by 3000 picture opens at 960 by 720, while one of
        // 100 by 80 keeps its size.
        if (shown.width() > space.width() || shown.height() > space.height())
            shown.scale(space, Qt::KeepAspectRatio);
    }
    return boundedToRoom(shown.expandedTo(minimumPicture) + margins, room);
}

QRectF PhotoZoomSheet::pictureRect() const {
    const QRectF area = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    if (m_image.isNull() || area.isEmpty())
        return {};
    QSizeF fitted = QSizeF(m_image.size());
    // The same rule as for the opening size, applied to the current window: a smaller window
    // shrinks the picture, a larger one only adds space around it.
    if (fitted.width() > area.width() || fitted.height() > area.height())
        fitted.scale(area.size(), Qt::KeepAspectRatio);
    return QRectF(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

void PhotoZoomSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(pictureRect(), m_image);
    }
}

void VoiceBubble::paint(QPainter& painter, const QRectF& box, Qt::LayoutDirection direction,
                        bool pressed) {
    // The bars are a fixed ornament and say nothing about the recording. They start 44 units in
    // and advance by 6, so the last one ends at 113; with the inset, the box needs 121 units of
    // width, as nothing here clips them.
    constexpr std::array<int, 12> heights{10, 16, 22, 14, 26, 18, 12, 24, 16, 20, 11, 23};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (pressed)
        painter.setOpacity(0.6);
    const QRectF inner = box.adjusted(4, 4, -4, -4);
    const bool rightToLeft = direction == Qt::RightToLeft;
    // Mirrored right to left, as the whole row is.
    auto place = [&](qreal x, qreal width) {
        // `x` is measured from the edge where reading starts. Right to left the width must be
        // subtracted too, since a rectangle is placed by its left edge: with the right edge at
        // 200, the 36-unit circle starts at 164.
        return rightToLeft ? inner.right() - x - width : inner.left() + x;
    };
    const QRectF circle(place(0, 36), inner.center().y() - 18, 36, 36);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.88f, 0.94f, 1.0f));
    painter.drawEllipse(circle);
    // Only the position is mirrored; the play symbol is painted by its plain name and points the
    // same way in both directions.
    paintSymbol(painter, u"play.fill", circle.adjusted(11, 11, -11, -11),
                QColor::fromRgbF(0.18f, 0.45f, 0.98f));
    painter.setBrush(QColor::fromRgbF(0.45f, 0.52f, 0.60f));
    qreal x = 36 + 8;
    for (const int height : heights) {
        const QRectF bar(place(x, 3), inner.center().y() - height / 2.0, 3, height);
        painter.drawRoundedRect(bar, 1.5, 1.5);
        x += 3 + 3;
    }
    painter.restore();
}

std::optional<LocationCard::TileNumbers> LocationCard::tile(double latitude, double longitude,
                                                            int zoom) {
    // The Web Mercator tile scheme: 2^zoom tiles along each axis, with x counted eastwards from
    // longitude -180 and y southwards from the top. At zoom 2, longitude 90 gives 270 / 360 * 4 =
    // 3, and the equator gives y = 2.
    const double n = std::pow(2.0, zoom);
    const std::optional<qint64> x = tileNumber((longitude + 180) / 360 * n);
    if (!x)
        return std::nullopt;
    const double phi = latitude * M_PI / 180;
    const std::optional<qint64> y =
        tileNumber(n * ((1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) * 0.5));
    if (!y)
        return std::nullopt;
    return TileNumbers{*x, *y};
}

QList<TileKey> LocationCard::tiles(double latitude, double longitude) {
    const std::optional<TileNumbers> corner = tile(latitude, longitude, zoom);
    if (!corner)
        return {};
    // Row by row from the top left, the order paint() relies on to place them. Adding 1 cannot
    // overflow, because the largest double below 2^63 is already 1024 less than it.
    return {TileKey{zoom, corner->x, corner->y}, TileKey{zoom, corner->x + 1, corner->y},
            TileKey{zoom, corner->x, corner->y + 1}, TileKey{zoom, corner->x + 1, corner->y + 1}};
}

void LocationCard::paint(QPainter& painter, const QRectF& box, double latitude, double longitude,
                         const MapTileSource* source) {
    const QColor placeholder = QColor::fromRgbF(0.86f, 0.91f, 0.84f);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(roundedBox(box, 16), Qt::IntersectClip);
    // Shows wherever a tile is still missing, so the card is complete before anything arrives.
    painter.fillRect(box, placeholder);
    const QList<TileKey> keys = tiles(latitude, longitude);
    // Without a source or a valid position the loop does nothing, and the pin and the credit are
    // drawn on the plain fill.
    for (int i = 0; i < keys.size() && source; ++i) {
        const QImage image = source->tile(keys.at(i));
        if (image.isNull())
            continue;
        // Index 0 to 3 becomes column i % 2 and row i / 2, so tile 2 is the lower left one.
        const QRectF place(box.topLeft() +
                               QPointF((i % 2) * tileSize.width(), (i / 2) * tileSize.height()),
                           QSizeF(tileSize));
        // Scaled to fill the tile's place, the square cut to it.
        const qreal scale =
            std::max(place.width() / image.width(), place.height() / image.height());
        // The part of the image that fills the place, in image pixels. A 256-pixel square in a 128
        // by 64 place has scale 0.5, so 256 by 128 pixels are shown, starting 64 down.
        const QSizeF shown(place.width() / scale, place.height() / scale);
        // From here to the end of the loop body, `source` is this rectangle and hides the tile
        // source parameter.
        const QRectF source((image.width() - shown.width()) / 2,
                            (image.height() - shown.height()) / 2, shown.width(), shown.height());
        painter.drawImage(place, image, source);
    }

    // The pin marks the middle of the block, with a soft shadow.
    const QRectF pin(box.center() - QPointF(14, 14), QSizeF(28, 28));
    // The shadow is the same glyph, one unit larger on each side and half a unit lower, painted
    // first so that the pin covers its middle.
    paintSymbol(painter, u"mappin.circle.fill", pin.translated(0, 0.5).adjusted(-1, -1, 1, 1),
                QColor::fromRgbF(0, 0, 0, 0.33f));
    paintSymbol(painter, u"mappin.circle.fill", pin, QColor(255, 59, 48));

    // The tiles' credit, small, in the bottom corner.
    QFont credit = systemFont(8);
    painter.setFont(credit);
    const QString text = MapTileSource::attribution();
    const QFontMetricsF metrics(credit);
    // The label sits flush in the corner, and centring the text leaves 3 units on either side of
    // it.
    const QRectF label(box.right() - metrics.horizontalAdvance(text) - 6,
                       box.bottom() - metrics.height() - 2, metrics.horizontalAdvance(text) + 6,
                       metrics.height() + 2);
    painter.fillRect(label, QColor::fromRgbF(1, 1, 1, 0.75f));
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.75f));
    painter.drawText(label, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace nerio

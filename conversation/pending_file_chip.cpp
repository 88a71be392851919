/*
 * Paints a square tile for one file and puts a round button over its corner that asks, by signal,
 * for the file's removal. The chip only emits the file's id; taking the file away is left to
 * whoever listens. What is painted is worked out anew in each paint from the file's kind and the
 * preview held at that moment, so a preview may come late and simply replaces the glyph at the
 * next repaint.
 */
#include "pending_file_chip.h"

#include "chat_palette.h"

#include "controls/appearance.h"
#include "controls/attachment_kinds.h"
#include "controls/focus_ring.h"
#include "controls/symbols.h"
#include "services/localization.h"
#include "services/visible_text.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace nerio {

namespace {

constexpr int removeSide = 18;
constexpr int removeShift = 6; // right of and above the tile's top-right corner
constexpr int ringRoom = 2;    // around the remove button's disc, for its focus ring
constexpr qreal cornerRadius = 12;
constexpr qreal tileGlyph = 22;

// "xmark.circle.fill" in two levels: a dark disc under a white cross.
class RemoveButton final : public QAbstractButton {
public:
    explicit RemoveButton(QWidget* parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        // Room for the ring on both sides makes the button 18 + 2 × 2 = 22 pixels square, so the
        // clickable area is a little larger than the disc.
        setFixedSize(removeSide + 2 * ringRoom, removeSide + 2 * ringRoom);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.45);
        else if (isDown())
            painter.setOpacity(0.7);
        paintFocusRing(painter, *this, width() / 2.0);
        // The extra half pixel on each side leaves a disc 17 pixels wide, centred in the 22 pixel
        // button.
        const QRectF disc = QRectF(rect()).adjusted(ringRoom + 0.5, ringRoom + 0.5, -ringRoom - 0.5,
                                                    -ringRoom - 0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
        painter.drawEllipse(disc);
        QPen cross(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(cross);
        const qreal inset = disc.width() * 0.32;
        const QRectF arms = disc.adjusted(inset, inset, -inset, -inset);
        painter.drawLine(arms.topLeft(), arms.bottomRight());
        painter.drawLine(arms.topRight(), arms.bottomLeft());
    }
};

} // namespace

PendingFileChip::PendingFileChip(Row file, QWidget* parent)
    : QWidget(parent)
    , m_file(std::move(file))
    , m_remove(new RemoveButton(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Places the button at x = 64 + 6 - 18 - 2 = 50, so its disc area spans 52 to 70 and sticks
    // out 6 pixels past the tile's right edge. With y at 0 that area begins at 2, which is 6 above
    // the tile's top at 8.
    m_remove->move(tileSide + removeShift - removeSide - ringRoom, 0);
    applyTexts();
    connect(m_remove, &QAbstractButton::clicked, this,
            [this] { emit removeRequested(m_file.id()); });
}

void PendingFileChip::applyTexts() {
    // Only what the name shows, kept in its own direction.
    const QString name = directionIsolated(m_file.fileName());
    setToolTip(name);
    m_remove->setAccessibleName(localized(u"Remove %1").arg(name));
}

void PendingFileChip::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

QSize PendingFileChip::sizeHint() const {
    // 64 + 6 + 2 = 72 pixels each way, just enough for the tile and the overhanging button with
    // its ring.
    return {tileSide + removeShift + ringRoom, tileSide + removeShift + ringRoom};
}

QRectF PendingFileChip::tileRect() const {
    return QRectF(0, removeShift + ringRoom, tileSide, tileSide);
}

void PendingFileChip::setPreview(const QImage& preview) {
    // The key compares identity, not pixels: a shared copy of the same image costs no repaint,
    // while an equal image built separately does.
    if (preview.cacheKey() == m_preview.cacheKey())
        return;
    m_preview = preview;
    update();
}

PendingFileChip::Tile PendingFileChip::tile() const {
    // The order settles overlaps: an image file with a preview is a picture before the voice test
    // is reached, but a voice file keeps its waveform even if it has a preview. An image still
    // without one normally ends as a document.
    if (imageFile(m_file) && !m_preview.isNull())
        return Tile::Picture;
    if (voiceFile(m_file))
        return Tile::Voice;
    if (!m_preview.isNull())
        return Tile::Picture;
    return Tile::Document;
}

void PendingFileChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = tileRect();
    QPainterPath rounded;
    rounded.addRoundedRect(box, cornerRadius, cornerRadius);
    const Tile shown = tile();
    if (shown == Tile::Picture) {
        // Scaled to fill, clipped to the rounded tile.
        const QSizeF scaled =
            QSizeF(m_preview.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() - scaled.width() / 2,
                            box.center().y() - scaled.height() / 2, scaled.width(),
                            scaled.height());
        // Filling a square from a 200 × 100 preview gives a 128 × 64 target starting at x = -32;
        // the clip cuts off the 32 pixels on either side.
        painter.setClipPath(rounded);
        painter.drawImage(target, m_preview);
        return;
    }
    const ColorScheme scheme = colorSchemeOf(palette());
    painter.setPen(Qt::NoPen);
    painter.setBrush(chat_palette::chipFill(scheme));
    painter.drawPath(rounded);
    const QRectF glyph(box.center().x() - tileGlyph / 2, box.center().y() - tileGlyph / 2,
                       tileGlyph, tileGlyph);
    paintSymbol(painter, shown == Tile::Voice ? u"waveform" : u"doc", glyph,
                primaryForeground(palette()));
}

} // namespace nerio

#include "pending_file_chip.h"

#include "chat_palette.h"

#include "controls/appearance.h"
#include "controls/attachment_kinds.h"
#include "controls/symbols.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>

namespace nerio {

namespace {

constexpr int removeSide = 18;
constexpr int removeShift = 6; // right of and above the tile's top-right corner
constexpr qreal cornerRadius = 12;
constexpr qreal tileGlyph = 22;

// "xmark.circle.fill" in two levels: a dark disc under a white cross.
class RemoveButton final : public QAbstractButton {
public:
    explicit RemoveButton(QWidget* parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(removeSide, removeSide);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.45);
        else if (isDown())
            painter.setOpacity(0.7);
        const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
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
    m_remove->setAccessibleName(QStringLiteral("xmark.circle.fill"));
    m_remove->move(tileSide + removeShift - removeSide, 0);
    connect(m_remove, &QAbstractButton::clicked, this,
            [this] { emit removeRequested(m_file.id()); });
    setToolTip(m_file.name());
}

QSize PendingFileChip::sizeHint() const {
    return {tileSide + removeShift, tileSide + removeShift};
}

QRectF PendingFileChip::tileRect() const {
    return QRectF(0, removeShift, tileSide, tileSide);
}

void PendingFileChip::setPreview(const QImage& preview) {
    if (preview.cacheKey() == m_preview.cacheKey())
        return;
    m_preview = preview;
    update();
}

PendingFileChip::Tile PendingFileChip::tile() const {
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

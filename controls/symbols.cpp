/*
 * Turns symbol names into tinted glyphs. A name is resolved to an SVG resource, rendered to an
 * image at device resolution, recoloured, and kept as a pixmap in Qt's application-wide cache,
 * from which later paints are served. Mirroring is a separate step on the name, which callers take
 * before painting.
 */
#include "symbols.h"

#include <QFile>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>
#include <utility>

// Resources of a static library are registered by hand, outside any namespace.
static void registerIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace nerio {

QString directedSymbol(QStringView name, Qt::LayoutDirection direction) {
    if (direction != Qt::RightToLeft)
        return name.toString();
    // Whole names are compared, so a longer name that merely starts with one of these is not
    // mirrored.
    static const std::pair<QStringView, QStringView> mirrors[] = {
        {u"chevron.left", u"chevron.right"},
        {u"arrow.left", u"arrow.right"},
        {u"arrow.up.left", u"arrow.up.right"},
    };
    for (const auto& [left, right] : mirrors) {
        if (name == left)
            return right.toString();
        if (name == right)
            return left.toString();
    }
    return name.toString();
}

QString symbolResource(QStringView name) {
    // The static initialiser runs the registration once, before the first lookup that depends on
    // it.
    static const bool registered = (registerIconResources(), true);
    Q_UNUSED(registered);
    // A slash would make the name reach into another resource directory.
    if (name.isEmpty() || name.contains(u'/'))
        return {};
    const QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

QImage symbolImage(QStringView name, QSize pixels, const QColor& color) {
    const QString path = symbolResource(name);
    if (path.isEmpty() || pixels.isEmpty())
        return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fitted and centred: a 24 by 12 glyph in 32 by 32 pixels becomes 32 by 16, placed 8 pixels
    // down.
    const QSizeF glyph = QSizeF(renderer.defaultSize()).scaled(QSizeF(pixels), Qt::KeepAspectRatio);
    const QRectF target((pixels.width() - glyph.width()) / 2,
                        (pixels.height() - glyph.height()) / 2, glyph.width(), glyph.height());
    renderer.render(&painter, target);
    // Keep the glyph's coverage, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

void paintSymbol(QPainter& painter, QStringView name, const QRectF& box, const QColor& color) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(int(std::ceil(box.width() * ratio)), int(std::ceil(box.height() * ratio)));
    // Everything that changes the pixels is in the key, including the colour's alpha; a new
    // rendering parameter must be added here or stale pixmaps are drawn.
    const QString key =
        QStringLiteral("nerio-symbol:%1:%2x%3:%4")
            .arg(name, QString::number(pixels.width()), QString::number(pixels.height()),
                 QString::number(color.rgba(), 16));
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        const QImage image = symbolImage(name, pixels, color);
        // A failure is not cached, so an unknown name is looked up again at each paint.
        if (image.isNull())
            return;
        pixmap = QPixmap::fromImage(image);
        QPixmapCache::insert(key, pixmap);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The pixel size was rounded up, so the pixmap is scaled back to the exact box.
    painter.drawPixmap(box, pixmap, QRectF(pixmap.rect()));
    painter.restore();
}

} // namespace nerio

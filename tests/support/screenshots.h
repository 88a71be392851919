#pragma once

#include "controls/appearance.h"

#include <QApplication>
#include <QDir>
#include <QList>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace nerio::test {

// A page to hold a control for a screenshot: the page background of the palette in force,
// the control (which it adopts) inset by a margin.
class Backdrop : public QWidget {
public:
    Backdrop(QWidget* control, QSize size, int margin = 16) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->addWidget(control);
        resize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), pageFill(colorSchemeOf(palette())));
    }
};

// The widget drawn alone onto a transparent image, without the window background that
// QWidget::grab() paints behind a top-level widget.
inline QImage renderAlone(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The pixels of `focused` close to `accent` where `unfocused` is not: the keyboard focus ring a
// control drew.
inline QList<QPoint> accentPixels(const QImage& unfocused, const QImage& focused,
                                  const QColor& accent) {
    const auto near = [&](QRgb pixel) {
        return std::abs(qRed(pixel) - accent.red()) + std::abs(qGreen(pixel) - accent.green()) +
                   std::abs(qBlue(pixel) - accent.blue()) <
               90;
    };
    QList<QPoint> added;
    for (int y = 0; y < std::min(focused.height(), unfocused.height()); ++y) {
        for (int x = 0; x < std::min(focused.width(), unfocused.width()); ++x) {
            if (near(focused.pixel(x, y)) && !near(unfocused.pixel(x, y)))
                added.append(QPoint(x, y));
        }
    }
    return added;
}

// How many pixels the ring has (see accentPixels).
inline int accentPixelsAdded(const QImage& unfocused, const QImage& focused, const QColor& accent) {
    return int(accentPixels(unfocused, focused, accent).size());
}

// Where the ring stands (see accentPixels): the rectangle around its pixels, empty without.
inline QRect accentAddedBounds(const QImage& unfocused, const QImage& focused,
                               const QColor& accent) {
    QRect bounds;
    for (const QPoint& pixel : accentPixels(unfocused, focused, accent))
        bounds |= QRect(pixel, QSize(1, 1));
    return bounds;
}

// The most opaque pixel's alpha: 0 when nothing at all was drawn.
inline int strongestAlpha(const QImage& image) {
    int strongest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, image.pixelColor(x, y).alpha());
    }
    return strongest;
}

// Saves what `grab` takes once in the dark and once in the light palette into the build's
// screenshot folder, as <name>-dark.png and <name>-light.png, to be looked at, not compared.
// Leaves the light palette in force.
inline bool saveInBothSchemes(const QString& name, const std::function<QImage()>& grab) {
    const QDir folder(QStringLiteral(NERIO_SCREENSHOT_DIR));
    if (!folder.mkpath(QStringLiteral(".")))
        return false;
    bool saved = true;
    for (const ColorScheme scheme : {ColorScheme::Dark, ColorScheme::Light}) {
        QApplication::setPalette(paletteFor(scheme));
        QApplication::processEvents();
        const QString suffix = scheme == ColorScheme::Dark ? QStringLiteral("-dark.png")
                                                           : QStringLiteral("-light.png");
        saved = grab().save(folder.filePath(name + suffix)) && saved;
    }
    return saved;
}

// Grabs `widget` in both palettes (see saveInBothSchemes).
inline bool saveScreenshots(QWidget& widget, const QString& name) {
    return saveInBothSchemes(name, [&widget] { return widget.grab().toImage(); });
}

// The same with `popup` (a menu open over `widget`, a window of its own) drawn over the
// grab where it stands on the screen.
inline bool saveScreenshots(QWidget& widget, QWidget& popup, const QString& name) {
    return saveInBothSchemes(name, [&widget, &popup] {
        QImage image = widget.grab().toImage();
        QPainter painter(&image);
        painter.drawPixmap(popup.mapToGlobal(QPoint()) - widget.mapToGlobal(QPoint()),
                           popup.grab());
        return image;
    });
}

} // namespace nerio::test

#pragma once

#include "controls/appearance.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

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

// Grabs `widget` once in the light and once in the dark palette into the build's screenshot
// folder, as <name>-light.png and <name>-dark.png, to be looked at, not compared. Leaves the
// light palette in force.
inline bool saveScreenshots(QWidget& widget, const QString& name) {
    const QDir folder(QStringLiteral(NERIO_SCREENSHOT_DIR));
    if (!folder.mkpath(QStringLiteral(".")))
        return false;
    bool saved = true;
    for (const ColorScheme scheme : {ColorScheme::Dark, ColorScheme::Light}) {
        QApplication::setPalette(paletteFor(scheme));
        QApplication::processEvents();
        const QString suffix = scheme == ColorScheme::Dark ? QStringLiteral("-dark.png")
                                                           : QStringLiteral("-light.png");
        saved = widget.grab().save(folder.filePath(name + suffix)) && saved;
    }
    return saved;
}

// The same with `popup` (a menu open over `widget`, a window of its own) drawn over the
// grab where it stands on the screen.
inline bool saveScreenshots(QWidget& widget, QWidget& popup, const QString& name) {
    const QDir folder(QStringLiteral(NERIO_SCREENSHOT_DIR));
    if (!folder.mkpath(QStringLiteral(".")))
        return false;
    bool saved = true;
    for (const ColorScheme scheme : {ColorScheme::Dark, ColorScheme::Light}) {
        QApplication::setPalette(paletteFor(scheme));
        QApplication::processEvents();
        QImage image = widget.grab().toImage();
        QPainter painter(&image);
        painter.drawPixmap(popup.mapToGlobal(QPoint()) - widget.mapToGlobal(QPoint()),
                           popup.grab());
        painter.end();
        const QString suffix = scheme == ColorScheme::Dark ? QStringLiteral("-dark.png")
                                                           : QStringLiteral("-light.png");
        saved = image.save(folder.filePath(name + suffix)) && saved;
    }
    return saved;
}

} // namespace nerio::test

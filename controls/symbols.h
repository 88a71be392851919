#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringView>

class QPainter;

namespace nerio {

// The bundled symbol set: one monochrome SVG glyph for each platform symbol name the screens
// use ("magnifyingglass", "xmark.circle.fill", "bubble.left.and.bubble.right", ...).

// The symbol that points the way `direction` reads: a name that points left or right
// ("chevron.right", "arrow.right", "arrow.up.right") is mirrored right to left; every other
// name is returned unchanged. Names are given as they point left to right.
QString directedSymbol(QStringView name, Qt::LayoutDirection direction);

// The resource path of a symbol, or the empty text when none is bundled under that name.
QString symbolResource(QStringView name);

// The glyph drawn in `color` into an image of `pixels` (fitted, aspect kept, centred).
// A null image when the symbol is unknown or the size is empty.
QImage symbolImage(QStringView name, QSize pixels, const QColor& color);

// Draws the glyph in `color`, fitted into `box`, at the painter device's pixel ratio.
// Draws nothing for an unknown symbol.
void paintSymbol(QPainter& painter, QStringView name, const QRectF& box, const QColor& color);

} // namespace nerio

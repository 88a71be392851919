/*
 * Draws widgets that are nothing but one glyph. Both paint handlers go through the template's
 * paintGlyph() to paintCentredSymbol(), which mirrors the name for the layout direction and hands
 * it to paintSymbol().
 */
#include "symbol_view.h"

#include "focus_ring.h"
#include "symbols.h"

#include <QPainter>

#include <cmath>

namespace nerio {

void paintCentredSymbol(QPainter& painter, const QWidget& widget, const QString& symbol,
                        qreal glyphSize, const QColor& color) {
    const QRect bounds = widget.rect();
    // A glyph larger than the widget gets a negative offset and so stays centred, overflowing
    // evenly.
    const QRectF box(bounds.x() + (bounds.width() - glyphSize) / 2,
                     bounds.y() + (bounds.height() - glyphSize) / 2, glyphSize, glyphSize);
    paintSymbol(painter, directedSymbol(symbol, widget.layoutDirection()), box, color);
}

QSize glyphSizeHint(qreal glyphSize) {
    // Rounded up so that a fractional glyph still fits: 12.5 asks for 13.
    const int side = int(std::ceil(glyphSize));
    return QSize(side, side);
}

template <typename Base> QString SymbolWidget<Base>::shownSymbol() const {
    return directedSymbol(m_symbol, this->layoutDirection());
}

// The header declares these two instantiations extern, so another base needs a line in both
// places.
template class SymbolWidget<QWidget>;
template class SymbolWidget<QAbstractButton>;

SymbolView::SymbolView(QString symbol, qreal glyphSize, QWidget* parent)
    : SymbolWidget(std::move(symbol), glyphSize, parent) {
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGlyph(painter);
}

SymbolButton::SymbolButton(QString symbol, qreal glyphSize, QWidget* parent)
    : SymbolWidget(std::move(symbol), glyphSize, parent) {
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isDown())
        painter.setOpacity(0.6);
    // The pressed opacity is still set here, so it dims the focus ring too.
    paintGlyph(painter);
    paintFocusRing(painter, *this, 6);
}

} // namespace nerio

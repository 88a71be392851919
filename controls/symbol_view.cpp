#include "symbol_view.h"

#include "focus_ring.h"
#include "symbols.h"

#include <QEvent>
#include <QPainter>

#include <cmath>
#include <utility>

namespace nerio {

namespace {

QRectF centredBox(const QRect& bounds, qreal side) {
    return QRectF(bounds.x() + (bounds.width() - side) / 2,
                  bounds.y() + (bounds.height() - side) / 2, side, side);
}

QSize glyphHint(qreal glyphSize) {
    const int side = int(std::ceil(glyphSize));
    return QSize(side, side);
}

} // namespace

SymbolView::SymbolView(QString symbol, qreal glyphSize, QWidget* parent)
    : QWidget(parent)
    , m_symbol(std::move(symbol))
    , m_glyphSize(glyphSize)
    , m_color(Qt::black) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol) {
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolView::setColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QSize SymbolView::sizeHint() const {
    return glyphHint(m_glyphSize);
}

QString SymbolView::shownSymbol() const {
    return directedSymbol(m_symbol, layoutDirection());
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSymbol(painter, shownSymbol(), centredBox(rect(), m_glyphSize), m_color);
}

void SymbolView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutDirectionChange)
        update();
    QWidget::changeEvent(event);
}

SymbolButton::SymbolButton(QString symbol, qreal glyphSize, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_glyphSize(glyphSize)
    , m_color(Qt::black) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QSize SymbolButton::sizeHint() const {
    return glyphHint(m_glyphSize);
}

QString SymbolButton::shownSymbol() const {
    return directedSymbol(m_symbol, layoutDirection());
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isDown())
        painter.setOpacity(0.6);
    paintSymbol(painter, shownSymbol(), centredBox(rect(), m_glyphSize), m_color);
    paintFocusRing(painter, *this, 6);
}

void SymbolButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutDirectionChange)
        update();
    QAbstractButton::changeEvent(event);
}

} // namespace nerio

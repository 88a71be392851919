/*
 * Draws a push button entirely by itself, from colours derived from the current palette at each
 * paint. The size hint and the painting use the same symbol and padding measures, and the fixed
 * size policy holds layouts to that hint, so a change to one has to be carried into the other. The
 * title's ink is computed against the fill as it shows over the window colour, and so follows the
 * pressed and disabled states.
 */
#include "bordered_button.h"

#include "appearance.h"
#include "symbols.h"
#include "typography.h"

#include <QPainter>
#include <QStyle>

namespace nerio {

namespace {

constexpr int buttonHeight = 28;
constexpr int horizontalPadding = 12;
constexpr int symbolSide = 12;
constexpr int symbolGap = 6;
constexpr qreal radius = 7;

QColor withAlpha(QColor color, float alpha) {
    color.setAlphaF(alpha);
    return color;
}

} // namespace

BorderedButton::BorderedButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setFont(styleFont(TextStyle::Body));
    setCursor(Qt::PointingHandCursor);
    // An auto-default button in a dialog becomes the default when it takes focus; switched off,
    // focus here does not redirect Return.
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BorderedButton::setSymbol(const QString& symbol) {
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    // The symbol adds to the width, so the layout must ask for the size again before a repaint is
    // enough.
    updateGeometry();
    update();
}

QColor BorderedButton::fillColor() const {
    return withAlpha(primaryForeground(palette()), isDown() ? 0.12f : 0.06f);
}

QColor BorderedButton::titleColor() const {
    // The fill is translucent, so contrast is measured on what it gives over the window colour,
    // which is taken to lie behind the button.
    const QColor surface =
        compositedOver(fillColor(), palette().color(QPalette::Active, QPalette::Window));
    const QColor title = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                         QPalette::ButtonText);
    return readableInk(title, {surface});
}

QSize BorderedButton::sizeHint() const {
    // A title 50 wide takes 50 + 2 * 12 = 74, or 92 with a symbol and its gap. The height grows
    // past 28 once the font is taller than 20.
    const int symbol = m_symbol.isEmpty() ? 0 : symbolSide + symbolGap;
    return {fontMetrics().horizontalAdvance(text()) + symbol + 2 * horizontalPadding,
            std::max(buttonHeight, fontMetrics().height() + 8)};
}

QSize BorderedButton::minimumSizeHint() const {
    return sizeHint();
}

void BorderedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path: half a unit of inset keeps the one-unit outline inside the
    // widget and on whole units.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withAlpha(primaryForeground(palette()), 0.14f), 1));
    painter.setBrush(fillColor());
    painter.drawRoundedRect(box, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // The ring is two units wide and so inset by one; the smaller radius keeps its corners
        // parallel to the button's.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

    // Symbol and title, centred together, the symbol first in reading order.
    const QColor ink = titleColor();
    const int titleWidth = fontMetrics().horizontalAdvance(text());
    const int symbol = m_symbol.isEmpty() ? 0 : symbolSide + symbolGap;
    // Positions are worked out left to right and mirrored by visualRect(). At width 92 with a
    // title of 50, the symbol starts at (92 - 50 - 18) / 2 = 12 and the title at 30; read right to
    // left, the symbol lands at 68.
    const int left = (width() - titleWidth - symbol) / 2;
    const QRect symbolBox(left, (height() - symbolSide) / 2, symbolSide, symbolSide);
    const QRect titleBox(left + symbol, 0, titleWidth + 1, height());
    if (!m_symbol.isEmpty())
        paintSymbol(painter, directedSymbol(m_symbol, layoutDirection()),
                    QRectF(QStyle::visualRect(layoutDirection(), rect(), symbolBox)), ink);
    painter.setPen(ink);
    painter.drawText(QStyle::visualRect(layoutDirection(), rect(), titleBox),
                     Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace nerio

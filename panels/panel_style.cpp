/*
 * Derives the colours of the settings controls from the palette and draws the widgets that use
 * them. TintedLabel and DestructiveButton override one colour role in their own palette, working
 * it out from the palette around them, and do so again when that may have changed. Setting the
 * palette raises a PaletteChange of its own, so overrideColor() holds the widget's m_applying flag
 * meanwhile; without it the handler would call itself again. RowButton overrides no palette colour
 * and paints its layers directly.
 */
#include "panel_style.h"

#include "controls/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace nerio {

namespace {

// What a widget that overrides one of its own colours derives it from: the palette around it.
QPalette surroundings(const QWidget& widget) {
    // The widget's own palette already holds the earlier override, so deriving from it would carry
    // an old colour on after a theme change. A widget without a parent uses the application's
    // palette.
    return widget.parentWidget() ? widget.parentWidget()->palette() : QApplication::palette(&widget);
}

// Whether `event` may have changed the surroundings, other than by the override itself.
bool surroundingsChanged(const QEvent& event, bool applying) {
    // A new parent may bring another palette, so ParentChange counts as well.
    return !applying &&
           (event.type() == QEvent::PaletteChange || event.type() == QEvent::ParentChange);
}

// Sets `role` of the widget's own palette to `color` in every colour group; `applying` is true
// meanwhile, so the palette change this causes is not taken for one of the surroundings.
void overrideColor(QWidget& widget, QPalette::ColorRole role, const QColor& color,
                   bool& applying) {
    // Starting from the present palette leaves the other roles as they are. All three groups are
    // set so that the colour stays the same in an inactive window or a disabled widget.
    QPalette own = widget.palette();
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        own.setColor(group, role, color);
    applying = true;
    widget.setPalette(own);
    applying = false;
}

} // namespace

QColor systemRed(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor systemOrange(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

QColor tintColor(Tint tint, const QPalette& palette) {
    const ColorScheme scheme = colorSchemeOf(palette);
    switch (tint) {
    case Tint::Primary:
        return primaryForeground(palette);
    case Tint::Secondary:
        return secondaryForeground(palette);
    case Tint::Tertiary: {
        QColor color = primaryForeground(palette);
        // At 30 percent opacity the primary colour blends with whatever lies behind the text.
        color.setAlphaF(0.3f);
        return color;
    }
    case Tint::Blue:
        return readableOnPalette(systemBlue(scheme), palette);
    case Tint::Red:
        return readableOnPalette(systemRed(scheme), palette);
    case Tint::Orange:
        return readableOnPalette(systemOrange(scheme), palette);
    }
    // Reached only by a value outside the enumerators, since each of those returns above.
    return primaryForeground(palette);
}

TintedLabel::TintedLabel(TextStyle style, Tint tint, QWidget* parent)
    : QLabel(parent)
    , m_tint(tint) {
    setTextFormat(Qt::PlainText);
    // Inside a button a label would otherwise draw in the button's text colour.
    setForegroundRole(QPalette::WindowText);
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setWordWrap(true);
    setFont(styleFont(style));
    applyTint();
}

void TintedLabel::setTint(Tint tint) {
    if (tint == m_tint)
        return;
    m_tint = tint;
    applyTint();
}

QColor TintedLabel::textColor() const {
    // Reading the Active group is enough, because overrideColor() writes the same colour to every
    // group.
    return palette().color(QPalette::Active, QPalette::WindowText);
}

void TintedLabel::applyTint() {
    overrideColor(*this, QPalette::WindowText, tintColor(m_tint, surroundings(*this)),
                  m_applying);
}

void TintedLabel::changeEvent(QEvent* event) {
    if (surroundingsChanged(*event, m_applying))
        applyTint();
    QLabel::changeEvent(event);
}

DestructiveButton::DestructiveButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    applyColors();
}

void DestructiveButton::applyColors() {
    const QPalette around = surroundings(*this);
    // The title lies on the button's face, so the red is fitted to the Button colour and not to
    // the window's.
    overrideColor(*this, QPalette::ButtonText,
                  readableInk(systemRed(colorSchemeOf(around)),
                              {around.color(QPalette::Active, QPalette::Button)}),
                  m_applying);
}

void DestructiveButton::changeEvent(QEvent* event) {
    if (surroundingsChanged(*event, m_applying))
        applyColors();
    QPushButton::changeEvent(event);
}

RowButton::RowButton(QWidget* parent)
    : QAbstractButton(parent) {
    // Reached with the keyboard; a click does not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void RowButton::setFill(const QColor& fill, qreal radius) {
    if (fill == m_fill && radius == m_radius)
        return;
    m_fill = fill;
    m_radius = radius;
    update();
}

void RowButton::setBorder(const QColor& border) {
    if (border == m_border)
        return;
    m_border = border;
    update();
}

void RowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path. Inset by half, a button 100 wide gets a path from 0.5
    // to 99.5, and the outline fills the outermost pixels without being cut off.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius of 0, the default, means 8, so setFill() cannot ask for square corners.
    const qreal radius = m_radius > 0 ? m_radius : 8;
    if (m_fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(box, radius, radius);
    }
    // The shade goes over the fill and under the outline, so a press darkens or lightens the row
    // but leaves its edge as it is.
    if (isDown()) {
        QColor shade = primaryForeground(palette());
        shade.setAlphaF(0.06f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(box, radius, radius);
    }
    if (m_border.alpha() > 0) {
        painter.setPen(QPen(m_border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius, radius);
    }
    if (m_focusRing && hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by 1, the pen of width 2 covers the outer two pixels on each side, over any
        // outline.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
    paintFocusRing(painter, *this, radius);
}

void RowButton::focusInEvent(QFocusEvent* event) {
    // Focus that comes for another reason, such as the window becoming active again, leaves the
    // flag false. The base handler then schedules the repaint that shows the change.
    m_focusRing = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void RowButton::focusOutEvent(QFocusEvent* event) {
    m_focusRing = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace nerio

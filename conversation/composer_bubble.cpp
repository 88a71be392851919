/*
 * Paints a round button with a soft shadow and an optional tail, and builds on it a button that is
 * held rather than clicked. A hold begins in the mouse or key press handler, which sets m_held and
 * notes in m_heldKey what started it. Release, lost focus, a deactivated or blocked window,
 * disabling and hiding all end it through endHold(), which clears both and reports the end.
 * Painting looks at isDown() and not at the hold, so a key hold has to set the down state itself.
 */
#include "composer_bubble.h"

#include "chat_palette.h"

#include "controls/appearance.h"
#include "controls/focus_ring.h"
#include "controls/held_key.h"
#include "controls/symbols.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace nerio {

namespace {

constexpr int tailWidth = 12;
constexpr int tailHeight = 6;
constexpr int shadowRadius = 6;
constexpr int shadowOffset = 2;
constexpr qreal glyphSize = 16;

} // namespace

QPainterPath composerTail(const QRectF& rect) {
    QPainterPath path;
    path.moveTo(rect.left(), rect.top());
    path.lineTo(rect.right(), rect.top());
    path.lineTo(rect.center().x(), rect.bottom());
    path.closeSubpath();
    return path;
}

ComposerBubble::ComposerBubble(QString symbol, const QString& title, bool tail, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_tail(tail) {
    setToolTip(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor ComposerBubble::fill(bool dark) {
    return dark ? QColor::fromRgbF(0.22f, 0.22f, 0.22f) : QColor(Qt::white);
}

QSize ComposerBubble::sizeHint() const {
    // Room for the shadow around the disc and for the tail below it.
    const int margin = shadowRadius;
    // The width is 42 + 2 * 6 = 54 and the height 2 more, 56, as the shadow sits that much lower
    // than the disc.
    return {diameter + 2 * margin, diameter + 2 * margin + shadowOffset};
}

void ComposerBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorSchemeOf(palette());
    const QColor bubbleFill = fill(scheme == ColorScheme::Dark);
    // Disabled wins over pressed. The opacity is set before the shadow so that shadow, disc and
    // tail fade together.
    if (!isEnabled())
        painter.setOpacity(0.5);
    else if (isDown())
        painter.setOpacity(0.7);

    const QRectF disc((width() - diameter) / 2.0, shadowRadius, diameter, diameter);
    // The shadow: black at 0.08, spread over its radius, 2 down.
    painter.setPen(Qt::NoPen);
    // Three discs, grown by 3, 2 and 1 on each side, lie over one another at a third of 0.08 each:
    // where all overlap they add up to about 0.08, and towards the rim the shadow thins out.
    for (int ring = shadowRadius; ring > 0; ring -= 2) {
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.08 / (shadowRadius / 2.0)));
        painter.drawEllipse(disc.translated(0, shadowOffset)
                                .adjusted(-ring / 2.0, -ring / 2.0, ring / 2.0, ring / 2.0));
    }
    painter.setBrush(bubbleFill);
    painter.drawEllipse(disc);
    if (m_tail) {
        // Starting 1 above the disc's bottom lets the tail overlap it, so no gap shows. With the
        // disc from y 6 to 48 the tail runs from 47 to 53, inside the 56 of sizeHint().
        const QRectF tail(disc.center().x() - tailWidth / 2.0, disc.bottom() - 1, tailWidth,
                          tailHeight);
        painter.drawPath(composerTail(tail));
    }
    const QRectF glyph(disc.center().x() - glyphSize / 2, disc.center().y() - glyphSize / 2,
                       glyphSize, glyphSize);
    paintSymbol(painter, m_symbol, glyph, chat_palette::composerInk(scheme));
    if (showsFocusRing(*this)) {
        const qreal ring = 3;
        paintFocusRing(painter, palette(), disc.adjusted(-ring, -ring, ring, ring), diameter);
    }
}

HoldBubble::HoldBubble(QString symbol, const QString& title, Clock& clock, QWidget* parent)
    : ComposerBubble(std::move(symbol), title, false, parent)
    , m_clock(clock) {
}

void HoldBubble::mousePressEvent(QMouseEvent* event) {
    ComposerBubble::mousePressEvent(event);
    // A press during a running hold is dropped, so a hold begun by a key stays the key's and the
    // mouse release does not end it.
    if (event->button() != Qt::LeftButton || !isEnabled() || m_held)
        return;
    m_held = true;
    m_heldKey = 0;
    emit holdChanged();
}

namespace {

// The keypad's Enter arrives with KeypadModifier, so that one is masked out; with Shift, Ctrl or
// the like the key is left to the base class.
bool holdsByKey(const QKeyEvent& event) {
    const int key = event.key();
    return (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
           (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

void HoldBubble::keyPressEvent(QKeyEvent* event) {
    if (!holdsByKey(*event)) {
        ComposerBubble::keyPressEvent(event);
        return;
    }
    // Accepted before the checks, so a repeat or a press that starts nothing does not travel on to
    // the parent widget either.
    event->accept();
    // A repeat of a key held from before the keys came here holds nothing.
    if (!isEnabled() || m_held || !HeldKey::isRealPress(*event))
        return;
    const int key = event->key();
    m_held = true;
    m_heldKey = key;
    setDown(true);
    // The key's repeats and releases go to it from here on, up to its real release.
    connect(&HeldKey::start(key, m_clock, *this), &HeldKey::released, this, [this, key] {
        // This key's hold may have ended early, by lost focus for instance, and a mouse hold may
        // have followed; the late release must not end that one.
        if (m_held && m_heldKey == key)
            endHold();
    });
    emit holdChanged();
}

void HoldBubble::keyReleaseEvent(QKeyEvent* event) {
    // A held key's release reaches its HeldKey instead.
    if (holdsByKey(*event))
        event->accept();
    else
        ComposerBubble::keyReleaseEvent(event);
}

void HoldBubble::focusOutEvent(QFocusEvent* event) {
    // A key hold hears no release once the keys go elsewhere.
    if (m_held && m_heldKey != 0 && event->reason() != Qt::PopupFocusReason)
        endHold();
    ComposerBubble::focusOutEvent(event);
}

// Dragging off the button makes the base class lift the down state but leaves m_held set, so moves
// outside are still reported.
void HoldBubble::mouseMoveEvent(QMouseEvent* event) {
    ComposerBubble::mouseMoveEvent(event);
    if (m_held)
        emit holdChanged();
}

void HoldBubble::mouseReleaseEvent(QMouseEvent* event) {
    ComposerBubble::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_heldKey == 0)
        endHold();
}

bool HoldBubble::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowDeactivate:
    case QEvent::WindowBlocked:
        endHold();
        break;
    case QEvent::EnabledChange:
        // A disabled button hears no release.
        if (!isEnabled())
            endHold();
        break;
    default:
        break;
    }
    return ComposerBubble::event(event);
}

void HoldBubble::hideEvent(QHideEvent* event) {
    endHold();
    ComposerBubble::hideEvent(event);
}

// One hold can meet several causes, such as a deactivated window and then the lost focus: the
// first ends it and the rest return at once, so holdEnded() goes out once per hold.
void HoldBubble::endHold() {
    if (!m_held)
        return;
    // Cleared before the signal, so a slot already finds held() false.
    m_held = false;
    m_heldKey = 0;
    setDown(false);
    emit holdEnded();
}

} // namespace nerio

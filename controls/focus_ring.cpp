#include "focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <algorithm>

namespace nerio {

namespace {

constexpr qreal ringWidth = 2.0;

// Remembers the widget that last took the focus from the keyboard. Qt keeps its own flag for
// this per window but never clears it after a click, so a ring would stay for good.
class FocusTracker final : public QObject {
public:
    explicit FocusTracker(QObject* parent)
        : QObject(parent) {}

    static FocusTracker& shared() {
        static QPointer<FocusTracker> tracker;
        if (!tracker) {
            tracker = new FocusTracker(qApp);
            qApp->installEventFilter(tracker);
        }
        return *tracker;
    }

    bool keyboardFocused(const QWidget& widget) const { return m_keyboard == &widget; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt gives the focus before it sends the event; comparing the two asks nothing of an
        // object that may be on its way out.
        QWidget* const focused = QApplication::focusWidget();
        if (event->type() != QEvent::FocusIn || !focused || watched != focused)
            return false;
        // The widget the keyboard leaves now keeps its ring for when the focus comes back.
        if (m_keyboard && m_keyboard != focused)
            leftByKeyboard(m_keyboard);
        const bool returning = m_left.removeAll(focused) > 0;
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            m_keyboard = focused;
            break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
            // The focus comes back to where it was, and so does the way it got there: to the
            // window's control (its window active again), or to the control a sheet, a menu or
            // a panel inside the screen took it from.
            if (returning)
                m_keyboard = focused;
            break;
        default:
            m_keyboard = nullptr;
            break;
        }
        return false;
    }

private:
    void leftByKeyboard(QWidget* widget) {
        m_left.removeAll(nullptr);
        m_left.removeAll(widget);
        // Focus goes back only a few steps (a menu over a sheet over the window).
        constexpr qsizetype remembered = 8;
        if (m_left.size() >= remembered)
            m_left.removeFirst();
        m_left.append(widget);
    }

    QPointer<QWidget> m_keyboard;
    // The widgets the keyboard's focus left, latest last.
    QList<QPointer<QWidget>> m_left;
};

} // namespace

void watchKeyboardFocus() {
    FocusTracker::shared();
}

bool showsFocusRing(const QWidget& widget) {
    const bool keyboard = FocusTracker::shared().keyboardFocused(widget);
    return keyboard && widget.hasFocus();
}

bool showsFocusRing(const QStyleOptionViewItem& option) {
    // The view is asked first: the first question starts the watching, which must not wait
    // until a row has the focus.
    return option.widget && showsFocusRing(*option.widget) &&
           option.state.testFlag(QStyle::State_HasFocus);
}

void paintFocusRing(QPainter& painter, const QPalette& palette, const QRectF& box, qreal radius) {
    const qreal inset = ringWidth / 2;
    const QRectF ring = box.adjusted(inset, inset, -inset, -inset);
    if (ring.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette.color(QPalette::Active, QPalette::Highlight), ringWidth));
    const qreal corner = std::clamp(radius, qreal(0), std::min(ring.width(), ring.height()) / 2);
    painter.drawRoundedRect(ring, corner, corner);
    painter.restore();
}

void paintFocusRing(QPainter& painter, const QWidget& widget, qreal radius) {
    if (showsFocusRing(widget))
        paintFocusRing(painter, widget.palette(), QRectF(widget.rect()), radius);
}

} // namespace nerio

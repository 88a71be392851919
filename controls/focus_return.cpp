#include "focus_return.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace nerio {

namespace {

// Watches one overlay: remembers the focus when the overlay itself is shown and gives it back
// when the overlay itself is hidden (not when a window or panel around it comes and goes).
class FocusReturn final : public QObject {
public:
    explicit FocusReturn(QWidget& overlay)
        : QObject(&overlay)
        , m_overlay(overlay) {
        overlay.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_overlay)
            return false;
        switch (event->type()) {
        case QEvent::ShowToParent:
            // The overlay's own show (not its window's), sent before it takes any focus.
            if (!event->spontaneous())
                remember();
            break;
        case QEvent::WindowDeactivate:
            // A sheet that closes may lose the keys before it hears that it is hidden.
            if (m_overlay.isHidden())
                m_closedActive = true;
            break;
        case QEvent::Hide:
            // Its own hiding (not its window's or its screen's), sent while a panel's focus is
            // still inside it: Qt moves that on afterwards.
            if (!event->spontaneous() && m_overlay.isHidden())
                giveBack();
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool holds(const QWidget* widget) const {
        return widget && (widget == &m_overlay || m_overlay.isAncestorOf(widget));
    }

    // The window the overlay stands over: its parent's for a sheet or a menu, its own for a
    // panel inside a screen.
    QWidget* home() const {
        if (!m_overlay.isWindow())
            return m_overlay.window();
        return m_overlay.parentWidget() ? m_overlay.parentWidget()->window() : nullptr;
    }

    void remember() {
        QWidget* focused = QApplication::focusWidget();
        // Opened while no window of the application was active: where its window keeps it.
        if (!focused || holds(focused))
            focused = home() ? home()->focusWidget() : nullptr;
        m_previous = focused;
        m_closedActive = false;
    }

    void giveBack() {
        QWidget* const previous = std::exchange(m_previous, nullptr);
        if (!previous || holds(previous) || !previous->isVisible() || !previous->isEnabled())
            return;
        // Only the keys the overlay held go back: another application, or a control clicked
        // meanwhile, keeps them.
        const bool heldKeys = std::exchange(m_closedActive, false);
        if (!heldKeys && !holds(QApplication::focusWidget()))
            return;
        QWidget* window = previous->window();
        if (!window->isActiveWindow())
            window->activateWindow();
        // The reason Qt gives when a window becomes active again: the focus returns, and so
        // does the way it came (a keyboard focus ring shows again).
        previous->setFocus(Qt::ActiveWindowFocusReason);
    }

    QWidget& m_overlay;
    QPointer<QWidget> m_previous;
    bool m_closedActive = false;
};

} // namespace

void returnFocusOnClose(QWidget& overlay) {
    // Owned by the overlay.
    new FocusReturn(overlay);
}

} // namespace nerio

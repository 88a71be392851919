#include "first_frame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace nerio {

namespace {

// Watches one window for its first exposure and runs the work once, then goes.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget& window, std::function<void()> then,
                    std::chrono::milliseconds patience)
        : QObject(&window)
        , m_then(std::move(then)) {
        QWindow* handle = window.windowHandle();
        if (!window.isVisible() || !handle || handle->isExposed()) {
            runSoon();
            return;
        }
        handle->installEventFilter(this);
        QTimer::singleShot(patience, this, [this] { runSoon(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Seen before the window handles it (the window knows it is exposed by then): the work
        // is queued behind the paint.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            runSoon();
        return false;
    }

private:
    void runSoon() {
        if (m_queued)
            return;
        m_queued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                const std::function<void()> then = std::move(m_then);
                deleteLater();
                then();
            },
            Qt::QueuedConnection);
    }

    std::function<void()> m_then;
    bool m_queued = false;
};

} // namespace

void afterFirstFrame(QWidget& window, std::function<void()> then,
                     std::chrono::milliseconds patience) {
    new FirstFrameWatch(window, std::move(then), patience); // owned by the window
}

} // namespace nerio

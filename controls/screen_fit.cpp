#include "screen_fit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QWidget>
#include <QWindow>

namespace nerio {

QRect availableScreenArea(const QWidget* widget) {
    QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize boundedToRoom(QSize wanted, QSize room) {
    if (!room.isValid() || room.isEmpty())
        return wanted;
    return wanted.boundedTo(room);
}

namespace {

QMargins ownFrame(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// The frame the style draws around a window's title bar, for a desktop not met yet.
QMargins styleFrame(const QWidget& window) {
    QStyleOptionTitleBar option;
    option.initFrom(&window);
    option.titleBarFlags = Qt::Window | Qt::WindowTitleHint;
    const QStyle* style = window.style();
    const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, &option, &window);
    const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, &option, &window);
    return QMargins(border, title + border, border, border);
}

void applyRoom(QWidget& window, QSize room, QSize wanted) {
    // Set explicitly, the minimum is no longer raised by the layout to all its content asks
    // for: the content is squeezed instead, and the window can shrink to the screen.
    window.setMinimumSize(
        boundedToRoom(window.minimumSize().expandedTo(window.minimumSizeHint()), room));
    window.resize(boundedToRoom(wanted.expandedTo(window.minimumSize()), room));
}

// Fits a window once more when the desktop frames it with another frame than it was fitted to.
// One per window, kept with it: fitted again before it is framed, the window follows its latest
// fit.
class FrameFollower final : public QObject {
    Q_OBJECT

public:
    static void follow(QWidget& window, QRect area, QSize wanted, QMargins fitted) {
        auto* follower = window.findChild<FrameFollower*>(QString(), Qt::FindDirectChildrenOnly);
        if (!follower)
            follower = new FrameFollower(window); // owned by the window
        follower->m_area = area;
        follower->m_wanted = wanted;
        follower->m_fitted = fitted;
        // Installed again, it stays installed once.
        window.installEventFilter(follower);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The desktop moves a window into the frame it puts around it.
        if (watched != &m_window ||
            (event->type() != QEvent::Move && event->type() != QEvent::Show))
            return false;
        const QMargins frame = ownFrame(m_window);
        if (frame.isNull())
            return false;
        m_window.removeEventFilter(this);
        if (frame != m_fitted)
            applyRoom(m_window, contentRoom(m_area.size(), frame), m_wanted);
        return false;
    }

private:
    explicit FrameFollower(QWidget& window)
        : QObject(&window)
        , m_window(window) {}

    QWidget& m_window;
    QRect m_area;
    QSize m_wanted;
    QMargins m_fitted;
};

} // namespace

WindowFrame windowFrame(const QWidget& window) {
    if (const QMargins own = ownFrame(window); !own.isNull())
        return {own, true};
    // The window it stands over first, then any window shown.
    QList<QWidget*> others;
    if (const QWidget* parent = window.parentWidget())
        others.append(parent->window());
    others.append(QApplication::topLevelWidgets());
    for (const QWidget* other : std::as_const(others)) {
        if (other == &window || !other->isVisible() || other->windowType() == Qt::Popup ||
            other->windowType() == Qt::ToolTip)
            continue;
        if (const QMargins frame = ownFrame(*other); !frame.isNull())
            return {frame, true};
    }
    return {styleFrame(window), false};
}

QSize contentRoom(QSize area, QMargins frame) {
    return QSize(std::max(0, area.width() - frame.left() - frame.right()),
                 std::max(0, area.height() - frame.top() - frame.bottom()));
}

void fitToScreen(QWidget& window, const QRect& area, QSize wanted) {
    if (!wanted.isValid())
        wanted = window.sizeHint();
    const QMargins frame = windowFrame(window).margins;
    applyRoom(window, contentRoom(area.size(), frame), wanted);
    if (ownFrame(window).isNull())
        FrameFollower::follow(window, area, wanted, frame);
}

void fitToScreen(QWidget& window, QSize wanted) {
    fitToScreen(window, availableScreenArea(window.parentWidget() ? window.parentWidget()
                                                                  : &window),
                wanted);
}

} // namespace nerio

#include "screen_fit.moc"

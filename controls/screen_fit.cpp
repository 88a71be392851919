#include "screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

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

void fitToScreen(QWidget& window, const QRect& area, QSize wanted) {
    if (!wanted.isValid())
        wanted = window.sizeHint();
    const QSize room = area.size();
    // Set explicitly, the minimum is no longer raised by the layout to all its content asks
    // for: the content is squeezed instead, and the window can shrink to the screen.
    window.setMinimumSize(
        boundedToRoom(window.minimumSize().expandedTo(window.minimumSizeHint()), room));
    window.resize(boundedToRoom(wanted.expandedTo(window.minimumSize()), room));
}

void fitToScreen(QWidget& window, QSize wanted) {
    fitToScreen(window, availableScreenArea(window.parentWidget() ? window.parentWidget()
                                                                  : &window),
                wanted);
}

} // namespace nerio

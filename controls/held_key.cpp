#include "held_key.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace nerio {

HeldKey::HeldKey(int key, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_key(key)
    , m_clock(clock) {
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    up();
            });
}

HeldKey::~HeldKey() {
    qApp->removeEventFilter(this);
}

HeldKey& HeldKey::start(int key, Clock& clock, QObject& owner) {
    auto* held = new HeldKey(key, clock, &owner);
    connect(held, &HeldKey::released, held, &QObject::deleteLater);
    return *held;
}

bool HeldKey::isRealPress(const QKeyEvent& event) {
    return event.type() == QEvent::KeyPress && !event.isAutoRepeat();
}

bool HeldKey::isNewPress(const QKeyEvent& press) const {
    const quint64 pressedAt = press.timestamp();
    if (!m_releasedAt || pressedAt == 0)
        return !press.isAutoRepeat();
    if (pressedAt < *m_releasedAt)
        return false;
    return std::chrono::milliseconds(pressedAt - *m_releasedAt) > grace;
}

bool HeldKey::eventFilter(QObject*, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!m_down || key->key() != m_key)
        return false;
    if (type == QEvent::KeyRelease) {
        key->accept();
        // A release made without the server's time (by a program, not a keyboard) is the key
        // going up at once.
        if (key->timestamp() == 0) {
            up();
            return true;
        }
        if (!m_releasedAt) {
            m_releasedAt = key->timestamp();
            m_grace = m_clock.startTimer(grace, [this] { up(); });
        }
    } else if (isNewPress(*key)) {
        // Let go and pressed again: the press is the next one's. (The check for shortcuts before
        // it sees the same.)
        up();
        return false;
    } else if (type == QEvent::KeyPress) {
        m_releasedAt.reset();
        m_grace.reset();
    }
    // Taken here; accepting the check for shortcuts keeps the repeat from any shortcut too.
    key->accept();
    return true;
}

void HeldKey::up() {
    if (!m_down)
        return;
    m_down = false;
    m_releasedAt.reset();
    m_grace.reset();
    qApp->removeEventFilter(this);
    emit released();
}

} // namespace nerio

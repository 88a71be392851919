#include "button_keys.h"

#include "held_key.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace nerio {

ButtonKeys& ButtonKeys::install(QAbstractButton& button, Clock& clock, Return ret) {
    // Owned by the button.
    return *new ButtonKeys(button, clock, ret);
}

ButtonKeys::ButtonKeys(QAbstractButton& button, Clock& clock, Return ret)
    : QObject(&button)
    , m_button(button)
    , m_clock(clock)
    , m_return(ret) {
    button.installEventFilter(this);
}

bool ButtonKeys::takes(int key, Qt::KeyboardModifiers modifiers) const {
    if ((modifiers & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (key == Qt::Key_Space)
        return true;
    return (key == Qt::Key_Return || key == Qt::Key_Enter) && m_return == Return::Clicks;
}

void ButtonKeys::hold(int key) {
    HeldKey& held = HeldKey::start(key, m_clock, *this);
    if (key != Qt::Key_Space) {
        m_button.click();
        return;
    }
    // Space clicks as it goes up, unless the button was let go meanwhile (it lost the keys).
    m_button.setDown(true);
    connect(&held, &HeldKey::released, this, [this] {
        if (!m_button.isDown())
            return;
        m_button.setDown(false);
        m_button.click();
    });
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched != &m_button || (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
                                 type != QEvent::ShortcutOverride))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!takes(key->key(), key->modifiers()))
        return false;
    // The button's own: before any shortcut of the window, and its release clicks nothing more.
    key->accept();
    if (HeldKey::isRealPress(*key) && m_button.isEnabled())
        hold(key->key());
    return true;
}

} // namespace nerio

#pragma once

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <functional>

namespace nerio::test {

// Key events as a Qt 6.4 client on X11 receives them, rather than QTest's ideal ones: stamped
// with the server's time in milliseconds, sent to whoever has the keys (the open popup, else the
// focus widget), a press going through the shortcuts first. A held key repeats after a delay with
// release and press pairs a millisecond apart, only some of them flagged as auto-repeats; it ends
// with a real release. The Menu key's every press comes after a keyboard context-menu request,
// as the X11 platform plugin raises one before it.
//
// Time moves only as the events do: `advance` moves the test's clock on with them, so that
// whatever waits on that clock sees the same time as the events carry.
class X11Keys {
public:
    using Advance = std::function<void(std::chrono::milliseconds)>;
    using ms = std::chrono::milliseconds;

    static constexpr ms repeatDelay{500};
    static constexpr ms repeatInterval{33};
    // Between a person's release and their next key.
    static constexpr ms pause{250};

    explicit X11Keys(Advance advance = {})
        : m_advance(std::move(advance)) {}

    // The server's time of the next event.
    quint64 time() const { return m_time; }
    // How many events went out (presses, releases, context-menu requests).
    int sent() const { return m_sent; }

    // Time passes without events.
    void pass(ms span) {
        m_time += quint64(span.count());
        if (m_advance)
            m_advance(span);
    }

    // Time passes at the server while the application is too busy to see it: the events'
    // time moves on, the test's clock does not.
    void busy(ms span) { m_time += quint64(span.count()); }

    void press(int key, bool flagged = false, Qt::KeyboardModifiers modifiers = {}) {
        if (key == Qt::Key_Menu)
            contextMenuRequest(modifiers);
        QWidget* receiver = keysReceiver();
        if (!receiver)
            return;
        ++m_sent;
        const QString text = textOf(key, modifiers);
        if (qt_sendShortcutOverrideEvent(receiver, ulong(m_time), key, modifiers, text, flagged))
            return; // a shortcut took it
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text, flagged);
        send(receiver, event);
    }

    void release(int key, bool flagged = false, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* receiver = keysReceiver();
        if (!receiver)
            return;
        ++m_sent;
        QKeyEvent event(QEvent::KeyRelease, key, modifiers, textOf(key, modifiers), flagged);
        send(receiver, event);
    }

    // The repeats of `key`, held down for `length` from its press: release and press pairs
    // 1 ms apart, `repeatInterval` apart from `repeatDelay` on. Of every four pairs one is
    // flagged whole, one only in its press; the others are not flagged, as Qt 6.4 reports
    // most of them.
    void repeat(int key, ms length, Qt::KeyboardModifiers modifiers = {}) {
        ms held = repeatDelay;
        if (held >= length) {
            pass(length);
            return;
        }
        pass(repeatDelay);
        for (int pair = 0; held + ms(1) < length; ++pair) {
            release(key, pair % 4 == 2, modifiers);
            pass(ms(1));
            press(key, pair % 4 >= 2, modifiers);
            const ms step = std::min(repeatInterval - ms(1), length - held - ms(1));
            pass(step);
            held += ms(1) + step;
        }
    }

    // A key held for `length` and let go; then a person's pause.
    void hold(int key, ms length, Qt::KeyboardModifiers modifiers = {}) {
        press(key, false, modifiers);
        repeat(key, length, modifiers);
        release(key, false, modifiers);
        pass(pause);
    }

    // A short press, as in typing: let go before it repeats.
    void tap(int key, Qt::KeyboardModifiers modifiers = {}) { hold(key, ms(80), modifiers); }

private:
    static QWidget* keysReceiver() {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup->focusWidget() ? popup->focusWidget() : popup;
        return QApplication::focusWidget();
    }

    static QString textOf(int key, Qt::KeyboardModifiers modifiers) {
        if (modifiers & ~(Qt::ShiftModifier | Qt::KeypadModifier))
            return {};
        if (key == Qt::Key_Space)
            return QStringLiteral(" ");
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return QStringLiteral("\r");
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return QChar(modifiers & Qt::ShiftModifier ? key : key - Qt::Key_A + 'a');
        return {};
    }

    // The application's event loop turns between the server's events: what an event started
    // (a send, the keys moving on) has happened before the next one comes.
    void send(QWidget* receiver, QKeyEvent& event) {
        event.setTimestamp(ulong(m_time));
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::sendEvent(receiver, &event);
        QCoreApplication::processEvents();
    }

    // As the platform window passes it on: to the widget with the keys, at its input
    // rectangle (an item view's current row).
    void contextMenuRequest(Qt::KeyboardModifiers modifiers) {
        QWidget* receiver = keysReceiver();
        if (!receiver)
            return;
        ++m_sent;
        const QPoint at = receiver->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, receiver->mapToGlobal(at),
                                modifiers);
        QApplication::sendEvent(receiver, &event);
        QCoreApplication::processEvents();
    }

    Advance m_advance;
    quint64 m_time = 5'000'000; // the server has run for a while
    int m_sent = 0;
};

} // namespace nerio::test

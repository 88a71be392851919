#pragma once

#include "platform/clock.h"

#include <QObject>

class QAbstractButton;

namespace nerio {

// The keys on a button, taken once per press however long the key is held: Space clicks when it
// is really up, and where the button asks for it Return and Enter click when pressed. The key's
// repeats reach no one until it is up (see HeldKey, whose grace runs on `clock`), so that a
// button that hands the keys on when it acts (a send, a removal) types or acts nothing there.
//
// It belongs to the button and ends with it.
class ButtonKeys final : public QObject {
    Q_OBJECT

public:
    enum class Return { Clicks, Passes };

    static ButtonKeys& install(QAbstractButton& button, Clock& clock, Return ret);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ButtonKeys(QAbstractButton& button, Clock& clock, Return ret);
    // Whether the button takes `key` (with these modifiers).
    bool takes(int key, Qt::KeyboardModifiers modifiers) const;
    void hold(int key);

    QAbstractButton& m_button;
    Clock& m_clock;
    Return m_return;
};

} // namespace nerio

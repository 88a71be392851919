#pragma once

#include "services/row.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

class QKeySequence;
class QLabel;
class QPushButton;
class QShortcut;

namespace nerio {

class Store;

// The sheet offered for a ringing call: the title, the caller's name as the conversation list
// shows it, and the buttons Decline (asks the store to decline; the sheet stays until the
// store lets the call go) and Accept call.
//
// A call comes while the person may be typing, so the sheet never answers a key the person
// did not mean for it: it holds the focus itself, where no key but Tab, Backtab and Escape
// does anything. Tab or a click takes the person to a button, which then shows the focus ring
// and answers Return and Space as a click.
class IncomingCallSheet : public QDialog {
    Q_OBJECT

public:
    IncomingCallSheet(Store& store, Row call, QWidget* parent = nullptr);

    const Row& call() const { return m_call; }
    QLabel* callerLabel() const { return m_caller; }
    QPushButton* declineButton() const { return m_decline; }
    QPushButton* acceptButton() const { return m_accept; }

    // Gives the keys to the sheet, asked for from the keyboard: raises and activates it, and
    // puts the focus, with its ring, on Accept call once the sheet is the active window.
    void takeKeys();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();
    void focusAccept();

    Store& m_store;
    Row m_call;
    QLabel* m_title;
    QLabel* m_caller;
    QPushButton* m_decline;
    QPushButton* m_accept;
    bool m_keysAsked = false; // takeKeys() waits for the window to become active
};

// Keeps the sheet bound to Store::incomingCall: presented while a call rings, presented anew
// for a call with another id, closed when the store lets the call go; dismissing it other
// than by its buttons clears the call in the store without a request.
//
// The sheet stands over the window without blocking it and is shown without being activated:
// a window-modal sheet would drop every key typed into the window it blocks, and one the
// desktop activates would take them. The person typing goes on typing; they turn to the sheet
// with a click, or from the window with F6 (takeKeys()).
class IncomingCallPresenter : public QObject {
    Q_OBJECT

public:
    // The key that gives the sheet the keys from the window.
    static QKeySequence turnToSheetKey();

    // `store` and `window` must outlive the presenter.
    IncomingCallPresenter(Store& store, QWidget* window);
    ~IncomingCallPresenter() override;

    // The sheet while it is shown, else null.
    IncomingCallSheet* sheet() const { return m_sheet; }

private:
    void follow();
    void closeSheet();
    void dismissed();

    Store& m_store;
    QWidget* m_window;
    QPointer<IncomingCallSheet> m_sheet;
    QShortcut* m_turnToSheet;
};

} // namespace nerio

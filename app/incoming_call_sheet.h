#pragma once

#include "services/row.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

class QLabel;
class QPushButton;

namespace nerio {

class Store;

// The sheet offered for a ringing call: the title, the caller's name as the conversation list
// shows it, and the buttons Decline (asks the store to decline; the sheet stays until the
// store lets the call go) and Accept call.
class IncomingCallSheet : public QDialog {
    Q_OBJECT

public:
    IncomingCallSheet(Store& store, Row call, QWidget* parent = nullptr);

    const Row& call() const { return m_call; }
    QLabel* callerLabel() const { return m_caller; }
    QPushButton* declineButton() const { return m_decline; }
    QPushButton* acceptButton() const { return m_accept; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();

    Store& m_store;
    Row m_call;
    QLabel* m_title;
    QLabel* m_caller;
    QPushButton* m_decline;
    QPushButton* m_accept;
};

// Keeps the sheet bound to Store::incomingCall: presented (window-modal, without blocking)
// while a call rings, presented anew for a call with another id, closed when the store lets
// the call go; dismissing it other than by its buttons clears the call in the store without
// a request.
class IncomingCallPresenter : public QObject {
    Q_OBJECT

public:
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
};

} // namespace nerio

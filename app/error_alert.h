#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

class QWidget;

namespace nerio {

class Store;

// The application-wide alert "Unable to complete request", bound to Store::error: shown
// (window-modal, without blocking) while an error text is set, its message replaced when a
// new text arrives, closed when the text is cleared elsewhere; dismissing it in any way
// clears the text. The text is shown verbatim, as plain text. It looks like the desktop's own
// alerts: a bold title, a button with words only, and a message that wraps at a readable
// width.
class ErrorAlert : public QObject {
    Q_OBJECT

public:
    // `store` and `window` must outlive the alert.
    ErrorAlert(Store& store, QWidget* window);
    ~ErrorAlert() override;

    // The alert while it is shown, else null.
    QMessageBox* box() const { return m_box; }

protected:
    // Translates the open alert again when the language changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void present(const QString& text);
    void dismissed();

    Store& m_store;
    QWidget* m_window;
    QPointer<QMessageBox> m_box;
};

} // namespace nerio

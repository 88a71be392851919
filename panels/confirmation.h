#pragma once

#include <QMessageBox>
#include <QPushButton>

namespace nerio {

// The question before a destructive action: a window-modal dialog with its title, one
// destructive button and the dialog's own cancel choice. It emits confirmed() when the
// destructive button is chosen and closes at once either way; it deletes itself once it has closed.
class Confirmation : public QMessageBox {
    Q_OBJECT

public:
    // `title` and `action` are shown as given. Call open() to present it.
    Confirmation(const QString& title, const QString& action, QWidget* parent);

    QPushButton* actionButton() const { return m_action; }
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    void confirmed();

private:
    QPushButton* m_action;
    QPushButton* m_cancel;
};

} // namespace nerio

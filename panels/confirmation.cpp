/*
 * Sets up a question in which both Return, by the default button, and Escape lead to Cancel, so
 * confirmed() comes only from choosing the destructive button.
 */
#include "confirmation.h"

#include "panel_style.h"

#include "controls/focus_return.h"
#include "services/localization.h"

#include <QPushButton>

namespace nerio {

Confirmation::Confirmation(const QString& title, const QString& action, QWidget* parent)
    : QMessageBox(parent)
    , m_action(new DestructiveButton(action, this))
    , m_cancel(addButton(QMessageBox::Cancel)) {
    addButton(m_action, QMessageBox::DestructiveRole);
    setWindowModality(Qt::WindowModal);
    // Keeps a title that contains markup characters from being rendered as rich text.
    setTextFormat(Qt::PlainText);
    setWindowTitle(title);
    setText(title);
    m_cancel->setText(localized(u"Cancel"));
    // Return must not destroy anything by accident.
    m_action->setAutoDefault(false);
    setDefaultButton(m_cancel);
    setEscapeButton(m_cancel);
    returnFocusOnClose(*this);
    // deleteLater() waits for the event loop, so slots still handling the dialog's signals finish
    // first.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    connect(this, &QMessageBox::buttonClicked, this, [this](QAbstractButton* button) {
        if (button == m_action)
            emit confirmed();
    });
}

} // namespace nerio

#include "confirmation.h"

#include "panel_style.h"

#include "services/localization.h"

#include <QEvent>
#include <QPushButton>

namespace nerio {

Confirmation::Confirmation(const QString& title, const QString& action, QWidget* parent)
    : QMessageBox(parent)
    , m_action(addButton(action, QMessageBox::DestructiveRole))
    , m_cancel(addButton(QMessageBox::Cancel)) {
    setWindowModality(Qt::WindowModal);
    setTextFormat(Qt::PlainText);
    setWindowTitle(title);
    setText(title);
    m_cancel->setText(localized(u"Cancel"));
    // Return must not destroy anything by accident.
    m_action->setAutoDefault(false);
    setDefaultButton(m_cancel);
    setEscapeButton(m_cancel);
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    connect(this, &QMessageBox::buttonClicked, this, [this](QAbstractButton* button) {
        if (button == m_action)
            emit confirmed();
    });
    applyColors();
}

void Confirmation::applyColors() {
    QPalette colors = m_action->palette();
    const QColor red = systemRed(colorSchemeOf(palette()));
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        colors.setColor(group, QPalette::ButtonText, red);
    m_action->setPalette(colors);
}

void Confirmation::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QMessageBox::changeEvent(event);
}

} // namespace nerio

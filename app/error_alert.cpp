#include "error_alert.h"

#include "services/localization.h"
#include "store/store.h"

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace nerio {

ErrorAlert::ErrorAlert(Store& store, QWidget* window)
    : QObject(window)
    , m_store(store)
    , m_window(window) {
    connect(&m_store, &Store::errorChanged, this, &ErrorAlert::follow);
    follow();
}

ErrorAlert::~ErrorAlert() {
    if (m_box) {
        m_box->disconnect(this);
        delete m_box;
    }
}

void ErrorAlert::follow() {
    if (const std::optional<QString>& text = m_store.error()) {
        present(*text);
        return;
    }
    if (m_box) {
        // Cleared elsewhere: close without reporting a dismissal.
        QMessageBox* box = m_box;
        m_box = nullptr;
        box->disconnect(this);
        box->close();
        box->deleteLater();
    }
}

void ErrorAlert::present(const QString& text) {
    if (!m_box) {
        m_box = new QMessageBox(m_window);
        m_box->setIcon(QMessageBox::Warning);
        m_box->setTextFormat(Qt::PlainText);
        QPushButton* ok = m_box->addButton(QMessageBox::Ok);
        m_box->setEscapeButton(ok);
        connect(m_box, &QDialog::finished, this, &ErrorAlert::dismissed);
        m_box->installEventFilter(this);
    }
    const QString title = localized(u"Unable to complete request");
    m_box->setWindowTitle(title);
    m_box->setText(title);
    m_box->button(QMessageBox::Ok)->setText(localized(u"OK"));
    m_box->setInformativeText(text);
    // The message comes from the server or the store: never read it as markup.
    if (auto* message = m_box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        message->setTextFormat(Qt::PlainText);
    if (!m_box->isVisible())
        m_box->open();
}

bool ErrorAlert::eventFilter(QObject* watched, QEvent* event) {
    // The type first: the box may be in the middle of being destroyed for other events.
    if (event->type() == QEvent::LanguageChange && watched == m_box && m_store.error())
        present(*m_store.error());
    return QObject::eventFilter(watched, event);
}

void ErrorAlert::dismissed() {
    QMessageBox* box = m_box;
    m_box = nullptr;
    if (box)
        box->deleteLater();
    m_store.setError(std::nullopt);
}

} // namespace nerio

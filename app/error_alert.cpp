#include "error_alert.h"

#include "controls/focus_return.h"
#include "services/localization.h"
#include "store/store.h"

#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace nerio {

namespace {

constexpr int readableCharacters = 50;

} // namespace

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
        // A desktop alert's buttons carry words only, whatever the style would add.
        ok->setIcon(QIcon());
        m_box->setEscapeButton(ok);
        if (auto* heading = m_box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            QFont bold = heading->font();
            bold.setBold(true);
            heading->setFont(bold);
        }
        connect(m_box, &QDialog::finished, this, &ErrorAlert::dismissed);
        m_box->installEventFilter(this);
        returnFocusOnClose(*m_box);
    }
    const QString title = localized(u"Unable to complete request");
    m_box->setWindowTitle(title);
    m_box->setText(title);
    m_box->button(QMessageBox::Ok)->setText(localized(u"OK"));
    m_box->setInformativeText(text);
    if (auto* message = m_box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        // The message comes from the server or the store: never read it as markup.
        message->setTextFormat(Qt::PlainText);
        // Wide enough to read: a long message wraps in lines of about fifty characters
        // rather than at the width of the title.
        message->setMinimumWidth(message->fontMetrics().averageCharWidth() * readableCharacters);
    }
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

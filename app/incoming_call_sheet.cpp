#include "incoming_call_sheet.h"

#include "controls/focus_return.h"
#include "controls/screen_fit.h"
#include "controls/typography.h"
#include "services/localization.h"
#include "store/store.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace nerio {

IncomingCallSheet::IncomingCallSheet(Store& store, Row call, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
    , m_call(std::move(call))
    , m_title(new QLabel(this))
    , m_caller(new QLabel(this))
    , m_decline(new QPushButton(this))
    , m_accept(new QPushButton(this)) {
    for (QLabel* label : {m_title, m_caller}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter);
    }
    m_title->setFont(styleFont(TextStyle::Title2));
    m_caller->setFont(styleFont(TextStyle::Body));
    m_caller->setWordWrap(true);
    m_caller->setText(m_store.callerName(m_call));
    // Neither button answers Return or Escape: Escape dismisses the sheet.
    for (QPushButton* button : {m_decline, m_accept}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_decline);
    buttons->addWidget(m_accept);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(18);
    column->addWidget(m_title);
    column->addWidget(m_caller);
    column->addLayout(buttons);

    connect(m_decline, &QPushButton::clicked, this, [this] {
        Store* store = &m_store;
        store->perform(
            [store, call = m_call]() -> QCoro::Task<> { return store->declineIncoming(call); });
    });
    connect(m_accept, &QPushButton::clicked, this, [this] { m_store.acceptIncoming(m_call); });
    applyTexts();
}

void IncomingCallSheet::applyTexts() {
    setWindowTitle(localized(u"Incoming call"));
    m_title->setText(localized(u"Incoming call"));
    m_decline->setText(localized(u"Decline"));
    m_accept->setText(localized(u"Accept call"));
}

void IncomingCallSheet::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QDialog::changeEvent(event);
}

IncomingCallPresenter::IncomingCallPresenter(Store& store, QWidget* window)
    : QObject(window)
    , m_store(store)
    , m_window(window) {
    connect(&m_store, &Store::incomingCallChanged, this, &IncomingCallPresenter::follow);
    follow();
}

IncomingCallPresenter::~IncomingCallPresenter() {
    if (m_sheet) {
        m_sheet->disconnect(this);
        delete m_sheet;
    }
}

void IncomingCallPresenter::follow() {
    const std::optional<Row>& call = m_store.incomingCall();
    if (!call) {
        closeSheet();
        return;
    }
    if (m_sheet && m_sheet->call().id() == call->id())
        return;
    closeSheet();
    m_sheet = new IncomingCallSheet(m_store, *call, m_window);
    connect(m_sheet, &QDialog::finished, this, &IncomingCallPresenter::dismissed);
    returnFocusOnClose(*m_sheet);
    fitToScreen(*m_sheet);
    m_sheet->open();
}

void IncomingCallPresenter::closeSheet() {
    if (!m_sheet)
        return;
    IncomingCallSheet* sheet = m_sheet;
    m_sheet = nullptr;
    sheet->disconnect(this);
    sheet->close();
    sheet->deleteLater();
}

void IncomingCallPresenter::dismissed() {
    IncomingCallSheet* sheet = m_sheet;
    m_sheet = nullptr;
    if (!sheet)
        return;
    const qint64 id = sheet->call().id();
    sheet->deleteLater();
    // Only the call this sheet showed; the store remembers it, so it is not offered again.
    if (m_store.incomingCall() && m_store.incomingCall()->id() == id)
        m_store.setIncomingCall(std::nullopt);
}

} // namespace nerio

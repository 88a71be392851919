#include "incoming_call_sheet.h"

#include "controls/button_keys.h"
#include "controls/focus_return.h"
#include "controls/focus_ring.h"
#include "controls/screen_fit.h"
#include "controls/typography.h"
#include "services/localization.h"
#include "store/store.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

namespace nerio {

namespace {

// A button of the sheet: drawn by the style without its own focus frame, with the ring every
// control shows for the keyboard's focus instead.
class SheetButton final : public QPushButton {
public:
    explicit SheetButton(QWidget* parent)
        : QPushButton(parent) {
        // The sheet's Return clicks no default button: only the focused one answers it.
        setAutoDefault(false);
        setDefault(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.state &= ~QStyle::State_HasFocus;
        painter.drawControl(QStyle::CE_PushButton, option);
        paintFocusRing(painter, *this, ringRadius);
    }

private:
    static constexpr qreal ringRadius = 4;
};

} // namespace

IncomingCallSheet::IncomingCallSheet(Store& store, Row call, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
    , m_call(std::move(call))
    , m_title(new QLabel(this))
    , m_caller(new QLabel(this))
    , m_decline(new SheetButton(this))
    , m_accept(new SheetButton(this)) {
    // Return and Enter click a focused button as Space does, once however long the key is held.
    for (QPushButton* button : {m_decline, m_accept})
        ButtonKeys::install(*button, m_store.clock(), ButtonKeys::Return::Clicks);
    for (QLabel* label : {m_title, m_caller}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter);
    }
    m_title->setFont(styleFont(TextStyle::Title2));
    m_caller->setFont(styleFont(TextStyle::Body));
    m_caller->setWordWrap(true);
    m_caller->setText(m_store.callerName(m_call));
    // The sheet itself holds the focus until the person moves it to a button (Tab, a click):
    // shown in the middle of typing, it answers no key that was meant elsewhere. It is no stop
    // of its own Tab chain.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);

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

void IncomingCallSheet::takeKeys() {
    m_keysAsked = true;
    raise();
    activateWindow();
    if (isActiveWindow())
        focusAccept();
}

void IncomingCallSheet::focusAccept() {
    m_keysAsked = false;
    // Given as a shortcut gives it: the keyboard's focus, with its ring.
    m_accept->setFocus(Qt::ShortcutFocusReason);
}

bool IncomingCallSheet::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // The desktop activates the window when it will; the focus follows once it has, after Qt
    // has put back the window's own focus.
    if (event->type() == QEvent::WindowActivate && m_keysAsked)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_keysAsked && isActiveWindow())
                    focusAccept();
            },
            Qt::QueuedConnection);
    return handled;
}

void IncomingCallSheet::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QDialog::changeEvent(event);
}

QKeySequence IncomingCallPresenter::turnToSheetKey() {
    return QKeySequence(Qt::Key_F6);
}

IncomingCallPresenter::IncomingCallPresenter(Store& store, QWidget* window)
    : QObject(window)
    , m_store(store)
    , m_window(window)
    , m_turnToSheet(new QShortcut(turnToSheetKey(), window)) {
    m_turnToSheet->setEnabled(false);
    connect(m_turnToSheet, &QShortcut::activated, this, [this] {
        if (m_sheet)
            m_sheet->takeKeys();
    });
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
    m_sheet->setAttribute(Qt::WA_ShowWithoutActivating);
    m_sheet->show();
    m_turnToSheet->setEnabled(true);
}

void IncomingCallPresenter::closeSheet() {
    if (!m_sheet)
        return;
    IncomingCallSheet* sheet = m_sheet;
    m_sheet = nullptr;
    m_turnToSheet->setEnabled(false);
    sheet->disconnect(this);
    sheet->close();
    sheet->deleteLater();
}

void IncomingCallPresenter::dismissed() {
    IncomingCallSheet* sheet = m_sheet;
    m_sheet = nullptr;
    m_turnToSheet->setEnabled(false);
    if (!sheet)
        return;
    const qint64 id = sheet->call().id();
    sheet->deleteLater();
    // Only the call this sheet showed; the store remembers it, so it is not offered again.
    if (m_store.incomingCall() && m_store.incomingCall()->id() == id)
        m_store.setIncomingCall(std::nullopt);
}

} // namespace nerio

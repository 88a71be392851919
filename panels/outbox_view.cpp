/*
 * Shows the store's outgoing queue as one block widget per record and lets the user reread it,
 * replay it or forget a confirmation. The list changes only when a read started by refresh()
 * succeeds; a retry ends in such a read, and so does a successful forget. showEntries() then
 * rebuilds the blocks from m_entries. A forget passes from a block's signal through askToForget(),
 * the dialog and m_selected before it reaches the store. The view may be destroyed while a
 * coroutine waits, so each one holds it by QPointer and checks that before touching a member.
 */
#include "outbox_view.h"

#include "confirmation.h"
#include "panel_style.h"

#include "controls/bordered_button.h"
#include "controls/table_text.h"
#include "services/tasks.h"
#include "store/failure_text.h"
#include "store/store.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace nerio {

OutboxEntryBlock::OutboxEntryBlock(Row entry, QWidget* parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
    , m_header(new TintedLabel(TextStyle::Body, Tint::Primary, this))
    , m_clientId(new TintedLabel(TextStyle::Caption, Tint::Secondary, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_header->setText(header(m_entry));
    m_clientId->setText(m_entry.string(u"client_id"));
    column->addWidget(m_header);
    column->addWidget(m_clientId);
    const qint64 status = m_entry.integer(u"error_status");
    // A status below 1 builds no label, so m_refusal stays null and the column keeps no gap for
    // it.
    if (status >= 1) {
        m_refusal = new TintedLabel(TextStyle::Body, Tint::Orange, this);
        // The text is looked up with its placeholder still in it, and the number goes in
        // afterwards: status 429 gives "Needs retry (HTTP 429)" where the text is not translated.
        m_refusal->setText(
            tableText(u"Needs retry (HTTP %lld)").replace(u"%lld"_qs, QString::number(status)));
        column->addWidget(m_refusal);
    }
    if (m_entry.integer(u"message_id") >= 1) {
        m_forget = new BorderedButton(tableText(u"Forget confirmation"), this);
        connect(m_forget, &QPushButton::clicked, this,
                [this] { emit forgetRequested(m_entry); });
        column->addWidget(m_forget, 0, Qt::AlignLeading);
    }
}

QString OutboxEntryBlock::header(const Row& entry) {
    const qint64 message = entry.integer(u"message_id");
    // Conversation 12 with message id 57 gives "Chat #12 · Sent #57"; with message id 0 it gives
    // "Chat #12 · Pending".
    return u"Chat #"_qs + QString::number(entry.integer(u"conversation")) + u" \u00B7 "_qs +
           (message >= 1 ? u"Sent #"_qs + QString::number(message) : u"Pending"_qs);
}

OutboxView::OutboxView(Store& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_explanation(new TintedLabel(TextStyle::Body, Tint::Secondary, this))
    , m_refresh(new BorderedButton(QString(), this))
    , m_retry(new BorderedButton(QString(), this))
    , m_failureLabel(new TintedLabel(TextStyle::Body, Tint::Red, this))
    , m_empty(new TintedLabel(TextStyle::Body, Tint::Primary, this))
    , m_blockColumn(new QVBoxLayout) {
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_retry);
    buttons->addStretch(1);

    m_blockColumn->setContentsMargins(0, 0, 0, 0);
    m_blockColumn->setSpacing(16);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(m_explanation);
    column->addLayout(buttons);
    column->addWidget(m_failureLabel);
    column->addWidget(m_empty);
    column->addLayout(m_blockColumn);
    column->addStretch(1);

    connect(m_refresh, &QPushButton::clicked, this, &OutboxView::refresh);
    connect(m_retry, &QPushButton::clicked, this, &OutboxView::retry);
    applyTexts();
    // With m_read still false this hides both the failure line and the empty text until a read has
    // ended.
    showEntries();
}

void OutboxView::refresh() {
    // The files are read off the GUI thread; the newest read answers, the list stays meanwhile.
    const quint64 read = ++m_reads;
    m_reading = true;
    const QPointer<OutboxView> self(this);
    Store* store = &m_store;
    startTask(
        this,
        [self, store, read]() -> QCoro::Task<> {
            QList<Row> entries;
            std::exception_ptr failure;
            try {
                entries = co_await store->outgoingQueue();
            } catch (...) {
                // The exception is kept, not handled here, so that the check for a destroyed view
                // or a newer read comes before either outcome.
                failure = std::current_exception();
            }
            // If read 2 begins while read 1 runs, read 1 finds m_reads at 2 and leaves without a
            // trace; m_reading stays true until read 2 ends.
            if (!self || self->m_reads != read)
                co_return;
            self->m_reading = false;
            self->m_read = true;
            if (!failure) {
                self->m_entries = std::move(entries);
                self->m_failure.clear();
            } else if (!isCancellation(failure)) {
                self->m_failure = failureText(failure);
            }
            self->showEntries();
        },
        ignoreErrors);
}

void OutboxView::retry() {
    setRetrying(true);
    const QPointer<OutboxView> self(this);
    Store* store = &m_store;
    store->perform([self, store]() -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await store->retryOutgoingQueue();
        } catch (...) {
            failure = std::current_exception();
        }
        // This runs before the rethrow below, so a failed replay also gives the button back and
        // rereads the queue. If the view is gone, the store still gets the failure.
        if (self) {
            self->setRetrying(false);
            self->refresh();
        }
        // The store reports it; the panel's own failure line does not show it.
        if (failure)
            std::rethrow_exception(failure);
    });
}

void OutboxView::askToForget(const Row& entry) {
    // One dialog at a time: a request made while it is open is ignored, and m_selected keeps the
    // record the dialog asks about.
    if (m_confirmation)
        return;
    // A copy is needed: `entry` refers to the row inside a block, and a read that ends while the
    // dialog is open deletes that block.
    m_selected = entry;
    m_confirmation = new Confirmation(
        tableText(u"Forget this local confirmation? The message stays sent. Sending its old "
                  u"draft afterward can create a duplicate."),
        tableText(u"Forget confirmation"), this);
    // `confirmed` has to arrive before `finished`, whose handler empties m_selected; in the other
    // order forgetSelected() would find nothing and return.
    connect(m_confirmation, &Confirmation::confirmed, this, &OutboxView::forgetSelected);
    connect(m_confirmation, &QDialog::finished, this, [this] {
        m_selected.reset();
        m_confirmation = nullptr;
    });
    m_confirmation->open();
}

void OutboxView::forgetSelected() {
    if (!m_selected)
        return;
    // Taking the record out of m_selected means that a second confirmation finds none, so one
    // dialog starts at most one forget.
    const Row entry = *std::exchange(m_selected, std::nullopt);
    const QPointer<OutboxView> self(this);
    Store* store = &m_store;
    // The panel shows its own failure; nothing of it reaches the window's alert.
    store->perform([self, store, entry]() -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await store->forgetOutgoingConfirmation(entry);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            // The list is unchanged here; showEntries() is called to bring up the red line. The
            // text stays until a later read succeeds or another failure replaces it.
            self->m_failure = failureText(failure);
            self->showEntries();
        } else {
            self->refresh();
        }
    });
}

void OutboxView::setRetrying(bool retrying) {
    m_retrying = retrying;
    // The disabled button keeps a second click from starting another replay while one runs.
    m_retry->setEnabled(!retrying);
}

void OutboxView::showEntries() {
    m_failureLabel->setText(m_failure);
    m_failureLabel->setVisible(!m_failure.isEmpty());
    // Nothing is said of the queue before it was first read.
    m_empty->setVisible(m_read && m_entries.isEmpty() && m_failure.isEmpty());

    // Deleting a block also takes it out of m_blockColumn. The deletion is immediate, so
    // showEntries() must not run inside a block's own click; askToForget() keeps to this by only
    // opening the dialog, without waiting for the answer.
    qDeleteAll(m_blocks);
    m_blocks.clear();
    for (const Row& entry : std::as_const(m_entries)) {
        auto* block = new OutboxEntryBlock(entry, this);
        connect(block, &OutboxEntryBlock::forgetRequested, this, &OutboxView::askToForget);
        m_blockColumn->addWidget(block);
        m_blocks.append(block);
    }
}

void OutboxView::applyTexts() {
    m_explanation->setText(
        tableText(u"Only local retry records are shown. Forgetting a confirmation does not "
                  u"delete the sent message. Clear its old draft before sending again."));
    m_refresh->setText(tableText(u"Refresh"));
    m_retry->setText(tableText(u"Retry pending messages"));
    m_empty->setText(tableText(u"The queue is empty."));
}

void OutboxView::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored; they do not start a read.
    if (!event->spontaneous())
        refresh();
    QWidget::showEvent(event);
}

void OutboxView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
        // The blocks look up their texts in their constructor, so a new language needs new blocks.
        // m_failure keeps the wording it was made with.
        showEntries();
    }
    QWidget::changeEvent(event);
}

} // namespace nerio

#pragma once

#include "confirmation.h"

#include "services/row.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace nerio {

class Store;

// One record of the outgoing queue: its header, client message id, the refusal when the
// server refused it, and "Forget confirmation" when the server confirmed it.
class OutboxEntryBlock : public QWidget {
    Q_OBJECT

public:
    // `entry` is a QueueRow.
    explicit OutboxEntryBlock(Row entry, QWidget* parent = nullptr);

    // "Chat #<conversation> · Sent #<message id>", or "… · Pending" before a confirmation.
    static QString header(const Row& entry);

    const Row& entry() const { return m_entry; }
    QLabel* headerLabel() const { return m_header; }
    QLabel* clientIdLabel() const { return m_clientId; }
    // Null unless the server refused the send.
    QLabel* refusalLabel() const { return m_refusal; }
    // Null unless the server confirmed the send.
    QPushButton* forgetButton() const { return m_forget; }

signals:
    void forgetRequested(const nerio::Row& entry);

private:
    Row m_entry;
    QLabel* m_header;
    QLabel* m_clientId;
    QLabel* m_refusal = nullptr;
    QPushButton* m_forget = nullptr;
};

// The "Outgoing queue" page of the settings: this device's queued sends as last read from the
// store, a refresh, a retry of what waits, and forgetting a kept confirmation. It reads the
// queue when shown, on "Refresh", after every retry it started and after a successful forget;
// it shows the failures of reading and forgetting itself, in red. Until the first read ends
// it shows neither entries nor "The queue is empty.".
class OutboxView : public QWidget {
    Q_OBJECT

public:
    // `store` must outlive the view.
    explicit OutboxView(Store& store, QWidget* parent = nullptr);

    const QList<Row>& entries() const { return m_entries; }
    const QString& failure() const { return m_failure; }
    bool retrying() const { return m_retrying; }
    // A read of the queue is running.
    bool reading() const { return m_reading; }
    // The record whose confirmation the open dialog asks to forget.
    const std::optional<Row>& selected() const { return m_selected; }

    // Reads the list again, the files off the GUI thread; when the read ends, its list shows,
    // or its failure above the old list.
    void refresh();
    // Makes the store replay the queue now; refreshes when that ends, however it ends.
    void retry();
    // Asks whether to forget the confirmation of `entry`.
    void askToForget(const Row& entry);

    QPushButton* refreshButton() const { return m_refresh; }
    QPushButton* retryButton() const { return m_retry; }
    QLabel* failureLabel() const { return m_failureLabel; }
    QLabel* emptyLabel() const { return m_empty; }
    QList<OutboxEntryBlock*> blocks() const { return m_blocks; }
    // The open "Forget this local confirmation?" dialog, else null.
    Confirmation* confirmation() const { return m_confirmation; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void forgetSelected();
    void setRetrying(bool retrying);
    void showEntries();
    void applyTexts();

    Store& m_store;
    QList<Row> m_entries;
    QString m_failure;
    bool m_retrying = false;
    bool m_reading = false;
    bool m_read = false;  // a read has ended
    quint64 m_reads = 0; // the reads begun; only the newest one's answer is taken
    std::optional<Row> m_selected;

    QLabel* m_explanation;
    QPushButton* m_refresh;
    QPushButton* m_retry;
    QLabel* m_failureLabel;
    QLabel* m_empty;
    QVBoxLayout* m_blockColumn;
    QList<OutboxEntryBlock*> m_blocks;
    QPointer<Confirmation> m_confirmation;
};

} // namespace nerio

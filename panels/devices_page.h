#pragma once

#include "services/row.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace nerio {

class Store;

// Whether a device row is this device: its "current" is a JSON true or the number 1.
bool isCurrentDevice(const Row& device);
// Whether a device row may be revoked from here: another device whose "status" is exactly
// "active".
bool mayRevoke(const Row& device);
// The status line of a device row: its "status", " · ", its "last_seen_at", both as sent.
QString deviceStatusLine(const Row& device);

// One registered device: its symbol, name and status line, and "Revoke device" when it may be
// revoked.
class DeviceRow : public QWidget {
    Q_OBJECT

public:
    explicit DeviceRow(Row device, QWidget* parent = nullptr);

    const Row& device() const { return m_device; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* statusLabel() const { return m_status; }
    // Null when the device may not be revoked.
    QPushButton* revokeButton() const { return m_revoke; }

signals:
    void revokeRequested(const nerio::Row& device);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Row m_device;
    QLabel* m_name;
    QLabel* m_status;
    QPushButton* m_revoke = nullptr;
};

// The "Connected devices" page: one row per device of Store::devices, in the server's order,
// and nothing at all while the list is empty. Each time it comes on screen it asks the store
// to load the list again.
class DevicesPage : public QWidget {
    Q_OBJECT

public:
    // `store` must outlive the page.
    explicit DevicesPage(Store& store, QWidget* parent = nullptr);

    QList<DeviceRow*> rows() const { return m_rows; }

signals:
    // A row's "Revoke device" was pressed.
    void revokeRequested(const nerio::Row& device);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showDevices();

    Store& m_store;
    QVBoxLayout* m_column;
    QList<DeviceRow*> m_rows;
};

} // namespace nerio

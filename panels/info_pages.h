#pragma once

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace nerio {

// A line of text after its symbol, both in the primary colour.
class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(const QString& symbol, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_label;
};

// The "Notifications" page: when notifications are shown.
class NotificationsPage : public QWidget {
    Q_OBJECT

public:
    explicit NotificationsPage(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();

    SymbolLabel* m_running;
    QLabel* m_afterQuitting;
};

// The "Privacy & Security" page: where keys and history stay, and the link to the connected
// devices.
class PrivacyPage : public QWidget {
    Q_OBJECT

public:
    explicit PrivacyPage(QWidget* parent = nullptr);

    QAbstractButton* devicesLink() const { return m_devicesLink; }

signals:
    // The Connected devices link was pressed.
    void devicesRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();

    SymbolLabel* m_keys;
    SymbolLabel* m_history;
    QLabel* m_olderMessages;
    QAbstractButton* m_devicesLink;
    QLabel* m_devicesLinkLabel;
};

} // namespace nerio

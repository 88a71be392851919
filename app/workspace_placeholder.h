#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace nerio {

class Store;

// Stands where the workspace will be: says who is signed in and offers to sign out. The
// workspace with its navigation rail and conversation list takes its place.
class WorkspacePlaceholder : public QWidget {
    Q_OBJECT

public:
    // `store` must outlive the view.
    explicit WorkspacePlaceholder(Store& store, QWidget* parent = nullptr);

    QLabel* signedInLabel() const { return m_signedIn; }
    QPushButton* signOutButton() const { return m_signOut; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();

    Store& m_store;
    QLabel* m_signedIn;
    QPushButton* m_signOut;
};

} // namespace nerio

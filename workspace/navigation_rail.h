#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace nerio {

class Avatar;
class Store;

// One section's button on the rail: its symbol, blue on a tinted rounded square while its
// section is the current one.
class RailButton : public QAbstractButton {
    Q_OBJECT

public:
    RailButton(QString title, QString symbol, QWidget* parent = nullptr);

    // The English section title: the value of Store::section it selects.
    QString title() const { return m_title; }
    QString symbol() const { return m_symbol; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_symbol;
};

// The narrow column on the leading edge of the workspace: one button per section, in rail
// order, and at the bottom the signed-in user's picture, which opens the settings. Up and Down
// move the keyboard focus along the rail and stop at its ends; Left and Right leave it where it
// is (a button alone would hand the focus on along the window's Tab chain).
class NavigationRail : public QWidget {
    Q_OBJECT

public:
    static constexpr int wideWidth = 78;
    static constexpr int compactWidth = 60;

    // `store` must outlive the rail.
    explicit NavigationRail(Store& store, QWidget* parent = nullptr);

    void setCompact(bool compact);

    const QList<RailButton*>& sectionButtons() const { return m_buttons; }
    QAbstractButton* accountButton() const { return m_account; }
    Avatar* accountAvatar() const { return m_avatar; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The arrow keys on the rail's buttons.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The buttons in the order they stand, the account button last.
    QList<QAbstractButton*> stops() const;
    void followSection();
    void followUser();
    void applyTexts();

    Store& m_store;
    QList<RailButton*> m_buttons;
    QAbstractButton* m_account;
    Avatar* m_avatar;
};

} // namespace nerio

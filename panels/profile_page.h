#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace nerio {

class Avatar;
class ProminentButton;
class Store;

// The signed-in user's picture as a button: the avatar (the new picture while it is being
// uploaded drawn over it) with a camera badge at its bottom trailing corner.
class AvatarButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int side = 88;

    explicit AvatarButton(QWidget* parent = nullptr);

    Avatar* avatar() const { return m_avatar; }
    // Drawn over the avatar while not null.
    void setPreview(const QImage& preview);
    const QImage& preview() const { return m_preview; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Avatar* m_avatar;
    QWidget* m_overlay;
    QImage m_preview;
};

// The "My account" page: the picture, and the display name, username and about texts with
// "Save changes". The fields are filled from the signed-in user by fill(); nothing else
// overwrites what is typed, except the account the server stored after a successful save in
// the fields nobody edited while it was saving.
class ProfilePage : public QWidget {
    Q_OBJECT

public:
    // `store` must outlive the page.
    explicit ProfilePage(Store& store, QWidget* parent = nullptr);

    // Puts the signed-in user's texts into the fields ("" for each missing one).
    void fill();
    // Saves the three texts as typed, unless a save runs or the username is empty.
    void save();
    // After a save of `name`, `username` and `bio`: each field that still holds what was sent
    // shows what the server stored; a field edited meanwhile keeps its text.
    void showSaved(const QString& name, const QString& username, const QString& bio);

    bool saving() const { return m_saving; }
    bool canSave() const;

    AvatarButton* avatarButton() const { return m_avatarButton; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* usernameField() const { return m_username; }
    QPlainTextEdit* bioField() const { return m_bio; }
    ProminentButton* saveButton() const { return m_save; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void setSaving(bool saving);
    void refresh();
    void followUser();
    void fitBio();
    void applyTexts();

    Store& m_store;
    bool m_saving = false;
    AvatarButton* m_avatarButton;
    QLabel* m_nameTitle;
    QLineEdit* m_name;
    QLabel* m_usernameTitle;
    QLineEdit* m_username;
    QLabel* m_bioTitle;
    QPlainTextEdit* m_bio;
    ProminentButton* m_save;
};

} // namespace nerio

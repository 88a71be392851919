#pragma once

#include "login_form.h"

#include <QImage>
#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace nerio {

class ProminentButton;
class SegmentedControl;
class Store;

// The screen shown while nobody is signed in: one form to sign in, or to register with a
// display name and a confirmed password. It checks the input before it lets a submission
// through, hands it to Store::login, shows a spinner while the store is busy and empties the
// password fields after every attempt. Failures reach the user through the store's error
// text. Below 760 units of width it drops the branding panel and shows the logo above the
// form. Each screen starts with the caret in Username when it first shows.
class LoginView : public QWidget {
    Q_OBJECT

public:
    static constexpr int compactBelow = 760;

    // `store` must outlive the view. The form starts empty, in sign-in mode.
    explicit LoginView(Store& store, QWidget* parent = nullptr);
    ~LoginView() override;

    // The form as the fields hold it now.
    LoginForm form() const;
    bool canSubmit() const { return form().canSubmit(); }
    bool isCompact() const { return m_compact; }

    // Submits the form when it passes its rules and the store is not busy: a task signs in
    // (or registers) and then empties both password fields, whatever the outcome.
    void signIn();

    // Switches between signing in (false) and registering (true); a change empties both
    // password fields.
    void setRegistering(bool registering);

    // The controls, for the tests and for focus handling.
    SegmentedControl* modePicker() const { return m_modePicker; }
    QLineEdit* displayNameField() const { return m_displayName; }
    QLineEdit* usernameField() const { return m_username; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* confirmationField() const { return m_confirmation; }
    QLabel* headingLabel() const { return m_heading; }
    QLabel* lengthHint() const { return m_lengthHint; }
    QLabel* mismatchWarning() const { return m_mismatch; }
    ProminentButton* submitButton() const { return m_submit; }
    QWidget* brandingPanel() const { return m_branding; }
    QLabel* formLogo() const { return m_formLogo; }
    QLabel* productTitle() const { return m_productTitle; }

    // The brand logo among the application's resources; null when it is missing or cannot
    // be decoded.
    static QImage brandLogo();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildForm(QVBoxLayout* form);
    void setCompact(bool compact);
    void applyTexts();
    void applyColors();
    void refresh();
    void clearPasswords();

    Store& m_store;
    bool m_registering = false;
    bool m_compact = false;
    bool m_shown = false;

    QWidget* m_branding;
    QLabel* m_brandingLogo;
    QLabel* m_brandingTitle;
    QLabel* m_tagline;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    QLabel* m_formLogo;
    QLabel* m_productTitle = nullptr;
    SegmentedControl* m_modePicker = nullptr;
    QLabel* m_heading = nullptr;
    QLineEdit* m_displayName = nullptr;
    QLineEdit* m_username = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirmation = nullptr;
    QLabel* m_lengthHint = nullptr;
    QLabel* m_mismatch = nullptr;
    ProminentButton* m_submit = nullptr;
};

} // namespace nerio

#pragma once

#include <QString>

namespace nerio {

// What the sign-in and registration form holds, and the rules a submission must pass.
struct LoginForm {
    // Registration passwords are measured in UTF-8 bytes, not characters.
    static constexpr qsizetype minimumPasswordBytes = 8;
    static constexpr qsizetype maximumPasswordBytes = 256;

    QString username;
    QString password;
    bool registering = false;
    QString confirmation;
    QString displayName;

    // The username as it is sent: without leading and trailing white space.
    QString submittedUsername() const { return username.trimmed(); }

    // A username that is not only white space and a password that is not empty; when
    // registering, also a password of 8 to 256 UTF-8 bytes that equals the confirmation
    // exactly. The password is never trimmed and the display name has no rule.
    bool canSubmit() const;

    // Whether the form warns that the confirmation differs: only when registering and the
    // confirmation is not empty.
    bool confirmationMismatch() const;
};

} // namespace nerio

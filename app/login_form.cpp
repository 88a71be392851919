/*
 * Judges the form from its current fields alone and changes none of them.
 */
#include "login_form.h"

namespace nerio {

bool LoginForm::canSubmit() const {
    if (submittedUsername().isEmpty() || password.isEmpty())
        return false;
    if (!registering)
        return true;
    // Four characters of two bytes each reach the minimum of 8; seven ASCII letters do not.
    const qsizetype bytes = password.toUtf8().size();
    return bytes >= minimumPasswordBytes && bytes <= maximumPasswordBytes &&
           password == confirmation;
}

bool LoginForm::confirmationMismatch() const {
    return registering && !confirmation.isEmpty() && confirmation != password;
}

} // namespace nerio

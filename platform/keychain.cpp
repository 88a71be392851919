/*
 * Maps the keychain's status numbers to fixed English sentences, which message() returns unless a
 * backend overrides it.
 */
#include "keychain.h"

namespace nerio {

QString Keychain::statusMessage(Status status) {
    switch (status) {
    case itemNotFound:
        return QStringLiteral("The item could not be found in the keyring.");
    case duplicateItem:
        return QStringLiteral("The item already exists in the keyring.");
    case locked:
        return QStringLiteral("The keyring is locked. Unlock it and try again.");
    case unavailable:
        return QStringLiteral("No keyring service is available.");
    case noDefaultKeyring:
        return QStringLiteral("The keyring service has no default keyring.");
    case refused:
        return QStringLiteral("The keyring service refused access.");
    case failure:
        return QStringLiteral("The keyring service reported an error.");
    // Status is a plain qint32, so the compiler cannot flag a constant without a case; its text
    // would just be empty.
    default:
        return {};
    }
}

} // namespace nerio

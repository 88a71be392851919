#pragma once

#include "keychain.h"

namespace nerio {

// The keychain of a Linux desktop: the Secret Service (GNOME Keyring, KWallet) on the
// session bus, through libsecret. Items live in the default keyring with the attributes
// "service" and "account"; the secret is stored as binary data
// ("application/octet-stream"), zero bytes included.
//
// Every operation first asks the service for its default keyring and whether it is
// locked, so a missing item is never confused with an unreachable, absent or locked
// keyring: those answer unavailable, noDefaultKeyring or locked. The backend never opens
// an unlock prompt; the user unlocks the keyring the usual way and tries again.
//
// Items are only ever added to a keyring that is unlocked, which is when the desktop has
// been unlocked at least once, and the Secret Service does not copy them to other
// devices: the one accessibility the client asks for holds by nature.
//
// Calls block on the session bus; use one instance from one thread at a time.
class SecretServiceKeychain final : public Keychain {
public:
    CopyResult copy(const Query& query) override;
    Status update(const Query& query, const QByteArray& data) override;
    Status add(const Query& query, const QByteArray& data, Accessibility accessibility) override;
    Status remove(const Query& query) override;
};

} // namespace nerio

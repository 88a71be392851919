#pragma once

#include "server/passwords.h"
#include "server/server_context.h"

#include <QString>

namespace nerio::devserver {

// Accounts, sessions, devices, presence, profile and user search:
// login, register, me, logout, profile_update, users_search, presence,
// devices_register, devices_list, devices_revoke.
class AccountEndpoints : public EndpointGroup {
public:
    explicit AccountEndpoints(ServerContext context);
    void addRoutes(Routes& routes);

    // Creates the account unless the username is taken; used for seeding.
    // Returns false when the username or password is not acceptable.
    bool createIfMissing(const QString& username, const QString& password);

    static bool isValidUsername(const QString& username);

private:
    QString m_dummyHash; // verified against when the username is unknown, to even out timing
    // Sign-ins and registrations hashing at once; a further one is answered as busy.
    PasswordWork m_passwordWork{64};
};

} // namespace nerio::devserver

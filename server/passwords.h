#pragma once

#include <QString>

namespace nerio::devserver {

// Salted scrypt hashes of account passwords, stored as one text:
// "scrypt$N$r$p$<salt base64>$<hash base64>".
QString hashPassword(const QString& password);
// True when the password matches the stored hash; false for a malformed hash.
bool verifyPassword(const QString& password, const QString& stored);

} // namespace nerio::devserver

#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace nerio {

// Links that name a user to open a direct conversation with:
//   https://<host of the server base>/add/<username>   (port absent or 443)
//   nerio://add/<username>
// Neither form may carry a user or password part. The username is the link's last path
// component (query and fragment aside, a trailing "/" ignored).
class ContactLink {
public:
    ContactLink() = delete;

    // The username a contact link names, or nothing when `link` is not a contact link or its
    // username breaks the rule. `serverBase` is the one configured server address (API::base()).
    static std::optional<QString> username(const QUrl& link, const QUrl& serverBase);

    // 3 to 50 ASCII letters, digits, ".", "_" or "-", with a letter or digit at both ends.
    static bool isUsername(QStringView text);
};

} // namespace nerio

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nerio {

// The system keychain as the vault speaks to it: generic-password items located by a
// service and an account name, each operation answering with a 32-bit status.
class Keychain {
public:
    using Status = qint32;

    // The statuses the vault tells apart. Their numbers are the ones the client has always
    // used, so failure texts read the same on every platform.
    static constexpr Status success = 0;
    static constexpr Status itemNotFound = -25300;
    static constexpr Status duplicateItem = -25299;
    // The keyring exists but is locked; nothing can be read or written until it is unlocked.
    static constexpr Status locked = -25308;
    // No keyring service answers (no D-Bus session, no Secret Service provider).
    static constexpr Status unavailable = -25291;
    // The service answers but has no default keyring to keep items in.
    static constexpr Status noDefaultKeyring = -25294;
    // The service refused the request (access denied, a prompt dismissed).
    static constexpr Status refused = -25293;
    // Any other failure of the service.
    static constexpr Status failure = -2070;

    // When an added item may be read. The only value the client uses.
    enum class Accessibility { AfterFirstUnlockThisDeviceOnly };

    // The attributes that locate one item.
    struct Query {
        QString service;
        QString account;
    };

    struct CopyResult {
        Status status = success;
        // The item's data; absent unless the status is success, and a backend may answer
        // success without it.
        std::optional<QByteArray> data;
    };

    Keychain() = default;
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;
    virtual ~Keychain() = default;

    // The data of the one item matching `query`.
    virtual CopyResult copy(const Query& query) = 0;

    // Replaces the data of the existing item; itemNotFound when there is none.
    virtual Status update(const Query& query, const QByteArray& data) = 0;

    // Adds a new item; duplicateItem when one exists already.
    virtual Status add(const Query& query, const QByteArray& data, Accessibility accessibility) = 0;

    // Deletes the item; itemNotFound when there is none.
    virtual Status remove(const Query& query) = 0;

    // The system's message for `status`, empty when it has none.
    virtual QString message(Status status) const { return statusMessage(status); }

    // The messages of the statuses above; empty for success and unknown numbers.
    static QString statusMessage(Status status);
};

} // namespace nerio

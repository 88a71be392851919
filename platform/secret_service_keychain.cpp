/*
 * Stores, reads, changes and deletes secrets in the desktop's default keyring through libsecret's
 * blocking calls. The four operations all begin with find(), which has openDefaultKeyring() reach
 * the service, pick the default collection and check its lock, and then searches by service and
 * account. A status other than success ends the operation before it touches an item. The class
 * keeps no state between calls. Handles and errors sit in owning pointers, so early returns
 * release them, and statusOf() turns errors into keychain statuses.
 */
#include "secret_service_keychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

namespace nerio {
namespace {

// Owners of the GLib and libsecret handles used below.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ObjectListDeleter {
    // Drops the reference on each element as well as the nodes, so an item borrowed from the list
    // must not be used after the list is gone.
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct VariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using ObjectListPtr = std::unique_ptr<GList, ObjectListDeleter>;
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// Collects a GError from a call that takes GError**.
class ErrorSlot {
public:
    // GLib expects the error to be null when a call begins. take() resets it, so one slot can
    // serve several calls in a row if it is emptied after a failure.
    GError** out() { return &m_raw; }
    ErrorPtr take() { return ErrorPtr(std::exchange(m_raw, nullptr)); }
    ~ErrorSlot() {
        if (m_raw)
            g_error_free(m_raw);
    }
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;

private:
    GError* m_raw = nullptr;
};

// The items' schema (their "xdg:schema" attribute) and attributes.
const SecretSchema& schema() {
    // With SECRET_SCHEMA_NONE, libsecret matches the schema's name too when it searches, so
    // changing the name or an attribute would put stored items out of reach. The null name ends
    // the attribute list.
    static const SecretSchema value = {
        "org.nerio.Keychain.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return value;
}

constexpr char contentType[] = "application/octet-stream";

// Maps a failure of a call to a service that could be reached.
Keychain::Status statusOf(const GError* error) {
    // Codes are unique only within their domain, so the domain is compared first. `error` must not
    // be null; callers that may have none pick a status themselves.
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            return Keychain::locked;
        return Keychain::failure;
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return Keychain::refused;
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
        // The bus tried to start the service on demand and could not, which counts the same as
        // having no service.
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return Keychain::unavailable;
        default:
            return Keychain::failure;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_PERMISSION_DENIED:
        case G_IO_ERROR_CANCELLED:
            return Keychain::refused;
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_TIMED_OUT:
        case G_IO_ERROR_CONNECTION_CLOSED:
        case G_IO_ERROR_NOT_CONNECTED:
            return Keychain::unavailable;
        default:
            return Keychain::failure;
        }
    }
    return Keychain::failure;
}

HashTablePtr attributesOf(const Keychain::Query& query) {
    const QByteArray service = query.service.toUtf8();
    const QByteArray account = query.account.toUtf8();
    // libsecret copies the strings into the table, so the UTF-8 arrays may go when this function
    // returns.
    return HashTablePtr(secret_attributes_build(&schema(), "service", service.constData(),
                                                "account", account.constData(), nullptr));
}

// The unlocked default keyring, or the status that says why there is none.
struct Keyring {
    Keychain::Status status = Keychain::success;
    CollectionPtr collection;
};

Keyring openDefaultKeyring() {
    ErrorSlot error;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service) {
        const ErrorPtr failure = error.take();
        const Keychain::Status status = failure ? statusOf(failure.get()) : Keychain::unavailable;
        // Only a refusal keeps its own status here. SECRET_ERROR_PROTOCOL, for example, is a
        // failure to statusOf() but ends as unavailable, while G_DBUS_ERROR_ACCESS_DENIED stays
        // refused.
        return {status == Keychain::refused ? status : Keychain::unavailable, {}};
    }

    CollectionPtr collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    // The error is looked at before the pointer: a null collection with an error is a failed
    // lookup, one without means that no keyring has the default alias.
    if (const ErrorPtr failure = error.take())
        return {statusOf(failure.get()), {}};
    if (!collection)
        return {Keychain::noDefaultKeyring, {}};

    // Ask the service itself whether the keyring is locked: a proxy's cached properties
    // are only refreshed while a GLib main loop runs.
    GDBusProxy* proxy = G_DBUS_PROXY(collection.get());
    // Because "(v)" is given as the expected type, GLib reports a reply of another shape as an
    // error, and the unpacking below can rely on it. A timeout of -1 is GLib's default.
    const VariantPtr reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
        g_dbus_proxy_get_object_path(proxy), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (const ErrorPtr failure = error.take())
        return {statusOf(failure.get()), {}};
    GVariant* boxed = nullptr;
    // Unpacking "v" yields a new reference, which lockedValue takes over. The service decides what
    // the variant holds, so its type is checked before the boolean is read.
    g_variant_get(reply.get(), "(v)", &boxed);
    const VariantPtr lockedValue(boxed);
    if (!g_variant_is_of_type(lockedValue.get(), G_VARIANT_TYPE_BOOLEAN))
        return {Keychain::failure, {}};
    if (g_variant_get_boolean(lockedValue.get()))
        return {Keychain::locked, {}};
    return {Keychain::success, std::move(collection)};
}

// The items of the default keyring that match `query`.
struct Matches {
    Keychain::Status status = Keychain::success;
    // Kept so that add() creates its item in the same collection that was searched.
    CollectionPtr collection;
    // Null when nothing matched, as GLib's empty list is a null pointer.
    ObjectListPtr items;
};

Matches find(const Keychain::Query& query, SecretSearchFlags flags) {
    Keyring keyring = openDefaultKeyring();
    if (keyring.status != Keychain::success)
        return {keyring.status, {}, {}};
    ErrorSlot error;
    const HashTablePtr attributes = attributesOf(query);
    // Without SECRET_SEARCH_ALL libsecret returns a single match, but update() and remove() must
    // reach duplicates too. No flag asks for unlocking, so the search raises no prompt.
    ObjectListPtr items(secret_collection_search_sync(
        keyring.collection.get(), &schema(), attributes.get(),
        static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr, error.out()));
    if (const ErrorPtr failure = error.take())
        return {statusOf(failure.get()), {}, {}};
    return {Keychain::success, std::move(keyring.collection), std::move(items)};
}

ValuePtr valueOf(const QByteArray& data) {
    return ValuePtr(secret_value_new(data.constData(), data.size(), contentType));
}

} // namespace

Keychain::CopyResult SecretServiceKeychain::copy(const Query& query) {
    const Matches matches = find(query, SECRET_SEARCH_LOAD_SECRETS);
    if (matches.status != success)
        return {matches.status, std::nullopt};
    if (!matches.items)
        return {itemNotFound, std::nullopt};
    auto* item = static_cast<SecretItem*>(matches.items->data);
    // An item has a locked property of its own beside the keyring's.
    if (secret_item_get_locked(item))
        return {locked, std::nullopt};
    const ValuePtr value(secret_item_get_secret(item));
    // The item exists but came without a secret. Success with no value differs both from
    // itemNotFound and from an empty secret, which is an empty array.
    if (!value)
        return {success, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The explicit length keeps zero bytes inside the secret, and the array is a copy that
    // outlives `value`.
    return {success, QByteArray(bytes, static_cast<qsizetype>(length))};
}

Keychain::Status SecretServiceKeychain::update(const Query& query, const QByteArray& data) {
    const Matches matches = find(query, SECRET_SEARCH_NONE);
    if (matches.status != success)
        return matches.status;
    if (!matches.items)
        return itemNotFound;
    const ValuePtr value = valueOf(data);
    // Each match gets the new data, because copy() answers from whichever comes first. The first
    // error ends the loop; items already passed keep the new secret.
    for (GList* node = matches.items.get(); node; node = node->next) {
        ErrorSlot error;
        if (!secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), value.get(), nullptr,
                                         error.out())) {
            const ErrorPtr failure = error.take();
            return failure ? statusOf(failure.get()) : Keychain::failure;
        }
    }
    return success;
}

Keychain::Status SecretServiceKeychain::add(const Query& query, const QByteArray& data,
                                            Accessibility) {
    const Matches matches = find(query, SECRET_SEARCH_NONE);
    if (matches.status != success)
        return matches.status;
    // SECRET_ITEM_CREATE_NONE does not replace an item with equal attributes but adds another
    // beside it, so a match has to end the call here.
    if (matches.items)
        return duplicateItem;
    // The label is only for display, such as "mail: anna" for service "mail" and account "anna";
    // searches go by the attributes.
    const QByteArray label = (query.service + QStringLiteral(": ") + query.account).toUtf8();
    const HashTablePtr attributes = attributesOf(query);
    const ValuePtr value = valueOf(data);
    ErrorSlot error;
    const std::unique_ptr<SecretItem, ObjectDeleter> item(secret_item_create_sync(
        matches.collection.get(), &schema(), attributes.get(), label.constData(), value.get(),
        SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    if (!item) {
        const ErrorPtr failure = error.take();
        return failure ? statusOf(failure.get()) : Keychain::failure;
    }
    return success;
}

Keychain::Status SecretServiceKeychain::remove(const Query& query) {
    const Matches matches = find(query, SECRET_SEARCH_NONE);
    if (matches.status != success)
        return matches.status;
    if (!matches.items)
        return itemNotFound;
    // Duplicates go as well, since one left behind would still be found by copy().
    for (GList* node = matches.items.get(); node; node = node->next) {
        ErrorSlot error;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, error.out())) {
            const ErrorPtr failure = error.take();
            return failure ? statusOf(failure.get()) : Keychain::failure;
        }
    }
    return success;
}

} // namespace nerio

#include "Platform/Desktop/KeychainStore.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace Platform::Desktop {

namespace {

const SecretSchema* itemSchema()
{
    // Items are found by their two attributes alone, as other tools of the desktop find them.
    static const SecretSchema schema = [] {
        // Zeroing the whole schema also ends the attribute list, which stops at the first entry
        // without a name.
        SecretSchema made{};
        made.name = "com.velmora.ambrel.Secret";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueFree {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Throws the error when the call left one.
void check(GError* raw)
{
    // Takes ownership before the throw, so the error is freed once its message has been copied
    // into the exception.
    const std::unique_ptr<GError, ErrorFree> error(raw);
    if (error)
        throw KeychainError(error->code, error->message ? error->message : "");
}

struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

// Whether the key has an item that stays locked. A lookup whose unlock prompt was dismissed
// answers as if nothing were stored, which would read as signed out or as a device without keys.
bool itemStaysLocked(const std::string& service, const std::string& key)
{
    GHashTable* attributes
        = secret_attributes_build(itemSchema(), "service", service.c_str(), "account", key.c_str(), nullptr);
    GError* raw = nullptr;
    const std::unique_ptr<GList, ItemsFree> items(
        secret_service_search_sync(nullptr, itemSchema(), attributes, SECRET_SEARCH_ALL, nullptr, &raw));
    g_hash_table_unref(attributes);
    const std::unique_ptr<GError, ErrorFree> error(raw);
    for (GList* item = items.get(); item; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data)))
            return true;
    }
    return false;
}

} // namespace

KeychainError::KeychainError(int status, const std::string& message)
    : std::runtime_error("Keychain error " + std::to_string(status) + ": " + message)
    , status_(status)
{
}

KeychainStore::KeychainStore(std::string service)
    : service_(std::move(service))
{
}

std::optional<SecretBytes> KeychainStore::data(const std::string& key)
{
    GError* error = nullptr;
    const std::unique_ptr<SecretValue, ValueFree> value(secret_password_lookup_binary_sync(
        itemSchema(), nullptr, &error, "service", service_.c_str(), "account", key.c_str(), nullptr));
    check(error);
    if (!value) {
        if (itemStaysLocked(service_, key))
            throw KeychainError(SECRET_ERROR_IS_LOCKED, "The keyring is locked");
        return std::nullopt;
    }
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    return SecretBytes(bytes, bytes + length);
}

void KeychainStore::set(const SecretBytes& bytes, const std::string& key)
{
    const std::unique_ptr<SecretValue, ValueFree> value(secret_value_new(
        reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size()), "application/octet-stream"));
    // The label is what keyring programs show; lookups go by the attributes and ignore it.
    const std::string label = service_ + " " + key;
    GError* error = nullptr;
    // Storing replaces an item with the same attributes.
    secret_password_store_binary_sync(itemSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
        &error, "service", service_.c_str(), "account", key.c_str(), nullptr);
    check(error);
}

void KeychainStore::remove(const std::string& key)
{
    GError* error = nullptr;
    // A key without an item is no error: the call then returns false without one.
    secret_password_clear_sync(
        itemSchema(), nullptr, &error, "service", service_.c_str(), "account", key.c_str(), nullptr);
    check(error);
}

bool KeychainStore::serviceAnswers()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (service)
        g_object_unref(service);
    // From here on both pointers are only compared with null, not followed.
    const std::unique_ptr<GError, ErrorFree> owned(error);
    return service != nullptr && !error;
}

} // namespace Platform::Desktop

// Reads arbitrary bytes as the stored vault item: the vault's operations must keep their
// promises (loading a session and the installation identifier never fail), and a vault record
// that reads must write and read back the same.
#include "AmbrelClient/Service/CredentialStore.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/InMemorySecretStorage.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using AmbrelClient::CredentialStore;
    using AmbrelClient::CredentialVaultRecord;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto storage = std::make_shared<Platform::InMemorySecretStorage>();
    storage->setContents({{CredentialStore::vaultKey, Platform::SecretBytes(data, data + size)}});
    CredentialStore store(storage);
    try {
        store.loadSession();
        if (store.installationId().empty())
            std::abort();
        store.identity();
    } catch (const std::exception&) {
        // identity() reports an unreadable vault or stored keys that are not keys.
    }

    CredentialVaultRecord record;
    try {
        record = Foundation::decodeJSON<CredentialVaultRecord>(text);
    } catch (const Foundation::DecodeError&) {
        return 0;
    }
    const auto written = Foundation::encodeJSONText(record, Foundation::DateForm::RFC3339);
    try {
        if (Foundation::decodeJSON<CredentialVaultRecord>(written).values != record.values)
            std::abort();
    } catch (const Foundation::DecodeError&) {
        std::abort();
    }
    return 0;
}

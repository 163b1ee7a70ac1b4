#pragma once

#include "AmbrelClient/Service/Tokens.hpp"
#include "AmbrelClient/Service/User.hpp"
#include "AmbrelProtocol/DeviceIdentity.hpp"
#include "AmbrelProtocol/MacRole.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Platform/Logger.hpp"
#include "Platform/SecretStorage.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace AmbrelClient {

struct CredentialVaultRecord;

// The secrets that make this computer a known device of the service: the signed-in session,
// the installation identifier and the device's two private keys. With consolidation on (the
// application's way) they all live in one storage item, the vault; older items of one secret
// each are folded into it once. Each operation runs under the store's lock, so the store may
// be called from any thread.
class CredentialStore {
public:
    // The signed-in state, mirrored from the service client.
    struct Session {
        std::string serverURL; // the service's address, as its absolute text
        User user;
        std::string deviceId;
        Tokens tokens;

        bool operator==(const Session&) const = default;
    };

    // The vault item's name, and the secrets' names inside it (and of the older items).
    static constexpr const char* vaultKey = "credential-vault-v2";
    static constexpr const char* sessionKey = "session";
    static constexpr const char* installationIdKey = "installation-id";
    static constexpr const char* agreementKeyKey = "agreement-key";
    static constexpr const char* signingKeyKey = "signing-key";

    // The storage service name of a role's secrets: "com.velmora.ambrel.mac.client" or
    // "com.velmora.ambrel.mac.proxy".
    static std::string storageService(AmbrelProtocol::MacRole role);

    // Touches nothing until the first operation.
    explicit CredentialStore(std::shared_ptr<Platform::SecretStorage> storage, bool consolidateItems = true);
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // A stored session as read: the session, or why the storage could not be read (a locked
    // keyring, a refused prompt); neither when nothing usable is stored.
    struct SessionRead {
        std::optional<Session> session;
        std::optional<std::string> unreadable;
    };

    // Never fails: a storage that does not answer gives its reason.
    SessionRead readSession();
    // The stored session, or none when nothing usable is stored or it cannot be read.
    std::optional<Session> loadSession() { return readSession().session; }
    // Stores the session, or removes it when given none. Failures are logged, never reported.
    void saveSession(const std::optional<Session>& session);
    // The installation identifier, created (a lower-case UUID) and stored on first use. When
    // the storage fails, a fresh identifier is returned each time. Never fails.
    std::string installationId();
    // The device's keys, created and stored when missing; both keys are written in one vault
    // update. A vault that does not read or decode is set aside (the storage's keepAside) and
    // the store starts afresh. Throws the storage's error, a Foundation::DecodeError naming the
    // vault's place when it cannot be set aside, or Platform::CryptoLibraryError for stored
    // keys that are not valid.
    AmbrelProtocol::DeviceIdentity identity();
    // Whether a vault was set aside since the last call: the device then has new keys, and
    // every device paired with it must pair again. Never fails.
    bool takeVaultReset();

private:
    using Secrets = std::map<std::string, Platform::SecretBytes>;

    // Helpers called with the lock held.
    const Secrets& loadVault();
    // The vault's bytes when they read as a vault; one that does not is set aside first.
    std::optional<CredentialVaultRecord> storedVault();
    // Throws Foundation::DecodeError, naming the vault's place and the problem, when the
    // storage cannot move it aside.
    void setVaultAside(const std::string& problem);
    std::optional<Platform::SecretBytes> readSecret(const std::string& key);
    void writeSecrets(const Secrets& changes);
    void removeSecret(const std::string& key);
    void storeVault(const Secrets& secrets);

    const std::shared_ptr<Platform::SecretStorage> storage_;
    const bool consolidates_;
    std::mutex lock_;
    std::optional<AmbrelProtocol::DeviceIdentity> cachedIdentity_;
    std::optional<Secrets> cachedSecrets_;
    bool vaultReset_ = false;
    Platform::Logger log_{"credentials"};
};

void mapping(Foundation::FieldIO& io, CredentialStore::Session& session);

// The vault item's content: every secret as base64 text under its name.
struct CredentialVaultRecord {
    std::map<std::string, Foundation::Bytes> values;
};

void mapping(Foundation::FieldIO& io, CredentialVaultRecord& record);

} // namespace AmbrelClient

/*
 * Keeps a device's secrets in a secret storage, as one JSON item or as separate items, and answers
 * from memory once the single item is loaded. Operations on this state take the mutex, which is
 * not recursive, then use private helpers that expect it held, so a helper must not call back into
 * a public operation. Reads go through readSecret and changes through writeSecrets or
 * removeSecret, which pick the layout; loadVault fills the cache on first use. The session and
 * installation identifier operations log storage errors and carry on, while identity lets them
 * reach its caller.
 */
#include "AmbrelClient/Service/CredentialStore.hpp"

#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <system_error>
#include <utility>

namespace AmbrelClient {

namespace {

// The older layout's items, in the order they are folded in.
constexpr std::array olderItems = {CredentialStore::installationIdKey, CredentialStore::agreementKeyKey,
    CredentialStore::signingKeyKey, CredentialStore::sessionKey};

Platform::SecretBytes bytesOf(std::string_view text) { return Platform::SecretBytes(text.begin(), text.end()); }

// Each secret becomes base64 inside the JSON: a secret "abc" named "session" is held as "YWJj"
// under "values". The session, itself JSON text, is therefore encoded twice.
std::string vaultText(const std::map<std::string, Platform::SecretBytes>& secrets)
{
    CredentialVaultRecord record;
    for (const auto& [key, bytes] : secrets)
        record.values.emplace(key, Foundation::Bytes(bytes));
    // The vault holds no dates; any date form writes it the same.
    return Foundation::encodeJSONText(record, Foundation::DateForm::RFC3339);
}

// Reads JSON that holds secrets. A failure names the place only, never the text: a parser's
// own message quotes what it read, which may be a token or a private key.
template <typename T>
T decodeSecretJSON(const Platform::SecretBytes& bytes)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::parse_error& error) {
        // The messages here are sentence endings, which callers put after the item's place. For
        // the text "{]" the ending is "is not valid JSON at byte 2".
        throw Foundation::DecodeError("is not valid JSON at byte " + std::to_string(error.byte));
    } catch (const nlohmann::json::exception&) {
        throw Foundation::DecodeError("is not valid JSON");
    }
    try {
        return Foundation::decodeDocument<T>(document, Foundation::DateForm::RFC3339);
    } catch (const Foundation::DecodeError& error) {
        throw Foundation::DecodeError(error.path().empty() ? "does not have the expected shape"
                                                           : "does not have the expected shape at " + error.path());
    }
}

} // namespace

// These names are the stored format. All four are required, so renaming one makes sessions already
// stored undecodable, and readSession then finds none.
void mapping(Foundation::FieldIO& io, CredentialStore::Session& session)
{
    io.required("serverURL", session.serverURL);
    io.required("user", session.user);
    io.required("deviceId", session.deviceId);
    io.required("tokens", session.tokens);
}

// A document without "values", such as "{}", does not decode, so storedVault sets it aside rather
// than taking it for an empty vault.
void mapping(Foundation::FieldIO& io, CredentialVaultRecord& record) { io.required("values", record.values); }

std::string CredentialStore::storageService(AmbrelProtocol::MacRole role)
{
    return "com.velmora.ambrel.mac." + AmbrelProtocol::toWire(role);
}

CredentialStore::CredentialStore(std::shared_ptr<Platform::SecretStorage> storage, bool consolidateItems)
    : storage_(std::move(storage))
    , consolidates_(consolidateItems)
{
}

const CredentialStore::Secrets& CredentialStore::loadVault()
{
    // After the first successful load the vault is not read again, so a change made to it from
    // elsewhere goes unseen by this object.
    if (cachedSecrets_)
        return *cachedSecrets_;
    static const Secrets unused;
    if (!consolidates_)
        return unused;
    Secrets secrets;
    if (auto stored = storedVault()) {
        for (auto& [key, bytes] : stored->values)
            secrets.emplace(key, std::move(bytes));
    } else {
        // Reached when there is no vault, or when one was just set aside.
        for (const char* key : olderItems) {
            if (auto value = storage_->data(key))
                secrets.emplace(key, std::move(*value));
        }
        // The vault is written before the cache is filled: if the write throws, nothing is cached
        // and the next operation tries the folding again.
        if (!secrets.empty()) {
            storeVault(secrets);
            log_.info("Folded the older credential items into the vault");
        }
    }
    // An empty map is cached too; it means "loaded, nothing stored", unlike an absent cache, which
    // means "not loaded yet".
    return cachedSecrets_.emplace(std::move(secrets));
}

std::optional<CredentialVaultRecord> CredentialStore::storedVault()
{
    std::optional<Platform::SecretBytes> stored;
    try {
        stored = storage_->data(vaultKey);
    } catch (const std::system_error& error) {
        // A file that does not read: the storage's own errors (a locked keyring) pass on.
        setVaultAside("cannot be read (" + error.code().message() + ")");
        return std::nullopt;
    }
    // A missing vault is the normal first start, not a reset, so takeVaultReset does not report
    // it.
    if (!stored)
        return std::nullopt;
    try {
        return decodeSecretJSON<CredentialVaultRecord>(*stored);
    } catch (const Foundation::DecodeError& error) {
        setVaultAside(error.what());
        return std::nullopt;
    }
}

void CredentialStore::setVaultAside(const std::string& problem)
{
    // Throwing here ends loadVault before anything is cached. As every vault write loads first, no
    // fresh vault replaces one that could not be moved.
    if (!storage_->keepAside(vaultKey, problem, log_))
        throw Foundation::DecodeError("The credential vault (" + storage_->location(vaultKey) + ") " + problem);
    vaultReset_ = true;
}

bool CredentialStore::takeVaultReset()
{
    std::lock_guard guard(lock_);
    // Reading and clearing happen under one lock, so each reset is reported to one caller. This
    // does not load the vault: before the first operation that does, the answer is false.
    return std::exchange(vaultReset_, false);
}

void CredentialStore::storeVault(const Secrets& secrets) { storage_->set(bytesOf(vaultText(secrets)), vaultKey); }

std::optional<Platform::SecretBytes> CredentialStore::readSecret(const std::string& key)
{
    if (!consolidates_)
        return storage_->data(key);
    const auto& secrets = loadVault();
    if (const auto found = secrets.find(key); found != secrets.end())
        return found->second;
    return std::nullopt;
}

void CredentialStore::writeSecrets(const Secrets& changes)
{
    // Separate items are written one by one in key order, so a throw at the second leaves the
    // first changed. The vault takes all changes in one write.
    if (!consolidates_) {
        for (const auto& [key, bytes] : changes)
            storage_->set(bytes, key);
        return;
    }
    // The changes go into a copy, which replaces the cache only after the write succeeds. If
    // storing throws, the cache keeps the earlier secrets.
    Secrets secrets = loadVault();
    for (const auto& [key, bytes] : changes)
        secrets[key] = bytes;
    storeVault(secrets);
    cachedSecrets_ = std::move(secrets);
}

void CredentialStore::removeSecret(const std::string& key)
{
    if (!consolidates_) {
        storage_->remove(key);
        return;
    }
    Secrets secrets = loadVault();
    secrets.erase(key);
    // Removing the last secret removes the item itself, so no empty vault is stored.
    if (secrets.empty())
        storage_->remove(vaultKey);
    else
        storeVault(secrets);
    cachedSecrets_ = std::move(secrets);
}

CredentialStore::SessionRead CredentialStore::readSession()
{
    std::lock_guard guard(lock_);
    std::optional<Platform::SecretBytes> bytes;
    try {
        bytes = readSecret(sessionKey);
    } catch (const std::exception& error) {
        log_.warning(std::string("The stored session cannot be read: ") + error.what());
        // Only a storage failure fills the reason. Bytes that were read but do not decode give
        // neither field below, so a caller can tell a locked keyring from having no usable
        // session.
        return {std::nullopt, error.what()};
    }
    if (!bytes)
        return {};
    try {
        return {decodeSecretJSON<Session>(*bytes), std::nullopt};
    } catch (const Foundation::DecodeError& error) {
        log_.warning("The session stored in " + storage_->location(consolidates_ ? vaultKey : sessionKey) + " "
            + error.what());
        return {};
    }
}

void CredentialStore::saveSession(const std::optional<Session>& session)
{
    std::lock_guard guard(lock_);
    try {
        // The text stays absent both for a sign-out and for a session that does not encode; both
        // lead to removal.
        std::optional<std::string> text;
        if (session) {
            try {
                text = serviceEncode(*session);
            } catch (const Foundation::EncodeError&) {
                // A session that cannot be written must not leave an older one behind.
            }
        }
        if (text)
            writeSecrets({{sessionKey, bytesOf(*text)}});
        else
            removeSecret(sessionKey);
    } catch (const std::exception& error) {
        log_.warning(std::string("The session could not be stored: ") + error.what());
    }
}

std::string CredentialStore::installationId()
{
    std::lock_guard guard(lock_);
    try {
        if (const auto bytes = readSecret(installationIdKey)) {
            std::string text(bytes->begin(), bytes->end());
            // An empty identifier would name no installation: it is made anew.
            if (!text.empty() && Foundation::UnicodeText::isValidUTF8(text))
                return text;
        }
    } catch (const std::exception& error) {
        log_.warning(std::string("The installation identifier cannot be read: ") + error.what());
    }
    // Also reached after a failed read. With the vault, the write below loads it again first, so
    // while it stays unreadable nothing is overwritten and the fresh identifier is only returned.
    std::string fresh = Foundation::newUUIDText();
    try {
        writeSecrets({{installationIdKey, bytesOf(fresh)}});
    } catch (const std::exception& error) {
        log_.warning(std::string("The installation identifier could not be stored: ") + error.what());
    }
    return fresh;
}

AmbrelProtocol::DeviceIdentity CredentialStore::identity()
{
    std::lock_guard guard(lock_);
    if (cachedIdentity_)
        return *cachedIdentity_;
    // Storage errors are not caught here: a locked keyring must not look like missing keys, or a
    // new pair would replace the device's identity.
    const auto agreement = readSecret(agreementKeyKey);
    const auto signing = agreement ? readSecret(signingKeyKey) : std::nullopt;
    if (agreement && signing)
        return cachedIdentity_.emplace(AmbrelProtocol::DeviceIdentity::fromRaw(*agreement, *signing));

    // The signing key was not read above when the agreement key was missing, so it is looked up
    // now. With neither key stored, nothing is logged.
    if (agreement || readSecret(signingKeyKey))
        log_.warning("Only one of the device's two keys is stored; a new pair replaces it");
    auto created = AmbrelProtocol::DeviceIdentity::generate();
    const auto agreementRaw = created.agreementKey.raw().bytes();
    const auto signingRaw = created.signingKey.raw().bytes();
    // Both keys in one update, so that a crash never pairs a new key with an old one.
    writeSecrets({{agreementKeyKey, Platform::SecretBytes(agreementRaw.begin(), agreementRaw.end())},
        {signingKeyKey, Platform::SecretBytes(signingRaw.begin(), signingRaw.end())}});
    // Cached only after the write succeeded, so the device does not go on using keys that a
    // restart would lose.
    return cachedIdentity_.emplace(std::move(created));
}

} // namespace AmbrelClient

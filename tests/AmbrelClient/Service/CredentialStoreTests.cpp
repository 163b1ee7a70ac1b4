/*
 * Exercises CredentialStore, which packs the session, the installation identifier and two private
 * keys as base64 values into a single JSON vault item. Most tests seed an in-memory secret
 * storage, run the store against it, then check both what the store returns and which storage
 * calls it made. Replacing the store while keeping the storage separates what was really written
 * from what was merely cached. The closing tests run the same store over the desktop keyring and
 * over plain files, where damaged vaults must be kept aside and their secrets kept out of the log.
 */
#include "AmbrelClient/Service/CredentialStore.hpp"

#include "AmbrelClient/Service/SecretStorageCoding.hpp"
#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/CryptoLibraryError.hpp"
#include "Platform/Desktop/FileSecretStore.hpp"
#include "Platform/Desktop/KeychainStore.hpp"
#include "Platform/InMemorySecretStorage.hpp"
#include "StateFileDamage.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace CredentialStoreTests {

using namespace AmbrelClient;
using Platform::InMemorySecretStorage;
using Platform::SecretBytes;
using Call = InMemorySecretStorage::Call;
using Operation = InMemorySecretStorage::Operation;

namespace {

SecretBytes bytes(std::string_view text) { return SecretBytes(text.begin(), text.end()); }

CredentialStore::Session sampleSession()
{
    CredentialStore::Session session;
    session.serverURL = "https://service.example/api";
    session.user.id = "user-1";
    session.user.email = "ada@example.com";
    // The 250 ms remainder gives the encode and decode round trips a fraction of a second to
    // preserve.
    session.user.createdAt = Foundation::Date::fromMillisecondsSince1970(1738311330250);
    session.deviceId = "device-1";
    session.tokens = {"access", Foundation::Date::fromMillisecondsSince1970(1738311390000), "refresh",
        Foundation::Date::fromMillisecondsSince1970(1740903330000)};
    return session;
}

// The vault item's "values", decoded from base64.
std::map<std::string, std::string> vaultValues(const InMemorySecretStorage& storage)
{
    // Held in one named map because find() and end() must refer to the same object for the
    // comparison below to be valid.
    const auto contents = storage.contents();
    const auto vault = contents.find(CredentialStore::vaultKey);
    if (vault == contents.end())
        throw std::runtime_error("No vault item");
    std::map<std::string, std::string> values;
    const auto json = nlohmann::json::parse(vault->second);
    for (const auto& [key, value] : json.at("values").items()) {
        const auto decoded = Foundation::base64Decode(value.get<std::string>());
        values[key] = decoded->toString();
    }
    return values;
}

// GoogleTest builds a new fixture for every test, so items and faults do not carry over between
// tests. The storage is declared before the store because members are initialised in that order
// and the store's initialiser uses it.
struct VaultFixture : ::testing::Test {
    std::shared_ptr<InMemorySecretStorage> storage = std::make_shared<InMemorySecretStorage>();
    std::unique_ptr<CredentialStore> store = std::make_unique<CredentialStore>(storage);

    // Drops whatever the old store had cached. The storage object stays the same, so its items,
    // recorded calls and injected faults survive.
    void reopen() { store = std::make_unique<CredentialStore>(storage); }
};

} // namespace

TEST_F(VaultFixture, OlderItemsAreFoldedIntoOneVaultWriteAndStay)
{
    const auto session = sampleSession();
    storage->setContents({{"session", bytes(serviceEncode(session))}, {"installation-id", bytes("older-id")}});

    EXPECT_EQ(store->loadSession(), session);
    // The exact sequence matters: the vault is looked up first, the four older items are read only
    // because it is absent, and everything found goes out in a single Set. The two missing keys do
    // not stop the move.
    const std::vector<Call> expected = {{Operation::Data, "credential-vault-v2"}, {Operation::Data, "installation-id"},
        {Operation::Data, "agreement-key"}, {Operation::Data, "signing-key"}, {Operation::Data, "session"},
        {Operation::Set, "credential-vault-v2"}};
    EXPECT_EQ(storage->calls(), expected);
    const auto values = vaultValues(*storage);
    // Two values, since folding copies what exists and does not create the absent keys.
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at("installation-id"), "older-id");
    EXPECT_EQ(values.at("session"), serviceEncode(session));
    // The older items are copied, not moved, so they must still be there after the vault is
    // written.
    EXPECT_TRUE(storage->contents().contains("session"));
    EXPECT_TRUE(storage->contents().contains("installation-id"));

    storage->clearCalls();
    EXPECT_EQ(store->installationId(), "older-id");
    // The identifier was loaded together with the session, so answering from the cache needs no
    // storage call.
    EXPECT_TRUE(storage->calls().empty());
}

TEST_F(VaultFixture, IdentityIsCreatedOnceWithBothKeysInOneWrite)
{
    const auto first = store->identity();
    EXPECT_EQ(storage->calls().back(), (Call{Operation::Set, "credential-vault-v2"}));
    const auto calls = storage->calls();
    // Two keys are made but only one Set is allowed; with separate writes, a failure between them
    // could leave half a pair.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& call) { return call.operation == Operation::Set; }), 1);
    const auto values = vaultValues(*storage);
    EXPECT_EQ(values.at("agreement-key").size(), 32u);
    EXPECT_EQ(values.at("signing-key").size(), 32u);

    storage->clearCalls();
    const auto second = store->identity();
    EXPECT_TRUE(storage->calls().empty());
    // A new store has no cache, so the check after reopening proves that the keys were persisted,
    // while this one proves that the cached pair is reused.
    EXPECT_EQ(second.publicAgreementKey(), first.publicAgreementKey());

    reopen();
    EXPECT_EQ(store->identity().publicSigningKey(), first.publicSigningKey());
}

TEST_F(VaultFixture, ALoneAgreementKeyIsReplacedByANewPairInOneWrite)
{
    // It has the full 32-byte length of a stored key, so it is replaced for lacking its partner
    // and not for being malformed.
    const SecretBytes lone(32, 7);
    storage->setContents({{"credential-vault-v2",
        bytes(R"({"values":{"agreement-key":")" + Foundation::base64Encode(lone) + R"("}})")}});
    store->identity();
    std::vector<Call> sets;
    // Everything except reads is collected, so a Remove or a second Set would also make the
    // comparison fail.
    for (const auto& call : storage->calls())
        if (call.operation != Operation::Data)
            sets.push_back(call);
    EXPECT_EQ(sets, (std::vector<Call>{{Operation::Set, "credential-vault-v2"}}));
    const auto values = vaultValues(*storage);
    EXPECT_NE(values.at("agreement-key"), std::string(lone.begin(), lone.end()));
    EXPECT_EQ(values.at("signing-key").size(), 32u);
}

TEST_F(VaultFixture, StoredKeysThatAreNotKeysFailAndStay)
{
    // "AAEC" decodes to the three bytes 0, 1, 2. Both entries are present, so this is not the half
    // pair that gets replaced: identity() has to throw, and must not overwrite the stored values
    // with new keys.
    storage->setContents({{"credential-vault-v2", bytes(R"({"values":{"agreement-key":"AAEC","signing-key":"AAEC"}})")}});
    reopen();
    EXPECT_THROW(store->identity(), Platform::CryptoLibraryError);
    // The length is given explicitly because the text starts with a zero byte; without it the
    // string would be built empty.
    EXPECT_EQ(vaultValues(*storage).at("agreement-key"), std::string("\x00\x01\x02", 3));
}

TEST_F(VaultFixture, AVaultThatDoesNotDecodeIsKeptAsideAndTheStoreStartsAfresh)
{
    // Three ways to fail: valid JSON without "values", text that is not JSON, and a value that is
    // not base64. Each one condemns the whole vault, unlike a well-formed value whose content
    // makes no sense.
    for (const char* vault : {R"({"other":{}})", "not json", R"({"values":{"session":"%%%"}})"}) {
        SCOPED_TRACE(vault);
        storage->setContents({{"credential-vault-v2", bytes(vault)}});
        reopen();
        // Constructing the store does not read the vault, so the reset is not known until the
        // first operation, here loadSession().
        EXPECT_FALSE(store->takeVaultReset());
        EXPECT_FALSE(store->loadSession());
        EXPECT_TRUE(store->takeVaultReset()) << "the device has new keys";
        EXPECT_FALSE(store->takeVaultReset()) << "told once";
        const auto contents = storage->contents();
        // One item means the damaged vault has left its original key and that loading alone did
        // not write a new one.
        ASSERT_EQ(contents.size(), 1u);
        EXPECT_TRUE(contents.begin()->first.starts_with("credential-vault-v2.corrupt-")) << contents.begin()->first;
        EXPECT_EQ(contents.begin()->second, bytes(vault));
        const auto id = store->installationId();
        EXPECT_EQ(store->installationId(), id);
        EXPECT_NO_THROW(store->identity());
        store->saveSession(sampleSession());
        reopen();
        EXPECT_EQ(store->loadSession(), sampleSession());
        EXPECT_FALSE(store->takeVaultReset());
        // The new vault plus the renamed damaged one.
        EXPECT_EQ(storage->contents().size(), 2u) << "the kept copy stays";
    }
}

TEST_F(VaultFixture, AVaultThatCannotBeKeptAsideFailsEveryOperationAndStays)
{
    storage->setContents({{"credential-vault-v2", bytes("not json")}});
    // Moving the damaged vault aside includes removing it from its original key, so this fault
    // makes the move fail.
    storage->failOn(Operation::Remove, "credential-vault-v2");
    reopen();
    EXPECT_FALSE(store->loadSession());
    // Two calls give two different identifiers: with no usable vault to keep one in, each call
    // makes a temporary one.
    EXPECT_NE(store->installationId(), store->installationId());
    // identity() reports the failure, while loading and saving a session swallow it. Callers
    // therefore need to handle an exception from this method.
    EXPECT_THROW(store->identity(), Foundation::DecodeError);
    store->saveSession(sampleSession());
    // The save must not replace a vault that has not been kept aside, or its contents would be
    // lost.
    EXPECT_EQ(storage->contents().at("credential-vault-v2"), bytes("not json"));
}

TEST_F(VaultFixture, ASessionThatDoesNotDecodeIsReportedWithoutItsText)
{
    TestSupport::TemporaryFolder folder;
    StateFileDamage::LogCapture log(folder.path() / "log");
    // The vault itself decodes here; only the session inside it is broken. The byte 0xC0 never
    // occurs in valid UTF-8 and sits after the start of the token, so an error message quoting the
    // text read so far would reveal it. It needs an ordinary literal between the raw ones, since
    // raw strings do not process escapes.
    const std::string session = R"({"serverURL":"https://service.example","tokens":{"accessToken":"tok-live-7Qx9)"
                                "\xC0" R"(Zr2"}})";
    storage->setContents({{"credential-vault-v2",
        bytes(R"({"values":{"session":")" + Foundation::base64Encode(session) + R"("}})")}});
    EXPECT_FALSE(store->loadSession());
    EXPECT_NE(log.text().find("credential-vault-v2"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("tok-live"), std::string::npos) << log.text();
}

TEST_F(VaultFixture, AFailingStorageIsRetriedOnEveryOperation)
{
    storage->failOn(Operation::Data, "credential-vault-v2", "locked");
    // Not read is told apart from nothing stored.
    const auto read = store->readSession();
    EXPECT_FALSE(read.session);
    EXPECT_EQ(read.unreadable, "locked");
    EXPECT_NE(store->installationId(), store->installationId());
    EXPECT_THROW(store->identity(), InMemorySecretStorage::Fault);
    // The save is dropped without an exception, and nothing reaches the storage.
    EXPECT_NO_THROW(store->saveSession(sampleSession()));
    EXPECT_TRUE(storage->contents().empty());

    // The same store is used on purpose: a failed read must not be remembered as an empty vault,
    // so work resumes as soon as the storage answers.
    storage->clearFaults();
    store->saveSession(sampleSession());
    EXPECT_EQ(store->loadSession(), sampleSession());
}

TEST_F(VaultFixture, AFailedWriteLeavesTheCacheAsItWas)
{
    store->saveSession(sampleSession());
    storage->failOn(Operation::Set, "credential-vault-v2");
    auto changed = sampleSession();
    changed.deviceId = "device-2";
    store->saveSession(changed);
    // The cache may change only once the write has succeeded. Otherwise this would return
    // "device-2" until the next restart, then fall back to "device-1".
    EXPECT_EQ(store->loadSession(), sampleSession());
}

TEST_F(VaultFixture, SessionsComeAndGoWithTheVault)
{
    EXPECT_EQ(store->readSession().unreadable, std::nullopt);
    EXPECT_EQ(storage->calls().size(), 5u); // the vault and the four older items; nothing written
    store->saveSession(std::nullopt);
    // A vault with no values left is removed instead of being written out empty.
    EXPECT_EQ(storage->calls().back(), (Call{Operation::Remove, "credential-vault-v2"}));

    store->saveSession(sampleSession());
    // Saving a session stores just that; it creates neither keys nor an installation identifier.
    EXPECT_EQ(vaultValues(*storage).size(), 1u);
    reopen();
    EXPECT_EQ(store->loadSession(), sampleSession());

    store->saveSession(std::nullopt);
    EXPECT_FALSE(storage->contents().contains("credential-vault-v2"));
    EXPECT_FALSE(store->loadSession());
}

TEST_F(VaultFixture, AnUndecodableSessionReadsAsNoneAndStays)
{
    // "e30=" is the base64 form of "{}", which is valid JSON but has none of a session's fields.
    // The vault around it is sound, so it stays under its key and the session simply reads as
    // absent.
    storage->setContents({{"credential-vault-v2", bytes(R"({"values":{"session":"e30="}})")}});
    EXPECT_FALSE(store->loadSession());
    EXPECT_EQ(vaultValues(*storage).at("session"), "{}");
}

TEST_F(VaultFixture, TheInstallationIdentifierIsMadeOnceAndKept)
{
    const auto id = store->installationId();
    // 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(Foundation::isUUIDText(id));
    // Lowering every character must change nothing, so the identifier has to be lowercase already.
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    EXPECT_EQ(id, [&] {
        auto lower = id;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    }());
    EXPECT_EQ(store->installationId(), id);
    reopen();
    EXPECT_EQ(store->installationId(), id);

    // Not text, or empty: made anew.
    for (const char* stored : {"/w==", ""}) {
        SCOPED_TRACE(stored);
        // "/w==" decodes to the single byte 0xFF, which is not valid UTF-8. The value is sound
        // base64, so only the identifier is replaced and written back.
        storage->setContents({{"credential-vault-v2",
            bytes(std::string(R"({"values":{"installation-id":")") + stored + R"("}})")}});
        reopen();
        const auto replaced = store->installationId();
        EXPECT_TRUE(Foundation::isUUIDText(replaced));
        EXPECT_EQ(vaultValues(*storage).at("installation-id"), replaced);
    }
}

TEST_F(VaultFixture, WithoutConsolidationEachSecretIsItsOwnItem)
{
    // With false as the second argument the secrets are stored under their own keys as raw bytes,
    // without the JSON wrapper or base64.
    store = std::make_unique<CredentialStore>(storage, false);
    store->saveSession(sampleSession());
    const auto id = store->installationId();
    store->identity();
    const auto contents = storage->contents();
    EXPECT_FALSE(contents.contains("credential-vault-v2"));
    EXPECT_EQ(contents.at("installation-id"), bytes(id));
    EXPECT_EQ(contents.at("agreement-key").size(), 32u);
    EXPECT_EQ(contents.at("signing-key").size(), 32u);
    store->saveSession(std::nullopt);
    EXPECT_FALSE(storage->contents().contains("session"));
}

TEST(SecretStorageCoding, RecordsTravelAsServiceJSON)
{
    InMemorySecretStorage storage;
    EXPECT_FALSE(storedRecord<CredentialStore::Session>(storage, "session"));
    storeRecord(storage, sampleSession(), "session");
    EXPECT_EQ(storage.contents().at("session"), bytes(serviceEncode(sampleSession())));
    EXPECT_EQ(storedRecord<CredentialStore::Session>(storage, "session"), sampleSession());
    // At this level a missing record gives an empty result, but one that is present and lacks its
    // fields throws. CredentialStore turns that second case into "no session" for its callers.
    storage.set(bytes("{}"), "session");
    EXPECT_THROW(storedRecord<CredentialStore::Session>(storage, "session"), Foundation::DecodeError);
}

TEST(CredentialStore, ServiceNamesFollowTheRole)
{
    EXPECT_EQ(CredentialStore::storageService(AmbrelProtocol::MacRole::Client), "com.velmora.ambrel.mac.client");
    EXPECT_EQ(CredentialStore::storageService(AmbrelProtocol::MacRole::Proxy), "com.velmora.ambrel.mac.proxy");
}

// Runs only inside tests/fixtures/with-unlocked-keyring.sh, which CTest uses for it.
TEST(SecretServiceVault, SecretToolFindsTheVault)
{
    if (!std::getenv("AMBREL_SECRET_SERVICE_TEST"))
        GTEST_SKIP() << "needs the session bus and keyring of with-unlocked-keyring.sh";
    const std::string service = CredentialStore::storageService(AmbrelProtocol::MacRole::Client);
    CredentialStore store(std::make_shared<Platform::Desktop::KeychainStore>(service));
    store.saveSession(sampleSession());
    const auto id = store.installationId();

    // Looking the item up with a separate program checks that the attributes and the stored text
    // are readable from outside, not just by the class that wrote them.
    const std::string command = "secret-tool lookup service " + service + " account credential-vault-v2";
    // The pipe is closed by pclose on every way out, including a failed assertion; a null pointer
    // skips the deleter.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string printed;
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop, so a vault larger than the
    // buffer is still read whole.
    while (const auto count = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        printed.append(buffer, count);
    const auto vault = nlohmann::json::parse(printed);
    EXPECT_EQ(vault["values"]["installation-id"], Foundation::base64Encode(id));
    EXPECT_EQ(vault["values"]["session"], Foundation::base64Encode(serviceEncode(sampleSession())));

    CredentialStore reopened(std::make_shared<Platform::Desktop::KeychainStore>(service));
    EXPECT_EQ(reopened.loadSession(), sampleSession());
    reopened.saveSession(std::nullopt);
}

TEST(FileVault, ADamagedVaultIsKeptAsideAndNamedWithoutItsText)
{
    for (const auto& damage : StateFileDamage::damages()) {
        SCOPED_TRACE(damage.name);
        // A new folder for each kind of damage, so copies kept aside in one round cannot satisfy
        // the checks of the next.
        TestSupport::TemporaryFolder folder;
        StateFileDamage::LogCapture log(folder.path() / "log");
        const auto storage = std::make_shared<Platform::Desktop::FileSecretStore>(folder.path() / "secrets");
        const auto file = folder.path() / "secrets" / CredentialStore::vaultKey;
        {
            CredentialStore writer(storage);
            writer.identity();
            writer.saveSession(sampleSession());
        }
        const std::string text = TestSupport::readFile(file);
        const auto values = nlohmann::json::parse(text).at("values");
        const std::string key = values.at("agreement-key").get<std::string>();
        const std::string session = values.at("session").get<std::string>();
        // Deep in the private key, where a parser's message would quote what came before.
        const std::string field = R"("agreement-key":")";
        // A 32-byte key takes 44 base64 characters, so offset 36 falls inside the value with 8
        // characters still to come.
        const std::size_t at = text.find(field) + field.size() + 36;

        // Created after the writer is gone, so it has no cached vault and its first read meets the
        // damaged file.
        CredentialStore store(storage);
        {
            const StateFileDamage::AsDamaged damaged(damage, file, text, at);
            EXPECT_FALSE(store.loadSession());
        }
        EXPECT_NO_THROW(store.identity());
        EXPECT_TRUE(std::filesystem::exists(file)) << "a new vault";
        // Fragments that must not show up in the log. The second covers key characters 24 to 35,
        // which end right before the damaged spot at 36 and are the likeliest to be quoted by a
        // parser.
        StateFileDamage::expectKeptAside(file, damage.text(text, at), log.text(),
            {key.substr(0, 12), key.substr(24, 12), session.substr(0, 12), session.substr(40, 12)});
    }
}

} // namespace CredentialStoreTests

/*
 * Holds the file-backed and the keyring-backed secret storage to one shared routine, then tests
 * what sets them apart: file modes, a folder that can't be created, a locked keyring, a bus that
 * isn't there. The last tests cover how a run picks between the two and keeps that pick in its
 * defaults. An environment variable decides which keyring tests run: two skip themselves when it
 * is unset, and the one for a missing bus skips when it is set. Several tests change process-wide
 * state, namely the umask or environment variables, so they must not share a process with tests
 * running at the same time.
 */
#include "Platform/Desktop/FileSecretStore.hpp"
#include "Platform/Desktop/KeychainStore.hpp"
#include "Platform/Desktop/SecretStorageChoice.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <thread>

namespace SecretStorageTests {

using Platform::SecretBytes;
using Platform::SecretStorage;
using TestSupport::TemporaryFolder;

namespace {

// Values that text handling would spoil: a zero byte, bytes that are not UTF-8, an empty value.
const std::map<std::string, SecretBytes> awkwardValues = {
    {"zero", SecretBytes{'a', 0, 'b'}},
    {"binary", SecretBytes{0xff, 0xfe, 0x80, 0x00}},
    {"empty", SecretBytes{}},
};

// The behaviour both real storages share.
void checkStorage(SecretStorage& storage)
{
    // The storage passed in must not hold "missing" yet. An absent key reads as false, while a
    // stored empty value must compare equal to empty bytes, so the two stay distinguishable.
    EXPECT_FALSE(storage.data("missing"));
    EXPECT_NO_THROW(storage.remove("missing"));
    for (const auto& [key, value] : awkwardValues) {
        SCOPED_TRACE(key);
        storage.set(value, key);
        EXPECT_EQ(storage.data(key), value);
    }
    // A second write to a key replaces the value: {'a', 0, 'b'} becomes {1, 2, 3}. Removing it
    // must leave the neighbours alone, and "binary" and "empty" are still stored when this
    // returns, which the keyring test relies on.
    storage.set(SecretBytes{1, 2, 3}, "zero");
    EXPECT_EQ(storage.data("zero"), (SecretBytes{1, 2, 3}));
    storage.remove("zero");
    EXPECT_FALSE(storage.data("zero"));
    EXPECT_EQ(storage.data("binary"), awkwardValues.at("binary"));
}

} // namespace

TEST(FileSecretStore, KeepsBinaryValuesPerKey)
{
    // Neither "a" nor "Credentials" exists beforehand, so the store has to create both levels, and
    // the parent it makes must be as private as the folder itself.
    TemporaryFolder folder;
    Platform::Desktop::FileSecretStore store(folder.path() / "a" / "Credentials");
    checkStorage(store);
    EXPECT_EQ(TestSupport::permissionsOf(folder.path() / "a"), 0700u);
    EXPECT_EQ(TestSupport::permissionsOf(store.directory()), 0700u);
    // Keys that would lead out of the folder are refused with an exception on writing and on
    // reading, rather than being treated as missing.
    EXPECT_THROW(store.set({1}, "../escape"), std::invalid_argument);
    EXPECT_THROW(store.data(".."), std::invalid_argument);
}

TEST(FileSecretStore, EveryFileIsBornPrivateEvenUnderAnOpenUmask)
{
    TemporaryFolder folder;
    Platform::Desktop::FileSecretStore store(folder.path() / "Credentials");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before the first write, and adding it requires the folder to
    // exist already. IN_MOVED_TO reports files renamed into place, IN_ATTRIB a later change of
    // mode.
    ASSERT_GE(::inotify_add_watch(watch, store.directory().c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB), 0);

    // Each file is examined the moment its creation is seen, the temporary ones too where
    // they are still there.
    // The watcher reads until it sees "last", written after the rest: a watcher that starts
    // late still reads every event, which wait in the queue.
    std::map<std::string, unsigned> modes;
    std::thread watcher([&] {
        // The buffer is read through inotify_event pointers, hence the alignment. One read can
        // return several events of different lengths.
        alignas(inotify_event) char buffer[4096];
        for (bool sawLast = false; !sawLast;) {
            const ssize_t count = ::read(watch, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                struct stat status {};
                // A temporary file may be renamed or gone by the time its event is handled; stat
                // then fails and the name is not recorded.
                if (event->len > 0 && ::stat((store.directory() / event->name).c_str(), &status) == 0)
                    modes[event->name] = status.st_mode & 07777;
                sawLast = sawLast || (event->len > 0 && std::string_view(event->name) == "last");
                // An event is its fixed header plus len bytes of padded name, so the next one
                // starts after both.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    });
    // With the mask at 0, nothing trims the mode requested at creation, so an open mode would
    // show. The 20 rounds go over three keys ("key-0" is written in rounds 0, 3, up to 18), which
    // covers rewriting as well as creating.
    const mode_t oldMask = ::umask(0);
    for (int round = 0; round < 20; ++round)
        store.set(SecretBytes(100, static_cast<std::uint8_t>(round)), "key-" + std::to_string(round % 3));
    ::umask(oldMask);
    // This write ends the watcher's loop; without it the read would block and the join would hang.
    store.set({0}, "last");
    watcher.join();
    ::close(watch);

    // Guards the loop below, which would pass without checking anything if no event had been
    // recorded. The map is read without a lock because the watcher has been joined.
    EXPECT_TRUE(modes.contains("key-0"));
    for (const auto& [name, mode] : modes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mode, 0600u);
    }
}

TEST(FileSecretStore, AFolderThatCannotBeMadeFindsNothingAndFailsWrites)
{
    // A regular file stands where a parent folder is needed, so creation fails whatever the user's
    // permissions. Constructing the store must still succeed; the failure surfaces at the write.
    TemporaryFolder folder;
    std::ofstream(folder.path() / "file") << "x";
    Platform::Desktop::FileSecretStore store(folder.path() / "file" / "Credentials");
    EXPECT_FALSE(store.data("key"));
    EXPECT_THROW(store.set({1}, "key"), std::system_error);
}

TEST(KeychainError, DescriptionCarriesTheStatusAndMessage)
{
    EXPECT_STREQ(Platform::Desktop::KeychainError(2, "No such interface").what(), "Keychain error 2: No such interface");
    // A negative status keeps its sign, and an empty message leaves the separator at the end.
    EXPECT_STREQ(Platform::Desktop::KeychainError(-25300, "").what(), "Keychain error -25300: ");
}

// Runs only inside tests/fixtures/with-unlocked-keyring.sh, which CTest uses for it.
TEST(KeychainStore, KeepsBinaryValuesPerServiceAndKey)
{
    if (!std::getenv("AMBREL_SECRET_SERVICE_TEST"))
        GTEST_SKIP() << "needs the session bus and keyring of with-unlocked-keyring.sh";
    EXPECT_TRUE(Platform::Desktop::KeychainStore::serviceAnswers());
    Platform::Desktop::KeychainStore store("com.velmora.ambrel.test");
    checkStorage(store);
    // "binary" is left over from the shared routine under the first service name. The second name
    // must neither see it nor delete it.
    Platform::Desktop::KeychainStore other("com.velmora.ambrel.other");
    EXPECT_FALSE(other.data("binary"));
    other.remove("binary");
    EXPECT_TRUE(store.data("binary"));
}

// Runs alone in a keyring of its own (see tests/CMakeLists.txt): it leaves the keyring locked.
// No prompter can show on the test's bus, so the unlock prompt ends dismissed, as when the user
// cancels it.
TEST(LockedKeychainStore, ADismissedUnlockFailsRatherThanReadingAsNothing)
{
    if (!std::getenv("AMBREL_SECRET_SERVICE_TEST"))
        GTEST_SKIP() << "needs the session bus and keyring of with-unlocked-keyring.sh";
    Platform::Desktop::KeychainStore store("com.velmora.ambrel.test");
    // The value has to be stored while the keyring is still unlocked. Waiting for the reply to the
    // lock call ensures the read below meets a locked keyring.
    store.set({1, 2, 3}, "kept");
    const std::string lock = "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                             "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login";
    ASSERT_EQ(std::system((lock + " >/dev/null").c_str()), 0);
    try {
        store.data("kept");
        FAIL() << "a locked item read as nothing stored";
    } catch (const Platform::Desktop::KeychainError& error) {
        EXPECT_STREQ(error.what(), "Keychain error 2: The keyring is locked");
    }
    // A key without an item stays nothing, locked or not.
    EXPECT_FALSE(store.data("never-stored"));
}

TEST(KeychainStore, WithoutASessionBusFailsWithTheLibraryStatus)
{
    if (std::getenv("AMBREL_SECRET_SERVICE_TEST"))
        GTEST_SKIP() << "runs where no Secret Service answers";
    TestSupport::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ambrel-bus");
    EXPECT_FALSE(Platform::Desktop::KeychainStore::serviceAnswers());
    Platform::Desktop::KeychainStore store("com.velmora.ambrel.test");
    try {
        store.data("key");
        FAIL() << "expected a KeychainError";
    } catch (const Platform::Desktop::KeychainError& error) {
        // rfind with position 0 tests for a prefix. The status comes from the error itself, so the
        // check holds whichever number the library reports: status 2 requires "Keychain error 2: "
        // at the start.
        EXPECT_EQ(std::string(error.what()).rfind("Keychain error " + std::to_string(error.status()) + ": ", 0), 0u)
            << error.what();
    }
    EXPECT_THROW(store.set({1}, "key"), Platform::Desktop::KeychainError);
}

TEST(SecretStorageChoice, IsMadeOnceAndKept)
{
    TemporaryFolder folder;
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    // Counts how often a choice consults its probe, which shows whether a saved choice was used
    // instead.
    int probes = 0;
    const auto answers = [&probes](bool answer) {
        return [&probes, answer] {
            ++probes;
            return answer;
        };
    };
    const auto files = folder.path() / "Credentials";
    // Whatever the run's own environment: the bus, not its answers, is what counts below.
    TestSupport::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ambrel-bus");

    auto first = Platform::Desktop::chooseSecretStorage(defaults, "service", files, answers(true));
    EXPECT_TRUE(dynamic_cast<Platform::Desktop::KeychainStore*>(first.get()));
    EXPECT_EQ(defaults.string(Platform::Desktop::secretStorageDefaultsKey), "secret-service");
    // Once chosen, a Secret Service that stopped answering is still the storage.
    auto later = Platform::Desktop::chooseSecretStorage(defaults, "service", files, answers(false));
    EXPECT_TRUE(dynamic_cast<Platform::Desktop::KeychainStore*>(later.get()));
    // Still 1 after two calls: the second probe would have answered false but was not asked.
    EXPECT_EQ(probes, 1);

    // Separate defaults hold no choice yet, so the probe runs again, and its false leads to files.
    // The later true can't change that, which leaves the count at 2 after four calls.
    Platform::UserDefaults fresh(folder.path() / "other.json");
    auto chosen = Platform::Desktop::chooseSecretStorage(fresh, "service", files, answers(false));
    auto* fileStore = dynamic_cast<Platform::Desktop::FileSecretStore*>(chosen.get());
    ASSERT_TRUE(fileStore);
    EXPECT_EQ(fileStore->directory(), files);
    EXPECT_EQ(fresh.string(Platform::Desktop::secretStorageDefaultsKey), "files");
    EXPECT_TRUE(dynamic_cast<Platform::Desktop::FileSecretStore*>(
        Platform::Desktop::chooseSecretStorage(fresh, "service", files, answers(true)).get()));
    EXPECT_EQ(probes, 2);
}

TEST(SecretStorageChoice, ARunWithoutAnySessionBusKeepsItsSecretsInFilesWithoutChangingTheChoice)
{
    TemporaryFolder folder;
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    defaults.set(Platform::Desktop::secretStorageDefaultsKey, "secret-service");
    const auto files = folder.path() / "Credentials";
    // All three settings matter: address and display are empty, and the runtime folder is a fresh
    // one without a "bus" entry.
    TestSupport::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", "");
    TestSupport::ScopedEnvironment display("DISPLAY", "");
    TestSupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder.path().string());
    const auto probed = [] {
        ADD_FAILURE() << "The choice was made already.";
        return true;
    };

    const auto chosen = Platform::Desktop::chooseSecretStorage(defaults, "service", files, probed);
    const auto* fileStore = dynamic_cast<Platform::Desktop::FileSecretStore*>(chosen.get());
    ASSERT_TRUE(fileStore);
    EXPECT_EQ(fileStore->directory(), files);
    // Falling back to files must not overwrite the saved choice, or a later run with a bus would
    // lose sight of the secrets in the keyring.
    EXPECT_EQ(defaults.string(Platform::Desktop::secretStorageDefaultsKey), "secret-service");

    // The user bus of the runtime folder is a bus.
    std::ofstream(folder.path() / "bus");
    // An empty ordinary file named "bus" is enough here, since the choice is made without
    // connecting to it.
    EXPECT_TRUE(dynamic_cast<Platform::Desktop::KeychainStore*>(
        Platform::Desktop::chooseSecretStorage(defaults, "service", files, probed).get()));
}

} // namespace SecretStorageTests

/*
 * Exercises a store that keeps one host configuration in memory, in a shared snapshot and in
 * host.json. The tests build a StoreFixture, prepare the disk, call open(), then make changes and
 * compare the file, the configuration, the log or two call counters. Order matters: loading
 * happens inside open(), so what the load should find must be on disk before it, and what should
 * only hinder a later write must come after it. One table runs the named changes through a shared
 * before-and-after comparison, and the last test reads the snapshot from other threads.
 */
#include "Ambrel/Host/HostStore.hpp"

#include "Ambrel/Support/SharedJSON.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Logger.hpp"
#include "Platform/UserFacingError.hpp"
#include "ShowingHostStore.hpp"
#include "StateFileDamage.hpp"
#include "TestSupport.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace HostStoreTests {

using namespace Ambrel::Host;
using AmbrelProtocol::AccessLevel;

namespace {

// Runs a command through the shell and returns its standard output. The exit status is dropped and
// a failed start gives an empty string, so a caller sees a missing tool only as missing output.
std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer{};
    // fread returns 0 at the end of the output, which ends the loop. Appending by count keeps a
    // short last block exact.
    while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), count);
    ::pclose(pipe);
    return output;
}

// Single quotes make the shell take spaces and dollar signs literally; the path itself must not
// contain a single quote.
std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// Creates the parent folders first, since an ofstream does not. The stream is a temporary that
// closes at the end of its statement, so the text is on disk before a store opens the file.
void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sorted because a directory iterator promises no order. Hidden names are listed too, so a check
// for exactly one entry also notices a leftover temporary file.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> list;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        list.push_back(entry.path().filename());
    std::ranges::sort(list);
    return list;
}

// A store over host.json in a temporary data root, under a temporary home, counting its calls.
struct StoreFixture {
    // Members are built in this order and destroyed in reverse. The folder comes first because the
    // paths below derive from it and because it must outlive the store.
    TestSupport::TemporaryFolder folder;
    // These two variables point into the temporary folder while the fixture lives, so a lookup
    // through them does not reach the real home of whoever runs the tests.
    TestSupport::ScopedEnvironment home{"HOME", (folder.path() / "home").string()};
    TestSupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (folder.path() / "data").string()};
    std::filesystem::path root = folder.path() / "data" / "Ambrel";
    std::filesystem::path file = root / "host.json";
    std::filesystem::path log = folder.path() / "log";
    // Declared after the variables so that it is destroyed before they are restored.
    std::unique_ptr<TestSupport::ShowingHostStore> store;
    // Counts onChange calls: one for an accepted named change, even one that stays in memory, and
    // none for a refused change or for setConfig.
    int changes = 0;
    // Counts observer calls, which also come when setConfig assigns a different value.
    int observed = 0;

    StoreFixture() { Platform::Logger::setLogFile(log.string()); }
    // The destructor body runs before the members are destroyed, so the log path is changed while
    // the folder still exists.
    ~StoreFixture() { Platform::Logger::setLogFile(""); }

    // Loads whatever host.json holds at this moment. A second call builds the new store before
    // dropping the old one, and the counters carry on from their earlier values.
    TestSupport::ShowingHostStore& open()
    {
        store = std::make_unique<TestSupport::ShowingHostStore>(file);
        store->onChange = [this] { ++changes; };
        store->addObserver([this] {
            ++observed;
            // Both sides are pointers, so this asks for the very same object, not merely an equal
            // one.
            EXPECT_EQ(store->snapshot()->get(), store->config()) << "observers run after the snapshot is set";
        });
        return *store;
    }
    // A log that was never created reads as empty, so a test can expect silence without checking
    // for the file.
    std::string logText() const { return std::filesystem::exists(log) ? TestSupport::readFile(log) : ""; }
};

} // namespace

// Follows one change from a store without a file to the exact bytes, modes and counters it leaves,
// then repeats it to show that an equal value is not written again.
TEST(HostStore, SetAccessWritesTheWholeDocumentOncePrivately)
{
    StoreFixture fixture;
    auto& store = fixture.open();
    store.setAccess("dev-1", "p1", AccessLevel::View);
    EXPECT_EQ(fixture.changes, 1);
    EXPECT_EQ(fixture.observed, 1);

    // Only the policy differs from the defaults. Setting a level for p1 creates the whole policy
    // of dev-1, whose defaultAccess stays interact while p1 gets view.
    const auto expected = nlohmann::json::parse(R"({
        "clientSessionUsers": {}, "customAgents": [], "enabledAgents": ["claude"], "groups": [],
        "keepAwakeWhileRunning": true, "managedRemoteDisplay": true, "onboardingCompleted": false,
        "permissionsRequested": false,
        "policies": {"dev-1": {"allowControl": true, "allowFiles": true, "allowScreen": true, "allowTunnels": true,
                               "defaultAccess": "interact", "projectAccess": {"p1": "view"}}},
        "projects": [], "sessionGroups": {}, "sessionOrder": [], "showClaudePlanUsage": false,
        "trustedProxyKeys": {}})");
    // jq -S sorts the keys and indents by two, as dump(2) does for the parsed document; jq also
    // ends with a newline, hence the one added here.
    EXPECT_EQ(commandOutput("jq -S . " + quoted(fixture.file)), expected.dump(2) + "\n");
    EXPECT_EQ(TestSupport::permissionsOf(fixture.file), 0600U);
    EXPECT_EQ(TestSupport::permissionsOf(fixture.root), 0700U);
    EXPECT_EQ(store.snapshot()->get()->policies.at("dev-1").access("p1"), AccessLevel::View);

    const auto written = std::filesystem::last_write_time(fixture.file);
    // The same level again must be recognised as no change: the counter stays at 1 and the
    // modification time stays as it was.
    store.setAccess("dev-1", "p1", AccessLevel::View);
    EXPECT_EQ(fixture.changes, 1);
    EXPECT_EQ(std::filesystem::last_write_time(fixture.file), written);
    // A second store over the same file proves that what was written decodes back to an equal
    // configuration.
    EXPECT_EQ(*HostStore(fixture.file).config(), *store.config());
}

TEST(HostStore, StartsFromDefaultsWithoutAFileAndWritesNothingAtLoad)
{
    StoreFixture fixture;
    EXPECT_EQ(*fixture.open().config(), HostConfig{});
    EXPECT_FALSE(std::filesystem::exists(fixture.file));
    EXPECT_EQ(fixture.logText(), "");

    // An empty object is a valid file: keys that are absent take their defaults, so the result
    // equals a start without a file.
    writeText(fixture.file, "{}");
    EXPECT_EQ(*fixture.open().config(), HostConfig{});
}

// An absent clientGatewayId must stay absent through load and save. Writing it as null would fail
// the exact comparison at the end.
TEST(HostStore, KeepsAProjectWithoutAGatewayWithoutOne)
{
    StoreFixture fixture;
    writeText(fixture.file, R"({"projects":[{"id":"a","name":"A","path":"/a","createdAt":"2024-05-01T10:00:00Z"}]})");
    auto& store = fixture.open();
    ASSERT_EQ(store.config()->projects.size(), 1U);
    EXPECT_FALSE(store.config()->projects[0].clientGatewayId);
    // Loading writes nothing, so an unrelated change is needed to make the store write the project
    // again.
    store.markPermissionsRequested();
    const auto written = nlohmann::json::parse(TestSupport::readFile(fixture.file));
    EXPECT_EQ(written["projects"][0], nlohmann::json::parse(
        R"({"id":"a","name":"A","path":"/a","createdAt":"2024-05-01T10:00:00Z"})"));
}

// A file that cannot be understood is renamed, not overwritten, so its bytes survive the next
// write.
TEST(HostStore, SetsAsideAFileThatDoesNotDecodeBeforeTheFirstWrite)
{
    StoreFixture fixture;
    // This is valid JSON, but the policy has no projectAccess, so decoding fails. The readable
    // onboardingCompleted is not salvaged: the store starts from plain defaults.
    writeText(fixture.file, R"({"policies":{"d":{"defaultAccess":"view","allowScreen":true,"allowControl":true,)"
                            R"("allowTunnels":true,"allowFiles":true}},"onboardingCompleted":true})");
    const std::string digest = commandOutput("sha256sum < " + quoted(fixture.file));
    auto& store = fixture.open();
    EXPECT_EQ(*store.config(), HostConfig{});
    EXPECT_FALSE(std::filesystem::exists(fixture.file));
    const auto names = entries(fixture.root);
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(names[0].string().starts_with("host.json.corrupt-")) << names[0];
    // The time in the name varies, so only its length is compared: 18 characters of prefix and 16
    // of UTC stamp make 34.
    EXPECT_EQ(names[0].string().size(), std::string("host.json.corrupt-20261216T111300Z").size());
    EXPECT_EQ(commandOutput("sha256sum < " + quoted(fixture.root / names[0])), digest);
    const std::string log = fixture.logText();
    // One line must carry both the reason and the new name, so that whoever reads the log can find
    // the file again.
    EXPECT_EQ(std::ranges::count(log, '\n'), 1) << log;
    EXPECT_NE(log.find("Failed to decode host.json: "), std::string::npos) << log;
    EXPECT_NE(log.find(names[0].string()), std::string::npos) << log;

    // The first change after the load creates a fresh host.json, and the digest shows that the
    // renamed file is not touched by it.
    store.setKeepAwakeWhileRunning(false);
    EXPECT_TRUE(std::filesystem::exists(fixture.file));
    EXPECT_EQ(commandOutput("sha256sum < " + quoted(fixture.root / names[0])), digest);
}

TEST(HostStore, SetsAsideAFileThatDoesNotRead)
{
    StoreFixture fixture;
    // A folder in place of the file makes the read itself fail, before any decoding. It can still
    // be renamed, so it is set aside like a damaged file.
    std::filesystem::create_directories(fixture.file);
    fixture.open();
    const auto names = entries(fixture.root);
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(names[0].string().starts_with("host.json.corrupt-"));
    EXPECT_NE(fixture.logText().find("Failed to read host.json: "), std::string::npos) << fixture.logText();
}

TEST(HostStore, SetsAsideAFileDamagedInAnyWay)
{
    const std::string text = R"({"projects":[{"id":"a","name":"Secret Plans","path":"/a","createdAt":"2024-05-01T10:00:00Z"}]})";
    // The offset of the quote that opens the project name, which lets a damage strike at that
    // value.
    const std::size_t at = text.find("\"Secret");
    for (const auto& damage : StateFileDamage::damages()) {
        SCOPED_TRACE(damage.name);
        StoreFixture fixture;
        std::filesystem::create_directories(fixture.root);
        {
            // The damage is held only for this block, around the load. The checks that follow run
            // after it has ended.
            const StateFileDamage::AsDamaged damaged(damage, fixture.file, text, at);
            fixture.open();
        }
        EXPECT_EQ(*fixture.store->config(), HostConfig{});
        StateFileDamage::expectKeptAside(fixture.file, damage.text(text, at), fixture.logText(), {"Secret"});
        fixture.store->setKeepAwakeWhileRunning(false);
        EXPECT_TRUE(std::filesystem::exists(fixture.file));
        // Checked a second time because the write just made must leave the kept file as it was.
        StateFileDamage::expectKeptAside(fixture.file, damage.text(text, at), fixture.logText());
    }
}

// When the rename fails, the unreadable file has priority over saving: later changes are accepted
// in memory and the file keeps its old bytes.
TEST(HostStore, KeepsChangesInMemoryWhenTheFileCannotBeSetAside)
{
    StoreFixture fixture;
    writeText(fixture.file, "[");
    // Folders in the way of the names the next seconds would give make the rename fail.
    const std::time_t now = std::time(nullptr);
    // The stamp has a resolution of one second, so five names from now to now + 4 still cover a
    // load that starts a little later.
    for (std::time_t second = now; second < now + 5; ++second) {
        std::tm parts{};
        ::gmtime_r(&second, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
        std::filesystem::create_directories(fixture.root / ("host.json.corrupt-" + std::string(stamp)) / "x");
    }
    auto& store = fixture.open();
    store.setKeepAwakeWhileRunning(false);
    EXPECT_EQ(TestSupport::readFile(fixture.file), "[");
    EXPECT_FALSE(store.config()->keepAwakeWhileRunning);
    // The change still counts as accepted, although nothing reached the disk.
    EXPECT_EQ(fixture.changes, 1);
    const std::string log = fixture.logText();
    // The load logs the one line; the skipped write adds no second one.
    EXPECT_EQ(std::ranges::count(log, '\n'), 1) << log;
    EXPECT_NE(log.find("so it is left in place"), std::string::npos) << log;
}

// A change is saved before it is shown. If saving fails, the caller gets a sentence meant for the
// user, while memory, snapshot, file and counters stay as they were.
TEST(HostStore, AFailedWriteRefusesTheChangeInWordsAndKeepsMemoryAsItWas)
{
    StoreFixture fixture;
    auto& store = fixture.open();
    // Gives the file known content and brings both counters to 1, the value that the refusals
    // below must not move.
    store.setManagedRemoteDisplay(false);
    const std::string before = TestSupport::readFile(fixture.file);
    // Runs a change that must be refused, then checks everything it could have touched. Both
    // changes are covered each time: no group may appear and showClaudePlanUsage must stay false.
    const auto expectRefused = [&](const std::function<void()>& change, const std::string& sentence) {
        try {
            change();
            ADD_FAILURE() << "the change was accepted";
        } catch (const Platform::UserFacingError& error) {
            EXPECT_EQ(error.what(), sentence);
        }
        EXPECT_EQ(TestSupport::readFile(fixture.file), before);
        EXPECT_TRUE(store.config()->groups.empty());
        EXPECT_TRUE(store.snapshot()->get()->groups.empty());
        EXPECT_FALSE(store.config()->showClaudePlanUsage);
        EXPECT_EQ(fixture.changes, 1);
        EXPECT_EQ(fixture.observed, 1);
    };
    {
        // The failure is injected only while this object lives, hence the separate blocks: each
        // error code ends before the next begins.
        const Platform::InjectedWriteFailure failing(EROFS);
        expectRefused([&] { store.createGroup("Work", std::nullopt, std::nullopt); },
            "The disk of this computer is read-only, so the change could not be saved. Make it writable, then try "
            "again.");
    }
    {
        const Platform::InjectedWriteFailure failing(EIO);
        expectRefused([&] { store.setShowClaudePlanUsage(true); },
            "The disk of this computer reported a read or write error, so the change could not be saved. Check the "
            "disk in Disks, then try again.");
    }
    // The log keeps the technical wording that the sentence for the user leaves out.
    EXPECT_NE(fixture.logText().find("Failed to write host.json: Cannot write "), std::string::npos) << fixture.logText();

    // With no failure injected, the same change goes through. The file then holds it together with
    // the earlier switch, and nothing of the refused group.
    store.setShowClaudePlanUsage(true);
    const auto written = Ambrel::Support::sharedJSONDecode<HostConfig>(TestSupport::readFile(fixture.file));
    EXPECT_TRUE(written.showClaudePlanUsage);
    EXPECT_FALSE(written.managedRemoteDisplay);
    EXPECT_EQ(fixture.changes, 2);
}

TEST(HostStore, AnyOtherFailedWriteIsRefusedWithAGeneralSentence)
{
    StoreFixture fixture;
    auto& store = fixture.open();
    // Made after open(), or the load would set the folder aside. A folder that is not empty cannot
    // be replaced by a file, which gives an error other than the two with sentences of their own.
    std::filesystem::create_directories(fixture.file / "blocker");
    try {
        store.setShowClaudePlanUsage(true);
        ADD_FAILURE() << "the change was accepted";
    } catch (const Platform::UserFacingError& error) {
        EXPECT_STREQ(error.what(), "The change could not be saved on this computer.");
    }
    EXPECT_FALSE(store.snapshot()->get()->showClaudePlanUsage);
    EXPECT_EQ(fixture.changes, 0);
}

// Runs each row on a fresh store and checks that onChange fires and the file changes exactly when
// the row says so.
TEST(HostStore, NamedChangesPersistOnlyWhatChanges)
{
    // An empty start means the default configuration, and an empty check means that only the
    // question of persisting matters.
    struct Case {
        const char* name;
        std::function<void(HostConfig&)> start;
        std::function<void(HostStore&)> change;
        bool persists;
        std::function<void(const HostConfig&)> check;
    };
    // Both groups share the id g on purpose, to show which calls act on the first match and which
    // on all.
    const SessionGroup one{"g", "One", std::nullopt, std::nullopt, std::nullopt};
    const SessionGroup two{"g", "Two", std::nullopt, std::nullopt, std::nullopt};
    // In the agent rows, enabling moves an agent to the end: claude, codex becomes codex, claude.
    // An agent already last therefore changes nothing. Disabling removes each copy, so claude,
    // codex, claude leaves codex alone.
    const std::vector<Case> cases{
        {"same switch value", {}, [](HostStore& s) { s.setManagedRemoteDisplay(true); }, false, {}},
        {"remove a missing policy", {}, [](HostStore& s) { s.removePolicy("none"); }, false, {}},
        {"update an unknown group", {}, [](HostStore& s) { s.updateGroup("none", [](SessionGroup& g) { g.name = "x"; }); },
         false, {}},
        {"remove an unknown project", {}, [](HostStore& s) { s.removeProject("none"); }, false, {}},
        {"choose the upstream Proxy and trust its key", [](HostConfig& c) { c.trustedProxyKeys["old"] = "k0"; },
         [](HostStore& s) { s.setUpstreamProxy("proxy", "k1"); }, true,
         [](const HostConfig& c) {
             // Choosing a Proxy with a key sets both values in one change and leaves the key of
             // the other Proxy in place.
             EXPECT_EQ(c.upstreamProxyID, "proxy");
             EXPECT_EQ(c.trustedProxyKeys, (std::map<std::string, std::string>{{"old", "k0"}, {"proxy", "k1"}}));
         }},
        {"choose the upstream Proxy again without a key",
         [](HostConfig& c) {
             // The Proxy is already chosen and its key stored. Passing no key means leaving the
             // stored one alone, so nothing differs and nothing is written.
             c.upstreamProxyID = "proxy";
             c.trustedProxyKeys["proxy"] = "k1";
         },
         [](HostStore& s) { s.setUpstreamProxy("proxy", std::nullopt); }, false, {}},
        {"trust a new key of a Proxy", [](HostConfig& c) { c.trustedProxyKeys["proxy"] = "k1"; },
         [](HostStore& s) { s.trustProxyKey("proxy", "k2"); }, true,
         [](const HostConfig& c) {
             // Trusting a key replaces the old one for that Proxy but does not choose the Proxy as
             // upstream.
             EXPECT_FALSE(c.upstreamProxyID);
             EXPECT_EQ(c.trustedProxyKeys, (std::map<std::string, std::string>{{"proxy", "k2"}}));
         }},
        {"enable the last agent", [](HostConfig& c) { c.enabledAgents = {"codex", "claude"}; },
         [](HostStore& s) { s.setAgentEnabled("claude", true); }, false, {}},
        {"enable an earlier agent", [](HostConfig& c) { c.enabledAgents = {"claude", "codex"}; },
         [](HostStore& s) { s.setAgentEnabled("claude", true); }, true,
         [](const HostConfig& c) { EXPECT_EQ(c.enabledAgents, (std::vector<std::string>{"codex", "claude"})); }},
        {"disable a doubled agent", [](HostConfig& c) { c.enabledAgents = {"claude", "codex", "claude"}; },
         [](HostStore& s) { s.setAgentEnabled("claude", false); }, true,
         [](const HostConfig& c) { EXPECT_EQ(c.enabledAgents, std::vector<std::string>{"codex"}); }},
        {"duplicate group ids", [&](HostConfig& c) { c.groups = {one}; c.sessionGroups = {{"s1", "g"}, {"s2", "h"}}; },
         [&](HostStore& s) {
             // Adding does not merge equal ids, so there are two groups now. The update renames
             // only the first, while the removal takes both.
             s.addGroup(two);
             EXPECT_EQ(s.config()->groups.size(), 2U);
             s.updateGroup("g", [](SessionGroup& g) { g.name = "First"; });
             EXPECT_EQ(s.config()->groups[0].name, "First");
             EXPECT_EQ(s.config()->groups[1].name, "Two");
             s.removeGroup("g");
         },
         true,
         [](const HostConfig& c) {
             EXPECT_TRUE(c.groups.empty());
             // Removing the group drops s1, which pointed at g. The entry of s2 stays, although no
             // group h exists.
             EXPECT_EQ(c.sessionGroups, (std::map<std::string, std::string>{{"s2", "h"}}));
         }},
        {"remove a project and its levels",
         [](HostConfig& c) {
             c.projects = {{"p", "P", "/p", std::nullopt, {}, std::nullopt}};
             // Indexing creates the policy of d. Removing project p must also take its level out
             // of this policy and leave q alone.
             c.policies["d"].projectAccess = {{"p", AccessLevel::Full}, {"q", AccessLevel::View}};
         },
         [](HostStore& s) { s.removeProject("p"); }, true,
         [](const HostConfig& c) {
             EXPECT_TRUE(c.projects.empty());
             EXPECT_EQ(c.policies.at("d").projectAccess, (std::map<std::string, AccessLevel>{{"q", AccessLevel::View}}));
         }},
        {"set access without a stored policy for a forwarded device", {},
         [](HostStore& s) {
             // No project is given, so the level becomes defaultAccess. For a device id of this
             // forwarded form the missing policy starts from forwardedDefaultPolicy().
             s.setAccess("via:6F1D2B1A-0C5E-4A59-9E1B-2D6C0F4B7A11:mac-ui", std::nullopt, AccessLevel::View);
         },
         true,
         [](const HostConfig& c) {
             auto expected = forwardedDefaultPolicy();
             expected.defaultAccess = AccessLevel::View;
             EXPECT_EQ(c.policies.at("via:6F1D2B1A-0C5E-4A59-9E1B-2D6C0F4B7A11:mac-ui"), expected);
         }},
        {"client users from pairings", [](HostConfig& c) { c.clientSessionUsers["old"] = {"u0", "Kept"}; },
         [](HostStore& s) {
             // Pairings without a user id, or with an empty one, add no entry. A blank name
             // becomes User and the first eight characters of the id, so 0123456789abcdef gives
             // User 01234567; abcde is shorter and is used whole. Other names are trimmed. The
             // entry of old has no pairing and is still kept.
             std::vector<AmbrelClient::Pairing> pairings(5);
             pairings[0].iosDeviceId = "none";
             pairings[1].iosDeviceId = "empty";
             pairings[1].clientUserId = "";
             pairings[2].iosDeviceId = "blank";
             pairings[2].clientUserId = "0123456789abcdef";
             pairings[2].clientDisplayName = " \n\t ";
             pairings[3].iosDeviceId = "short";
             pairings[3].clientUserId = "abcde";
             pairings[4].iosDeviceId = "named";
             pairings[4].clientUserId = "u4";
             pairings[4].clientDisplayName = "  Ada Lovelace\n";
             s.syncClientSessionUsers(pairings);
         },
         true,
         [](const HostConfig& c) {
             EXPECT_EQ(c.clientSessionUsers, (std::map<std::string, ClientSessionUser>{
                                                 {"old", {"u0", "Kept"}},
                                                 {"blank", {"0123456789abcdef", "User 01234567"}},
                                                 {"short", {"abcde", "User abcde"}},
                                                 {"named", {"u4", "Ada Lovelace"}}}));
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        StoreFixture fixture;
        HostConfig start;
        if (row.start)
            row.start(start);
        // The file is written only for a start that differs from the defaults. Otherwise the row
        // begins without one, and a change that should not persist must not create it.
        if (start != HostConfig{}) {
            std::filesystem::create_directories(fixture.root);
            Ambrel::Support::writeJSON(start, fixture.file);
        }
        auto& store = fixture.open();
        const auto before = std::filesystem::exists(fixture.file) ? TestSupport::readFile(fixture.file) : "";
        row.change(store);
        const auto after = std::filesystem::exists(fixture.file) ? TestSupport::readFile(fixture.file) : "";
        // Compared with zero because a row may make several changes; the one with duplicate group
        // ids makes three.
        EXPECT_EQ(fixture.changes > 0, row.persists);
        EXPECT_EQ(after != before, row.persists);
        if (row.check) {
            row.check(*store.config());
            // The same check on the snapshot shows that other readers get the result too.
            row.check(*store.snapshot()->get());
        }
    }
}

// One folder maps to one local project however its path is spelled, and the project of a gateway
// at the same path does not count as that local one.
TEST(HostStore, EnsureProjectAddsOneLocalProjectPerFolder)
{
    StoreFixture fixture;
    auto& store = fixture.open();
    // This project has the path /x/app but belongs to a gateway, so the first call below has to
    // add a second entry.
    store.update([](HostConfig& c) { c.appendProject({"gw", "app", "/x/app", std::nullopt, {}, "gateway"}); });
    const auto first = store.ensureProject("/x/app");
    const auto second = store.ensureProject("/x/app/");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.name, "app");
    EXPECT_EQ(first.path, "/x/app");
    EXPECT_FALSE(first.clientGatewayId);
    EXPECT_EQ(store.config()->projects.size(), 2U);
    // The dot, the step into other and back, and the last slash all fall away, leaving /x/app.
    EXPECT_EQ(store.ensureProject("/x/./other/../app/").id, first.id);
    // One change for the gateway project and one for the first ensureProject; the later calls find
    // the entry and write nothing.
    EXPECT_EQ(fixture.changes, 2);
}

// Every reader sees the value shown, so that none applies another policy meanwhile.
TEST(HostStore, AssigningTheValueReachesTheSnapshotButNotTheFile)
{
    StoreFixture fixture;
    auto& store = fixture.open();
    HostConfig shown;
    shown.onboardingCompleted = true;
    store.setConfig(shown);
    // An equal value the second time must not call the observers again.
    store.setConfig(shown);
    EXPECT_EQ(fixture.observed, 1);
    EXPECT_TRUE(store.config()->onboardingCompleted);
    EXPECT_EQ(store.snapshot()->get(), store.config());
    EXPECT_FALSE(std::filesystem::exists(fixture.file));
    EXPECT_EQ(fixture.changes, 0);
}

// A reader must get a configuration from before or after a change, not one in the middle of it.
TEST(HostStore, ReadersOnOtherThreadsSeeWholeConfigurations)
{
    StoreFixture fixture;
    auto& store = fixture.open();
    // Taken once, before the changes. The holder stays the same while get() returns the current
    // configuration, which the last check relies on.
    const auto snapshot = store.snapshot();
    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    // Declared after the values its tasks capture by reference, so it is destroyed before them.
    boost::asio::thread_pool readers(4);
    for (int reader = 0; reader < 4; ++reader)
        boost::asio::post(readers, [&] {
            while (!done) {
                const auto config = snapshot->get();
                // Every change below sets both values together.
                if (config->sessionOrder.size() != config->sessionGroups.size())
                    ++torn;
            }
        });
    for (int change = 0; change < 50; ++change)
        store.update([&](HostConfig& config) {
            // After n changes both containers hold n entries, so a difference in size can only
            // come from a half-applied change.
            config.sessionOrder.push_back(std::to_string(change));
            config.sessionGroups[std::to_string(change)] = "g";
        });
    done = true;
    // The readers must have finished before torn is judged, or a late count would be missed.
    readers.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(snapshot->get()->sessionOrder.size(), 50U);
}

} // namespace HostStoreTests

/*
 * Checks the state a project synchronizer keeps: its bindings file, the pending sessions in it,
 * its progress reports and the busy state that admits one operation at a time. The binding tests
 * call the synchronizer directly and compare memory with the file, also when a write fails. The
 * progress test works on a strand over three threads and posts to it between steps, since reports
 * may arrive late. The last test holds each operation inside its first Proxy request, tries all
 * the operations meanwhile, and then lets the held one fail.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/UserFacingError.hpp"
#include "SyncHarness.hpp"
#include "TestSupport.hpp"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ProjectSynchronizerStateTests {

using namespace SyncHarness;
using Ambrel::Sync::ProjectSynchronizer;
using AmbrelProtocol::ProjectSyncProgress;
using TestSupport::commandOutput;
using TestSupport::permissionsOf;
using TestSupport::readFile;
using TestSupport::runToEnd;
using TestSupport::writeFile;

namespace {

// One binding with transport set to null and no pendingSessions key at all, so loading meets both
// ways of leaving an optional value out.
constexpr const char* bindingWithoutOptionals
    = R"([{"id":"b1","proxyID":"P","clientID":"C","localPath":"/work/app","name":"App","projectID":"p1",)"
      R"("baseline":{"a.txt":{"sha256":"00","size":1,"executable":false}},"transport":null}])";

// Gives jq's compact output including its final newline, which is why expected values end in "\n".
// Filter and path are put between single quotes for the shell, so neither may contain one.
std::string jqOf(const fs::path& file, const std::string& filter)
{
    return commandOutput("jq -c '" + filter + "' '" + file.string() + "'");
}

// A synchronizer over a bindings file in a fresh folder, never run on a context.
struct Subject {
    // Without a path the bindings file is bindings.json in the subject's own folder. The
    // initializer uses context and folder, which works because both are declared, and therefore
    // built, before synchronizer.
    explicit Subject(fs::path stateFile = {})
        : synchronizer(std::make_shared<ProjectSynchronizer>(asio::make_strand(context), context.get_executor(),
              nullptr, "git", stateFile.empty() ? folder.path() / "bindings.json" : std::move(stateFile)))
    {
    }

    // Destruction runs in reverse order of declaration, so this member's reference to the
    // synchronizer goes first and the context its executors belong to goes last.
    asio::io_context context;
    TestSupport::TemporaryFolder folder;
    std::shared_ptr<ProjectSynchronizer> synchronizer;
};

} // namespace

// Each row gets a new Subject, because a successful load is remembered for the life of the
// synchronizer.
TEST(ProjectSynchronizerBindings, LoadsSavesAndRestoresTheBindingsFile)
{
    struct Case {
        const char* name;
        // The file's content; none: no file.
        std::optional<std::string> file;
        // What the load gives and what a save then writes, checked with jq.
        bool loads;
        // The number of bindings expected after a load; rows that must throw leave it at 0 and
        // never compare it.
        std::size_t count;
        // The jq filter and its expected output are used only by rows that have a file and load
        // it; the other rows leave both null.
        const char* filter;
        const char* written;
    };
    const Case cases[] = {
        {"no file loads empty and writes nothing", std::nullopt, true, 0, nullptr, nullptr},
        {"an element without baseline throws", R"([{"id":"b1","proxyID":"P","clientID":"C","localPath":"/a",)"
                                               R"("name":"A","projectID":"p1"}])",
            false, 0, nullptr, nullptr},
        {"a null transport and no pending sessions are written back without both", bindingWithoutOptionals, true, 1,
            ".[0] | keys", R"(["baseline","clientID","id","localPath","name","projectID","proxyID"])"},
        {"not JSON throws", "[{", false, 0, nullptr, nullptr},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Subject subject;
        auto& synchronizer = *subject.synchronizer;
        const fs::path file = synchronizer.stateFile();
        if (testCase.file)
            writeFile(file, *testCase.file);
        if (!testCase.loads) {
            EXPECT_ANY_THROW(synchronizer.loadIfNeeded());
            // A failed load must not count as loaded, or a later save could replace a file that
            // was never read.
            EXPECT_FALSE(synchronizer.loaded().get());
            // Nothing is remembered of the failure: the next call reads again.
            EXPECT_ANY_THROW(synchronizer.loadIfNeeded());
            continue;
        }
        synchronizer.loadIfNeeded();
        EXPECT_TRUE(synchronizer.loaded().get());
        EXPECT_EQ(synchronizer.bindings().get().size(), testCase.count);
        if (!testCase.file) {
            // Loading with no file succeeds but must not create one.
            EXPECT_FALSE(fs::exists(file));
            continue;
        }
        const auto& binding = synchronizer.bindings().get().front();
        EXPECT_FALSE(binding.transport.has_value());
        EXPECT_FALSE(binding.pendingSessions.has_value());
        EXPECT_EQ(binding.baseline.at("a.txt").size, 1);
        // The loaded file is removed, so what jq reads next can only come from save().
        fs::remove(file);
        synchronizer.save();
        EXPECT_EQ(jqOf(file, testCase.filter), std::string(testCase.written) + "\n");
        EXPECT_EQ(permissionsOf(file), 0600u);
        // Read once per object: a changed file is not read again.
        writeFile(file, "[]");
        synchronizer.loadIfNeeded();
        // The file now holds an empty list; a second read would bring the count from 1 down to 0.
        EXPECT_EQ(synchronizer.bindings().get().size(), 1u);
    }
}

// A binding is found only when its project, Proxy and client all match the model, and of several
// matches the first in the list wins.
TEST(ProjectSynchronizerBindings, FindsOnlyTheCurrentPairingsBindingAndMarksPendingSessions)
{
    Subject subject;
    auto& synchronizer = *subject.synchronizer;
    FakeProjectSyncModel model;
    auto formerProxy = makeBinding("old", "project-1", "/old");
    formerProxy.proxyID = "99999999-2222-4333-8444-555555555555";
    auto otherClient = makeBinding("other-client", "project-1", "/other");
    otherClient.clientID = "88888888-2222-4333-8444-555555555555";
    auto formerOnly = makeBinding("former-only", "project-2", "/c");
    formerOnly.proxyID = formerProxy.proxyID;
    // Both project-1 entries of another pairing come before the matching ones, so a search by
    // project alone would return "old" instead of "first". The project-2 entry has only a former
    // Proxy, so that search must find nothing.
    ProjectSynchronizerTestAccess::bindings(synchronizer)
        .set({formerProxy, otherClient, makeBinding("first", "project-1", "/a"),
            makeBinding("second", "project-1", "/b"), formerOnly});

    ASSERT_TRUE(synchronizer.binding("project-1", model).has_value());
    EXPECT_EQ(synchronizer.binding("project-1", model)->id, "first");
    EXPECT_FALSE(synchronizer.binding("project-2", model).has_value());

    // The upstream's Mac must report the Proxy role; the pairing's status does not matter.
    auto roleless = model;
    // Each variant is a copy of the model with one thing changed, so the model used for the later
    // steps still matches.
    roleless.pairingList[0].mac.macRole = AmbrelProtocol::MacRole::Client;
    EXPECT_FALSE(synchronizer.binding("project-1", roleless).has_value());
    auto unknownDevice = model;
    // Without a local identifier there is no client to compare a binding with, so nothing is
    // found.
    unknownDevice.localID.reset();
    EXPECT_FALSE(synchronizer.binding("project-1", unknownDevice).has_value());

    // A former upstream's binding changes nothing and writes nothing.
    synchronizer.setPendingSession("s1", true, "project-2", model);
    EXPECT_FALSE(fs::exists(synchronizer.stateFile()));

    synchronizer.setPendingSession("s1", true, "project-1", model);
    const fs::path file = synchronizer.stateFile();
    // Only index 2, the binding "first", gets the session; "second" at index 3 matches too but
    // stays null, so marking follows the same first-match choice as the lookup.
    EXPECT_EQ(jqOf(file, "[.[] | .pendingSessions]"), R"([null,null,["s1"],null,null])" "\n");
    // Marking again or unmarking an unknown session writes nothing.
    fs::remove(file);
    synchronizer.setPendingSession("s1", true, "project-1", model);
    synchronizer.setPendingSession("s2", false, "project-1", model);
    EXPECT_FALSE(fs::exists(file));

    synchronizer.setPendingSession("s1", false, "project-1", model);
    // Removing the last session leaves an empty list rather than taking the key away, so the file
    // shows [] where an unmarked binding gives null.
    EXPECT_EQ(jqOf(file, ".[2].pendingSessions"), "[]\n");
    EXPECT_EQ(permissionsOf(file), 0600u);
}

// Memory is changed back when the file cannot be written, so both keep telling the same story.
TEST(ProjectSynchronizerBindings, AFailedWriteRestoresThePendingSessions)
{
    TestSupport::TemporaryFolder folder;
    // A regular file stands where the bindings file's parent folder should be, so no file can be
    // created beneath it, whatever the user's permissions.
    writeFile(folder.path() / "not-a-folder", "x");
    Subject subject(folder.path() / "not-a-folder" / "bindings.json");
    auto& synchronizer = *subject.synchronizer;
    FakeProjectSyncModel model;
    auto binding = makeBinding("b", "project-1", "/a");
    binding.pendingSessions = std::vector<std::string>{"s0"};
    ProjectSynchronizerTestAccess::bindings(synchronizer).set({binding});

    // Marking would make the list s0, s1 and unmarking would make it empty; after either failure
    // it must be s0 alone again.
    EXPECT_ANY_THROW(synchronizer.setPendingSession("s1", true, "project-1", model));
    EXPECT_EQ(synchronizer.bindings().get().front().pendingSessions, std::vector<std::string>{"s0"});
    EXPECT_ANY_THROW(synchronizer.setPendingSession("s0", false, "project-1", model));
    EXPECT_EQ(synchronizer.bindings().get().front().pendingSessions, std::vector<std::string>{"s0"});
}

// Unlike the bad path in the test before, the write fails here through an injected EIO, which must
// reach the caller as a UserFacingError with a readable sentence.
TEST(ProjectSynchronizerBindings, AChangeThatCannotBeWrittenIsRefusedInWordsAndMemoryStaysAsItWas)
{
    Subject subject;
    auto& synchronizer = *subject.synchronizer;
    FakeProjectSyncModel model;
    ProjectSynchronizerTestAccess::bindings(synchronizer).set({makeBinding("b", "project-1", "/a")});
    // Writes a good file first, so that there is content a failed change could damage.
    synchronizer.save();
    const std::string before = readFile(synchronizer.stateFile());
    const std::function<void()> changes[] = {
        [&] { synchronizer.setPendingSession("s1", true, "project-1", model); },
        [&] { synchronizer.unlink("b"); },
    };
    for (const auto& change : changes) {
        try {
            // The injection lives only inside the try block. It is destroyed before the handler
            // runs, so the last unlink below can write normally.
            const Platform::InjectedWriteFailure failing(EIO);
            change();
            // Reached only if the change returned without throwing, which would mean that the
            // failed write went unnoticed.
            ADD_FAILURE() << "written";
        } catch (const Platform::UserFacingError& error) {
            EXPECT_STREQ(error.what(), "The disk of this computer reported a read or write error, so the change could "
                                       "not be saved. Check the disk in Disks, then try again.");
        }
        ASSERT_EQ(synchronizer.bindings().get().size(), 1u);
        // An absent list must come back as absent, not as an empty one, since the two are written
        // differently.
        EXPECT_EQ(synchronizer.bindings().get().front().pendingSessions, std::nullopt);
        EXPECT_EQ(readFile(synchronizer.stateFile()), before);
    }
    synchronizer.unlink("b");
    EXPECT_TRUE(synchronizer.bindings().get().empty());
    // Unlinking the last binding keeps the file and writes an empty list to it.
    EXPECT_EQ(readFile(synchronizer.stateFile()), "[]");
}

// A binding counts as a task workspace when its name is a dashed UUID, its folder has exactly that
// name, and the parent folder is called Tasks. The UUID may be in either letter case, but name and
// folder must agree in it.
TEST(ProjectSynchronizerBindings, TellsTaskWorkspacesApart)
{
    constexpr const char* uuid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    struct Case {
        const char* name;
        std::string bindingName;
        std::string localPath;
        bool taskWorkspace;
    };
    const Case cases[] = {
        {"upper-case UUID in Tasks", uuid, std::string("/data/Tasks/") + uuid, true},
        {"lower-case UUID in Tasks", "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
            "/data/Tasks/3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},
        {"parent named tasks", uuid, std::string("/data/tasks/") + uuid, false},
        {"folder differs in letter case", uuid, "/data/Tasks/3f2504e0-4f89-41d3-9a0c-0305e82c3301", false},
        {"name not a UUID", "Project", "/data/Tasks/Project", false},
        {"UUID without dashes", "3F2504E04F8941D39A0C0305E82C3301", "/data/Tasks/3F2504E04F8941D39A0C0305E82C3301",
            false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto binding = makeBinding("b", "p", testCase.localPath);
        binding.name = testCase.bindingName;
        EXPECT_EQ(binding.isTaskWorkspace(), testCase.taskWorkspace);
    }
}

// Of the five reports made, only "first" and "second" may be seen: one comes from a reporter
// already replaced, one after the operation ended, and one after the synchronizer was destroyed.
TEST(ProjectSynchronizerProgress, DropsLateAndSupersededReports)
{
    const auto result = TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<std::vector<std::string>> {
        TestSupport::TemporaryFolder folder;
        const auto main = asio::make_strand(executor);
        auto synchronizer = std::make_shared<ProjectSynchronizer>(main, executor, nullptr, "git", folder.path() / "b.json");
        FakeProjectSyncModel model;
        std::vector<std::string> seen;
        // The lambda is called at once and its coroutine uses the captures by reference. The
        // closure is a temporary that lives until this whole co_await expression ends, so they
        // stay valid throughout.
        co_await Platform::onStrand(main, [&]() -> asio::awaitable<void> {
            synchronizer->progress().observe([&] {
                // The observer also runs when progress is cleared; such changes carry no message
                // and are not recorded.
                if (synchronizer->progress().get())
                    seen.push_back(synchronizer->progress().get()->message);
            });
            // Sets the busy state directly, as no real operation runs in this test.
            ProjectSynchronizerTestAccess::busy(*synchronizer).set(true);
            const auto first = synchronizer->makeProgressReporter();
            first(ProjectSyncProgress{"first", 1, 2, std::nullopt});
            // Gives the strand a turn, so that whatever the report queued there is handled before
            // the next step.
            co_await asio::post(main, asio::use_awaitable);
            // Making a new reporter retires the earlier one: from here on, reports through first
            // are dropped although the synchronizer is still busy.
            const auto second = synchronizer->makeProgressReporter();
            first(ProjectSyncProgress{"superseded", std::nullopt, std::nullopt, std::nullopt});
            second(ProjectSyncProgress{"second", std::nullopt, std::nullopt, std::nullopt});
            co_await asio::post(main, asio::use_awaitable);
            synchronizer->endOperation(model);
            // The operation has ended by now, so even the newest reporter must have no effect; the
            // status below stays "second".
            second(ProjectSyncProgress{"late", std::nullopt, std::nullopt, std::nullopt});
            co_await asio::post(main, asio::use_awaitable);
            EXPECT_EQ(synchronizer->status().get(), "second");
            EXPECT_FALSE(synchronizer->busy().get());
            EXPECT_FALSE(synchronizer->progressGeneration().get().has_value());
            EXPECT_EQ(model.scheduled, 1);
            // Reports of a synchronizer that is gone are dropped too.
            const auto orphan = synchronizer->makeProgressReporter();
            // Busy is set again so that this report cannot be dropped merely because no operation
            // is running.
            ProjectSynchronizerTestAccess::busy(*synchronizer).set(true);
            // Releases the test's pointer while the reporter is still held. A reporter that owned
            // the synchronizer would keep it alive and could still deliver.
            synchronizer.reset();
            orphan(ProjectSyncProgress{"orphan", std::nullopt, std::nullopt, std::nullopt});
            co_await asio::post(main, asio::use_awaitable);
        }());
        co_return seen;
    });
    EXPECT_EQ(result, (std::vector<std::string>{"first", "second"}));
}

} // namespace ProjectSynchronizerStateTests

namespace ProjectSynchronizerStateTests {

using ProjectSyncRequest = AmbrelProtocol::ProjectSyncRequest;
using Operation = ProjectSyncRequest::Operation;
using Direction = ProjectSynchronizer::ManualTransferDirection;
using Code = RPCErrorInfo::Code;

// Every one of the six operations takes a turn as the running one, and during each turn all six
// are attempted, the running one included. That makes 36 refusals, none of which may disturb the
// operation under way.
TEST(ProjectSynchronizerOperations, OneRunningOperationRefusesTheOthersUntilItFailsHalfWay)
{
    using Start = std::function<asio::awaitable<std::optional<RPCErrorInfo>>(Fixture&)>;
    struct Attempt {
        const char* name;
        Start start;
        // The text depends on the operation being refused, not on the one that is running, so a
        // single text per row is enough.
        const char* refusal;
    };
    // The lambdas that need this helper capture it by value, so they do not depend on this
    // variable.
    const auto others = [](Fixture& fixture) { return fixture.folder.path() / "other"; };
    const std::vector<Attempt> attempts = {
        {"two-way sync",
            [](Fixture& fixture) { return refusalOf(fixture.synchronizer->syncBothSides("binding-1", fixture.model)); },
            "Another project synchronization is in progress."},
        {"registration",
            [others](Fixture& fixture) {
                return refusalOf(fixture.synchronizer->registerProject(others(fixture), fixture.model));
            },
            "Another project synchronization is in progress."},
        {"download",
            [](Fixture& fixture) {
                return refusalOf(fixture.synchronizer->downloadProject(
                    "project-1", "", fixture.folder.path() / "download", fixture.model));
            },
            "Wait for the current synchronization to finish."},
        {"manual transfer",
            [](Fixture& fixture) {
                return refusalOf(
                    fixture.synchronizer->transferManually("binding-1", "", true, Direction::Sync, fixture.model));
            },
            "Connect to the same Proxy workspace and update both apps to use manual file sync. Wait for current "
            "synchronization to finish."},
        {"kept deletion",
            [](Fixture& fixture) {
                return refusalOf(fixture.synchronizer->keepDeletion("binding-1", "f.txt", true, fixture.model));
            },
            "Reconnect and update both apps before resolving deletion conflicts."},
        {"switch to Git",
            [](Fixture& fixture) { return refusalOf(fixture.synchronizer->enableGitSync("binding-1", fixture.model)); },
            "Finish pending syncs and reconnect this project's workspace before switching to Git."},
    };
    // Each operation held at its first request to the Proxy, which then fails.
    const std::map<std::string, Operation> heldAt = {{"two-way sync", Operation::Manifest},
        {"registration", Operation::Register}, {"download", Operation::Manifest},
        {"manual transfer", Operation::ScopedManifest}, {"kept deletion", Operation::Inspect},
        {"switch to Git", Operation::Manifest}};
    const RPCErrorInfo halfWay(Code::InternalError, "The Proxy stopped half-way.");
    for (const Attempt& running : attempts) {
        SCOPED_TRACE(running.name);
        runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            auto& synchronizer = *fixture.synchronizer;
            // The two sides hold different text in the same file, so there is a difference for the
            // operations to deal with.
            writeFile(fixture.local() / "f.txt", "here");
            writeFile(fixture.remote() / "f.txt", "there");
            std::filesystem::create_directories(others(fixture));
            // Registration needs a bound workspace to get as far as sending its request; otherwise
            // it would be refused early and the held answer would never run.
            fixture.model.proxyHost->executionWorkspaceBound = true;
            fixture.model.proxyHost->bidirectionalProjectSyncSupported = true;
            int held = 0;
            // This answer runs while the operation that sent the request is suspended, waiting for
            // it. It captures local variables by reference, which stay alive because the enclosing
            // coroutine waits for the operation to finish.
            fixture.gateway->answers[heldAt.at(running.name)]
                = [&](ProjectSyncRequest) -> asio::awaitable<AmbrelProtocol::ProjectSyncResult> {
                ++held;
                EXPECT_TRUE(synchronizer.busy().get());
                const std::string status = synchronizer.status().get();
                // Taken before the attempts, so the comparison below shows that no refused attempt
                // sent a request of its own.
                const std::size_t sent = fixture.gateway->calls.size();
                for (const Attempt& other : attempts) {
                    SCOPED_TRACE(other.name);
                    // The other operation starts on the main strand while the first is only half
                    // done, so its refusal must come from the busy state and not from waiting for
                    // a turn.
                    const auto refusal = co_await fixture.onMain(other.start(fixture));
                    EXPECT_EQ(refusal, RPCErrorInfo(Code::Unavailable, other.refusal));
                }
                EXPECT_EQ(fixture.gateway->calls.size(), sent);
                EXPECT_EQ(synchronizer.status().get(), status);
                // A refused attempt must not clear the busy state, or the next attempt would be
                // let in beside the running operation.
                EXPECT_TRUE(synchronizer.busy().get());
                // Refusals made because something is running do not schedule; the one scheduling
                // expected comes when the running operation ends.
                EXPECT_EQ(fixture.model.scheduled, 0);
                // Ends the held request with an error, which must come out of the running
                // operation unchanged.
                throw halfWay;
            };
            const auto failure = co_await fixture.onMain(running.start(fixture));
            // Exactly one held request shows that the operation did reach the Proxy and did not
            // repeat the request after the failure.
            EXPECT_EQ(held, 1);
            EXPECT_EQ(failure, halfWay);
            // Failing half-way must release the synchronizer just as success does: no longer busy,
            // no progress generation left, and one scheduling.
            EXPECT_FALSE(synchronizer.busy().get());
            EXPECT_FALSE(synchronizer.progressGeneration().get());
            EXPECT_EQ(fixture.model.scheduled, 1);
        });
    }
}

} // namespace ProjectSynchronizerStateTests

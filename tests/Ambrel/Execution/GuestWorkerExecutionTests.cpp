// The execution's creation, access checks, launch in a machine (through the fake tart) and on
// this computer, identity rules, bounded requests and heartbeat, against the fake component of
// tests/fixtures/execution.
#include "Ambrel/Execution/GuestWorkerExecution.hpp"

#include "ACP/JSONRPCError.hpp"
#include "Ambrel/Execution/VMIdentity.hpp"
#include "AsyncTestSupport.hpp"
#include "ExecutionHarness.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace GuestWorkerExecutionTests {

using namespace TestSupport::Execution;
using AmbrelProtocol::AccessLevel;
using Foundation::JSONValue;
using TestSupport::readFile;
using TestSupport::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// The tests compare whole messages, so a change of wording in the execution has to be made here
// too. This one is what start() and verifyAccess() answer once the execution has closed or its
// launch has failed.
const std::string leaseExpired
    = "The execution lease expired. Start a new session. Commands will not be replayed or redirected.";
// Expected when an identity answer does not fit the launch, or names another boot session than the
// one proved before.
const std::string identityChanged = "The execution identity or boot session changed. The old session was closed.";
const std::string disconnected
    = "Project execution disconnected or timed out. Execution will not switch to another environment.";
// What request() answers both before the first start and after closing, where start() and
// verifyAccess() give leaseExpired.
const std::string notConnected = "Project execution is not connected.";
// For a search that finds no python3 at all; one that is found but does not work gives
// pythonLicence or pythonBroken.
const std::string pythonRequired = "Python 3.9 or later is required for Proxy workspace execution. Install it on "
                                   "Proxy, then start a new session. Nothing ran on Client.";
const std::string pythonLicence
    = "Proxy's Python cannot start because the Xcode license has not been accepted. On Proxy, review and accept it "
      "in Xcode, or install a standalone Python 3.9 or later. Then start a new session. Nothing ran on Client.";
const std::string pythonBroken = "Python 3 could not run on Proxy. Install a working Python 3.9 or later, then "
                                 "start a new session. Nothing ran on Client.";

// A bad setup must be refused by make() itself, not by a later start().
TEST(GuestWorkerExecution, CreationNeedsExactlyOneEnvironmentAndAValidProjectFolder)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        // The project names a link that is created only below. Creation resolves it, so root() is
        // expected to be the "real" folder and not the link.
        const Ambrel::Host::Project local = localProject(host.folder() / "linked");
        fs::create_directories(host.folder() / "real");
        fs::create_directory_symlink(host.folder() / "real", host.folder() / "linked");
        struct Case {
            ExecutionSetup setup;
            std::string failure;
        };
        // Row 0 selects both a machine and a workspace and row 1 selects neither; both get the
        // same message. Rows 2 and 3 select one environment but name a project that is not a plain
        // folder name: ".." would leave the bound folder, and "a/b" is a path of two parts. Their
        // messages differ by the kind of environment.
        std::vector<Case> cases(4);
        cases[0] = {bindingSetup("app"), "Exactly one execution environment must be selected."};
        cases[0].setup.vm = host.vmBinding();
        cases[0].setup.workspace = host.workspaceBinding();
        cases[1] = {bindingSetup("app"), "Exactly one execution environment must be selected."};
        cases[2] = {bindingSetup(".."), "Invalid execution VM binding or project directory."};
        cases[2].setup.vm = host.vmBinding();
        cases[3] = {bindingSetup("a/b"), "Invalid Proxy workspace binding."};
        cases[3].setup.workspace = host.workspaceBinding();
        for (const Case& row : cases) {
            try {
                host.make(row.setup);
                // Reached only when make() did not throw; without it a wrongly accepted setup
                // would pass unnoticed.
                ADD_FAILURE() << "created, expected: " << row.failure;
            } catch (const RPCErrorInfo& error) {
                EXPECT_EQ(error.message, row.failure);
            }
        }
        EXPECT_EQ(host.make(localSetup(local))->root(),
            (host.folder() / "real").string());
        EXPECT_EQ(host.vmExecution("app")->root(), host.root("app").string());
        co_return;
    });
}

// Each row builds the execution first and changes the configuration afterwards, so an execution
// that kept a copy of the policy from its creation would not give the expected refusals.
TEST(GuestWorkerExecution, EveryCheckReadsTheCurrentHostConfiguration)
{
    struct Case {
        std::string name;
        std::function<void(Harness&)> change;
        // Handed to authorize(): true asks for write access, false only for reading.
        bool write;
        std::string failure; // Empty: the check passes.
    };
    const std::vector<Case> cases{
        {"view reads", [](Harness& host) { host.changePolicy([](auto& policy) { policy.defaultAccess = AccessLevel::View; }); },
            false, ""},
        {"view cannot write",
            [](Harness& host) { host.changePolicy([](auto& policy) { policy.defaultAccess = AccessLevel::View; }); }, true,
            "Project execution access was revoked."},
        {"hidden beats full",
            [](Harness& host) {
                // A project's own entry wins over the default: with Full as the default and Hidden
                // for "app", even reading is refused.
                host.changePolicy([](auto& policy) {
                    policy.defaultAccess = AccessLevel::Full;
                    policy.projectAccess["app"] = AccessLevel::Hidden;
                });
            },
            false, "Project execution access was revoked."},
        {"moved to a workspace",
            [](Harness& host) {
                // Moving to another kind of environment has its own message, distinct from that of
                // the next row, where the kind stays and only the machine's name changes.
                host.changePolicy([&](auto& policy) {
                    policy.executionVM.reset();
                    policy.executionWorkspace = host.workspaceBinding();
                });
            },
            false, "Execution environment changed."},
        {"binding replaced",
            [](Harness& host) { host.changePolicy([](auto& policy) { policy.executionVM->vmName = "vm2"; }); },
            false, "The execution VM binding changed or was revoked. Start a new session."},
        {"guest named by another Client in other case",
            [](Harness& host) {
                // A second policy claims the same guest under another machine name and with its ID
                // in lower case. Neither difference may hide the clash.
                host.changeConfig([&](Ambrel::Host::HostConfig& config) {
                    ExecutionVMBinding other = host.vmBinding();
                    other.vmName = "vm2";
                    std::transform(other.guestID.begin(), other.guestID.end(), other.guestID.begin(), ::tolower);
                    config.policies["other-client"].executionVM = other;
                });
            },
            false, "The execution VM is already assigned to another Client."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            const auto execution = host.vmExecution();
            row.change(host);
            const auto failure = co_await failureOf(execution->authorize(row.write));
            // failureOf() gives an empty optional when the check passes, which becomes "" here to
            // match the rows that expect success.
            EXPECT_EQ(failure ? failure->message : "", row.failure);
        });
    }
}

// A local execution depends on two things that are looked up at each check: the project being in
// the configuration, and local execution being switched on. Losing either gives the same refusal,
// even for reading.
TEST(GuestWorkerExecution, ALocalProjectNeedsItsProjectAndLocalExecution)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        const Ambrel::Host::Project local = localProject(host.folder());
        host.changeConfig([&](Ambrel::Host::HostConfig& config) { config.projects.push_back(local); });
        const auto execution = host.make(localSetup(local));
        EXPECT_FALSE(co_await failureOf(execution->authorize(true)));
        host.localExecution = false;
        const std::string refused
            = "Local iOS tools require the current local project. They cannot replace a disconnected Proxy.";
        EXPECT_EQ(messageOf(co_await failureOf(execution->authorize(false))), refused);
        // Switched back on so that the next refusal can come only from the removed project.
        host.localExecution = true;
        host.changeConfig([](Ambrel::Host::HostConfig& config) { config.projects.clear(); });
        EXPECT_EQ(messageOf(co_await failureOf(execution->authorize(false))), refused);
    });
}

TEST(GuestWorkerExecution, AVMLaunchPassesTheBindingWithOnlyPathAndHome)
{
    struct Case {
        std::string project;
        bool readOnly;
        // Whether the launch must end with the SEED argument. Only the writable "workspace" row
        // has it; the read-only one and "app" do not.
        bool seeded;
    };
    for (const Case& row : std::vector<Case>{{"workspace", false, true}, {"workspace", true, false}, {"app", false, false}}) {
        SCOPED_TRACE(row.project + (row.readOnly ? " read-only" : ""));
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            const auto execution = host.vmExecution(row.project, row.readOnly);
            const JSONValue identity = co_await execution->start();
            EXPECT_EQ(identity["guestID"]->stringValue(), guest);
            // The order is part of the contract with the component: hardware ID, guest ID, project
            // root, lease, then SEED where it applies.
            std::vector<std::string> expected{hardware, guest, host.root(row.project).string(), execution->lease()};
            if (row.seeded)
                expected.push_back("SEED");
            // The arguments are checked at both ends: here as the component received them, and
            // below as the command line logged by the fake tart, where <script> takes the place of
            // the script's text.
            EXPECT_EQ(host.logged("argv", row.project), nlohmann::json(expected));
            const std::vector<std::string> calls = host.tart.calls();
            EXPECT_FALSE(calls.empty());
            std::string logged = "exec -i vm1 /usr/bin/python3 -u -c <script>";
            for (const std::string& argument : expected)
                logged += " " + argument;
            // The emptiness check above does not stop the test, so back() is guarded. A coroutine
            // cannot use the ASSERT_ macros instead, because they contain a plain return.
            EXPECT_EQ(calls.empty() ? "" : calls.back(), logged);
            EXPECT_EQ(host.tart.read("component-script"), readFile(host.resources() / "Execution" / "guest_worker.py"));
            // The whole environment is compared, so one variable more than these two would fail
            // the test.
            EXPECT_EQ(host.tart.read("component-env"),
                "HOME=" + (host.folder() / "user").string() + "\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
            co_await execution->close();
        });
    }
}

TEST(GuestWorkerExecution, AnotherBootSessionClosesTheExecutionForGood)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        std::string lowerGuest = guest;
        std::transform(lowerGuest.begin(), lowerGuest.end(), lowerGuest.begin(), ::tolower);
        // The component answers with its guest ID in lower case. For a machine the letter case
        // must not matter, so the first start is expected to succeed.
        host.control({{"identity", {{"guestID", lowerGuest}}}});
        const auto execution = host.vmExecution();
        const JSONValue first = co_await execution->start();
        // Starting a running execution asks for the identity again and holds it against the first
        // answer. This is how the new boot session is noticed further down.
        const JSONValue again = co_await execution->start();
        EXPECT_EQ(first["bootUUID"], again["bootUUID"]);
        host.control({{"identity", {{"bootUUID", "ANOTHER-BOOT"}}}});
        EXPECT_EQ(messageOf(co_await failureOf(execution->start())), identityChanged);
        // The owner hears of the closing once: neither the refused start() nor the close() that
        // follow raises the count to 2.
        EXPECT_EQ(host.expiries, 1);
        EXPECT_EQ(messageOf(co_await failureOf(execution->start())), leaseExpired);
        co_await execution->close();
        EXPECT_EQ(host.expiries, 1);
        EXPECT_TRUE(co_await host.componentExited());
    });
}

// A session's background agent start and its first prompt both start the execution.
TEST(GuestWorkerExecution, StartsThatMeetLaunchOnceAndBothProveTheIdentity)
{
    // With three threads the two starts can really overlap. The && operator runs both awaitables
    // at once and yields their two results together.
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        const auto execution = host.workspaceExecution();
        const auto [first, second] = co_await (execution->start() && execution->start());
        EXPECT_EQ(first["bootUUID"], second["bootUUID"]);
        EXPECT_EQ(first["environment"]->stringValue(), "proxy-workspace");
        co_await execution->close();
        // Closing a running execution counts as one expiry, whereas dropping its last reference
        // counts none, as the heartbeat test below shows.
        EXPECT_EQ(host.expiries, 1);
        const std::vector<std::string> log = host.componentLog();
        // A launch leaves an "argv " line in the component's log, so a count of 1 shows that both
        // starts shared one process.
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("argv "); }), 1);
    });
}

// For a workspace the answer is held to the exact text of the launch. A root with a slash added is
// refused although it names the same folder, and so is a boot session given as a number.
TEST(GuestWorkerExecution, AProxyIdentityMustNameItsLaunchExactly)
{
    struct Case {
        std::string name;
        // Members that replace those of the component's usual identity answer; the empty object
        // changes nothing.
        nlohmann::json identity;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"as launched", nlohmann::json::object(), true},
        {"root with a trailing slash", {{"root", "ROOT/"}}, false},
        {"another kind", {{"environment", "local-workspace"}}, false},
        {"another revision", {{"workspaceRevision", guest}}, false},
        {"boot session not text", {{"bootUUID", 7}}, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            nlohmann::json identity = row.identity;
            // "ROOT/" in the table is only a marker, because the real root is known only once the
            // Harness exists. For a root of /tmp/x/app the component then claims /tmp/x/app/.
            if (identity.contains("root"))
                identity["root"] = host.root().string() + "/";
            host.control({{"identity", identity}});
            const auto execution = host.workspaceExecution();
            const auto failure = co_await failureOf(execution->start());
            EXPECT_EQ(failure ? failure->message : "", row.accepted ? "" : identityChanged);
            EXPECT_EQ(host.expiries, row.accepted ? 0 : 1);
            // The store is asked about the root exactly once for the start, in the refused rows
            // too.
            EXPECT_EQ(host.store->checked, std::vector<std::string>{host.root().string()});
            co_await execution->close();
        });
    }
}

TEST(GuestWorkerExecution, AStartDuringASyncLeavesTheExecutionUnstarted)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        const auto execution = host.workspaceExecution();
        host.store->syncing = true;
        // This refusal is temporary. Unlike a failed launch it does not use up the lease, so the
        // same execution starts normally once the sync is over.
        EXPECT_EQ(messageOf(co_await failureOf(execution->start())), syncInProgress);
        // An empty log shows that the refusal came before a component was launched.
        EXPECT_TRUE(host.componentLog().empty());
        host.store->syncing = false;
        const JSONValue identity = co_await execution->start();
        EXPECT_EQ(identity["environment"]->stringValue(), "proxy-workspace");
        co_await execution->close();
    });
}

TEST(GuestWorkerExecution, TheComponentGetsNoSecretOfTheLoginEnvironment)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        host.login["SECRET_TOKEN"] = "hunter2";
        host.login["LC_ALL"] = "C.UTF-8";
        host.login["DISPLAY"] = ":7";
        // GIT_DIR holds no secret but must be kept back as well: a git command run by the
        // component would use that repository instead of the project's.
        host.login["GIT_DIR"] = "/elsewhere";
        const auto execution = host.workspaceExecution();
        co_await execution->start();
        const nlohmann::json environment = host.logged("env");
        EXPECT_FALSE(environment.contains("SECRET_TOKEN"));
        EXPECT_FALSE(environment.contains("GIT_DIR"));
        EXPECT_EQ(environment.value("LC_ALL", ""), "C.UTF-8");
        EXPECT_EQ(environment.value("DISPLAY", ""), ":7");
        EXPECT_EQ(environment.value("PATH", ""), "/usr/bin");
        // A workspace launch has the --workspace flag and the revision where a machine launch has
        // the hardware and guest IDs. The root and the lease follow in both.
        EXPECT_EQ(host.logged("argv"),
            nlohmann::json({"--workspace", revision, host.root().string(), execution->lease()}));
        co_await execution->close();
    });
}

// A python3 stand-in that notes each run in "runs" beside it, then prints and exits as told; it
// finds its folder without a program, since the probe's search path may hold none.
void fakePython(const fs::path& folder, const std::string& output, const std::string& errors, int status)
{
    // Both texts become printf formats inside single quotes, so a backslash and n in them are
    // printed as a line end, while a quote or a percent sign would upset the script. The
    // expression in the redirection cuts the file name off: /x/failing/python3 gives /x/failing.
    writeFile(folder / "python3",
        "#!/bin/sh\necho run >> \"${0%/*}/runs\"\nprintf '" + output + "'\nprintf '" + errors + "' >&2\nexit "
            + std::to_string(status) + "\n");
    fs::permissions(folder / "python3", fs::perms::owner_all);
}

TEST(GuestWorkerExecution, TheProbeTriesEachPythonOnceAndNamesTheFailure)
{
    TestSupport::TemporaryFolder folder;
    const fs::path failing = folder.path() / "failing";
    const fs::path ready = folder.path() / "ready";
    const fs::path silent = folder.path() / "silent";
    const fs::path licence = folder.path() / "licence";
    const fs::path empty = folder.path() / "empty";
    fakePython(failing, "", "boom", 1);
    fakePython(ready, "ambrel-python-ready\\n", "", 0);
    fakePython(silent, "", "", 0);
    fakePython(licence, "", "You have not agreed to the Xcode license agreements.", 69);
    fs::create_directories(empty);
    fs::create_directories(folder.path() / "bin");
    fakePython(folder.path() / "bin", "ambrel-python-ready", "", 0);
    struct Case {
        std::string name;
        std::string path;
        // Folders searched after those of the path; the last row finds its python only here.
        std::vector<fs::path> fixed;
        std::string outcome; // The python chosen, or the failure.
    };
    // In the first row "bin" is relative and passed over, "failing" runs and fails, "failing/" is
    // the same folder and is not run again, the empty entry between the colons is passed over, and
    // "ready" is chosen. The second row shows that exit status 0 is not enough without the marker
    // text. In the third the licence message is kept although a later python fails in another way.
    const std::vector<Case> cases{
        {"twice listed, relative skipped", "bin:" + failing.string() + ":" + failing.string() + "/::" + ready.string(),
            {failing}, (ready / "python3").string()},
        {"marker without output fails", silent.string(), {}, pythonBroken},
        {"licence then another failure", licence.string() + ":" + failing.string(), {}, pythonLicence},
        {"no python at all", empty.string() + ":bin", {empty}, pythonRequired},
        {"fixed folders after the path", empty.string(), {ready}, (ready / "python3").string()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Clears the notes of earlier rows so that each row is counted alone. Removing a file that
        // does not exist is no error here.
        fs::remove(failing / "runs");
        fs::remove(folder.path() / "bin" / "runs");
        std::string outcome;
        try {
            // A failed search throws, so the catch below puts its message in the same variable as
            // a chosen path, and one column of the table serves both.
            outcome = TestSupport::runToEnd(
                GuestWorkerExecution::locatePython({{"PATH", row.path}}, row.fixed, std::chrono::seconds(5)))
                          .string();
        } catch (const RPCErrorInfo& error) {
            outcome = error.message;
        }
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_FALSE(fs::exists(folder.path() / "bin" / "runs"));
        // Rows that do not list this folder leave no notes. Where notes exist, a single "run" line
        // proves one try, although the first row names the folder three times: twice in the path
        // and once among the fixed folders.
        if (fs::exists(failing / "runs")) {
            EXPECT_EQ(readFile(failing / "runs"), "run\n");
        }
    }
}

TEST(GuestWorkerExecution, AFailedLaunchExpiresWithoutTellingTheOwner)
{
    struct Case {
        std::string name;
        std::function<void(Harness&)> prepare;
        std::string failure;
    };
    // The byte 0xff cannot occur in UTF-8, so in the last row the component's file exists but is
    // not valid text. It is reported with the same message as an absent file.
    const std::vector<Case> cases{
        {"no python3", [](Harness& host) { host.login["PATH"] = (host.folder() / "nothing").string(); }, pythonRequired},
        {"no component", [](Harness& host) { fs::remove_all(host.resources()); },
            "The project execution component is missing."},
        {"component not UTF-8",
            [](Harness& host) { writeFile(host.resources() / "Execution" / "guest_worker.py", "print('\xff')"); },
            "The project execution component is missing."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            row.prepare(host);
            const auto execution = host.workspaceExecution();
            EXPECT_EQ(messageOf(co_await failureOf(execution->start())), row.failure);
            // The failed launch has used up the lease, so the second start() is no retry and no
            // longer names the cause.
            EXPECT_EQ(messageOf(co_await failureOf(execution->start())), leaseExpired);
            // A refused identity counts one expiry; a launch that fails before a component runs
            // counts none, and the caller learns of it only through the error of start().
            EXPECT_EQ(host.expiries, 0);
            EXPECT_TRUE(host.componentLog().empty());
        });
    }
}

TEST(GuestWorkerExecution, AComponentAtTheTopOfTheResourcesIsUsed)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        // Moved and not copied, so the component can no longer be found in its usual place under
        // "Execution".
        fs::rename(host.resources() / "Execution" / "guest_worker.py", host.resources() / "guest_worker.py");
        const auto execution = host.workspaceExecution();
        co_await execution->start();
        // The first two entries are compared with themselves, so what is fixed here is that the
        // log has three lines and that the third is "identity". With fewer than two lines at()
        // throws.
        EXPECT_EQ(host.componentLog(), (std::vector<std::string>{host.componentLog().at(0), host.componentLog().at(1), "identity"}));
        co_await execution->close();
    });
}

// One request with the parameters {"n": 1}.
asio::awaitable<JSONValue> ask(
    std::shared_ptr<GuestWorkerExecution> execution, std::string method, std::chrono::nanoseconds timeout)
{
    JSONValue params = JSONValue::object({{"n", 1}});
    // An awaitable is lazy and can only be moved: the request begins when the next line awaits it.
    // The execution is a parameter held by value, so it stays alive until the answer or the
    // failure arrives.
    auto asking = execution->request(std::move(method), std::move(params), timeout);
    co_return co_await std::move(asking);
}

TEST(GuestWorkerExecution, ErrorAnswersLeaveTheExecutionOpenAndSilenceClosesIt)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        const auto execution = host.workspaceExecution();
        // Asking too early is refused but does no lasting harm: the start that follows succeeds.
        EXPECT_EQ(messageOf(co_await failureOf(ask(execution, "echo", 5s))), notConnected);
        co_await execution->start();
        host.control({{"errors", {{"refused", {{"code", -32000}, {"message", "No."}}}}}, {"silent", {"quiet"}}});
        std::optional<ACP::JSONRPCError> refusal;
        try {
            co_await ask(execution, "refused", 5s);
        } catch (const ACP::JSONRPCError& error) {
            refusal = error;
        }
        // An error answer is still an answer. Its code and message arrive unchanged, and the echo
        // after it shows that the connection remains usable.
        EXPECT_EQ(refusal, ACP::JSONRPCError(-32000, "No."));
        const JSONValue echoed = co_await ask(execution, "echo", 5s);
        EXPECT_EQ(echoed["params"], JSONValue::object({{"n", 1}}));
        // No answer within 200 ms ends the whole execution and not just this request: the expiry
        // is counted, verifyAccess() finds the lease gone, and a further request finds no
        // connection.
        EXPECT_EQ(messageOf(co_await failureOf(ask(execution, "quiet", 200ms))), disconnected);
        EXPECT_EQ(host.expiries, 1);
        EXPECT_EQ(messageOf(co_await failureOf(execution->verifyAccess())), leaseExpired);
        EXPECT_EQ(messageOf(co_await failureOf(ask(execution, "echo", 5s))), notConnected);
        co_await execution->close();
        EXPECT_EQ(host.expiries, 1);
        EXPECT_TRUE(co_await host.componentExited());
    });
}

TEST(GuestWorkerExecution, TheHeartbeatRunsUntilItsExecutionIsGone)
{
    // On several threads: the heartbeat, the transport and the test meet on different ones. The
    // context ends only once every task has, so a loop left running fails the test.
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        // At 30 ms the three beats awaited below take about 90 ms.
        host.services.timing.heartbeatInterval = 30ms;
        auto execution = host.workspaceExecution();
        co_await execution->start();
        const auto cycles = [&] {
            const auto log = host.componentLog();
            return std::count(log.begin(), log.end(), "heartbeat");
        };
        auto beating = eventually([&] { return cycles() >= 3; });
        EXPECT_TRUE(co_await std::move(beating));
        std::vector<std::string> log = host.componentLog();
        // From the first beat on, the log must alternate between "heartbeat" and "identity", as
        // each beat is followed by a fresh identity request. With the five lines heartbeat,
        // identity, heartbeat, identity, heartbeat two pairs are compared, and the last line is
        // left out because its identity request may not have been logged yet.
        const auto firstBeat = std::find(log.begin(), log.end(), "heartbeat");
        for (auto line = firstBeat; line + 1 < log.end(); line += 2) {
            EXPECT_EQ(*line, "heartbeat");
            EXPECT_EQ(*(line + 1), "identity");
        }
        EXPECT_EQ(host.expiries, 0);
        // Drops the test's reference without calling close(). The running heartbeat must not keep
        // the execution alive by itself, so the component has to end, and the owner is told
        // nothing.
        execution.reset();
        EXPECT_TRUE(co_await host.componentExited());
        EXPECT_EQ(host.expiries, 0);
    });
}

TEST(GuestWorkerExecution, AHeartbeatWithoutAnswerOrAccessClosesTheExecutionOnce)
{
    struct Case {
        std::string name;
        std::function<void(Harness&)> change;
    };
    // The first two rows spoil the answer to the heartbeat's identity request, the third takes
    // away the permission. View is enough for authorize(false) in the test of the current
    // configuration, but not for this execution to stay open.
    const std::vector<Case> cases{
        {"identity unanswered", [](Harness& host) { host.control({{"silent", {"identity"}}}); }},
        {"identity refused", [](Harness& host) { host.control({{"errors", {{"identity", {{"code", 1}, {"message", "x"}}}}}}); }},
        {"access revoked", [](Harness& host) { host.changePolicy([](auto& policy) { policy.defaultAccess = AccessLevel::View; }); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            host.services.timing.heartbeatInterval = 30ms;
            // The heartbeat begins at once, beside the start's own identity request: a busy
            // machine must not fail the start, so the heartbeat waits as long as the start does.
            host.services.timing.heartbeatIdentity = host.services.timing.startIdentity;
            const auto execution = host.workspaceExecution();
            co_await execution->start();
            // The change comes after start() has succeeded, and the test then makes no call on the
            // execution until it has closed, so it is the heartbeat that must notice.
            row.change(host);
            auto expiring = eventually([&] { return host.expiries > 0; });
            EXPECT_TRUE(co_await std::move(expiring));
            EXPECT_TRUE(co_await host.componentExited());
            // Read after the component has exited, so a second report made on the way there would
            // show up as 2.
            EXPECT_EQ(host.expiries, 1);
            // With access given back, a lack of permission cannot explain the next failure: an
            // execution that has closed does not come back to life.
            host.changePolicy([](auto& policy) { policy.defaultAccess = AccessLevel::Interact; });
            EXPECT_EQ(messageOf(co_await failureOf(execution->verifyAccess())), leaseExpired);
        });
    }
}

TEST(GuestWorkerExecution, TheRealComponentProvesTheIdentityItWasLaunchedWith)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        host.installRealComponent();
        // The fake ioreg prints a property list with the test's hardware ID under IOPlatformUUID,
        // so the result does not depend on the computer that runs the test.
        writeFile(host.tart.state() / "ioreg",
            "#!/bin/sh\ncat <<'EOF'\n<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>IOPlatformUUID</key>"
            "<string>"
                + hardware + "</string></dict></array></plist>\nEOF\n");
        fs::permissions(host.tart.state() / "ioreg", fs::perms::owner_all);
        // The machine's identity as a binding records it, then a component launched in it.
        const Ambrel::Execution::VMIdentity identity = co_await Ambrel::Execution::establishVMIdentity(host.tart.setup(), "vm1");
        // The binding takes its IDs from the identity just established and not from the fixed test
        // values, since the real component has to prove these.
        const ExecutionVMBinding binding
            = ExecutionVMBinding::make("vm1", identity.hardwareUUID, identity.guestID, host.workspaceFolder().string(), revision);
        // The policy and the setup need the same binding; if they differed, the execution would be
        // refused because its binding had changed.
        host.changePolicy([&](auto& policy) { policy.executionVM = binding; });
        ExecutionSetup setup = bindingSetup("app");
        setup.vm = binding;
        const auto inVM = host.make(std::move(setup));
        const JSONValue reply = co_await inVM->start();
        EXPECT_EQ(reply["environment"]->stringValue(), "vm");
        EXPECT_EQ(reply["guestID"]->stringValue(), identity.guestID);
        co_await inVM->close();
        // The same component in a Proxy workspace, under the probed python3.
        host.changePolicy([](auto& policy) { policy.executionVM.reset(); });
        const auto inWorkspace = host.workspaceExecution("app");
        const JSONValue workspaceReply = co_await inWorkspace->start();
        EXPECT_EQ(workspaceReply["root"]->stringValue(), host.root("app").string());
        // A second start must report the same boot session, which shows that the real component
        // gives a stable value while it runs.
        const JSONValue again = co_await inWorkspace->start();
        EXPECT_EQ(again["bootUUID"], workspaceReply["bootUUID"]);
        co_await inWorkspace->close();
        // One for each of the two close() calls; the starts themselves add none.
        EXPECT_EQ(host.expiries, 2);
    });
}

} // namespace GuestWorkerExecutionTests

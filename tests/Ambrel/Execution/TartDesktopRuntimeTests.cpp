/*
 * Runs TartDesktopRuntime against FakeTart, whose replies are set by name through set() and whose
 * received command lines come back from calls(). An Operation wraps one runtime method, and
 * failureOf runs it to its end and turns a thrown RPCErrorInfo into a value that the tests compare
 * with the expected error. Where a test changes the Setup it builds a new runtime from it, while
 * the fake's replies may change between operations on one runtime. The recorded calls show how far
 * an operation got before it stopped.
 */
#include "Ambrel/Execution/TartDesktopRuntime.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "FakeTart.hpp"
#include "Foundation/CodingError.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace TartDesktopRuntimeTests {

using Ambrel::Execution::TartDesktopRuntime;
using AmbrelProtocol::RPCErrorInfo;
using TestSupport::FakeTart;
using Code = RPCErrorInfo::Code;
using namespace std::chrono_literals;

const std::string tartMissing
    = "Tart is not installed on this Proxy Mac. Open Settings → Advanced → Proxy Environment and choose Install Tart.";
// The trailing space matters: the end of tart's error output is appended directly, and with empty
// output the expected message still ends in that space.
const std::string listFailed
    = "Tart could not list local VMs. Open Settings → Advanced → Proxy Environment to check the installation. ";

using Operation = std::function<asio::awaitable<void>(const TartDesktopRuntime&)>;

// Operation must yield nothing, so this coroutine awaits the listing and drops its result. An asio
// awaitable can only be moved, so the named one has to be moved into co_await.
const Operation listing = [](const TartDesktopRuntime& runtime) -> asio::awaitable<void> {
    auto listed = runtime.listVMs();
    co_await std::move(listed);
};
// These three return the runtime's own awaitable without being coroutines. They use vm1 because
// the fake's default listing shows it as running.
const Operation check = [](const TartDesktopRuntime& runtime) { return runtime.ensureGuestCommands("vm1"); };
const Operation install = [](const TartDesktopRuntime& runtime) { return runtime.installGuestApplication("vm1"); };
const Operation stop = [](const TartDesktopRuntime& runtime) { return runtime.stopVM("vm1"); };

// The error the operation ends with; absent when it succeeds.
std::optional<RPCErrorInfo> failureOf(const TartDesktopRuntime& runtime, const Operation& operation)
{
    // Only RPCErrorInfo becomes a value. An exception of an unrelated type passes through to
    // GoogleTest, which reports it as a failure.
    try {
        TestSupport::runToEnd(operation(runtime));
        return std::nullopt;
    } catch (const RPCErrorInfo& error) {
        return error;
    }
}

// The script does nothing, since its callers only test whether the path counts as executable;
// writing the file alone would not set that bit.
void makeExecutable(const std::filesystem::path& path)
{
    TestSupport::writeFile(path, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A folder carrying a guest program that notes how it was started.
std::filesystem::path carriedGuest(const FakeTart& tart)
{
    const auto parent = tart.folder() / "resources";
    const auto program = parent / "ambrel-guest" / "ambrel-guest";
    // Renamed into place, so the note appears only whole.
    TestSupport::writeFile(
        program, "#!/bin/sh\necho \"$@\" > \"$HOME/started.part\"\nmv \"$HOME/started.part\" \"$HOME/started\"\n");
    // Without the execute bit the program could not be started directly after unpacking, and no
    // note would appear.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // Returns the folder that contains ambrel-guest, not the program or its own folder, because
    // that is what Setup's guestParent expects.
    return parent;
}

// Polls for a file that another process writes. 500 attempts of 10 ms give it about five seconds,
// and the last check catches a file that appeared during the final sleep.
bool eventuallyExists(const std::filesystem::path& path)
{
    for (int attempt = 0; attempt < 500 && !std::filesystem::exists(path); ++attempt)
        std::this_thread::sleep_for(10ms);
    return std::filesystem::exists(path);
}

TEST(TartDesktopRuntime, LocatesTheFirstExecutableCandidate)
{
    FakeTart tart;
    auto setup = tart.setup();
    const auto managed = setup.home / "Applications/Ambrel Tools/tart.app/Contents/MacOS/tart";
    const auto later = tart.folder() / "later" / "tart";
    const auto notExecutable = tart.folder() / "plain" / "tart";
    // Written without an execute bit and listed before the other later candidate, so the search
    // must skip a file that merely exists.
    TestSupport::writeFile(notExecutable, "");
    setup.laterCandidates = {notExecutable, later};

    // Candidates are added from the lowest rank to the highest, and earlier ones stay in place, so
    // each new expectation proves that the newcomer beats those before it. With nothing executable
    // the answer is a fixed default path, not an error.
    setup.environment = {{"PATH", (tart.folder() / "nowhere").string()}};
    EXPECT_EQ(TartDesktopRuntime(setup).tartURL(), "/opt/homebrew/bin/tart") << "nothing executable";
    makeExecutable(later);
    EXPECT_EQ(TartDesktopRuntime(setup).tartURL(), later);
    setup.environment = {{"PATH", tart.bin().string()}};
    EXPECT_EQ(TartDesktopRuntime(setup).tartURL(), tart.tart()) << "the search path beats later places";
    makeExecutable(managed);
    EXPECT_EQ(TartDesktopRuntime(setup).tartURL(), managed) << "the managed installation comes first";
}

TEST(TartDesktopRuntime, WithoutTartEveryOperationFailsWithItsSentence)
{
    FakeTart tart;
    auto setup = tart.setup();
    setup.environment = {{"PATH", (tart.folder() / "nowhere").string()}};
    // A guest is supplied so that the install can't fail for lack of one; the error must come from
    // the missing tart.
    setup.guestParent = carriedGuest(tart);
    const TartDesktopRuntime runtime(setup);
    const std::pair<const char*, Operation> operations[] = {{"list", listing}, {"check", check}, {"install", install}};
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf(runtime, operation), RPCErrorInfo(Code::Unavailable, tartMissing));
    }
    // Stopping does not pass on the missing-tart sentence; it gives the same error as a stop
    // command that failed.
    EXPECT_EQ(failureOf(runtime, stop), RPCErrorInfo(Code::Unavailable, "The VM could not be shut down."));
    // With tart missing, that error wins over an invalid name.
    EXPECT_EQ(failureOf(runtime, [](const TartDesktopRuntime& r) { return r.ensureGuestCommands("-x"); }),
        RPCErrorInfo(Code::Unavailable, tartMissing));
}

TEST(TartDesktopRuntime, AFailedListingShowsTheEndOfTartsErrorOutput)
{
    FakeTart tart;
    const TartDesktopRuntime runtime(tart.setup());
    tart.set("list-exit", "1");
    // Of these 1000 characters only the last 200 may be shown. The change from a to b sits exactly
    // at that border, so keeping 201 would bring in an a and fail the comparison.
    tart.set("list-stderr", std::string(800, 'a') + std::string(200, 'b'));
    EXPECT_EQ(failureOf(runtime, listing), RPCErrorInfo(Code::Unavailable, listFailed + std::string(200, 'b')));
    tart.set("list-stderr", "");
    EXPECT_EQ(failureOf(runtime, listing), RPCErrorInfo(Code::Unavailable, listFailed));
    EXPECT_EQ(tart.calls().front(), "list --source local --format json");
}

TEST(TartDesktopRuntime, ReadsTartsListing)
{
    FakeTart tart;
    const TartDesktopRuntime runtime(tart.setup());
    using VM = TartDesktopRuntime::VM;
    EXPECT_EQ(TestSupport::runToEnd(runtime.listVMs()), (std::vector<VM>{{"vm1", true}, {"vm2", false}}));
    tart.set("list.json", "[]");
    EXPECT_TRUE(TestSupport::runToEnd(runtime.listVMs()).empty());
    // An entry without Running is a decoding error; it is not read as a stopped VM.
    tart.set("list.json", R"([{"Name":"vm1"}])");
    EXPECT_THROW(TestSupport::runToEnd(runtime.listVMs()), Foundation::DecodeError);
}

TEST(TartDesktopRuntime, GuestCheckNeedsTheNamedVMRunningAloneAndAnsweringCommands)
{
    const std::string onlyOne = "Only one VM may run at a time. Shut down the other VMs in Tart, then try again.";
    const std::string notRunning = "Start the selected VM in Tart yourself, then try again. Ambrel does not start VMs "
                                   "automatically. Use a dedicated Proxy workspace if you do not need a VM.";
    const std::string noSupport = "This Tart installation does not support guest commands. Install the current Tart "
                                  "release under Settings → Advanced → Proxy Environment.";
    const std::string unreachable = "The selected VM is running but guest commands are unavailable. Check the guest "
                                    "agent and login session. Ambrel will not start or replace a VM.";
    // vm1 is itself running here, yet the second running VM alone is enough for a refusal.
    const std::string bothRunning = R"([{"Name":"vm1","Running":true},{"Name":"vm2","Running":true}])";
    const std::string list = "list --source local --format json";
    // An empty listing keeps the fake's default, with vm1 running and vm2 stopped, and a null
    // failingFile makes no command fail. The calls pin the order of the check: a bad listing or
    // name stops after list, missing guest support stops after exec --help, and only then is the
    // VM asked to run /usr/bin/true.
    struct Case {
        const char* name;
        std::string vm;
        std::string listing;
        const char* failingFile;
        std::optional<RPCErrorInfo> expected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"answers", "vm1", "", nullptr, std::nullopt, {list, "exec --help", "exec vm1 /usr/bin/true"}},
        {"two running", "vm1", bothRunning, nullptr, RPCErrorInfo(Code::Unavailable, onlyOne), {list}},
        {"another running", "vm2", "", nullptr, RPCErrorInfo(Code::Unavailable, notRunning), {list}},
        {"empty name", "", "", nullptr, RPCErrorInfo(Code::Invalid, "Invalid VM name."), {list}},
        {"option-like name", "-x", "", nullptr, RPCErrorInfo(Code::Invalid, "Invalid VM name."), {list}},
        {"name with a slash", "a/b", "", nullptr, RPCErrorInfo(Code::Invalid, "Invalid VM name."), {list}},
        {"no guest support", "vm1", "", "help-exit", RPCErrorInfo(Code::Unavailable, noSupport), {list, "exec --help"}},
        {"guest silent", "vm1", "", "reach-exit", RPCErrorInfo(Code::Unavailable, unreachable),
            {list, "exec --help", "exec vm1 /usr/bin/true"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case needs its own fake, because replies that were set and calls that were recorded
        // would carry over to the next one.
        FakeTart tart;
        if (!testCase.listing.empty())
            tart.set("list.json", testCase.listing);
        if (testCase.failingFile)
            tart.set(testCase.failingFile, "1");
        const TartDesktopRuntime runtime(tart.setup());
        // The lambda holds testCase by reference, which stays valid because failureOf finishes the
        // operation before it returns.
        EXPECT_EQ(failureOf(runtime, [&](const TartDesktopRuntime& r) { return r.ensureGuestCommands(testCase.vm); }),
            testCase.expected);
        EXPECT_EQ(tart.calls(), testCase.calls);
    }
}

TEST(TartDesktopRuntime, InstallsTheCarriedGuestAndLeavesNoArchive)
{
    FakeTart tart;
    auto setup = tart.setup();
    setup.guestParent = carriedGuest(tart);
    const TartDesktopRuntime runtime(setup);

    EXPECT_EQ(failureOf(runtime, install), std::nullopt);
    EXPECT_EQ(tart.calls().back(), "exec -i vm1 /bin/sh -c <script>");
    // The archive entry must keep its ambrel-guest folder, which is also the layout expected under
    // .local/lib.
    EXPECT_NE(tart.read("install-listing").find("ambrel-guest/ambrel-guest\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(tart.guestHome() / ".local/lib/ambrel-guest/ambrel-guest"));
    // An assertion, not an expectation, because the next line reads the file.
    ASSERT_TRUE(eventuallyExists(tart.guestHome() / "started"));
    EXPECT_EQ(TestSupport::readFile(tart.guestHome() / "started"), "--request-permissions\n");
    EXPECT_TRUE(std::filesystem::is_empty(tart.temporary()));

    // The script's exit status of 3 does not reach the caller, who gets one fixed message. The
    // archive must be gone after this failure too.
    tart.set("install-exit", "3");
    EXPECT_EQ(
        failureOf(runtime, install), RPCErrorInfo(Code::Unavailable, "VM desktop component installation failed."));
    EXPECT_TRUE(std::filesystem::is_empty(tart.temporary()));
}

TEST(TartDesktopRuntime, InstallWithoutACarriedGuestOrUnpackableGuestFails)
{
    FakeTart tart;
    auto setup = tart.setup();
    const RPCErrorInfo missing(Code::NotFound, "The VM desktop component is missing. Rebuild the complete Mac app.");
    // The Setup still has its initial guestParent here. That ends in the same error as a folder
    // without ambrel-guest in it.
    EXPECT_EQ(failureOf(TartDesktopRuntime(setup), install), missing);
    setup.guestParent = tart.folder() / "empty";
    std::filesystem::create_directories(*setup.guestParent);
    EXPECT_EQ(failureOf(TartDesktopRuntime(setup), install), missing);

    // Nothing exists at the carried path: a link that leads nowhere.
    setup.guestParent = tart.folder() / "dangling";
    std::filesystem::create_directories(*setup.guestParent);
    // The link itself exists but its target doesn't, so a check that looked only at the directory
    // entry would wrongly accept it.
    std::filesystem::create_directory_symlink(tart.folder() / "gone", *setup.guestParent / "ambrel-guest");
    EXPECT_EQ(failureOf(TartDesktopRuntime(setup), install), missing);

    // tar cannot write its archive.
    setup.guestParent = carriedGuest(tart);
    setup.temporaryFolder = tart.folder() / "no-such-folder";
    EXPECT_EQ(failureOf(TartDesktopRuntime(setup), install),
        RPCErrorInfo(Code::InternalError, "Desktop component packaging failed."));
    // The runtime must not create the temporary folder on its own.
    EXPECT_FALSE(std::filesystem::exists(setup.temporaryFolder));
    // The last call is the guest check's probe, so packing comes after that check and before the
    // install command.
    EXPECT_EQ(tart.calls().back(), "exec vm1 /usr/bin/true") << "nothing was sent to the VM";
}

TEST(TartDesktopRuntime, StopsWithTartsGracePeriod)
{
    FakeTart tart;
    const TartDesktopRuntime runtime(tart.setup());
    EXPECT_EQ(failureOf(runtime, stop), std::nullopt);
    tart.set("stop-exit", "1");
    EXPECT_EQ(failureOf(runtime, stop), RPCErrorInfo(Code::Unavailable, "The VM could not be shut down."));
    // Two operations leave exactly two calls, so a failed stop is not tried again.
    EXPECT_EQ(tart.calls(), (std::vector<std::string>(2, "stop vm1 --timeout 60")));
}

TEST(TartDesktopRuntime, WithoutLocalExecutionNoCommandRuns)
{
    FakeTart tart;
    auto setup = tart.setup(false);
    setup.guestParent = carriedGuest(tart);
    const TartDesktopRuntime runtime(setup);
    for (const auto& operation : {listing, check, install, stop})
        EXPECT_EQ(failureOf(runtime, operation), Ambrel::Host::localExecutionDisabled());
    // The refusal comes before the first command, even for the listing. Locating tart starts no
    // process and therefore still works.
    EXPECT_TRUE(tart.calls().empty());
    EXPECT_EQ(runtime.tartURL(), tart.tart());
}

TEST(TartDesktopRuntime, InstallScriptPassesShellcheck)
{
    const auto script = TestSupport::TemporaryFolder();
    const auto file = script.path() / "install.sh";
    // Checked in the dash dialect because the script is run by /bin/sh. The test needs shellcheck
    // at this path: if it is missing, the shell returns a nonzero status and the test fails.
    TestSupport::writeFile(file, TartDesktopRuntime::installScript() + "\n");
    const int status = std::system(("/usr/bin/shellcheck --shell=dash " + file.string()).c_str());
    EXPECT_EQ(status, 0);
}

} // namespace TartDesktopRuntimeTests

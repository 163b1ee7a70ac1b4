#include "Ambrel/Screen/SystemdRemoteDisplayEnvironment.hpp"

#include "Ambrel/Screen/ManagedDisplayScreenSource.hpp"
#include "Ambrel/Screen/X11ScreenService.hpp"
#include "Ambrel/Screen/X11ScreenSource.hpp"
#include "Ambrel/Screen/XDesktop.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/UUIDText.hpp"
#include "ManualWaitClock.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Desktop/XServerRoot.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

namespace SystemdRemoteDisplayEnvironmentTests {

namespace {

using Ambrel::Screen::ManagedXDisplay;
using Ambrel::Screen::SystemdRemoteDisplayEnvironment;
using AmbrelProtocol::MacRole;
using Environment = SystemdRemoteDisplayEnvironment;
using TestSupport::permissionsOf;
using TestSupport::readFile;
using namespace std::chrono_literals;

// Serves both as the unit's file name in the managed folder and as the name given to systemctl, so
// the expected call logs are built from it.
constexpr const char* unit = "com.velmora.ambrel.manageddisplay.service";
constexpr const char* readyStatus =
    "Ambrel Remote Display is ready (1600 × 1000). It stays available across Proxy restarts and updates.";
const std::filesystem::path builtHelper = std::filesystem::path(AMBREL_BINARY_DIR) / "src" / "ambrel-display";
// An hour is far longer than a test runs, so no periodic refresh comes between two checks.
// RefreshTable also recognises the monitor's wait on the manual clock by this length.
constexpr auto monitorInterval = std::chrono::hours(1);

// Returns the path it created so that Host's initialiser list can make a folder and store it in
// one step.
std::filesystem::path makeFolder(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path);
    return path;
}

// A temporary home with the fake systemctl first on PATH, no login display, private user
// defaults and an installed copy of the helper program.
class Host {
public:
    // The variables are set while the members are built, so they are in force before an
    // environment can be made. PATH keeps the system folders after the fake's, which leaves other
    // programs reachable.
    Host()
        : bin_(makeFolder(home_.path() / "bin"))
        , state_(makeFolder(home_.path() / "systemctl"))
        , path_("PATH", bin_.string() + ":/usr/bin:/bin")
        , homeVariable_("HOME", home_.path().string())
        , fakeState_("FAKE_SYSTEMCTL_STATE", state_.string())
        , display_("DISPLAY", "")
        , defaults_(home_.path() / "defaults.json")
    {
        // The link bears the bare name "systemctl", since a lookup on PATH goes by name and the
        // fixture's own name would not be found.
        std::filesystem::create_symlink(
            TestSupport::fixturePath("managed_display/fake-systemctl.py"), bin_ / "systemctl");
        // The helper is copied and not linked because a test changes its permissions; through a
        // link that would change the program in the build folder.
        makeFolder(program().parent_path());
        std::filesystem::copy_file(builtHelper, program());
    }

    // The body runs before the members are destroyed, so the home folder and the fake's state
    // variable still exist for this call. Its result is ignored, as usually nothing is left to
    // stop.
    ~Host()
    {
        // A helper left running by a failed test is stopped here.
        Platform::runProcessToCompletion({.executable = bin_ / "systemctl", .arguments = {"--user", "stop", unit}});
    }

    std::filesystem::path folder() const { return home_.path() / ".local/share/Ambrel/managed-display"; }
    std::filesystem::path program() const { return home_.path() / "opt/ambrel/ambrel-display"; }
    std::filesystem::path unitFile() const { return folder() / unit; }
    Platform::UserDefaults& defaults() { return defaults_; }

    // The systemctl calls so far, one line each, "--user" left out.
    std::string calls() const
    {
        // The first word of each line is dropped: in "--user start x" the space is at 6, so the
        // text from 7, "start x", stays. A log that does not exist yet gives an empty string,
        // which tests use to show that systemctl was not called.
        std::ifstream log(state_ / "calls.log");
        std::string line;
        std::string calls;
        while (std::getline(log, line))
            calls += line.substr(line.find(' ') + 1) + "\n";
        return calls;
    }

    // Overwrites the folder and the defaults in the given options, whatever the caller put there.
    // The defaults are passed as a pointer into this Host, so the Host has to outlive the
    // environment.
    std::shared_ptr<Environment> environment(asio::any_io_executor executor, Environment::Options options)
    {
        options.folder = folder();
        options.defaults = &defaults_;
        return Environment::create(std::move(executor), std::move(options));
    }

private:
    // Must stay the first member: the ones below are built from its path, in the order of
    // declaration. Being destroyed last, it also outlives the variables that point into it.
    TestSupport::TemporaryFolder home_;
    std::filesystem::path bin_;
    std::filesystem::path state_;
    TestSupport::ScopedEnvironment path_;
    TestSupport::ScopedEnvironment homeVariable_;
    TestSupport::ScopedEnvironment fakeState_;
    TestSupport::ScopedEnvironment display_;
    Platform::UserDefaults defaults_;
};

// Runs `step` on the environment's strand.
template <typename Step>
asio::awaitable<void> onEnvironment(std::shared_ptr<Environment> environment, Step step)
{
    // The lambda captures nothing and takes both values as parameters, because a coroutine's
    // parameters live in its frame while captures live in the lambda object. The frame thus keeps
    // the environment and the step, with the step's own captures, alive until the awaited work is
    // over.
    auto run = [](std::shared_ptr<Environment> environment, Step step) -> asio::awaitable<void> {
        co_await step(*environment);
    };
    co_await Platform::onStrand(environment->strand(), run(environment, std::move(step)));
}

// Returns once the switch is set, not once its effect is complete. Callers follow it with a wait
// for the monitor, a refresh or waitForStop, depending on what they check next.
asio::awaitable<void> setEnabled(std::shared_ptr<Environment> environment, bool enabled)
{
    co_await onEnvironment(environment, [enabled](Environment& env) -> asio::awaitable<void> {
        env.setEnabled(enabled);
        co_return;
    });
}

// With `force`, the managed display is started even though a display of the user's own is active.
asio::awaitable<void> refresh(std::shared_ptr<Environment> environment, bool force)
{
    co_await onEnvironment(environment, [force](Environment& env) { return env.refresh(force); });
}

// Flips the switch and then waits for the stop in a second visit to the strand. Without the wait,
// checks of the call log, the unit file and the status could run in the middle of the stop.
asio::awaitable<void> turnOff(std::shared_ptr<Environment> environment)
{
    co_await setEnabled(environment, false);
    co_await onEnvironment(environment, [](Environment& env) { return env.waitForStop(); });
}

// In ExecStart systemd reads % as the start of a specifier and $ as the start of a variable, so a
// path holding them must have them doubled: 100% becomes 100%% and a$b becomes a$$b. Quotes inside
// a quoted word get a backslash.
TEST(SystemdRemoteDisplayEnvironment, UnitStartsTheHelperWithQuotedWordsAndDoubledPercent)
{
    const auto text = Environment::unitText("/opt/my \"apps\"/100%/ambrel-display", "/home/a$b/managed-display");
    EXPECT_NE(text.find("ExecStart=\"/opt/my \\\"apps\\\"/100%%/ambrel-display\" \"--service\" "
                        "\"/home/a$$b/managed-display/state.json\"\n"),
        std::string::npos)
        << text;
    for (const char* line : {"Restart=always\n", "RestartSec=5\n",
             "StandardOutput=append:/home/a$$b/managed-display/service.log\n",
             "StandardError=append:/home/a$$b/managed-display/service.log\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Refresh decisions with a fake display query; the unit's program ends at once, so no
// display ever becomes ready.
class RefreshTable : public testing::Test {
protected:
    // With no start pauses, a start-up gives up without waiting on the clock, so a test need not
    // move it. A test that wants to catch a start-up half way passes a count and advances the
    // clock by 5ms for each pause.
    std::shared_ptr<Environment> make(asio::any_io_executor executor, MacRole role = MacRole::Proxy, int startPauses = 0)
    {
        Environment::Options options;
        options.program = "/bin/true";
        options.role = role;
        // Reads the fixture's value at the time of the query, so a test sets `activeDisplay`
        // before switching on. The count shows whether the environment asked at all.
        options.activeDisplay = [this]() -> std::optional<bool> {
            ++displayQueries;
            return activeDisplay;
        };
        options.clock = clock;
        options.monitorInterval = monitorInterval;
        options.startPause = 5ms;
        options.startPauses = startPauses;
        return host.environment(std::move(executor), std::move(options));
    }

    // Turns the switch on and waits until the monitor's first refresh is over.
    asio::awaitable<void> turnOn(std::shared_ptr<Environment> environment)
    {
        co_await setEnabled(environment, true);
        // The monitor begins its hour's wait after its first refresh, so a pending wait of that
        // length marks the refresh as finished.
        co_await clock->untilPending(monitorInterval);
    }

    Host host;
    std::shared_ptr<TestSupport::ManualWaitClock> clock = std::make_shared<TestSupport::ManualWaitClock>();
    // The answer of the fake query: true for an active display, false for none, absent when the
    // configuration cannot be read.
    std::optional<bool> activeDisplay = true;
    int displayQueries = 0;
};

// In the client role even a forced refresh leaves the switch off, asks for no display and calls no
// systemctl. The switch is set directly here, without turnOn's wait for a monitor.
TEST_F(RefreshTable, ClientRoleChangesNothing)
{
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto environment = make(executor, MacRole::Client);
        co_await setEnabled(environment, true);
        co_await refresh(environment, true);
        EXPECT_FALSE(environment->enabled());
        EXPECT_EQ(environment->status(), "Uses your existing display when it is available.");
    });
    EXPECT_EQ(host.calls(), "");
    EXPECT_EQ(displayQueries, 0);
}

TEST_F(RefreshTable, ActiveDisplayIsUsedUnlessForcedOrRequired)
{
    // One start-up makes two calls: the unit file is linked by its full path, then started by its
    // name. Comparing the whole log against this text also rules out further calls.
    const std::string startUp = "link " + host.unitFile().string() + "\nstart " + unit + "\n";
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto environment = make(executor);
        co_await turnOn(environment);
        EXPECT_EQ(environment->status(), "Your existing display is available.");
        EXPECT_EQ(host.calls(), "");

        // The active display alone kept the log empty; forcing overrides it. The program ends at
        // once, so the start-up ends in the sentence for an unavailable service.
        co_await refresh(environment, true);
        EXPECT_EQ(host.calls(), startUp);
        EXPECT_EQ(environment->status(),
            "The remote display service is unavailable. Check the user services (systemctl --user), then restart Proxy.");

        // Once the managed display has been ready, it is wanted even beside an active one.
        host.defaults().set(Environment::requiredKey, true);
        // This refresh is not forced and the display is still active, so the second pair of calls
        // can come from the stored key alone.
        co_await refresh(environment, false);
        EXPECT_EQ(host.calls(), startUp + startUp);
        co_await turnOff(environment);
    });
}

TEST_F(RefreshTable, UnreadableDisplayConfigurationStartsNothing)
{
    activeDisplay = std::nullopt;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto environment = make(executor);
        co_await turnOn(environment);
        EXPECT_EQ(environment->status(), "macOS could not read the display configuration.");
        co_await turnOff(environment);
    });
    // Searches for a word instead of expecting an empty log, because turning off may add calls of
    // its own. The search would find a "restart" as well.
    EXPECT_EQ(host.calls().find("start"), std::string::npos);
}

// Runs on four threads so that the refreshes really arrive side by side; sharing one start-up must
// hold through the environment's strand and not through a single-threaded loop.
TEST_F(RefreshTable, RefreshesDuringAStartUpShareIt)
{
    activeDisplay = false;
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto environment = make(executor, MacRole::Proxy, 3);
        co_await setEnabled(environment, true);
        // The monitor's refresh is now waiting in its start-up; two more arrive.
        co_await clock->untilPending(5ms);
        // The completion handlers may run on any of the four threads, so the count is atomic, and
        // the shared pointer keeps it alive for as long as a handler holds it. A refresh that
        // throws is counted too, so the loop below still ends.
        auto finished = std::make_shared<std::atomic<int>>(0);
        for (const bool force : {false, true})
            asio::co_spawn(executor, refresh(environment, force), [finished](std::exception_ptr) { ++*finished; });
        // Uses up the three start pauses given to make, after which the shared start-up gives up
        // and lets its waiters go.
        for (int pause = 0; pause < 3; ++pause)
            co_await clock->advanceWhenPending(5ms);
        // A real timer, since the manual clock moves only when told to and nothing advances it
        // here.
        asio::steady_timer poll(executor);
        while (*finished < 2) {
            poll.expires_after(1ms);
            co_await poll.async_wait(asio::use_awaitable);
        }
        co_await turnOff(environment);
    });
    const std::string calls = host.calls();
    // With one start the first and the last match are at the same place. A second start-up would
    // put a later match in the log and move the last one.
    EXPECT_EQ(calls.find("start"), calls.rfind("start")) << calls;
}

TEST_F(RefreshTable, TurningOffStopsDisablesAndMovesTheUnitAside)
{
    activeDisplay = false;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto environment = make(executor);
        // Observers hear each new sentence once, as it is set.
        std::vector<std::string> heard;
        // Captures a plain pointer: a shared one held by an observer inside the environment would
        // keep the environment alive through itself.
        environment->addStatusObserver([&heard, shown = environment.get()] { heard.push_back(shown->status()); });
        co_await turnOn(environment);
        EXPECT_TRUE(host.defaults().boolean(Environment::requiredKey) == false);
        // Set by hand because this program never becomes ready, and a failed start-up leaves the
        // key false, as just checked. Without it, the check after the stop could not show that
        // turning off removes the key.
        host.defaults().set(Environment::requiredKey, true);
        co_await turnOff(environment);
        EXPECT_EQ(environment->status(), "Automatic remote display is off.");
        EXPECT_FALSE(environment->enabled());
        EXPECT_EQ(heard.empty() ? "" : heard.back(), "Automatic remote display is off.");
        // No two neighbouring sentences are equal, so setting the same status again did not notify
        // the observer.
        EXPECT_EQ(std::adjacent_find(heard.begin(), heard.end()), heard.end());
    });
    EXPECT_FALSE(host.defaults().value(Environment::requiredKey));
    const std::string calls = host.calls();
    // The two calls must follow each other directly, with the stop first.
    EXPECT_NE(calls.find(std::string("stop ") + unit + "\ndisable " + unit + "\n"), std::string::npos) << calls;
    EXPECT_FALSE(std::filesystem::exists(host.unitFile()));
    int moved = 0;
    // The unit file is kept under a new name of the form "disabled-agent-", a UUID and ".service".
    // The prefix is 15 characters long and a UUID's text 36, hence substr(15, 36).
    for (const auto& entry : std::filesystem::directory_iterator(host.folder())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("disabled-agent-") && name.ends_with(".service")) {
            ++moved;
            EXPECT_TRUE(Foundation::isUUIDText(name.substr(15, 36))) << name;
        }
    }
    EXPECT_EQ(moved, 1);
}

TEST_F(RefreshTable, DifferingUnitIsRewrittenAndIdenticalOneKept)
{
    activeDisplay = false;
    std::filesystem::create_directories(host.folder());
    {
        // The inner block closes the stream, so the old text is on disk before the environment
        // compares it.
        std::ofstream old(host.unitFile());
        old << "[Service]\nExecStart=\"/old/place/ambrel-display\" \"--service\" \"x\"\n";
    }
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto environment = make(executor);
        co_await turnOn(environment);
        EXPECT_EQ(readFile(host.unitFile()), Environment::unitText("/bin/true", host.folder()));
        EXPECT_EQ(permissionsOf(host.unitFile()), 0600u);
        // The helper of the old file gives way to the new one.
        EXPECT_NE(host.calls().find(std::string("restart ") + unit), std::string::npos);

        // A replaced file would have another inode, and one written in place another modification
        // time. Both staying equal across a forced refresh shows that the matching unit was left
        // alone.
        struct stat before{};
        ::stat(host.unitFile().c_str(), &before);
        co_await refresh(environment, true);
        struct stat after{};
        ::stat(host.unitFile().c_str(), &after);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
        co_await turnOff(environment);
    });
}

// XAUTHORITY decides which cookie an X client presents, so a caller can try the same display with
// the managed cookie file or, through /dev/null, with none. The timeout keeps a tool that hangs
// from blocking the test.
Platform::ProcessRunResult runTool(const std::string& program, std::vector<std::string> arguments,
    const std::filesystem::path& authority)
{
    auto environment = TestSupport::environmentWith("XAUTHORITY", authority.string());
    return Platform::runProcessToCompletion({.executable = program, .arguments = std::move(arguments),
        .environment = std::move(environment), .timeout = 30s});
}

// The real helper, started through the fake user manager on a host without a display.
class RunningHelper : public testing::Test {
protected:
    // The clock and the query for a login display stay at their defaults here. Host has emptied
    // DISPLAY, so the query finds no display of the user's own and the helper is started.
    std::shared_ptr<Environment> make(asio::any_io_executor executor)
    {
        Environment::Options options;
        options.program = host.program();
        options.role = MacRole::Proxy;
        options.monitorInterval = monitorInterval;
        // Records the announcement before it may throw, so `announced` holds the failed one too.
        // It throws only for an absent display, which leaves starting unaffected.
        options.displayChanged = [this](const std::optional<ManagedXDisplay>& display) {
            announced.push_back(display);
            if (!display && failWhenGone)
                throw std::runtime_error("The display could not be forgotten.");
        };
        return host.environment(std::move(executor), std::move(options));
    }

    nlohmann::json state() const { return nlohmann::json::parse(readFile(host.folder() / "state.json")); }
    void writeState(const nlohmann::json& state) const
    {
        // The temporary stream closes at the end of the statement, so the next reader sees the
        // whole file.
        std::ofstream(host.folder() / "state.json") << state.dump();
    }
    // Read from the state file at every call: a displayID of 5 gives ":5". While a test has spoilt
    // the file, the name follows the spoilt number.
    std::string displayName() const { return ":" + std::to_string(state()["displayID"].get<int>()); }

    Host host;
    std::vector<std::optional<ManagedXDisplay>> announced;
    // Makes the stop's last step fail, as a failing systemctl or file step would.
    bool failWhenGone = false;
};

TEST_F(RunningHelper, TurningOnStartsAPrivateDisplayThatTheScreenServiceLists)
{
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto environment = make(executor);
        co_await setEnabled(environment, true);
        // When this returns the display is ready. The switch has set off a refresh as well, yet
        // the log below holds a single link and start.
        co_await refresh(environment, false);
        EXPECT_EQ(environment->status(), readyStatus);
        EXPECT_EQ(permissionsOf(host.folder()), 0700u);
        EXPECT_EQ(permissionsOf(host.unitFile()), 0600u);
        EXPECT_EQ(host.calls(), "link " + host.unitFile().string() + "\nstart " + unit + "\n");
        EXPECT_TRUE(host.defaults().boolean(Environment::requiredKey));

        const auto statePath = (host.folder() / "state.json").string();
        // jq's `keys` sorts the names and -c prints them on one line, so the exact text shows that
        // the state holds these two entries and nothing else.
        EXPECT_EQ(runTool("/usr/bin/jq", {"-c", "keys", statePath}, "").standardOutput, "[\"displayID\",\"pid\"]\n");
        EXPECT_EQ(permissionsOf(statePath), 0600u);
        const std::string display = displayName();
        // The display's number is offset by 0x40000000, so display 5 is listed as 0x40000005.
        EXPECT_EQ(environment->displayID(), 0x40000000u + state()["displayID"].get<std::uint32_t>());

        const auto allowed = runTool("/usr/bin/xdpyinfo", {"-display", display}, host.folder() / "xauthority");
        EXPECT_NE(allowed.standardOutput.find("dimensions:    1600x1000 pixels"), std::string::npos);
        // The same query without the cookie must fail; this shows that the server asks for it and
        // that the success above was due to the cookie file.
        const auto refused = runTool("/usr/bin/xdpyinfo", {"-display", display}, "/dev/null");
        EXPECT_FALSE(refused.exit->succeeded());

        // The source gets a function and not a display, so it can ask the environment for the
        // current one and learn that it is gone.
        auto source = std::make_shared<Ambrel::Screen::ManagedDisplayScreenSource>(
            Ambrel::Screen::X11ScreenSource::forSession(), [environment] { return environment->managedDisplay(); });
        Ambrel::Screen::X11ScreenService::Options options;
        options.source = source;
        options.environment = environment;
        // Answers for the console so that the listing does not depend on the session of the
        // machine that runs the test.
        options.consoleLocked = [] { return std::optional<bool>(false); };
        auto service = Ambrel::Screen::X11ScreenService::create(executor, std::move(options));
        const auto listed = co_await Platform::onStrand(service->strand(), service->list(64));
        // GoogleTest's ASSERT macros leave by a plain return, which a coroutine cannot contain.
        // The checks are therefore EXPECTs, and the loop avoids indexing a list that might be
        // empty.
        EXPECT_EQ(listed.displays.size(), 1u);
        for (const auto& shown : listed.displays) {
            EXPECT_EQ(shown.name, "Ambrel Remote Display");
            EXPECT_EQ(shown.id, *environment->displayID());
            EXPECT_EQ(shown.width, 1600);
            EXPECT_TRUE(shown.thumbnail.has_value());
        }

        co_await turnOff(environment);
        EXPECT_FALSE(std::filesystem::exists(statePath));
        EXPECT_EQ(environment->displayID(), std::nullopt);
        // What programs started from here get: the display, and the cookie in its file.
        EXPECT_EQ(announced.size(), 2u);
        if (announced.size() == 2 && announced[0]) {
            EXPECT_EQ(announced[0]->name, display);
            EXPECT_EQ(announced[0]->authorityFile, host.folder() / "xauthority");
            EXPECT_EQ(announced[0]->cookie.size(), 16u);
            EXPECT_EQ(announced[1], std::nullopt);
        }
    });
}

TEST_F(RunningHelper, AStopThatFailsStillEndsTheWaitForIt)
{
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto environment = make(executor);
        co_await setEnabled(environment, true);
        co_await refresh(environment, false);
        EXPECT_EQ(environment->status(), readyStatus);
        // Set only once the display is ready, so the failure falls into the stop. The wait in
        // turnOff must still end, with the status and the display cleared as after a stop that
        // worked.
        failWhenGone = true;
        co_await turnOff(environment);
        EXPECT_EQ(environment->status(), "Automatic remote display is off.");
        EXPECT_EQ(environment->displayID(), std::nullopt);
    });
    // The unit was stopped and disabled in spite of the failing announcement.
    EXPECT_NE(host.calls().find(std::string("stop ") + unit + "\ndisable " + unit + "\n"), std::string::npos);
}

TEST_F(RunningHelper, StateThatDoesNotProveTheOwnerIsNotReady)
{
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto environment = make(executor);
        co_await setEnabled(environment, true);
        co_await refresh(environment, false);
        const nlohmann::json good = state();
        const int pid = good["pid"];
        // A live process of the same user that is not the helper, so the case below fails on whose
        // process it is and not on a missing one.
        Platform::ChildProcess sleeper({.executable = "/bin/sleep", .arguments = {"30"}});
        // checkReady has to run on the strand, so its answer comes back through a local variable
        // that is read after the await.
        auto checkReady = [&environment]() -> asio::awaitable<bool> {
            bool ready = false;
            co_await onEnvironment(environment, [&ready](Environment& env) -> asio::awaitable<void> {
                ready = env.checkReady();
                co_return;
            });
            co_return ready;
        };
        // Each case breaks one thing and puts it back, so the next one starts from a ready
        // display.
        struct Case {
            const char* name;
            std::function<void()> spoil;
            std::function<void()> mend;
        };
        const auto withState = [this](nlohmann::json value) { return [this, value] { writeState(value); }; };
        const auto restore = withState(good);
        // The mark is a number on the root window that must equal the helper's process id: pid + 1
        // is refused and pid is accepted again. The display's name is looked up when the step
        // runs, so the state file has to be intact then.
        const auto setMark = [this](std::uint32_t value) {
            return [this, value] {
                runTool("/usr/bin/xprop", {"-display", displayName(), "-root", "-f", "_AMBREL_MANAGED_DISPLAY", "32c",
                    "-set", "_AMBREL_MANAGED_DISPLAY", std::to_string(value)}, host.folder() / "xauthority");
            };
        };
        const auto programMode = [this](std::filesystem::perms mode) {
            return [this, mode] { std::filesystem::permissions(host.program(), mode); };
        };
        using std::filesystem::perms;
        const Case cases[] = {
            {"pid 1", withState({{"displayID", good["displayID"]}, {"pid", 1}}), restore},
            {"another program's process", withState({{"displayID", good["displayID"]}, {"pid", sleeper.pid()}}),
                restore},
            {"program writable by its group", programMode(perms::owner_all | perms::group_write), programMode(perms::owner_all)},
            {"display that does not answer", withState({{"displayID", good["displayID"].get<int>() + 70}, {"pid", pid}}),
                restore},
            {"mark of another process", setMark(static_cast<std::uint32_t>(pid + 1)), setMark(static_cast<std::uint32_t>(pid))},
            {"no state", [this] { std::filesystem::remove(host.folder() / "state.json"); }, restore},
        };
        // The copy has the mode of the built program, which depends on how it was built. If its
        // group could write to it, the first check below would already fail.
        std::filesystem::permissions(host.program(), perms::owner_all);
        for (const Case& testCase : cases) {
            SCOPED_TRACE(testCase.name);
            // Shows that the display was ready just before, so the refusal after spoil comes from
            // this case alone. The check after the loop does the same for the last mend.
            EXPECT_TRUE(co_await checkReady());
            testCase.spoil();
            EXPECT_FALSE(co_await checkReady());
            // A failed check also withdraws the display that was known before, so no caller goes
            // on using it.
            EXPECT_EQ(environment->displayID(), std::nullopt);
            EXPECT_EQ(environment->managedDisplay(), std::nullopt);
            testCase.mend();
        }
        EXPECT_TRUE(co_await checkReady());
        co_await turnOff(environment);
    });
}

TEST(SystemdRemoteDisplayEnvironment, LoginDisplayIsActiveOnlyWhenAnOwnDisplayAnswers)
{
    TestSupport::TemporaryFolder folder;
    // With -displayfd Xvfb picks a free display number and writes it to the given descriptor, here
    // the pipe. No fixed number can then clash with a server that is already running.
    Platform::ChildProcess server({.executable = "/usr/bin/Xvfb",
        .arguments = {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
        .standardOutput = Platform::ChildStream::Pipe,
        .standardError = Platform::ChildStream::Null});
    const std::string display = ":" + TestSupport::readUntil(server.output().get(), "\n");
    {
        // A client that stays, as the helper does: the server resets once its last one leaves.
        const auto marker = Platform::Desktop::XServerRoot::connect(display, std::nullopt);
        EXPECT_TRUE(marker);
        TestSupport::ScopedEnvironment own("DISPLAY", display);
        EXPECT_EQ(Environment::loginDisplayIsActive(), true);
        // Running on the managed display itself is running without a display of one's own.
        EXPECT_TRUE(marker && marker->setMark("_AMBREL_MANAGED_DISPLAY", 4242));
        EXPECT_EQ(Environment::loginDisplayIsActive(), false);
    }
    // An unset display and one that no server answers both count as inactive, not as an unreadable
    // configuration.
    for (const char* none : {"", ":4095"}) {
        TestSupport::ScopedEnvironment own("DISPLAY", none);
        EXPECT_EQ(Environment::loginDisplayIsActive(), false) << none;
    }
}

} // namespace

} // namespace SystemdRemoteDisplayEnvironmentTests

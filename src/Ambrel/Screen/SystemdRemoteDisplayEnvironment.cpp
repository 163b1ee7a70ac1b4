#include "Ambrel/Screen/SystemdRemoteDisplayEnvironment.hpp"

#include "ACP/ShellEnvironment.hpp"
#include "Ambrel/Screen/DisplayOwner.hpp"
#include "Ambrel/Support/CurrentMacRole.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Desktop/XServerRoot.hpp"
#include "Platform/ExecutablePath.hpp"
#include "Platform/ProgramOwnerCheck.hpp"
#include "Platform/ResourceFolder.hpp"
#include "Platform/SystemdUserUnits.hpp"
#include "Platform/XAuthority.hpp"

#include <nlohmann/json.hpp>

#include <cassert>
#include <cstdlib>

namespace Ambrel::Screen {

namespace {

const Platform::Logger& displayEnvironmentLog()
{
    static const Platform::Logger logger("managed-display");
    return logger;
}

constexpr const char* offStatus = "Automatic remote display is off.";
constexpr const char* permissionStatus = "Grant Screen Recording permission to enable remote desktop recovery.";
constexpr const char* existingDisplayStatus = "Your existing display is available.";
constexpr const char* unreadableStatus = "macOS could not read the display configuration.";
constexpr const char* startingStatus = "Starting Ambrel Remote Display…";
constexpr const char* prepareFailedStatus = "Could not prepare the remote display service: ";
constexpr const char* unavailableStatus =
    "The remote display service is unavailable. Check the user services (systemctl --user), then restart Proxy.";
constexpr const char* readyStatus =
    "Ambrel Remote Display is ready (1600 × 1000). It stays available across Proxy restarts and updates.";
// probeDisplay accepts only a root window of exactly this size, and readyStatus spells out the
// same numbers, so the three change together.
constexpr int managedWidth = 1600;
constexpr int managedHeight = 1000;
// The mark on the X server must hold the helper's pid for probeDisplay; for loginDisplayIsActive
// its mere presence shows that the display is the managed one.
constexpr const char* markProperty = "_AMBREL_MANAGED_DISPLAY";

// systemd reads "%" as a specifier and "$" as a variable everywhere in a command line.
std::string escapeUnitSpecials(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        // Doubling makes the character literal: "a%b$c" becomes "a%%b$$c".
        if (c == '%' || c == '$')
            escaped += c;
        escaped += c;
    }
    return escaped;
}

// Makes one double-quoted word, so a path with spaces stays a single argument. Quotes and
// backslashes get a backslash, and a line break becomes the two characters \n, since a real one
// would end the unit file's line.
std::string quotedUnitWord(const std::string& word)
{
    std::string quoted = "\"";
    for (const char c : escapeUnitSpecials(word)) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// Shared by the environment and its monitor coroutine, so the flag and the timer stay valid for
// whichever of them lasts longer.
struct SystemdRemoteDisplayEnvironment::Monitor {
    std::unique_ptr<Platform::WaitTimer> timer;
    bool cancelled = false;
};

std::shared_ptr<SystemdRemoteDisplayEnvironment> SystemdRemoteDisplayEnvironment::create(
    asio::any_io_executor executor, Options options)
{
    if (!options.clock)
        options.clock = Platform::bootWaitClock();
    if (!options.activeDisplay)
        options.activeDisplay = [] { return loginDisplayIsActive(); };
    return std::shared_ptr<SystemdRemoteDisplayEnvironment>(
        new SystemdRemoteDisplayEnvironment(std::move(executor), std::move(options)));
}

std::shared_ptr<SystemdRemoteDisplayEnvironment> SystemdRemoteDisplayEnvironment::forApplication(
    asio::any_io_executor executor)
{
    Options options;
    options.folder = Support::appDataRoot() / "managed-display";
    const auto own = Platform::ownExecutablePath();
    options.program = Platform::ownHelperProgram("ambrel-display").value_or(
        (own ? own->parent_path() : std::filesystem::path("/usr/bin")) / "ambrel-display");
    options.role = Support::currentMacRole();
    options.defaults = &Support::userDefaults();
    const char* ownDisplay = std::getenv("DISPLAY");
    // An inherited DISPLAY is left alone. Without one, each change of the managed display replaces
    // the overrides, and its loss sets an empty list, so programs started later are not pointed at
    // a display that is gone.
    if (!ownDisplay || !*ownDisplay)
        options.displayChanged = [](const std::optional<ManagedXDisplay>& display) {
            ACP::ShellEnvironment::Environment variables;
            if (display)
                variables = {{"DISPLAY", display->name}, {"XAUTHORITY", display->authorityFile.string()}};
            ACP::ShellEnvironment::shared().setOverrides(std::move(variables));
        };
    return create(std::move(executor), std::move(options));
}

SystemdRemoteDisplayEnvironment::SystemdRemoteDisplayEnvironment(asio::any_io_executor executor, Options options)
    : strand_(asio::make_strand(std::move(executor)))
    , options_(std::move(options))
{
}

SystemdRemoteDisplayEnvironment::~SystemdRemoteDisplayEnvironment()
{
    // The monitor coroutine holds only a weak pointer and may be asleep in its timer; it sees the
    // flag when it wakes and ends.
    if (monitor_)
        monitor_->cancelled = true;
}

std::string SystemdRemoteDisplayEnvironment::unitText(
    const std::filesystem::path& program, const std::filesystem::path& folder)
{
    const std::string log = escapeUnitSpecials((folder / "service.log").string());
    return "[Unit]\n"
           "Description=Ambrel Remote Display\n"
           "\n"
           "[Service]\n"
           "ExecStart="
        + quotedUnitWord(program.string()) + " " + quotedUnitWord("--service") + " "
        + quotedUnitWord((folder / "state.json").string())
        + "\n"
          "Restart=always\n"
          "RestartSec=5\n"
          "StandardOutput=append:"
        + log + "\nStandardError=append:" + log + "\n";
}

std::optional<bool> SystemdRemoteDisplayEnvironment::loginDisplayIsActive()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    const auto display = Platform::Desktop::XServerRoot::connect(name, std::nullopt);
    if (!display)
        return false;
    // The managed display itself, when we run on it, is not a display of our own.
    if (display->mark(markProperty))
        return false;
    return display->hasActiveMonitor();
}

void SystemdRemoteDisplayEnvironment::setStatus(std::string status)
{
    // The monitor sets the same status on each round, so only a change is logged and told to the
    // observers.
    if (status_ == status)
        return;
    status_ = std::move(status);
    displayEnvironmentLog().info(status_);
    for (const auto& observer : statusObservers_)
        observer();
}

std::optional<std::uint32_t> SystemdRemoteDisplayEnvironment::displayID() const
{
    std::lock_guard lock(displayMutex_);
    if (!display_)
        return std::nullopt;
    return display_->displayID;
}

std::optional<ManagedXDisplay> SystemdRemoteDisplayEnvironment::managedDisplay() const
{
    std::lock_guard lock(displayMutex_);
    return display_;
}

void SystemdRemoteDisplayEnvironment::setReady(std::optional<ManagedXDisplay> display)
{
    ready_ = display.has_value();
    {
        // The lock ends with this block, before displayChanged runs: the callback may call
        // managedDisplay(), which takes the same non-recursive mutex.
        std::lock_guard lock(displayMutex_);
        if (display_ == display)
            return;
        display_ = display;
    }
    if (options_.displayChanged)
        options_.displayChanged(display);
}

void SystemdRemoteDisplayEnvironment::setEnabled(bool enabled)
{
    assert(strand_.running_in_this_thread());
    if (options_.role != AmbrelProtocol::MacRole::Proxy)
        return;
    enabled_ = enabled;
    if (!enabled) {
        if (monitor_) {
            monitor_->cancelled = true;
            monitor_->timer->cancel();
            monitor_.reset();
        }
        options_.defaults->remove(requiredKey);
        auto stopping = std::make_shared<Platform::SharedOutcome<bool>>(strand_);
        stopping_ = stopping;
        // Ended whatever the outcome, so that waitForStop() never waits for a stop that failed.
        asio::co_spawn(strand_, stopService(),
            [self = shared_from_this(), stopping](std::exception_ptr failure) {
                Platform::logFailure(displayEnvironmentLog(), "Stopping the remote display")(failure);
                stopping->succeed(!failure);
            });
        setStatus(offStatus);
        return;
    }
    if (monitor_)
        return;
    monitor_ = std::make_shared<Monitor>();
    monitor_->timer = options_.clock->makeTimer(strand_);
    asio::co_spawn(strand_, runMonitor(weak_from_this(), monitor_, options_.monitorInterval),
        Platform::logFailure(displayEnvironmentLog(), "The remote display monitor"));
}

// Static, and given a weak pointer, so that the endless loop does not keep the environment alive.
// The strong pointer lives only for one refresh and is gone before the sleep.
asio::awaitable<void> SystemdRemoteDisplayEnvironment::runMonitor(
    std::weak_ptr<SystemdRemoteDisplayEnvironment> weak, std::shared_ptr<Monitor> monitor,
    std::chrono::nanoseconds interval)
{
    while (!monitor->cancelled) {
        {
            auto self = weak.lock();
            if (!self)
                co_return;
            co_await self->refresh(false);
        }
        // refresh suspends, and the switch may have been turned off meanwhile; without this check
        // the loop would begin another sleep on a timer whose cancellation has already passed.
        if (monitor->cancelled)
            co_return;
        co_await monitor->timer->wait(interval);
    }
}

asio::awaitable<void> SystemdRemoteDisplayEnvironment::waitForStop()
{
    // The local copy keeps this outcome alive even if another switch-off replaces stopping_ during
    // the wait.
    if (auto stopping = stopping_)
        co_await stopping->wait();
}

asio::awaitable<void> SystemdRemoteDisplayEnvironment::stopService()
{
    // Lets a start in progress finish first, since its start command could otherwise reach systemd
    // after the stop and leave the unit running.
    if (auto opening = opening_)
        co_await opening->wait();
    // Switched on again during that wait: the unit is wanted, so it stays.
    if (enabled_)
        co_return;
    // Named first: g++ 12 may destroy a temporary twice inside a co_await expression.
    std::string stopped = unitName;
    co_await Platform::SystemdUserUnits::stop(std::move(stopped));
    std::string disabled = unitName;
    co_await Platform::SystemdUserUnits::disable(std::move(disabled));
    std::error_code error;
    if (std::filesystem::exists(unitFile(), error)) {
        // The fresh UUID gives each file moved aside its own name, so an earlier one is not
        // overwritten. A failed move is only logged, and the display is withdrawn all the same.
        const auto aside = options_.folder / ("disabled-agent-" + Foundation::newUpperCaseUUIDText() + ".service");
        std::filesystem::rename(unitFile(), aside, error);
        if (error)
            displayEnvironmentLog().info("Cannot move the unit file aside: " + error.message());
    }
    setReady(std::nullopt);
}

asio::awaitable<void> SystemdRemoteDisplayEnvironment::refresh(bool force)
{
    assert(strand_.running_in_this_thread());
    if (!enabled_)
        co_return;
    // Without permission nothing is probed, so the ready flag and the published display keep their
    // last values.
    if (options_.hasCapturePermission && !options_.hasCapturePermission()) {
        setStatus(permissionStatus);
        co_return;
    }
    if (checkReady())
        co_return;
    // Joins the start already under way instead of launching a second one. Nothing suspends
    // between this check and the assignment of opening_ below, so on the strand just one caller
    // can become the starter.
    if (auto opening = opening_) {
        co_await opening->wait();
        co_return;
    }
    const std::optional<bool> active = options_.activeDisplay();
    if (!active) {
        setStatus(unreadableStatus);
        co_return;
    }
    // An active login display is enough only while the managed one has not been required. Once
    // checkReady has stored requiredKey, an active display no longer prevents a start, also after
    // the application restarts; `force` skips the test for one call.
    if (*active && !force && !options_.defaults->boolean(requiredKey)) {
        setStatus(existingDisplayStatus);
        co_return;
    }
    auto opening = std::make_shared<Platform::SharedOutcome<bool>>(strand_);
    opening_ = opening;
    try {
        co_await startUp();
    } catch (const std::exception& error) {
        setStatus(prepareFailedStatus + std::string(error.what()));
    }
    // Means only that the attempt is over, not that the display is ready. It is reached after a
    // caught failure too, so those waiting on opening_ are released.
    opening->succeed(true);
    if (opening_ == opening)
        opening_.reset();
}

bool SystemdRemoteDisplayEnvironment::writeUnitFile()
{
    const std::string text = unitText(options_.program, options_.folder);
    // A file from another install (the program moved) is replaced; an identical one is left.
    if (Support::readStateFileText(unitFile()) == text)
        return false;
    Platform::writeFileAtomically(unitFile(), text, 0600);
    return true;
}

asio::awaitable<void> SystemdRemoteDisplayEnvironment::startUp()
{
    setStatus(startingStatus);
    bool replaced = false;
    try {
        std::filesystem::create_directories(options_.folder);
        std::filesystem::permissions(options_.folder, std::filesystem::perms::owner_all);
        // Asked before writing, because afterwards the file exists in either case. A first install
        // gives false and leads to a start; changed text over an old file gives true and leads to
        // a restart.
        const bool existed = std::filesystem::exists(unitFile());
        replaced = writeUnitFile() && existed;
    } catch (const std::exception& error) {
        setStatus(prepareFailedStatus + std::string(error.what()));
        co_return;
    }
    if (!enabled_)
        co_return;
    std::filesystem::path file = unitFile();
    co_await Platform::SystemdUserUnits::link(std::move(file));
    // A helper still running from a replaced file gives way to the new one.
    std::string unit = unitName;
    if (replaced)
        co_await Platform::SystemdUserUnits::restart(std::move(unit));
    else
        co_await Platform::SystemdUserUnits::start(std::move(unit));

    auto timer = options_.clock->makeTimer(strand_);
    // Checks once before each pause and once after the last: with the defaults, 101 checks around
    // 100 pauses of 50 ms, so about 5 seconds before the service is called unavailable.
    for (int pauses = 0;; ++pauses) {
        // Being switched off ends the wait without a status of its own, which leaves the one
        // setEnabled has set.
        if (!enabled_ || checkReady())
            co_return;
        if (pauses == options_.startPauses) {
            setStatus(unavailableStatus);
            co_return;
        }
        if (!co_await timer->wait(options_.startPause)) {
            setStatus(prepareFailedStatus + std::string("The wait was cancelled."));
            co_return;
        }
    }
}

// Each step must hold before the next is tried: a state file naming a live process of the
// installed program, a readable cookie, and a server that accepts it with the expected size and
// mark. Any miss gives no display.
std::optional<ManagedXDisplay> SystemdRemoteDisplayEnvironment::probeDisplay()
{
    const auto owner = Support::readJSON<DisplayOwner>(statePath());
    if (!owner || owner->pid <= 1 || !Platform::processRunsProgram(owner->pid, options_.program))
        return std::nullopt;
    const auto authorityFile = options_.folder / "xauthority";
    const auto authority = Support::readStateFileText(authorityFile);
    const auto cookie = authority ? Platform::mitMagicCookie(*authority) : std::nullopt;
    if (!cookie)
        return std::nullopt;
    // Display number 3 becomes the name ":3" and the listed ID 0x40000003.
    const std::string name = ":" + std::to_string(owner->displayID);
    const auto root = Platform::Desktop::XServerRoot::connect(name, cookie);
    // Comparing the mark with the owner's pid ties this server to the process named in the state
    // file; another server that took over the number does not match.
    if (!root || root->width() != managedWidth || root->height() != managedHeight
        || root->mark(markProperty) != static_cast<std::uint32_t>(owner->pid))
        return std::nullopt;
    return ManagedXDisplay{displayIDBase + owner->displayID, name, *cookie, authorityFile};
}

bool SystemdRemoteDisplayEnvironment::checkReady()
{
    auto display = probeDisplay();
    if (!display) {
        // Withdraws the display but leaves the status alone; the callers choose one that fits what
        // they do next.
        setReady(std::nullopt);
        return false;
    }
    setReady(std::move(display));
    // Stored only after a display has passed the probe, so a failed start does not make it
    // required. It stays until setEnabled(false) removes it.
    if (!options_.defaults->boolean(requiredKey))
        options_.defaults->set(requiredKey, true);
    setStatus(readyStatus);
    return true;
}

} // namespace Ambrel::Screen

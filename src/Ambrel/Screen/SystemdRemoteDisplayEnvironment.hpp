#pragma once

#include "Ambrel/Screen/RemoteDisplayEnvironment.hpp"
#include "AmbrelProtocol/MacRole.hpp"
#include "Platform/SharedOutcome.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/WaitClock.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Screen {

// How programs reach the managed display: its X name and the cookie its server accepts.
struct ManagedXDisplay {
    // As displays are listed: 0x40000000 + the display number.
    std::uint32_t displayID = 0;
    // ":3".
    std::string name;
    std::string cookie;
    // The authority file holding the cookie, for XAUTHORITY.
    std::filesystem::path authorityFile;
    bool operator==(const ManagedXDisplay&) const = default;
};

// Keeps a private X display for remote viewers on a Proxy whose own display is missing or
// off: the program ambrel-display (beside the application, or in its libexec folder) runs it as the systemd user unit
// "com.velmora.ambrel.manageddisplay.service" and reports it in "state.json" of the
// managed-display folder. The unit outlives the application, so the display survives its
// restarts and updates; only turning the switch off stops it. A display is trusted only
// while its owner is the installed program running as this user.
class SystemdRemoteDisplayEnvironment : public RemoteDisplayEnvironment,
                                        public std::enable_shared_from_this<SystemdRemoteDisplayEnvironment> {
public:
    struct Options {
        // The managed-display folder (made 0700) and the installed helper program.
        std::filesystem::path folder;
        std::filesystem::path program;
        AmbrelProtocol::MacRole role = AmbrelProtocol::MacRole::Client;
        // Not owned; outlives the environment.
        Platform::UserDefaults* defaults = nullptr;
        // Whether the login's own display shows something; absent when it cannot be read.
        // Absent function: asks the X display of $DISPLAY.
        std::function<std::optional<bool>()> activeDisplay;
        // Whether the screen may be captured at all; absent function: always.
        std::function<bool()> hasCapturePermission;
        // Told on the strand whenever the ready display comes, changes or goes.
        std::function<void(const std::optional<ManagedXDisplay>&)> displayChanged;
        std::shared_ptr<Platform::WaitClock> clock;
        std::chrono::nanoseconds monitorInterval = std::chrono::seconds(2);
        std::chrono::nanoseconds startPause = std::chrono::milliseconds(50);
        int startPauses = 100;
    };

    static constexpr const char* unitName = "com.velmora.ambrel.manageddisplay.service";
    static constexpr const char* requiredKey = "AmbrelManagedDisplayRequired";
    static constexpr std::uint32_t displayIDBase = 0x40000000;

    static std::shared_ptr<SystemdRemoteDisplayEnvironment> create(asio::any_io_executor executor, Options options);
    // The application's own: "managed-display" in the data root, "ambrel-display" beside this
    // program, the build's role, the standard defaults and the boot clock. When this process
    // has no display of its own, the programs it starts from the login environment (agents,
    // previews, commands) get the managed display's DISPLAY and XAUTHORITY.
    static std::shared_ptr<SystemdRemoteDisplayEnvironment> forApplication(asio::any_io_executor executor);
    ~SystemdRemoteDisplayEnvironment() override;

    const Platform::Strand& strand() const override { return strand_; }
    bool enabled() const override { return enabled_; }
    // Does nothing unless the role is Proxy. Off stops and disables the unit in the
    // background and moves its file aside; on starts the monitor, which refreshes at once
    // and then every monitorInterval.
    void setEnabled(bool enabled) override;
    std::optional<std::uint32_t> displayID() const override;
    asio::awaitable<void> refresh(bool force) override;
    // The outcome of the latest readiness check.
    bool isReady() const override { return ready_; }
    std::string status() const override { return status_; }
    void addStatusObserver(std::function<void()> observer) override { statusObservers_.push_back(std::move(observer)); }

    // Reads the state file and checks the display and its owner; updates displayID, the
    // required default and the status as it goes.
    bool checkReady();
    // The display while it is ready. Safe to call from any thread.
    std::optional<ManagedXDisplay> managedDisplay() const;
    // Waits for a stop that setEnabled(false) began; a stop that failed (logged) ends it too.
    // For tests and shutdown.
    asio::awaitable<void> waitForStop();

    // The unit file's text for the helper at `program` serving `folder`.
    static std::string unitText(const std::filesystem::path& program, const std::filesystem::path& folder);
    // Whether the X display $DISPLAY names has a monitor whose output is on; absent when it
    // answers but its monitors cannot be read. No display, or none answering, is no active
    // display.
    static std::optional<bool> loginDisplayIsActive();

private:
    struct Monitor;

    SystemdRemoteDisplayEnvironment(asio::any_io_executor executor, Options options);
    std::filesystem::path unitFile() const { return options_.folder / unitName; }
    std::filesystem::path statePath() const { return options_.folder / "state.json"; }
    void setStatus(std::string status);
    void setReady(std::optional<ManagedXDisplay> display);
    std::optional<ManagedXDisplay> probeDisplay();
    asio::awaitable<void> startUp();
    // Writes the unit file unless it already holds this text; answers whether it wrote.
    bool writeUnitFile();
    asio::awaitable<void> stopService();
    static asio::awaitable<void> runMonitor(std::weak_ptr<SystemdRemoteDisplayEnvironment> weak,
        std::shared_ptr<Monitor> monitor, std::chrono::nanoseconds interval);

    Platform::Strand strand_;
    Options options_;
    std::string status_ = "Uses your existing display when it is available.";
    std::vector<std::function<void()>> statusObservers_;
    bool enabled_ = false;
    bool ready_ = false;
    std::shared_ptr<Monitor> monitor_;
    std::shared_ptr<Platform::SharedOutcome<bool>> opening_;
    std::shared_ptr<Platform::SharedOutcome<bool>> stopping_;
    mutable std::mutex displayMutex_;
    std::optional<ManagedXDisplay> display_;
};

} // namespace Ambrel::Screen

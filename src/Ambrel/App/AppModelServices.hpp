#pragma once

#include "Ambrel/App/PendingAgentSettings.hpp"
#include "Ambrel/App/RelayStack.hpp"
#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Store/ClaudeImport.hpp"
#include "Ambrel/Store/ClaudeTranscriptConversion.hpp"
#include "Ambrel/Support/Locked.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "Foundation/Date.hpp"
#include "Platform/Desktop/SleepInhibitor.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace AmbrelClient {
class APIClient;
class CredentialStore;
class GitProjectStore;
class ProjectSyncStore;
} // namespace AmbrelClient

namespace Platform {
class UserDefaults;
}

namespace Ambrel::Agents {
class AgentRegistry;
}

namespace Ambrel::Dispatch {
class HostController;
}

namespace Ambrel::Host {
class HostStore;
}

namespace Ambrel::Schedule {
class CronScheduler;
class UsageService;
} // namespace Ambrel::Schedule

namespace Ambrel::Screen {
class GuestDesktopService;
class InputService;
class NativeControlLease;
class RemoteDisplayEnvironment;
class ScreenService;
} // namespace Ambrel::Screen

namespace Ambrel::Sessions {
class SessionFileWriters;
class SessionManager;
}

namespace Ambrel::Tunnels {
class PreviewRunner;
class TunnelService;
} // namespace Ambrel::Tunnels

namespace Ambrel::App {

// The long-lived services the model owns, built before it (tests give fakes). Each is present
// for the life of the model; the lease and the guest desktop live on the main strand, the
// screen and tunnel services on strands of their own.
struct AppModelServices {
    Host::ExecutionMode mode{AmbrelProtocol::MacRole::Client, std::nullopt};
    std::shared_ptr<Host::HostStore> host;
    std::shared_ptr<Agents::AgentRegistry> registry;
    // The thread the sessions write their files on; before them, so that it outlives them.
    // Joined by the model's shutdown once every session is durable; absent: the sessions
    // write on their strands.
    std::shared_ptr<Sessions::SessionFileWriters> sessionWriters;
    std::shared_ptr<Sessions::SessionManager> sessions;
    std::shared_ptr<AmbrelClient::CredentialStore> credentials;
    std::shared_ptr<AmbrelClient::APIClient> api;
    std::shared_ptr<Dispatch::HostController> controller;
    // The agents offered to devices, shared with the controller.
    std::shared_ptr<Support::Locked<std::vector<AmbrelProtocol::AgentInfo>>> agentInfos;
    // The services the controller holds too.
    std::shared_ptr<Screen::NativeControlLease> nativeControl;
    std::shared_ptr<Screen::GuestDesktopService> desktop;
    std::shared_ptr<Screen::ScreenService> screen;
    std::shared_ptr<Screen::InputService> input;
    std::shared_ptr<Tunnels::TunnelService> tunnels;
    // What loading pending agent settings reads beyond the model and its controller: the
    // pairing with the upstream Proxy and the clock of its polls.
    PendingAgentSettings::Sources pendingAgentSettings;
    // The project sync store the controller answers with, which the project synchronizer uses
    // for this Mac's side; without it the model has no synchronizer.
    std::shared_ptr<AmbrelClient::ProjectSyncStore> projectSync;
    // The Git history sync of "git" bindings, shared with the controller.
    std::shared_ptr<AmbrelClient::GitProjectStore> gitProjects;


    // What the sends, refreshes, session actions and the usage and sleep upkeep use. Absent
    // services are skipped: the model makes no call on them.
    std::shared_ptr<Schedule::CronScheduler> cron;
    std::shared_ptr<Schedule::UsageService> usageReports;
    std::shared_ptr<Tunnels::PreviewRunner> previews;
    std::shared_ptr<Screen::RemoteDisplayEnvironment> remoteDisplay;
    std::shared_ptr<Platform::Desktop::SleepInhibitor> sleepInhibitor;
    // The waits of the usage upkeep and the permission watch; they go on through suspend.
    std::shared_ptr<Platform::WaitClock> waitClock = Platform::bootWaitClock();
    // Where Claude Code's files are read and the session writers joined, away from the main
    // strand.
    asio::any_io_executor background;
    std::function<std::vector<Store::ClaudeImport::Candidate>(const std::set<std::string>& excluding)> importScan
        = [](const std::set<std::string>& excluding) { return Store::ClaudeImport::scan(excluding); };
    std::function<Store::ClaudeImport::LoadedTranscript(const std::filesystem::path& file, std::string cwd,
        std::size_t limit)>
        importLoad = [](const std::filesystem::path& file, std::string cwd, std::size_t limit) {
            return Store::ClaudeImport::load(file, std::move(cwd), limit);
        };
    // The computer's name as the sender of a first prompt.
    std::function<std::optional<std::string>()> hostName;
    // Where the last selected agent is remembered; absent: the application's defaults.
    Platform::UserDefaults* defaults = nullptr;

    // Where the MCP socket and the Client workspaces are made; empty: the application's data
    // root.
    std::filesystem::path dataRoot;
    // The wall clock the pairing offer's expiry is measured against.
    std::function<Foundation::Date()> now = Foundation::Date::now;
    // How a Client's VM is reached when its pairing is approved; absent: this process's own.
    std::optional<Execution::TartDesktopRuntime::Setup> tart;
    // How each connect builds its relay connection and hub, and the service client's HTTP
    // session after a change of address.
    RelayStack::Options relayOptions;
};

} // namespace Ambrel::App

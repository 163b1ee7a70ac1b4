#pragma once

#include "Ambrel/Tunnels/PreviewApprovals.hpp"
#include "Ambrel/Tunnels/PreviewLog.hpp"
#include "Ambrel/Tunnels/PreviewPlans.hpp"
#include "Ambrel/Tunnels/PreviewRunner.hpp"
#include "Ambrel/Tunnels/StaticSiteServer.hpp"
#include "AmbrelProtocol/PortInfo.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/SharedOutcome.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Tunnels {

// The preview runner over child processes of this computer. Each service with a command runs
// at the head of a process group of its own, its standard error joined to its output, which
// becomes the project's log; it is ready once a port is known for it, from its output or from
// the listening ports of its process tree. Services without a command are served by the static
// site server. Commands that a project's ".ambrel/preview.json" names run only once the user
// approved that exact file on this computer. Starts of one project are serialised.
class ProcessPreviewRunner final : public PreviewRunner, public std::enable_shared_from_this<ProcessPreviewRunner> {
public:
    using Environment = std::map<std::string, std::string>;
    // The listening ports of these processes.
    using PortScan = std::function<asio::awaitable<std::vector<AmbrelProtocol::PortInfo>>(std::set<std::int64_t>)>;

    static constexpr std::chrono::minutes setupLimit{10};
    static constexpr std::chrono::minutes beforeCommandLimit{2};
    static constexpr std::string_view approvalNeeded
        = "This project's preview commands need approval on the Mac. Approve them there, then start the preview again.";

    struct Options {
        std::shared_ptr<StaticSiteServer> staticSites{};
        // The private file of approved configurations; empty: "preview-approvals.json" in the
        // data root.
        std::filesystem::path approvalsFile{};
        // Throws RPCErrorInfo when this computer does not run work itself; absent: always runs.
        std::function<void()> requireLocalExecution{};
        // The login shell's environment; absent: the shared shell environment, given 8 s.
        std::function<Environment()> loginEnvironment{};
        // The user's login shell, which runs configured commands with "-lc"; empty: the
        // shared shell environment's.
        std::string shell{};
        // Absent: the listening ports of this computer.
        PortScan listeningPorts{};
        // Absent: the boot clock.
        std::shared_ptr<Platform::WaitClock> clock{};
        // One readiness check per round; a service still without a port after `rounds` fails.
        std::chrono::nanoseconds round = std::chrono::milliseconds(500);
        int rounds = 180;
        // How long a stopped service's process group has after SIGTERM before SIGKILL.
        std::chrono::nanoseconds killGrace = std::chrono::seconds(5);
        std::chrono::nanoseconds setupTimeout = setupLimit;
        std::chrono::nanoseconds beforeCommandTimeout = beforeCommandLimit;
    };

    static std::shared_ptr<ProcessPreviewRunner> create(asio::any_io_executor executor, Options options);

    const Platform::Strand& strand() const override { return strand_; }

    // Throws RPCErrorInfo: the local-execution refusal; forbidden `approvalNeeded` (nothing
    // started, the configuration recorded as pending) when the configuration names commands
    // not approved; the failures of the opening service; internal "Nothing to open was found".
    asio::awaitable<AmbrelProtocol::PreviewInfo> start(
        std::string projectId, std::filesystem::path root, std::optional<std::string> path) override;
    // Sends SIGTERM to each service's descendants, last found first, then to the service;
    // groups still present after the kill grace get SIGKILL. Returns without waiting for that.
    asio::awaitable<void> stop(std::string projectId) override;
    asio::awaitable<std::string> logs(std::string projectId) override;
    asio::awaitable<std::vector<std::string>> runningProjects() override;
    // Stops every project and returns once every service's process group has ended.
    asio::awaitable<void> stopAll();

    asio::awaitable<void> approve(std::filesystem::path folder, std::string digest) override;
    asio::awaitable<void> decline(std::filesystem::path folder, std::string digest) override;
    asio::awaitable<std::vector<PendingPreviewApproval>> pendingApprovals() override;
    void observePendingApprovals(std::function<void()> observer) override;

    // The port a chunk of output announces: a local web address, else a "listening on port"
    // phrase; nothing otherwise.
    static std::optional<std::int64_t> parsePort(std::string_view chunk);
    // The port of a service among the scanned ones whose process is one of `processes`: the
    // plan's port when one listens there, else the first answering HTTP, else the first.
    static std::optional<std::int64_t> readyPort(const std::vector<AmbrelProtocol::PortInfo>& ports,
                                                 const std::set<std::int64_t>& processes,
                                                 std::optional<std::int64_t> planPort);

private:
    struct Service;
    struct Project;
    using ProjectPointer = std::shared_ptr<Project>;
    using ProcessPointer = std::shared_ptr<Platform::ChildProcess>;

    struct RunResult {
        int status = 0;
        bool failed = false;
        std::string output;
    };

    ProcessPreviewRunner(asio::any_io_executor executor, Options options);

    asio::awaitable<AmbrelProtocol::PreviewInfo> startAfresh(
        const std::string& projectId, const std::filesystem::path& root, const std::optional<std::string>& path);
    // Throws forbidden unless the configuration's commands that this start would run were
    // approved; records them as pending then.
    void requireApproval(const std::string& projectId, const std::filesystem::path& root,
                         const std::optional<PreviewPlans::Configuration>& configuration,
                         const std::vector<std::string>& before, const std::vector<PreviewPlans::Plan>& plans);
    asio::awaitable<void> runBeforeCommands(const std::string& projectId, const ProjectPointer& project,
                                            const std::filesystem::path& root, const std::vector<std::string>& commands,
                                            std::vector<std::string>& warnings);
    asio::awaitable<void> launch(const std::string& projectId, const ProjectPointer& project,
                                 const std::shared_ptr<Service>& launched);
    asio::awaitable<void> awaitReadiness(const std::string& projectId, const ProjectPointer& project, Service& service);
    void appendOutput(const std::string& text, const std::string& serviceName, const std::weak_ptr<Project>& project);
    std::optional<AmbrelProtocol::PreviewInfo> makeInfo(const Project& project, const std::optional<std::string>& path);

    bool isCurrent(const std::string& projectId, const ProjectPointer& project) const;
    // Throws when the project was stopped while it was starting.
    void requireCurrent(const std::string& projectId, const ProjectPointer& project) const;
    // Takes the project out and sends SIGTERM; the processes whose groups await the grace.
    asio::awaitable<std::vector<ProcessPointer>> terminate(const std::string& projectId);
    static asio::awaitable<ProcessPointer> terminateProcess(ProcessPointer process);
    static asio::awaitable<void> escalate(std::shared_ptr<Platform::WaitClock> clock, std::chrono::nanoseconds grace,
                                          std::vector<ProcessPointer> processes);
    static asio::awaitable<void> readOutput(std::weak_ptr<ProcessPreviewRunner> runner, std::weak_ptr<Project> project,
                                            std::weak_ptr<Service> service, Platform::UniqueFd output);
    static asio::awaitable<std::vector<std::int64_t>> descendants(std::int64_t process);
    static asio::awaitable<RunResult> run(std::vector<std::string> arguments, std::filesystem::path cwd,
                                          Environment environment, std::chrono::nanoseconds limit);

    Environment loginEnvironment() const;
    void tellPendingObservers() const;

    Platform::Strand strand_;
    Options options_;
    PreviewApprovals approvals_;
    std::vector<std::function<void()>> pendingObservers_;
    std::map<std::string, ProjectPointer> projects_;
    // The start running for a project; later starts wait for its outcome.
    std::map<std::string, std::shared_ptr<Platform::SharedOutcome<bool>>> starting_;
};

} // namespace Ambrel::Tunnels

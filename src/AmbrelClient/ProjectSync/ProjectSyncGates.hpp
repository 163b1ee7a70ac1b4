#pragma once

#include "AmbrelProtocol/SyncFileState.hpp"
#include "Platform/Logger.hpp"
#include "Platform/Uptime.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace AmbrelClient {

// The per-folder gates that keep three kinds of work on one project folder apart: uploads,
// Git history synchronisation and workspace tool calls. A root is known by its path text
// exactly as the caller gives it, without normalisation. Not thread-safe: the project sync
// store owns one and uses it only on its strand, so every check and its update form one step.
class ProjectSyncGates {
public:
    // One pending upload.
    struct Transfer {
        // The project root of the upload's first request.
        std::filesystem::path root{};
        // The destination's relative sync path.
        std::string path{};
        // The destination's state when the upload began; absent: it must not exist.
        std::optional<AmbrelProtocol::SyncFileState> expected{};
        // The state the destination will have.
        AmbrelProtocol::SyncFileState desired{};
        // The staging file that receives the bytes.
        std::filesystem::path temporary{};
        std::int64_t received = 0;
        // The clock's time of the first request or of the last accepted chunk.
        double touched = 0;
        bool manual = false;
        bool operator==(const Transfer&) const = default;
    };

    // Seconds without a request after which an upload is dropped.
    static constexpr double transferIdleSeconds = 600;

    // Idle time is measured on the clock, which the gates keep a reference to, so that a
    // change of the wall clock neither ends nor stretches an upload.
    explicit ProjectSyncGates(const Platform::UptimeClock& clock = Platform::systemUptimeClock());

    // Drops expired uploads, then refuses with RPCErrorInfo (unavailable, "Project
    // synchronization is in progress. Finish or cancel it before running tools.") while the
    // root holds the Git mark or a pending upload.
    void requireAvailable(const std::filesystem::path& root);
    // Counts one more tool call in the root once requireAvailable lets it through.
    void beginExecution(const std::filesystem::path& root);
    // Counts one tool call less; nothing happens for a root without calls.
    void endExecution(const std::filesystem::path& root);
    // Sets the root's Git mark once requireAvailable lets it through and no tool call runs
    // there, else refuses with RPCErrorInfo (unavailable, "Project tools are running. Wait
    // before Git synchronization."). A refusal changes nothing.
    void beginGit(const std::filesystem::path& root);
    // Clears the root's Git mark; nothing happens without one.
    void endGit(const std::filesystem::path& root);
    // Drops every upload idle for more than transferIdleSeconds together with its staging
    // file. A staging file already gone is dropped quietly; one that cannot be deleted is
    // logged and its upload dropped all the same, so that it never keeps a root refused.
    void expireTransfers();

    bool isGitRunning(const std::filesystem::path& root) const;
    // The number of tool calls running in the root.
    std::int64_t runningExecutions(const std::filesystem::path& root) const;

    // The pending uploads by their identifiers, for the transfer operations.
    std::map<std::string, Transfer>& transfers() { return transfers_; }
    const std::map<std::string, Transfer>& transfers() const { return transfers_; }

    // The current time of the gates' clock, for a transfer's `touched`.
    double now() const { return clock_.now(); }

private:
    bool hasPendingTransfer(const std::string& root) const;

    const Platform::UptimeClock& clock_;
    std::map<std::string, Transfer> transfers_;
    std::map<std::string, std::int64_t> executions_;
    std::set<std::string> gitRoots_;
    Platform::Logger log_{"project-sync"};
};

} // namespace AmbrelClient

#pragma once

#include "AmbrelClient/ProjectSync/HeldReads.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncBackups.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncGates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelClient/ProjectSync/ProjectUploads.hpp"
#include "AmbrelClient/ProjectSync/VerifiedFileStates.hpp"
#include "Platform/Uptime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace AmbrelClient {

// What a FolderProjectSyncStore works with besides its executor; tests give their own.
struct FolderProjectSyncOptions {
    // Measures how long uploads stay idle.
    const Platform::UptimeClock* clock = &Platform::systemUptimeClock();
    // Where uploads are staged, as "ambrel-sync-" and their identifier.
    std::filesystem::path stagingFolder = std::filesystem::temp_directory_path();
    // Where copies of deleted files and of files that manual uploads replace are kept.
    std::filesystem::path backupsFolder = ProjectSyncBackups::defaultFolder();
    // Runs with a file's path right before it is replaced or deleted, after its last check.
    std::function<void(const std::filesystem::path&)> beforeReplacing{};
    // How long the work of a turn waits for its folder, and on which clock.
    ProjectSyncGates::Waiting waiting{};
    // How long the commit of a streamed upload waits for its next bytes before it refuses the
    // upload as incomplete.
    std::chrono::milliseconds streamStall = std::chrono::seconds(20);
};

// The project sync store over the folders of this machine. `handle` serves one operation at a
// time on the strand and never suspends inside it, so one operation ends before the next begins
// and the gates cannot change under it; only the commit of a streamed upload first waits, while
// its bytes are still coming, before it is served.
class FolderProjectSyncStore final : public ProjectSyncStore {
public:
    // The most entries a listing returns and the most bytes a read does are those of
    // ProjectSyncListing and ProjectSyncRules::chunkBytes.
    explicit FolderProjectSyncStore(asio::any_io_executor executor, FolderProjectSyncOptions options = {});

    const Platform::Strand& strand() const override { return strand_; }

    // Drops expired uploads, then refuses with (unavailable, "Git synchronization is in
    // progress.") while the root holds the Git mark, and with (unavailable, "A project tool is
    // running. Wait for it to finish before synchronizing.") while a tool call runs there for
    // an operation that reads whole files or changes the folder, or a manual one other than
    // "list". "register", "gitPublish" and "gitPull" are refused with (invalid, "Project
    // registration must be authorized by Proxy."). Other refusals are those of the operation.
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> handle(
        AmbrelProtocol::ProjectSyncRequest request, std::filesystem::path root) override;

    asio::awaitable<AmbrelProtocol::ProjectSyncResult> beginStreamedWrite(AmbrelProtocol::ProjectSyncRequest request,
        std::filesystem::path root, std::string sender, StreamedBytes received) override;
    asio::awaitable<void> receiveSyncData(std::string sender, AmbrelProtocol::StreamFrame::SyncData frame) override;

    bool showsProject(const std::string& name, const std::filesystem::path& root) const override;
    std::filesystem::path backupsFolder() const override { return backupsFolder_; }

    asio::awaitable<void> enter(WorkspaceWork work, std::filesystem::path root,
        std::shared_ptr<ProjectSyncWaitCancellation> cancellation) override;
    void leave(WorkspaceWork work, const std::filesystem::path& root) override;
    void requireAvailable(const std::filesystem::path& root) override;
    void beginExecution(const std::filesystem::path& root) override;
    void endExecution(const std::filesystem::path& root) override;
    void beginGit(const std::filesystem::path& root) override;
    void endGit(const std::filesystem::path& root) override;
    void expireTransfers() override;

private:
    AmbrelProtocol::ProjectSyncResult serve(const AmbrelProtocol::ProjectSyncRequest& request,
        const std::filesystem::path& root);
    void requireServable(const AmbrelProtocol::ProjectSyncRequest& request, const std::filesystem::path& root);
    AmbrelProtocol::ProjectSyncResult inspect(const AmbrelProtocol::ProjectSyncRequest& request,
        const std::filesystem::path& root) const;
    AmbrelProtocol::ProjectSyncResult scopedManifest(const AmbrelProtocol::ProjectSyncRequest& request,
        const std::filesystem::path& root) const;
    AmbrelProtocol::ProjectSyncResult read(const AmbrelProtocol::ProjectSyncRequest& request,
        const std::filesystem::path& root);
    void remove(const AmbrelProtocol::ProjectSyncRequest& request, const std::filesystem::path& root) const;
    // Returns once the streamed transfer has all its bytes, its stream stopped, or no bytes came
    // for the stall limit; at once for any other transfer.
    asio::awaitable<void> awaitStreamedBytes(std::string transferId);
    // Tells the transfer's listener of the bytes taken, and forgets it once its stream brings no more.
    void tellStreamedBytes(const std::string& transferId);

    Platform::Strand strand_;
    ProjectSyncGates gates_;
    std::filesystem::path backupsFolder_;
    std::function<void(const std::filesystem::path&)> beforeReplacing_;
    ProjectUploads uploads_;
    VerifiedFileStates verified_;
    HeldReads heldReads_;
    std::chrono::milliseconds streamStall_;
    // By transfer, the timer a commit waits on for its streamed bytes; a frame ends the wait.
    std::map<std::string, std::shared_ptr<asio::steady_timer>> streamWaits_;
    // By transfer, who is told of its streamed bytes.
    std::map<std::string, StreamedBytes> streamListeners_;
    Platform::Logger log_{"project-sync"};
};

} // namespace AmbrelClient

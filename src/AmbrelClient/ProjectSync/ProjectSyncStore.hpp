#pragma once

#include "AmbrelClient/ProjectSync/ProjectSyncBackups.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncGates.hpp"
#include "AmbrelProtocol/ProjectSyncRequest.hpp"
#include "AmbrelProtocol/ProjectSyncResult.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace AmbrelClient {

// The project sync store: the file-by-file transfers into project folders. `handle` runs on
// `strand()`.
class ProjectSyncStore {
public:
    virtual ~ProjectSyncStore() = default;

    // Told on `strand()` the count of a streamed write's bytes taken so far, after each frame.
    using StreamedBytes = std::function<void(std::int64_t received)>;

    virtual const Platform::Strand& strand() const = 0;

    // Runs one operation on the project folder `root`. Its RPCErrorInfo reaches the device
    // unchanged.
    virtual asio::awaitable<AmbrelProtocol::ProjectSyncResult> handle(
        AmbrelProtocol::ProjectSyncRequest request, std::filesystem::path root)
        = 0;

    // As handle() for a "beginWrite" whose bytes `sender` sends as sync data frames: the
    // result names their stream beside the transfer. `received` (may be empty) is told of the
    // bytes while they come.
    virtual asio::awaitable<AmbrelProtocol::ProjectSyncResult> beginStreamedWrite(
        AmbrelProtocol::ProjectSyncRequest request, std::filesystem::path root, std::string sender,
        StreamedBytes received)
        = 0;

    // Takes one sync data frame from `sender` into the transfer of its stream, checked as the
    // "appendWrite" it stands for; the first refusal stops the stream, and the transfer's commit
    // tells it. Frames of no stream of the sender are dropped. Runs on `strand()`.
    virtual asio::awaitable<void> receiveSyncData(std::string sender, AmbrelProtocol::StreamFrame::SyncData frame) = 0;

    // Whether the project is listed: false only when its name is a UUID and its folder holds no
    // source files. A folder that cannot be listed counts as shown. Reads only the file system,
    // on the caller's thread.
    virtual bool showsProject(const std::string& name, const std::filesystem::path& root) const = 0;

    // Where the copies are kept that this store makes before it deletes or replaces a file.
    virtual std::filesystem::path backupsFolder() const { return ProjectSyncBackups::defaultFolder(); }

    // The gates that keep uploads, Git synchronization and the work of agents' turns in one
    // folder apart, as ProjectSyncGates describes them; called on `strand()`. The turns' work
    // waits for its turn in enter(), which `cancellation` (may be null; cancelled on
    // `strand()`) ends early, and gives the folder back in leave(); the other calls never wait.
    virtual asio::awaitable<void> enter(WorkspaceWork work, std::filesystem::path root,
        std::shared_ptr<ProjectSyncWaitCancellation> cancellation) = 0;
    virtual void leave(WorkspaceWork work, const std::filesystem::path& root) = 0;
    virtual void requireAvailable(const std::filesystem::path& root) = 0;
    virtual void beginExecution(const std::filesystem::path& root) = 0;
    virtual void endExecution(const std::filesystem::path& root) = 0;
    virtual void beginGit(const std::filesystem::path& root) = 0;
    virtual void endGit(const std::filesystem::path& root) = 0;
    virtual void expireTransfers() = 0;
};

} // namespace AmbrelClient

#pragma once

#include "AmbrelClient/HistorySync/Git/GitHistoryRecords.hpp"
#include "AmbrelProtocol/ProjectSyncProgress.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace AmbrelClient {

// The git history sync of project folders. Runs on `strand()`.
class GitProjectStore {
public:
    using Progress = std::function<void(const AmbrelProtocol::ProjectSyncProgress&)>;

    virtual ~GitProjectStore() = default;

    virtual const Platform::Strand& strand() const = 0;

    // Reconciles the history of `root` with the remote's, keeping git's data in the metadata
    // repository `metadata`, and with `publish` pushes the local source. Answers the commit
    // identifier of the synchronised history; throws the sync's error. `progress` may be empty.
    // `scanned`, when given, is the root's manifest scanned since anything of this sync last
    // wrote there, which a publish stages in place of a scan of its own. With
    // `largeFilesByReference` the history holds a reference for each large file
    // (GitLargeFiles) in place of its content, which then travels outside the history.
    virtual asio::awaitable<std::string> synchronize(std::filesystem::path root, std::filesystem::path metadata,
        std::string remote, std::string token, bool publish, Progress progress,
        std::optional<AmbrelProtocol::SyncManifest> scanned, bool largeFilesByReference = false)
        = 0;

    // The files of HEAD in the metadata repository (the second argument) of the project folder
    // (the first), the base of the next merge, by path; empty before the first merge.
    virtual asio::awaitable<GitHistoryRecords::Tree> headFiles(std::filesystem::path, std::filesystem::path)
    {
        co_return GitHistoryRecords::Tree{};
    }

    // The state a file would have that holds the blob (the third argument) of the metadata
    // repository (the second) of the project folder (the first), executable or not (the
    // fourth); none when the repository lacks it.
    virtual asio::awaitable<std::optional<AmbrelProtocol::SyncFileState>> blobState(
        std::filesystem::path, std::filesystem::path, std::string, bool)
    {
        co_return std::nullopt;
    }
};

} // namespace AmbrelClient

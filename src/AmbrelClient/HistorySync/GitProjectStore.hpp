#pragma once

#include "AmbrelProtocol/ProjectSyncProgress.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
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
    virtual asio::awaitable<std::string> synchronize(std::filesystem::path root, std::filesystem::path metadata,
        std::string remote, std::string token, bool publish, Progress progress)
        = 0;
};

} // namespace AmbrelClient

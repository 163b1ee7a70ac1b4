/*
 * Keeps a map of blob ids by content inside a map by repository, where remember adds or replaces
 * an id, find only reads, and ids stay until they are forgotten singly or with their repository.
 */
#include "AmbrelClient/HistorySync/Git/GitKnownBlobs.hpp"

namespace AmbrelClient {

std::optional<std::string> GitKnownBlobs::find(const std::string& repository,
    const AmbrelProtocol::SyncFileState& state) const
{
    const auto known = blobs_.find(repository);
    if (known == blobs_.end())
        return std::nullopt;
    const auto blob = known->second.find(std::pair<std::string_view, std::int64_t>(state.sha256, state.size));
    if (blob == known->second.end())
        return std::nullopt;
    return blob->second;
}

void GitKnownBlobs::remember(const std::string& repository, const AmbrelProtocol::SyncFileState& state,
    std::string objectId)
{
    // The repository's map is made on first use.
    blobs_[repository].insert_or_assign(Content{state.sha256, state.size}, std::move(objectId));
}

void GitKnownBlobs::forget(const std::string& repository, const AmbrelProtocol::SyncFileState& state)
{
    // Looked up with find because operator[] would add an empty map for an unknown repository.
    if (const auto known = blobs_.find(repository); known != blobs_.end())
        known->second.erase(Content{state.sha256, state.size});
}

void GitKnownBlobs::forgetRepository(const std::string& repository)
{
    blobs_.erase(repository);
}

} // namespace AmbrelClient

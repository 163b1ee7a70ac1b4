#pragma once

#include "AmbrelProtocol/SyncFileState.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace AmbrelClient {

// The blob ids that files of known content were written as, by repository, so that an
// unchanged file is not read and written again to stage it. Content is known by its SHA-256
// digest and size, which the manifest already holds. Not thread-safe: used on one strand.
class GitKnownBlobs {
public:
    std::optional<std::string> find(const std::string& repository, const AmbrelProtocol::SyncFileState& state) const;
    void remember(const std::string& repository, const AmbrelProtocol::SyncFileState& state, std::string objectId);
    void forget(const std::string& repository, const AmbrelProtocol::SyncFileState& state);
    // A repository made anew holds none of the blobs remembered for its folder.
    void forgetRepository(const std::string& repository);

private:
    using Content = std::pair<std::string, std::int64_t>;
    // Orders contents by their digest's text and size; a lookup copies no digest.
    struct ContentOrder {
        using is_transparent = void;
        template <typename First, typename Second>
        bool operator()(const First& first, const Second& second) const
        {
            return std::pair<std::string_view, std::int64_t>(first.first, first.second)
                   < std::pair<std::string_view, std::int64_t>(second.first, second.second);
        }
    };
    std::map<std::string, std::map<Content, std::string, ContentOrder>> blobs_;
};

} // namespace AmbrelClient

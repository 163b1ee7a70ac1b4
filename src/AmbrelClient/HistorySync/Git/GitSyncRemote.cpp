/*
 * Limits identifiers to an ASCII whitelist and builds the remote address from them; url does not
 * run that check itself.
 */
#include "AmbrelClient/HistorySync/Git/GitSyncRemote.hpp"

#include <algorithm>

namespace AmbrelClient::GitSyncRemote {

bool isSafeIdentifier(std::string_view identifier)
{
    const auto allowed = [](char character) {
        return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')
            || (character >= '0' && character <= '9') || character == '-' || character == '_';
    };
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), allowed);
}

std::string url(const boost::urls::url& base, const std::string& pairingID, const std::string& projectID)
{
    boost::urls::url remote = base;
    // This view edits remote in place, so each push_back lengthens its buffer while base stays
    // unchanged. A "/" inside a segment would be percent-encoded, not split.
    auto segments = remote.segments();
    for (const std::string& segment : {std::string("v1"), std::string("git"), pairingID, projectID})
        segments.push_back(segment);
    return std::string(remote.buffer());
}

} // namespace AmbrelClient::GitSyncRemote

#include "AmbrelProtocol/ProjectSyncResult.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

void mapping(Foundation::FieldIO& io, ProjectSyncResult& result)
{
    // Optional lists and maps: an empty one present is written, unlike an absent one.
    io.optional("entries", result.entries);
    io.optional("ignoredPaths", result.ignoredPaths);
    io.optional("truncated", result.truncated);
    io.optional("gitCommit", result.gitCommit);
    io.optional("projectId", result.projectId);
    io.optional("manifest", result.manifest);
    io.optional("transferId", result.transferId);
    io.optional("data", result.data);
    io.optional("streamId", result.streamId);
    io.optional("manifestDigest", result.manifestDigest);
}

} // namespace AmbrelProtocol

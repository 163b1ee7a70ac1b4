#pragma once

#include "AmbrelProtocol/FileEntry.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace AmbrelProtocol {

// The result of "project.sync"; each operation fills the members it answers with. A result
// with no member set is an empty object.
struct ProjectSyncResult {
    std::optional<std::vector<FileEntry>> entries;
    // Paths of the listed folder that synchronisation leaves out.
    std::optional<std::vector<std::string>> ignoredPaths;
    std::optional<bool> truncated;
    std::optional<std::string> gitCommit;
    std::optional<std::string> projectId;
    std::optional<SyncManifest> manifest;
    std::optional<std::string> transferId;
    std::optional<Foundation::Bytes> data;
    // The stream whose sync data frames carry the bytes of a streamed "beginWrite" or "read";
    // absent when they go as "appendWrite" requests or "read" answers.
    std::optional<std::uint32_t> streamId;
    // digestOf the files' manifest, for a request that wants it.
    std::optional<std::string> manifestDigest;

    bool operator==(const ProjectSyncResult&) const = default;
};

// Every member may be missing or null.
void mapping(Foundation::FieldIO& io, ProjectSyncResult& result);

} // namespace AmbrelProtocol

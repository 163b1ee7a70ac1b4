#pragma once

#include "AmbrelProtocol/SyncFileState.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace AmbrelProtocol {

// The parameters of "project.sync": one operation on one project. Paths are checked by the
// receiver with ProjectSyncRules::validate.
struct ProjectSyncRequest {
    enum class Operation {
        List,
        Inspect,
        ScopedManifest,
        Register,
        Manifest,
        Read,
        BeginWrite,
        AppendWrite,
        CommitWrite,
        AbortWrite,
        Remove,
        GitPublish,
        GitPull
    };

    Operation operation = Operation::Manifest;
    std::string projectId;
    // Display name of a project to register.
    std::optional<std::string> name;
    std::optional<std::string> path;
    // The state the sender expects the file to have on the answering side now.
    std::optional<SyncFileState> expected;
    // The state the uploaded file is to have once committed.
    std::optional<SyncFileState> desired;
    std::optional<std::string> transferId;
    // Where a read starts or an appended piece belongs; 0 is present, not absent.
    std::optional<std::int64_t> offset;
    std::optional<Foundation::Bytes> data;
    std::optional<std::string> workspaceRevision;
    // True for a manual transfer, which follows the manual rules.
    std::optional<bool> manual;
    // True on a "beginWrite" whose sender can send the bytes as sync data stream frames, or on
    // a "read" whose sender takes them so; a receiver that cannot ignores it and gives no stream.
    std::optional<bool> streamed;
    // True on a "manifest" or "gitPull" whose sender takes the digest of the answering side's
    // manifest (after the pull) in its place; a receiver that cannot ignores it.
    std::optional<bool> wantsManifestDigest;
    // True on a "gitPublish" or "gitPull" whose sender carried the large files beforehand as
    // transfers: the shared history holds a reference for each in place of its content. A
    // receiver that cannot ignores it.
    std::optional<bool> largeFilesByReference;
    // On a streamed "read": the stream, chosen by the reader, whose sync data frames are to
    // carry the file's bytes from `offset` to its end. A receiver that cannot answers the first
    // chunk as for any read.
    std::optional<std::uint32_t> streamId;

    bool operator==(const ProjectSyncRequest&) const = default;
};

std::string toWire(ProjectSyncRequest::Operation operation);
// Exact, case-sensitive; absent for any other text.
std::optional<ProjectSyncRequest::Operation> projectSyncOperationFromWire(std::string_view text);

Foundation::WireTableView<ProjectSyncRequest::Operation> wireTable(ProjectSyncRequest::Operation);
// Requires "operation" and "projectId"; every other member may be missing or null.
void mapping(Foundation::FieldIO& io, ProjectSyncRequest& request);

} // namespace AmbrelProtocol

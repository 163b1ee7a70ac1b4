/*
 * Ties project sync operations to their wire texts and lists the JSON members of a request. One
 * table serves both directions of the conversion and the view given to other code, so the
 * spellings cannot drift apart. The member mapping relies on those conversions for "operation".
 */
#include "AmbrelProtocol/ProjectSyncRequest.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
using Operation = ProjectSyncRequest::Operation;
// An operation added to the enum needs a row here and a higher count; changing a text breaks
// exchange with peers that use the present one.
constexpr WireTable<Operation, 13> operationWire{{
    {Operation::List, "list"},
    {Operation::Inspect, "inspect"},
    {Operation::ScopedManifest, "scopedManifest"},
    {Operation::Register, "register"},
    {Operation::Manifest, "manifest"},
    {Operation::Read, "read"},
    {Operation::BeginWrite, "beginWrite"},
    {Operation::AppendWrite, "appendWrite"},
    {Operation::CommitWrite, "commitWrite"},
    {Operation::AbortWrite, "abortWrite"},
    {Operation::Remove, "remove"},
    {Operation::GitPublish, "gitPublish"},
    {Operation::GitPull, "gitPull"},
}};
} // namespace

std::string toWire(ProjectSyncRequest::Operation operation)
{
    // The two arguments select Foundation's table lookup, so this does not call itself.
    return toWire(operationWire, operation);
}

std::optional<ProjectSyncRequest::Operation> projectSyncOperationFromWire(std::string_view text)
{
    return fromWireIfKnown(operationWire, text);
}

// The unnamed parameter's value is ignored; its type alone selects this overload.
Foundation::WireTableView<ProjectSyncRequest::Operation> wireTable(ProjectSyncRequest::Operation)
{
    return operationWire;
}

void mapping(Foundation::FieldIO& io, ProjectSyncRequest& request)
{
    io.required("operation", request.operation);
    io.required("projectId", request.projectId);
    io.optional("name", request.name);
    io.optional("path", request.path);
    io.optional("expected", request.expected);
    io.optional("desired", request.desired);
    io.optional("transferId", request.transferId);
    io.optional("offset", request.offset);
    io.optional("data", request.data);
    io.optional("workspaceRevision", request.workspaceRevision);
    io.optional("manual", request.manual);
    io.optional("streamed", request.streamed);
    io.optional("wantsManifestDigest", request.wantsManifestDigest);
    io.optional("largeFilesByReference", request.largeFilesByReference);
    io.optional("streamId", request.streamId);
}

} // namespace AmbrelProtocol

#include "AmbrelProtocol/ProjectSyncRequest.hpp"

#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {
using Operation = ProjectSyncRequest::Operation;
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
    return toWire(operationWire, operation);
}

std::optional<ProjectSyncRequest::Operation> projectSyncOperationFromWire(std::string_view text)
{
    return fromWireIfKnown(operationWire, text);
}

void to_json(nlohmann::json& json, ProjectSyncRequest::Operation operation)
{
    json = toWire(operation);
}

void from_json(const nlohmann::json& json, ProjectSyncRequest::Operation& operation)
{
    operation = fromWire(operationWire, readValue<std::string>(json));
}

void to_json(nlohmann::json& json, const ProjectSyncRequest& request)
{
    json = nlohmann::json::object();
    writeRequired(json, "operation", request.operation);
    writeRequired(json, "projectId", request.projectId);
    writeOptional(json, "name", request.name);
    writeOptional(json, "path", request.path);
    writeOptional(json, "expected", request.expected);
    writeOptional(json, "desired", request.desired);
    writeOptional(json, "transferId", request.transferId);
    writeOptional(json, "offset", request.offset);
    writeOptional(json, "data", request.data);
    writeOptional(json, "workspaceRevision", request.workspaceRevision);
    writeOptional(json, "manual", request.manual);
}

void from_json(const nlohmann::json& json, ProjectSyncRequest& request)
{
    readRequired(json, "operation", request.operation);
    readRequired(json, "projectId", request.projectId);
    readOptional(json, "name", request.name);
    readOptional(json, "path", request.path);
    readOptional(json, "expected", request.expected);
    readOptional(json, "desired", request.desired);
    readOptional(json, "transferId", request.transferId);
    readOptional(json, "offset", request.offset);
    readOptional(json, "data", request.data);
    readOptional(json, "workspaceRevision", request.workspaceRevision);
    readOptional(json, "manual", request.manual);
}

} // namespace AmbrelProtocol

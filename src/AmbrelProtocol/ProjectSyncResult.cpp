#include "AmbrelProtocol/ProjectSyncResult.hpp"

#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::writeOptional;

void to_json(nlohmann::json& json, const ProjectSyncResult& result)
{
    json = nlohmann::json::object();
    writeOptional(json, "entries", result.entries);
    writeOptional(json, "ignoredPaths", result.ignoredPaths);
    writeOptional(json, "truncated", result.truncated);
    writeOptional(json, "gitCommit", result.gitCommit);
    writeOptional(json, "projectId", result.projectId);
    writeOptional(json, "manifest", result.manifest);
    writeOptional(json, "transferId", result.transferId);
    writeOptional(json, "data", result.data);
}

void from_json(const nlohmann::json& json, ProjectSyncResult& result)
{
    readOptional(json, "entries", result.entries);
    readOptional(json, "ignoredPaths", result.ignoredPaths);
    readOptional(json, "truncated", result.truncated);
    readOptional(json, "gitCommit", result.gitCommit);
    readOptional(json, "projectId", result.projectId);
    readOptional(json, "manifest", result.manifest);
    readOptional(json, "transferId", result.transferId);
    readOptional(json, "data", result.data);
}

} // namespace AmbrelProtocol

#pragma once

#include "AmbrelProtocol/SyncFileState.hpp"
#include "Foundation/FieldMapping.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Sync::Bindings {

// One local folder bound to one project of the Proxy, as "bindings.json" keeps it.
struct ProjectSyncBinding {
    std::string id;
    // The Proxy's device identifier and this device's when the binding was made.
    std::string proxyID;
    std::string clientID;
    // Absolute path of the local project folder.
    std::string localPath;
    std::string name;
    std::string projectID;
    // The Proxy workspace the binding belongs to; sent with each of its requests.
    std::optional<std::string> environmentRevision;
    // The file states both sides last agreed on.
    AmbrelProtocol::SyncManifest baseline;
    // Remote sessions whose changes still have to come back, each once; absent and empty both
    // mean none, but an empty list stays written.
    std::optional<std::vector<std::string>> pendingSessions;
    // "git" syncs through Git history; anything else file by file.
    std::optional<std::string> transport;

    // Whether the folder is a per-task workspace: `name` is a UUID (either case), the folder
    // carries exactly that name and lies in a folder named "Tasks".
    bool isTaskWorkspace() const;
    // Whether this device made the binding with that Proxy; identifiers compare by canonical
    // equivalence.
    bool links(std::string_view proxyDeviceID, std::string_view clientDeviceID) const;

    bool operator==(const ProjectSyncBinding&) const = default;
};

// The first binding of the Proxy project `projectID` that the device `clientDeviceID` made with
// the Proxy `proxyDeviceID`: the one match of the synchronizer and the windows. None while
// either device is unknown.
std::optional<ProjectSyncBinding> bindingForProject(const std::vector<ProjectSyncBinding>& bindings,
    std::string_view projectID, const std::optional<std::string>& proxyDeviceID,
    const std::optional<std::string>& clientDeviceID);

// The seven keys without a default are required; the optional ones are written only when present.
void mapping(Foundation::FieldIO& io, ProjectSyncBinding& binding);

} // namespace Ambrel::Sync::Bindings

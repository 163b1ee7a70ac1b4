/*
 * Decides which stored binding applies to a project on this device, and names the keys under which
 * a binding is kept. bindingForProject walks the list in order and asks links() about the device
 * pair, so the list's order settles duplicates. Identifiers compare by canonical equivalence:
 * differently composed forms of the same Unicode text match.
 */
#include "Ambrel/Sync/Bindings/ProjectSyncBinding.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <filesystem>

namespace Ambrel::Sync::Bindings {

bool ProjectSyncBinding::isTaskWorkspace() const
{
    if (!Foundation::isUUIDText(name))
        return false;
    const std::filesystem::path folder(localPath);
    // A path that ends in "/" has an empty last component and so does not qualify.
    if (!Foundation::UnicodeText::canonicallyEqual(folder.filename().string(), name))
        return false;
    // Compared exactly: a UUID folder in "/x/Tasks" qualifies, the same folder in "/x/tasks" does
    // not.
    return folder.parent_path().filename() == "Tasks";
}

bool ProjectSyncBinding::links(std::string_view proxyDeviceID, std::string_view clientDeviceID) const
{
    return Foundation::UnicodeText::canonicallyEqual(proxyID, proxyDeviceID)
        && Foundation::UnicodeText::canonicallyEqual(clientID, clientDeviceID);
}

std::optional<ProjectSyncBinding> bindingForProject(const std::vector<ProjectSyncBinding>& bindings,
    std::string_view projectID, const std::optional<std::string>& proxyDeviceID,
    const std::optional<std::string>& clientDeviceID)
{
    // Without both identifiers no binding can be attributed to a device pair, so nothing matches.
    if (!proxyDeviceID || !clientDeviceID)
        return std::nullopt;
    for (const ProjectSyncBinding& candidate : bindings)
        if (Foundation::UnicodeText::canonicallyEqual(candidate.projectID, projectID)
            && candidate.links(*proxyDeviceID, *clientDeviceID))
            return candidate;
    return std::nullopt;
}

void mapping(Foundation::FieldIO& io, ProjectSyncBinding& binding)
{
    io.required("id", binding.id);
    io.required("proxyID", binding.proxyID);
    io.required("clientID", binding.clientID);
    io.required("localPath", binding.localPath);
    io.required("name", binding.name);
    io.required("projectID", binding.projectID);
    io.optional("environmentRevision", binding.environmentRevision);
    io.required("baseline", binding.baseline);
    io.optional("pendingSessions", binding.pendingSessions);
    io.optional("transport", binding.transport);
}

} // namespace Ambrel::Sync::Bindings

/*
 * Gives the fixed chat project its values and names the keys under which a project's fields pass
 * through a FieldIO.
 */
#include "Ambrel/Host/Project.hpp"

#include "Ambrel/Support/DataRoot.hpp"
#include "Foundation/FieldIO.hpp"

namespace Ambrel::Host {

Project Project::chat()
{
    // The fixed date keeps two results equal as long as the data root stays the same.
    return {"chat", "Chat", Support::appDataDirectory("chat").string(), std::nullopt, distantPast, std::nullopt};
}

void mapping(Foundation::FieldIO& io, Project& project)
{
    io.required("id", project.id);
    io.required("name", project.name);
    io.required("path", project.path);
    io.optional("defaultAgentId", project.defaultAgentId);
    io.required("createdAt", project.createdAt);
    io.optional("clientGatewayId", project.clientGatewayId);
}

} // namespace Ambrel::Host

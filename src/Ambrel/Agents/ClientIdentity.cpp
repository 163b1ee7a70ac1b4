/*
 * Puts together the fixed name, the caller's title and the current version text.
 */
#include "Ambrel/Agents/ClientIdentity.hpp"

#include "Ambrel/Support/AppVersion.hpp"

namespace Ambrel::Agents {

ACP::ImplementationInfo clientIdentity(std::string title)
{
    return {"ambrel", std::move(title), Support::appVersionString()};
}

} // namespace Ambrel::Agents

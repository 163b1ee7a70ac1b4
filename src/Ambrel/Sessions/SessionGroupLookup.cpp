#include "Ambrel/Sessions/SessionGroupLookup.hpp"

#include <memory>
#include <mutex>

namespace Ambrel::Sessions {

namespace {

std::mutex lookupMutex;
// Shared so that a call runs outside the lock while another thread installs a new lookup.
std::shared_ptr<const SessionGroupLookup> installedLookup;

} // namespace

void setSessionGroupLookup(SessionGroupLookup lookup)
{
    auto installed = lookup ? std::make_shared<const SessionGroupLookup>(std::move(lookup)) : nullptr;
    std::lock_guard lock(lookupMutex);
    installedLookup.swap(installed);
}

std::optional<std::string> sessionGroup(const std::string& sessionId)
{
    std::shared_ptr<const SessionGroupLookup> lookup;
    {
        std::lock_guard lock(lookupMutex);
        lookup = installedLookup;
    }
    if (!lookup)
        return std::nullopt;
    return (*lookup)(sessionId);
}

} // namespace Ambrel::Sessions

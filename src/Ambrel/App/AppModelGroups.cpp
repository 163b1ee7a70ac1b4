// Which group each session is filed in, and which sessions changed group.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Host/HostStore.hpp"

#include <utility>

namespace Ambrel::App {

std::map<std::string, std::string> AppModel::computeSessionGroups() const
{
    const auto config = host().config();
    std::set<std::string> groups;
    for (const auto& group : config->groups)
        groups.insert(group.id);
    std::map<std::string, std::string> filing;
    // A filing into a group that no longer exists does not count; the stored one stays.
    for (const auto& [session, group] : config->sessionGroups)
        if (groups.contains(group))
            filing.emplace(session, group);
    return filing;
}

bool AppModel::sessionGroupChanged(const std::string& sessionId, const std::map<std::string, std::string>& current,
    const std::map<std::string, std::string>& previous)
{
    const auto now = current.find(sessionId);
    const auto before = previous.find(sessionId);
    if (now == current.end() || before == previous.end())
        return (now == current.end()) != (before == previous.end());
    return now->second != before->second;
}

std::set<std::string> AppModel::takeChangedSessionGroups()
{
    std::map<std::string, std::string> current = computeSessionGroups();
    std::set<std::string> changed;
    for (const auto* filing : {&current, &lastSessionGroups_})
        for (const auto& entry : *filing)
            if (sessionGroupChanged(entry.first, current, lastSessionGroups_))
                changed.insert(entry.first);
    lastSessionGroups_ = std::move(current);
    return changed;
}

} // namespace Ambrel::App

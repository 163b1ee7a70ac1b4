/*
 * Compares each list of paired devices with the one before it.
 */
#include "Ambrel/UIModels/MenuBar/NewDeviceWatch.hpp"

#include <algorithm>

namespace Ambrel::UI {

bool NewDeviceWatch::update(const std::vector<AmbrelClient::Device>& devices)
{
    std::vector<std::string> ids;
    for (const auto& device : devices)
        ids.push_back(device.id);
    // Stored before either return, so a new device is reported once; one that leaves and comes
    // back is reported again.
    const std::optional<std::vector<std::string>> previous = std::exchange(ids_, ids);
    // A list that was only reordered or shortened goes on to the search, which finds nothing new.
    if (!previous || *previous == ids)
        return false;
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
        return std::find(previous->begin(), previous->end(), id) == previous->end();
    });
}

} // namespace Ambrel::UI

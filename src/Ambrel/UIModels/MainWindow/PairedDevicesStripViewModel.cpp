/*
 * Builds the footer's device row from the model's state: which devices appear depends on this
 * computer's role, and each becomes an entry with symbol, tooltip and online flag. The connection
 * text is filled in even when there are entries, so the choice between the two is left to the
 * view.
 */
#include "Ambrel/UIModels/MainWindow/PairedDevicesStripViewModel.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"

namespace Ambrel::UI {

namespace {

// A Proxy lists the account's other devices; a Client the peers of its active pairings,
// by identifier.
std::vector<AmbrelClient::Device> stripDevices(const ModelState& state, bool proxy)
{
    if (!proxy) {
        // A copy is sorted, which leaves the state's own order alone.
        auto peers = state.activePairings;
        App::AppModel::sortDevicesByID(peers);
        return peers;
    }
    std::vector<AmbrelClient::Device> devices;
    // While this computer's own id is unknown, nothing is left out, so it may be listed too.
    for (const auto& device : state.devices)
        if (!state.localDeviceId || device.id != *state.localDeviceId)
            devices.push_back(device);
    return devices;
}

} // namespace

std::string deviceSymbol(const AmbrelClient::Device& device)
{
    if (device.kind == AmbrelClient::DeviceKind::Mac)
        return "laptopcomputer";
    // A device without a model counts as an iPhone; "iPad13,4" gives "ipad".
    return device.model && device.model->starts_with("iPad") ? "ipad" : "iphone";
}

PairedDevicesStripViewModel PairedDevicesStripViewModel::make(const ModelState& state)
{
    PairedDevicesStripViewModel strip;
    const bool proxy = state.mode.role() == AmbrelProtocol::MacRole::Proxy;
    for (const auto& device : stripDevices(state, proxy)) {
        Entry entry{device.id, deviceSymbol(device), device.online ? device.name : device.name + " (offline)",
            device.online, std::nullopt};
        // Watches are looked up by the peer's id and only on a Client; a Proxy's entries carry
        // none.
        if (!proxy)
            if (const auto watch = state.phoneWatches.find(device.id); watch != state.phoneWatches.end())
                entry.watch = watch->second;
        strip.entries.push_back(std::move(entry));
    }
    strip.connectionText = connectionStatusText(state.connection);
    return strip;
}

} // namespace Ambrel::UI

#include "Ambrel/UIModels/Settings/DevicesSettingsViewModel.hpp"

#include "Ambrel/App/AppModel.hpp"

namespace Ambrel::UI {

using AmbrelProtocol::MacRole;

namespace {

std::vector<DevicesSettingsViewModel::DeviceLine> otherDevices(const ModelState& state)
{
    std::vector<DevicesSettingsViewModel::DeviceLine> lines;
    for (const auto& device : state.devices) {
        // While this computer's id is unknown nothing is left out.
        if (device.id == state.localDeviceId)
            continue;
        lines.push_back({device.id, device.kind == AmbrelClient::DeviceKind::IOS ? "iphone" : "laptopcomputer",
            device.name, device.online ? "Online" : "Offline"});
    }
    return lines;
}

} // namespace

DevicesSettingsViewModel DevicesSettingsViewModel::make(const ModelState& state)
{
    const MacRole role = state.mode.role();
    const bool proxy = role == MacRole::Proxy;

    DevicesSettingsViewModel model;
    model.cardTitle = proxy ? "Clients" : "Paired phones";
    model.pairLabel = proxy ? "Connect a Client\u2026" : "Pair New Device\u2026";
    // A Client's own pairing with its Proxy is listed by the model too, but this computer is
    // its peer side there: a policy or a revoke from this page would act on the wrong device.
    for (const auto& pairing : state.pairings)
        if (App::AppModel::isActivePeerPairing(pairing, state.localDeviceId, role))
            model.rows.push_back(pairing);
    model.emptyText = proxy ? "No authorized Client Macs yet" : "No paired phones yet";
    model.info = proxy ? "Each Client has its own workspace and manages its own phone. Your devices are listed "
                         "separately below."
                       : "Pair your iPhone here. Apple Watch connects through its paired iPhone. Revoke access here "
                         "if a device is lost.";
    model.showsMyDevices = proxy;
    if (proxy)
        model.myDevices = otherDevices(state);
    model.pendingRequests = state.pendingPairingRequests;
    model.lastError = state.lastError;
    return model;
}

} // namespace Ambrel::UI

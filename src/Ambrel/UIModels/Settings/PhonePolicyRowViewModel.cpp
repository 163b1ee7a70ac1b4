/*
 * Turns a pairing and its peer's policy into the values one settings row shows, and carries out
 * the row's changes. Building the row works on a local copy of the policy and stores nothing,
 * while a switch change hands a whole edited policy back to the store. Both go through the same
 * mapping from capability to policy flag, so a switch shows the very flag it writes. Revoking
 * takes one of two paths, chosen by this computer's role.
 */
#include "Ambrel/UIModels/Settings/PhonePolicyRowViewModel.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"
#include "AmbrelClient/Service/APIClient.hpp"

#include <utility>

namespace Ambrel::UI {

using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::MacRole;

namespace {

// Returns a reference into the caller's policy, so one mapping serves for reading and for
// assigning; the policy must outlive the reference.
bool& capabilityField(Host::DevicePolicy& policy, DeviceCapability capability)
{
    switch (capability) {
    case DeviceCapability::Screen:
        return policy.allowScreen;
    case DeviceCapability::Control:
        return policy.allowControl;
    case DeviceCapability::Tunnels:
        return policy.allowTunnels;
    case DeviceCapability::Files:
        return policy.allowFiles;
    }
    // Reached only by a value outside the four enumerators, since a reference must be returned on
    // every path.
    return policy.allowFiles;
}

std::optional<PhonePolicyRowViewModel::Environment> environmentOf(const Host::DevicePolicy& policy)
{
    // The VM is tested first, so a policy that has both bindings shows the VM.
    if (policy.executionVM)
        return PhonePolicyRowViewModel::Environment{"VM \u00b7 " + policy.executionVM->vmName, "desktopcomputer"};
    if (policy.executionWorkspace)
        return PhonePolicyRowViewModel::Environment{"Proxy workspace \u00b7 No VM", "folder"};
    return PhonePolicyRowViewModel::Environment{"Workspace not configured", "folder"};
}

std::string statusOf(const AmbrelClient::Device& peer, Foundation::Date now)
{
    if (peer.online)
        return "Online";
    // Without a time there is nothing to format, and the dereference below relies on this return.
    if (!peer.lastSeenAt)
        return "Last online \u2014";
    return "Last online " + relativeTimeText(*peer.lastSeenAt, now);
}

} // namespace

std::string deviceCapabilityLabel(DeviceCapability capability)
{
    switch (capability) {
    case DeviceCapability::Screen:
        return "View Screen";
    case DeviceCapability::Control:
        return "Remote mouse and keyboard";
    case DeviceCapability::Tunnels:
        return "Web preview (port forwarding)";
    case DeviceCapability::Files:
        return "Browse project files";
    }
    return "";
}

std::string accessLevelTitle(AccessLevel level)
{
    switch (level) {
    case AccessLevel::Hidden:
        return "No access";
    case AccessLevel::View:
        return "View only";
    case AccessLevel::Interact:
        return "Interact";
    case AccessLevel::Full:
        return "Full control";
    }
    return "";
}

PhonePolicyRowViewModel PhonePolicyRowViewModel::make(
    MacRole role, const AmbrelClient::Pairing& pairing, const Host::HostConfig& config, Foundation::Date now)
{
    const bool proxy = role == MacRole::Proxy;
    // A mutable copy, because capabilityField takes a non-const reference even when it only reads.
    Host::DevicePolicy policy = config.policy(pairing.iosDeviceId);

    PhonePolicyRowViewModel model;
    model.deviceID = pairing.iosDeviceId;
    model.symbol = proxy ? "laptopcomputer" : "iphone";
    model.name = pairing.ios.name;
    model.online = pairing.ios.online;
    model.status = statusOf(pairing.ios, now);
    model.access = policy.defaultAccess;
    model.accessTitle = accessLevelTitle(policy.defaultAccess);
    model.safetyCode = pairing.sasCode();
    model.safetyHint = proxy ? "Verify this code matches the Client Mac's Proxy Connection settings."
                             : "If it matches the one in the iPhone's Settings, nobody is impersonating either device.";
    model.showsBindings = proxy;
    // Elsewhere the environment stays empty, which differs from a Proxy's "Workspace not
    // configured" line.
    if (proxy)
        model.environment = environmentOf(policy);
    // One index walks both arrays, so a new capability must lengthen allDeviceCapabilities and
    // switches together.
    for (std::size_t index = 0; index < allDeviceCapabilities.size(); ++index) {
        const DeviceCapability capability = allDeviceCapabilities[index];
        model.switches[index] = Switch{capability, deviceCapabilityLabel(capability), capabilityField(policy, capability)};
    }
    return model;
}

void setDeviceCapability(Host::HostStore& store, const std::string& deviceID, DeviceCapability capability, bool on)
{
    // Starts from the current policy so that the other three flags, the default access and the
    // bindings survive the store call.
    Host::DevicePolicy policy = store.config()->policy(deviceID);
    capabilityField(policy, capability) = on;
    store.setPolicy(policy, deviceID);
}

asio::awaitable<void> revokePairedDevice(App::AppModel& model, AmbrelClient::Pairing pairing)
{
    if (model.mode().role() == MacRole::Proxy) {
        co_await model.removePairing(std::move(pairing));
        co_return;
    }
    // Fetching the client is inside the try too, so a failure there is reported like a refused
    // revocation.
    try {
        const auto client = model.api();
        auto revoking = client->revokeDevice(pairing.ios.id);
        co_await std::move(revoking);
    } catch (const std::exception& error) {
        model.reportError(App::AppModel::errorMessage(error));
        co_return;
    }
    co_await model.refreshPairings();
}

} // namespace Ambrel::UI

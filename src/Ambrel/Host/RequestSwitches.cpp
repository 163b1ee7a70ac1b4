/*
 * Decides from one constant table whether a device's policy lets a request through. A gate and a
 * method pick at most one Switch, which pairs a test of the policy with the sentence of its
 * refusal; no Switch means no condition. The check that returns the refusal, the one that throws
 * it and the one that ignores the policy share this lookup and the same error builder, so a
 * refusal reads the same whichever of them made it.
 */
#include "Ambrel/Host/RequestSwitches.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

namespace Ambrel::Host {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;

namespace {

// Switches that must all be on, with the sentence of the refusal when one is off.
struct Switch {
    // A plain function pointer, so that the switches and the table can be constant expressions.
    bool (*isOn)(const DevicePolicy&);
    const char* refusal;
};

constexpr bool filesOn(const DevicePolicy& policy) { return policy.allowFiles; }
constexpr bool screenOn(const DevicePolicy& policy) { return policy.allowScreen; }
constexpr bool controlOn(const DevicePolicy& policy) { return policy.allowControl; }
// With allowControl on and allowScreen off this is false while controlOn is true: the desktop and
// Client gates ask for both, the host gate for control alone.
constexpr bool screenAndControlOn(const DevicePolicy& policy) { return policy.allowScreen && policy.allowControl; }
constexpr bool tunnelsOn(const DevicePolicy& policy) { return policy.allowTunnels; }

// The host's memory-file requests and the Client's file requests refuse in the same words.
constexpr const char* filesDisabled = "File browsing is disabled.";

constexpr Switch hostFiles{filesOn, "File browsing is turned off on this Mac"};
constexpr Switch hostMemoryFiles{filesOn, filesDisabled};
constexpr Switch hostScreen{screenOn, "Screen viewing is turned off on this Mac"};
constexpr Switch hostControl{controlOn, "Remote control is turned off on this Mac"};
constexpr Switch hostTunnels{tunnelsOn, "Web preview is turned off on this Mac"};

constexpr Switch desktopScreen{screenOn, "Remote desktop access is disabled on this Mac."};
// Reuses the screen sentence, so this gate words a missing screen or control switch alike.
constexpr Switch desktopControl{screenAndControlOn, desktopScreen.refusal};

constexpr Switch clientFiles{filesOn, filesDisabled};
constexpr Switch clientScreen{screenOn, "Screen viewing is disabled."};
constexpr Switch clientControl{screenAndControlOn, "Remote control is disabled."};
constexpr Switch clientTunnels{tunnelsOn, "Web previews are disabled."};

// What each gate tests; a method that is not listed, or a gate without a switch, needs none.
// Stopping a stream of this computer's screen or closing a tunnel needs none, so that a phone
// can always end what it started.
struct MethodSwitches {
    RPCMethod method;
    const Switch* host;
    const Switch* guestDesktop;
    const Switch* clientForwarding;
};

// The columns follow the fields: host, guest desktop, Client. ScreenStop, for example, has a
// switch only in the middle one, so neither of the other gates refuses it. Keep one row per
// method, since the lookup stops at the first match, and raise the size when adding a row.
constexpr std::array<MethodSwitches, 16> methodSwitches{{
    {RPCMethod::FilesList, &hostFiles, nullptr, &clientFiles},
    {RPCMethod::FilesRead, &hostFiles, nullptr, &clientFiles},
    {RPCMethod::FilesSearch, &hostFiles, nullptr, &clientFiles},
    {RPCMethod::MemoryFilesList, &hostMemoryFiles, nullptr, &clientFiles},
    {RPCMethod::MemoryFileWrite, &hostMemoryFiles, nullptr, &clientFiles},
    {RPCMethod::ScreenList, &hostScreen, &desktopScreen, &clientScreen},
    {RPCMethod::ScreenStart, &hostScreen, &desktopScreen, &clientScreen},
    {RPCMethod::ScreenSnapshot, &hostScreen, &desktopScreen, &clientScreen},
    {RPCMethod::ScreenStop, nullptr, &desktopScreen, nullptr},
    {RPCMethod::ScreenInput, &hostControl, &desktopControl, &clientControl},
    {RPCMethod::ScreenFocus, nullptr, &desktopControl, &clientControl},
    {RPCMethod::PortsList, &hostTunnels, nullptr, &clientTunnels},
    {RPCMethod::TunnelOpen, &hostTunnels, nullptr, &clientTunnels},
    {RPCMethod::PreviewStart, &hostTunnels, nullptr, &clientTunnels},
    {RPCMethod::PreviewStop, nullptr, nullptr, &clientTunnels},
    {RPCMethod::PreviewLogs, nullptr, nullptr, &clientTunnels},
}};

// Null covers two cases that callers treat alike: the method has no row, or its row holds null for
// this gate.
const Switch* switchOf(SwitchGate gate, RPCMethod method)
{
    const auto found = std::ranges::find(methodSwitches, method, &MethodSwitches::method);
    if (found == methodSwitches.end())
        return nullptr;
    switch (gate) {
    case SwitchGate::Host:
        return found->host;
    case SwitchGate::GuestDesktop:
        return found->guestDesktop;
    case SwitchGate::ClientForwarding:
        return found->clientForwarding;
    }
    return nullptr;
}

RPCErrorInfo refusalOf(const Switch& needed)
{
    return RPCErrorInfo(RPCErrorInfo::Code::Forbidden, needed.refusal);
}

} // namespace

std::optional<RPCErrorInfo> switchRefusal(SwitchGate gate, RPCMethod method, const DevicePolicy& policy)
{
    const Switch* needed = switchOf(gate, method);
    // The null test must come first, as there is no test to call without a switch.
    if (!needed || needed->isOn(policy))
        return std::nullopt;
    return refusalOf(*needed);
}

void requireSwitches(SwitchGate gate, RPCMethod method, const DevicePolicy& policy)
{
    if (auto refusal = switchRefusal(gate, method, policy))
        throw std::move(*refusal);
}

RPCErrorInfo switchOffRefusal(SwitchGate gate, RPCMethod method)
{
    const Switch* needed = switchOf(gate, method);
    // Host with ScreenStart meets this precondition; Host with ScreenStop does not, since that
    // cell of the table is null.
    assert(needed);
    return refusalOf(*needed);
}

} // namespace Ambrel::Host

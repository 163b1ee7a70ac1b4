#pragma once

#include "Ambrel/Host/DevicePolicy.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"

#include <optional>

// Which switches of a device's policy each request needs, for the two places that test them.
namespace Ambrel::Host {

// Where a request's switches are tested: by the host that serves it, against the requester's
// policy there; by the host for a screen request that goes on to the guest desktop the policy
// binds; or by a Client before it forwards one of its phones' requests to its Proxy, against
// that phone's policy on the Client. Each place words its refusals in its own way.
enum class SwitchGate { Host, GuestDesktop, ClientForwarding };

// The refusal of `method` at `gate` when a switch it needs there is off in `policy`: forbidden
// with that gate's sentence. None when every switch it needs is on, or it needs none there.
std::optional<AmbrelProtocol::RPCErrorInfo> switchRefusal(
    SwitchGate gate, AmbrelProtocol::RPCMethod method, const DevicePolicy& policy);
// Throws the refusal above, when there is one.
void requireSwitches(SwitchGate gate, AmbrelProtocol::RPCMethod method, const DevicePolicy& policy);
// The refusal above whatever the policy, for a request that finds out later that it may no
// longer go on. `method` must need a switch at `gate`.
AmbrelProtocol::RPCErrorInfo switchOffRefusal(SwitchGate gate, AmbrelProtocol::RPCMethod method);

} // namespace Ambrel::Host

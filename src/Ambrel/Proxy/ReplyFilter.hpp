#pragma once

#include "Ambrel/Host/DevicePolicy.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"

#include <map>
#include <string>

namespace Ambrel::Proxy {

// Narrows the Proxy's answer to a phone's forwarded request to what the phone's own policy
// allows: the projects and capabilities of "host.info", the sessions of "sessions.list" and
// the static sites of "ports.list". Every other answer, and any answer without a result,
// passes unchanged.
//
// Each session a "sessions.list" answer keeps is recorded in `sessionProjects` (session id to
// project id) before the answer is written again. Never throws: a result that does not read
// or write becomes an error answer to `requestId` (an RPCErrorInfo as it is, anything else
// "unavailable" with its description).
AmbrelProtocol::RPCResponse filterReply(AmbrelProtocol::RPCMethod method, const std::string& requestId,
    AmbrelProtocol::RPCResponse response, const Host::DevicePolicy& policy,
    std::map<std::string, std::string>& sessionProjects);

// Whether the policy lets the device see anything at all: its default or one of its projects.
bool grantsAnyAccess(const Host::DevicePolicy& policy);

// The host record as the device may see it: only its visible projects, each at most at its
// level, and only the capabilities that both the host and the policy's switches grant.
AmbrelProtocol::HostInfo narrowHostInfo(AmbrelProtocol::HostInfo info, const Host::DevicePolicy& policy);

} // namespace Ambrel::Proxy

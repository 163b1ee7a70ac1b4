#pragma once

#include "ACP/PermissionRequest.hpp"
#include "ACP/SessionUpdate.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace ACP {

class ACPAgent;

// What the owner of an agent implements. The agent holds it weakly. None of the members may
// throw.
class ACPAgentDelegate {
public:
    virtual ~ACPAgentDelegate() = default;

    // One update at a time, in the agent's order; nothing further is read until this returns,
    // so it must not wait for the reply to a session operation of the same agent.
    virtual asio::awaitable<void> agentSessionUpdate(ACPAgent& agent, SessionNotification notification) = 0;
    // Each request in a task of its own; several may be outstanding at once.
    virtual asio::awaitable<RequestPermissionOutcome> agentRequestPermission(
        ACPAgent& agent, RequestPermissionRequest request)
        = 0;
    // The process ended with `status` (exit code, or the signal number); `stderrText` is the
    // recent error output. May arrive before, between or after the last updates.
    virtual asio::awaitable<void> agentProcessExited(ACPAgent& agent, std::int32_t status, std::string stderrText) = 0;
};

} // namespace ACP

#pragma once

#include "Ambrel/Execution/VMExecution.hpp"
#include "Ambrel/Host/HostConfigSnapshot.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace Ambrel::Execution {

// Runs one tool of the execution component in the environment that the gateway's policy binds
// (its VM, else its Proxy workspace), for file browsing: a read-only execution is made for the
// gateway and project, the tool is called, and the execution is closed whether the call
// succeeded or not. Returns the tool's result. Throws RPCErrorInfo (unavailable, "Configure an
// execution workspace or VM for this Client first.") when nothing is bound, else what the
// factory or the call throws, unchanged.
asio::awaitable<Foundation::JSONValue> runReadOnlyTool(VMExecutionFactory makeExecution, std::string tool,
    Foundation::JSONValue arguments, std::string gateway, std::string projectID,
    std::shared_ptr<Host::HostConfigSnapshot> config);

} // namespace Ambrel::Execution

#pragma once

#include "Ambrel/Host/HostConfigSnapshot.hpp"
#include "Ambrel/Host/Project.hpp"
#include "AmbrelProtocol/ExecutionVMBinding.hpp"
#include "AmbrelProtocol/ExecutionWorkspaceBinding.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ambrel::Execution {

// The environment in which an agent's tools run on this computer's behalf: a virtual machine
// or a workspace folder bound to a Client, or a project of this computer for its iOS tools.
// It owns the connection to the execution component there and a lease on the environment; once
// expired it stays expired. Each operation runs on the execution's own executor; callers may
// await from anywhere. Errors are RPCErrorInfo with a sentence for the user unless noted.
class VMExecution {
public:
    // What an execution is made for. Exactly one of `vm`, `workspace` and `localProject` is
    // present.
    struct Setup {
        std::optional<AmbrelProtocol::ExecutionVMBinding> vm;
        std::optional<AmbrelProtocol::ExecutionWorkspaceBinding> workspace;
        // The Client gateway that asks, or "local-ios-" and the session for local iOS tools.
        std::string gateway;
        std::string projectId;
        // Read for every access check.
        std::shared_ptr<Host::HostConfigSnapshot> config;
        // File browsing only.
        bool readOnly = false;
        // Awaited once, when the execution first expires by being closed.
        std::function<asio::awaitable<void>()> onExpire;
        std::optional<Host::Project> localProject;
    };

    virtual ~VMExecution() = default;

    // Connects the execution component when not connected yet, then checks its identity and
    // workspace; returns the component's identity reply.
    virtual asio::awaitable<Foundation::JSONValue> start() = 0;
    // Connects like start(), then lets tool calls through again after a stop; "A stop is in
    // progress." while a stop or a tool call is still under way.
    virtual asio::awaitable<void> resumeTurn() = 0;
    // The tree identifier of a snapshot of the project's code; "Code snapshot missing." when the
    // component gives none.
    virtual asio::awaitable<std::string> snapshotCode() = 0;
    // Puts the project's code back to a snapshot; returns the backup tree the component made,
    // when it names one. Refused unless the turn is stopped and no tool call runs.
    virtual asio::awaitable<std::optional<std::string>> restoreCode(std::string tree) = 0;
    // Ends the turn's iOS jobs; throws when jobs had to be stopped. Returns at once when the
    // component is not running.
    virtual asio::awaitable<void> finishIOSJobs() = 0;
    // Runs one execution tool and returns its result.
    virtual asio::awaitable<Foundation::JSONValue> callTool(std::string name, Foundation::JSONValue arguments) = 0;
    // Stops the current turn's tool calls and waits until they have settled.
    virtual asio::awaitable<void> stopTurn() = 0;
    // Checks that the environment may still be used: project granted, lease valid, binding
    // unchanged.
    virtual asio::awaitable<void> verifyAccess() = 0;
    // Expires the execution, closes its connection and, on the first expiry, awaits onExpire.
    // Never fails.
    virtual asio::awaitable<void> close() = 0;

protected:
    VMExecution() = default;
    VMExecution(const VMExecution&) = delete;
    VMExecution& operator=(const VMExecution&) = delete;
};

// Makes an execution, or throws the refusal of its setup (see requireOneEnvironment).
using VMExecutionFactory = std::function<std::shared_ptr<VMExecution>(VMExecution::Setup setup)>;

// The first rule of every setup: throws RPCErrorInfo (invalid, "Exactly one execution
// environment must be selected.") unless exactly one environment is named.
void requireOneEnvironment(const VMExecution::Setup& setup);

} // namespace Ambrel::Execution

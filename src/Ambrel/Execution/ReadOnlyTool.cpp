/*
 * Turns a gateway's policy into a read-only execution, runs a single tool call on it and closes it
 * before handing back the result or the error. The policy is read once at the start, so a later
 * configuration change does not alter which environment this call was bound to.
 */
#include "Ambrel/Execution/ReadOnlyTool.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace Ambrel::Execution {

namespace {

// The VM wins when both are bound; the workspace is then left unset.
VMExecution::Setup readOnlySetup(const Host::DevicePolicy& policy, std::string gateway, std::string projectID)
{
    VMExecution::Setup setup;
    if (policy.executionVM)
        setup.vm = policy.executionVM;
    else if (policy.executionWorkspace)
        setup.workspace = policy.executionWorkspace;
    else
        throw AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Unavailable,
            "Configure an execution workspace or VM for this Client first.");
    setup.gateway = std::move(gateway);
    setup.projectId = std::move(projectID);
    setup.readOnly = true;
    return setup;
}

} // namespace

asio::awaitable<Foundation::JSONValue> runReadOnlyTool(VMExecutionFactory makeExecution, std::string tool,
    Foundation::JSONValue arguments, std::string gateway, std::string projectID,
    std::shared_ptr<Host::HostConfigSnapshot> config)
{
    // The gateway is looked up here before it is moved into the setup on the next line.
    const Host::DevicePolicy policy = config->get()->policy(gateway);
    VMExecution::Setup setup = readOnlySetup(policy, std::move(gateway), std::move(projectID));
    setup.config = std::move(config);
    const std::shared_ptr<VMExecution> execution = makeExecution(std::move(setup));
    std::exception_ptr failure;
    std::optional<Foundation::JSONValue> result;
    try {
        result = co_await execution->callTool(std::move(tool), std::move(arguments));
    } catch (...) {
        failure = std::current_exception(); // Passed on once the execution is closed.
    }
    // C++ does not allow `co_await` inside a catch handler, so the exception is stored above and
    // closing happens here for both outcomes.
    co_await execution->close();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

} // namespace Ambrel::Execution

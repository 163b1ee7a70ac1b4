// The tool calls, turn control and code operations, which this version does not carry yet:
// each refuses before anything is sent, so no command runs half-checked.
#include "Ambrel/Execution/GuestWorkerExecution.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"

namespace Ambrel::Execution {

using Foundation::JSONValue;

void GuestWorkerExecution::refuseUnbuiltOperation() const
{
    throw AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Unavailable,
        "Project execution tools are not available in this version. Nothing ran on Client.");
}

asio::awaitable<void> GuestWorkerExecution::resumeTurn()
{
    refuseUnbuiltOperation();
    co_return;
}

asio::awaitable<std::string> GuestWorkerExecution::snapshotCode()
{
    refuseUnbuiltOperation();
    co_return std::string();
}

asio::awaitable<std::optional<std::string>> GuestWorkerExecution::restoreCode(std::string)
{
    refuseUnbuiltOperation();
    co_return std::nullopt;
}

asio::awaitable<void> GuestWorkerExecution::finishIOSJobs()
{
    refuseUnbuiltOperation();
    co_return;
}

asio::awaitable<JSONValue> GuestWorkerExecution::callTool(std::string, JSONValue)
{
    refuseUnbuiltOperation();
    co_return JSONValue();
}

asio::awaitable<void> GuestWorkerExecution::stopTurn()
{
    refuseUnbuiltOperation();
    co_return;
}

} // namespace Ambrel::Execution

/*
 * Chooses the user's sentence by the exception's dynamic type: agentErrorMessage tries the agent's
 * JSON-RPC error, then the device protocol's error, and falls back to what(). For an agent error,
 * agentMessage checks the sign-in code before it looks into the error data through errorDetail.
 */
#include "Ambrel/Sessions/AgentErrorMessage.hpp"

#include "ACP/JSONRPCError.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <optional>

namespace Ambrel::Sessions {

namespace {

constexpr const char* signInHint = "The agent needs to sign in (finish signing in to it in a terminal, then try again)";
constexpr const char* detailSeparator = "\uFF1A";

// The first of the data's string members "details" and "message".
std::optional<std::string> errorDetail(const std::optional<Foundation::JSONValue>& data)
{
    if (!data)
        return std::nullopt;
    // The order of the keys decides: a string under "details" wins, and a member that is no string
    // is passed over, so details = 5 with message = "disk full" gives "disk full".
    for (const char* key : {"details", "message"}) {
        const auto member = (*data)[key];
        if (auto text = member ? member->stringValue() : std::nullopt)
            return text;
    }
    return std::nullopt;
}

std::string agentMessage(const ACP::JSONRPCError& error, const std::optional<std::string>& loginCommand)
{
    if (error.code() == ACP::JSONRPCError::authRequired) {
        // An empty command counts as none; otherwise the sentence would end in a bare colon.
        if (!loginCommand || loginCommand->empty())
            return signInHint;
        return std::string(signInHint) + ". Its login command, shown in Settings \u203A Coding Agent, is: " + *loginCommand;
    }
    if (const auto detail = errorDetail(error.data()))
        return error.message() + detailSeparator + *detail;
    return error.message();
}

} // namespace

std::string agentErrorMessage(const std::exception& error, const std::optional<std::string>& loginCommand)
{
    if (const auto* agentError = dynamic_cast<const ACP::JSONRPCError*>(&error))
        return agentMessage(*agentError, loginCommand);
    if (const auto* deviceError = dynamic_cast<const AmbrelProtocol::RPCErrorInfo*>(&error))
        return deviceError->message;
    return error.what();
}

} // namespace Ambrel::Sessions

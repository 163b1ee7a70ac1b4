#pragma once

#include <exception>
#include <optional>
#include <string>

namespace Ambrel::Sessions {

// The one sentence shown to the user for an error of an agent call or a session operation:
// - an agent's JSONRPCError -32000 (sign-in required) gives the hint to finish signing in
//   through a terminal, whatever its message, naming the agent's login command when it has one;
// - another JSONRPCError gives its message, then "：" (the full-width colon, no spaces) and the
//   string member "details" of its data, else the string member "message", else nothing more;
// - an RPCErrorInfo gives its message unchanged;
// - any other error gives what() unchanged.
// Never throws.
std::string agentErrorMessage(const std::exception& error, const std::optional<std::string>& loginCommand = std::nullopt);

} // namespace Ambrel::Sessions

#pragma once

#include "Foundation/WireTable.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace AmbrelProtocol {

// The role of a desktop build: a Client drives a Proxy; a Proxy runs the agents.
enum class MacRole { Client, Proxy };

std::string toWire(MacRole role);
std::optional<MacRole> macRoleFromWire(std::string_view text);

// Returns for a Proxy; a Client executes nothing itself, so for it throws RPCErrorInfo
// (forbidden, "Local execution is disabled on Client. Connect to a Proxy Mac.").
void requireExecution(MacRole role);

Foundation::WireTableView<MacRole> wireTable(MacRole);

} // namespace AmbrelProtocol

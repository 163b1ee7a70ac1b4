#pragma once

#include "Foundation/JSONValue.hpp"

// The MCP descriptors (name, description, input schema) of the tools that an execution
// environment offers to agents. Their descriptions are what agents read about the tools.
namespace Ambrel::Execution {

// The three iOS tools: "ios_environment", "ios_simulator", "ios_automation". Built once.
const Foundation::JSONValue& iosToolDescriptors();

// All nine execution tools, in the order of AmbrelProtocol::ExecutionVMTools::names(): the six
// "vm_" tools followed by the iOS tools. Built once.
const Foundation::JSONValue& vmToolDescriptors();

} // namespace Ambrel::Execution

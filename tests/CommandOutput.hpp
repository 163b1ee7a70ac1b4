#pragma once

#include <string>

namespace TestSupport {

// What a shell command writes to its standard output (a `jq` query of a file, say). Defined
// with the rest of the test support.
std::string commandOutput(const std::string& command);

} // namespace TestSupport

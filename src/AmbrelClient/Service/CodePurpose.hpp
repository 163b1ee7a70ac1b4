#pragma once

#include "Foundation/WireTable.hpp"

#include <optional>
#include <string_view>

namespace AmbrelClient {

// What an e-mailed code is for: creating an account or resetting its password.
enum class CodePurpose { Register, Reset };

Foundation::WireTableView<CodePurpose> wireTable(CodePurpose);

// The purpose named by exactly "register" or "reset"; absent for any other text.
std::optional<CodePurpose> codePurpose(std::string_view text);

} // namespace AmbrelClient

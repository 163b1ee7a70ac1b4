#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Ambrel::Sessions {

// Session identifier -> the sidebar group it belongs to, or absent.
using SessionGroupLookup = std::function<std::optional<std::string>(const std::string& sessionId)>;

// Installs the process-wide lookup; an empty function answers absent again. Safe from any thread.
void setSessionGroupLookup(SessionGroupLookup lookup);

// The group of a session by the installed lookup; absent until one is installed.
std::optional<std::string> sessionGroup(const std::string& sessionId);

} // namespace Ambrel::Sessions

#pragma once

#include "AmbrelClient/Relay/AmbrelConnectionEvent.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "Foundation/Date.hpp"

#include <string>

namespace Ambrel::UI {

// Places `when` relative to `now`: "Just now" within 30 seconds either way, else short English
// units ("5 min. ago", "in 2 hr.").
std::string relativeTimeText(Foundation::Date when, Foundation::Date now);

// "Online", "Offline", "Connecting…", "Reconnecting (5s)", "Signed in elsewhere" or "Stopped".
std::string connectionStatusText(const AmbrelClient::ConnectionState& state);

// "Idle", "Running", "Waiting on you", "Done", "Error" or "Paused".
std::string sessionBadgeText(AmbrelProtocol::SessionStatus status);

} // namespace Ambrel::UI

#pragma once

#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

// The GitHub Copilot account's quota, asked of the "copilot" program.
namespace ACP::CopilotQuota {

// The plan of an "account.getQuota" answer: one limit per limited snapshot of "chat",
// "completions" and "premium_interactions" (in that order) that is complete and in range, and
// a note naming the unlimited ones before "Source: Copilot account quota on Proxy". Reset dates
// not later than `now` are left out. Throws CopilotQuotaError (InvalidResponse) when the answer
// has no snapshots or none of them gives a limit or a note.
AmbrelProtocol::PlanUsage plan(const Foundation::JSONValue& answer, Foundation::Date now);

// One exchange with one child: starts the program with "--headless --no-auto-update --stdio"
// and exactly `environment`, speaks Content-Length framed JSON-RPC ("connect", which must
// answer protocol version 3, then "account.getQuota") and maps the answer. The child is stopped
// before this returns, whatever the outcome; after `timeout` on a timer of `clock` the exchange
// is given up. Throws TransportError (LaunchFailed) when the program does not start, and
// CopilotQuotaError (Unavailable) for every later failure.
asio::awaitable<AmbrelProtocol::PlanUsage> query(std::filesystem::path executable,
    std::map<std::string, std::string> environment, std::chrono::nanoseconds timeout,
    std::shared_ptr<Platform::WaitClock> clock);

} // namespace ACP::CopilotQuota

// The handler behind the MCP socket: one tool call of an agent's bridge in, one answer out.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Store/ToolMessages.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace Ambrel::App {

namespace {

// The one answer for an unreadable call, an unknown session and a wrong token alike.
std::string inactiveSessionLine()
{
    return Store::toolMessageLine(Store::ToolResponse{"This session is no longer active in Ambrel.", true, std::nullopt});
}

} // namespace

asio::awaitable<std::string> AppModel::handleToolRequest(std::string request) const
{
    std::optional<Store::ToolRequest> call;
    try {
        call = Store::decodeToolRequest(request);
    } catch (const std::exception&) {
        co_return inactiveSessionLine();
    }
    const auto manager = services_.sessions;
    auto lookup = manager->session(call->sessionId);
    const auto session = co_await Platform::onStrand(manager->strand(), std::move(lookup));
    if (!session)
        co_return inactiveSessionLine();
    // The session checks the token and answers its own failures.
    // Named: g++ 12 may destroy a temporary of a co_await expression twice.
    auto answering = session->handleToolRequest(std::move(*call));
    const Store::ToolResponse response = co_await std::move(answering);
    try {
        co_return Store::toolMessageLine(response);
    } catch (const std::exception&) {
        co_return std::string();
    }
}

} // namespace Ambrel::App

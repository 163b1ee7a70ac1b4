// A turn from its start to the agent's reply: snapshot, agent start, the executions, the
// prompt, and the usage refresher that runs beside it.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <cassert>
#include <exception>

namespace Ambrel::Sessions {

using AmbrelProtocol::RPCErrorInfo;

namespace {

constexpr std::string_view instructionOpening = "Your only execution environment is ";
constexpr std::string_view vmEnvironment = "the assigned execution VM.";
constexpr std::string_view workspaceEnvironment
    = "the dedicated Proxy workspace, NOT a VM. Commands run as the Proxy's current macOS account. Do not read, "
      "modify, search or run commands outside the root returned by vm_identity, including parent directories and "
      "other workspaces. Do not access credentials, change global settings, or operate Git. Dependencies and build "
      "outputs stay in this workspace.";
constexpr std::string_view instructionRules
    = " Use only ambrel vm_* and ios_* tools (legacy vm names apply to either environment). iOS tools manage only "
      "this project simulator on the assigned execution machine. No local fallback. The local cwd is an empty "
      "provider state directory, never the project. Use vm_identity to discover the project root. Never claim a "
      "command or file operation succeeded without a successful tool result. Do not retry failed or disconnected "
      "commands automatically. Before dependency installation call vm_toolchain, read all declared tool "
      "versions/constraints and lock files, select existing matching tools and use locked installs. Stop on "
      "missing/incompatible versions. Never install on reconnect, upgrade tools or rewrite lock files just to "
      "bypass a version error.";
constexpr std::string_view guestReferencesPrefix = "Guest file references (open with VM tools only): ";

} // namespace

asio::awaitable<void> AgentSession::runTurn(std::string turnId, AmbrelProtocol::PromptInput input)
{
    assert(strand_.running_in_this_thread());
    Store::TurnRecord turn{std::move(turnId), {}, {}, services_.now(), {}};
    if (!isGateway())
        turn.startTree = co_await snapshotProject(true);
    currentTurn_ = std::move(turn);
    std::shared_ptr<Platform::WaitTimer> refresher = startUsageRefresher();

    std::optional<ACP::StopReason> reason;
    std::exception_ptr failure;
    try {
        reason = co_await promptAgent(std::move(input));
    } catch (...) {
        failure = std::current_exception();
    }
    // A turn whose task was cancelled ends as cancelled, however its wait was cut short.
    const bool taskCancelled
        = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    TurnEnd end = failure ? endOf(failure, taskCancelled) : endOf(*reason);
    co_await endTurn(std::move(end), std::move(refresher));
}

asio::awaitable<std::optional<std::string>> AgentSession::snapshotProject(bool history) const
{
    // Named: g++ 12 may destroy a converted temporary of a co_await expression twice.
    std::filesystem::path folder = project_.path;
    co_return co_await Store::takeCodeSnapshot(std::move(folder), history);
}

// Everything that may fail the turn, up to and including the agent's reply.
asio::awaitable<ACP::StopReason> AgentSession::promptAgent(AmbrelProtocol::PromptInput input)
{
    const std::shared_ptr<ACP::ACPAgent> agent = co_await startAgent();
    throwIfInterrupting();
    if (!record_.acpSessionId)
        throw RPCErrorInfo(RPCErrorInfo::Code::InternalError, "Agent session missing");
    // Held here: the fields may change while a call waits.
    const std::shared_ptr<Execution::VMExecution> automation = localAutomation_;
    const std::shared_ptr<Execution::VMExecution> execution = execution_;
    if (automation)
        co_await automation->resumeTurn();
    if (execution) {
        co_await execution->resumeTurn();
        std::string tree = co_await execution->snapshotCode();
        if (currentTurn_)
            currentTurn_->startTree = std::move(tree);
    }
    throwIfInterrupting();
    std::vector<ACP::ContentBlock> blocks = turnBlocks(input);
    std::string sessionId = *record_.acpSessionId;
    const ACP::StopReason reason = co_await agent->prompt(std::move(sessionId), std::move(blocks));
    if (execution)
        co_await execution->finishIOSJobs();
    if (automation)
        co_await automation->finishIOSJobs();
    if (isGateway() && execution) {
        // Confirms that the environment still stands; the reply is not needed.
        const Foundation::JSONValue identity = co_await execution->start();
        static_cast<void>(identity);
    }
    co_return reason;
}

void AgentSession::throwIfInterrupting() const
{
    if (interrupting_)
        throw boost::system::system_error(asio::error::operation_aborted);
}

// A gateway agent works only through the execution's tools: it is told so first, cannot
// reach the command-line controls, and gets the mentioned files as paths in the guest.
std::vector<ACP::ContentBlock> AgentSession::turnBlocks(const AmbrelProtocol::PromptInput& input) const
{
    std::vector<ACP::ContentBlock> blocks = promptBlocks(input);
    if (!isGateway())
        return blocks;
    using Foundation::UnicodeText::Spaces;
    if (Foundation::UnicodeText::trimmed(input.text, Spaces::White).starts_with("/"))
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Model CLI control commands are disabled for VM sessions.");
    std::erase_if(blocks, [](const ACP::ContentBlock& block) {
        return std::holds_alternative<ACP::ContentBlock::ResourceLink>(block.value);
    });
    if (input.files && !input.files->empty()) {
        std::string references(guestReferencesPrefix);
        for (std::size_t index = 0; index < input.files->size(); ++index)
            references += (index == 0 ? "" : ", ") + (*input.files)[index].path;
        blocks.push_back(ACP::ContentBlock::text(std::move(references)));
    }
    std::string instructions(instructionOpening);
    instructions += record_.executionWorkspace ? workspaceEnvironment : vmEnvironment;
    instructions += instructionRules;
    blocks.insert(blocks.begin(), ACP::ContentBlock::text(std::move(instructions)));
    return blocks;
}

// Usage refresher

std::shared_ptr<Platform::WaitTimer> AgentSession::startUsageRefresher()
{
    std::shared_ptr<Platform::WaitTimer> timer = services_.waitClock->makeTimer(strand_);
    asio::co_spawn(strand_, refreshUsage(weak_from_this(), timer, services_.usageRefreshInterval),
        Platform::logFailure(Support::appLogger(), "Usage refresh"));
    return timer;
}

// Refreshes after every interval, and once more when the turn's end cancels the timer.
asio::awaitable<void> AgentSession::refreshUsage(
    std::weak_ptr<AgentSession> weak, std::shared_ptr<Platform::WaitTimer> timer, std::chrono::nanoseconds interval)
{
    for (;;) {
        const bool elapsed = co_await timer->wait(interval);
        if (const auto self = weak.lock())
            self->refreshContextUsage();
        if (!elapsed)
            co_return;
    }
}

} // namespace Ambrel::Sessions

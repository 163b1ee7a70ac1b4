// The execution tools: in a gateway session they run in its environment, in a local session
// only the iOS tools run, through a local execution component made on first use.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Sessions/AgentErrorMessage.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/ExecutionVMTools.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONText.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cassert>

namespace Ambrel::Sessions {

using AmbrelProtocol::RPCErrorInfo;
using Store::ToolResponse;

namespace {

using AutomationOutcome = Platform::SharedOutcome<std::shared_ptr<Execution::VMExecution>>;

// An iOS tool failed when its "exitCode" is a number other than 0; a number too large to read
// as an integer counts as a failure too.
bool iosResultIsError(const Foundation::JSONValue& result)
{
    // A result without a numeric "exitCode" counts as a success: 0 and a missing code give false,
    // 65 gives true.
    const auto exitCode = result["exitCode"];
    if (!exitCode || exitCode->kind() != Foundation::JSONValue::Kind::Number)
        return false;
    const auto code = exitCode->intValue();
    return !code || *code != 0;
}

ToolResponse automationResponse(const std::string& name, const Foundation::JSONValue& result)
{
    // A screenshot is returned as a text block and an image block, so that its data doesn't end up
    // inside the JSON text. Without a string in "imageBase64" the result takes the general path
    // below.
    if (name == "ios_simulator") {
        const auto image = result["imageBase64"];
        if (const auto data = image ? image->stringValue() : std::nullopt) {
            const auto textMember = result["text"];
            const std::string text
                = (textMember ? textMember->stringValue() : std::nullopt).value_or("iOS Simulator screenshot");
            return {text, false,
                Foundation::JSONValue::array({Foundation::JSONValue::object({{"type", "text"}, {"text", text}}),
                    Foundation::JSONValue::object({{"type", "image"}, {"mimeType", "image/jpeg"}, {"data", *data}})})};
        }
    }
    // JSON has no form for NaN or infinity, so the numbers are checked before the text is made. An
    // exception from here becomes an error response in callLocalAutomationTool.
    Foundation::requireFiniteNumbers(result.document());
    // Tools named "ios_" are judged by their exit code, the others by the rules of the execution
    // tools. The second case needs a gateway session, as automationFor refuses such names in a
    // local one.
    const bool isError = name.starts_with("ios_") ? iosResultIsError(result)
                                                  : AmbrelProtocol::ExecutionVMTools::resultIsError(name, result);
    return {Foundation::withEscapedSolidus(Foundation::compactJSONText(result.document())), isError, std::nullopt};
}

} // namespace

// Name and arguments are taken by value so that they live in the coroutine across its waits.
// Standard exceptions, the refusals below included, come back as an error response with the
// message as its text.
asio::awaitable<ToolResponse> AgentSession::callLocalAutomationTool(std::string name, Foundation::JSONValue arguments)
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    try {
        if (interrupting_ || mutatingConversation_ || !currentTurn_)
            throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Tools require an active Ambrel turn.");
        // The local pointer keeps the component alive until the call returns.
        const std::shared_ptr<Execution::VMExecution> execution = co_await automationFor(name);
        const Foundation::JSONValue result = co_await execution->callTool(name, std::move(arguments));
        co_return automationResponse(name, result);
    } catch (const std::exception& error) {
        co_return ToolResponse{agentErrorMessage(error), true, std::nullopt};
    }
}

// The name is a reference, so the caller must keep it alive until this coroutine ends;
// callLocalAutomationTool does so by awaiting it directly.
asio::awaitable<std::shared_ptr<Execution::VMExecution>> AgentSession::automationFor(const std::string& name)
{
    // This branch returns or throws, so a gateway session never reaches the local component below.
    if (isGateway()) {
        if (record_.executionExpired.value_or(false) || !execution_)
            throw RPCErrorInfo(
                RPCErrorInfo::Code::Unavailable, "The assigned Proxy execution is unavailable. No local fallback.");
        co_return execution_;
    }
    if (!name.starts_with("ios_"))
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Only iOS tools are exposed for local automation.");
    if (localAutomation_)
        co_return localAutomation_;
    // The first caller starts the component, and callers that come during the start wait for the
    // same outcome: two iOS tools called at once share one component.
    if (!automationStarting_) {
        // Set before the coroutine is spawned, so that the next call finds the start under way.
        automationStarting_ = std::make_shared<AutomationOutcome>(strand_);
        // The lambda captures nothing on purpose: its parameters are copied into the coroutine,
        // while captures would be gone with the lambda at the end of this statement.
        asio::co_spawn(strand_,
            [](std::shared_ptr<AgentSession> session, std::shared_ptr<AutomationOutcome> outcome) -> asio::awaitable<void> {
                try {
                    std::shared_ptr<Execution::VMExecution> made = co_await session->startLocalAutomation();
                    // Cleared before the waiters are told, so that after a failure the next call
                    // can start anew. The comparison keeps this coroutine from clearing a later
                    // start.
                    if (session->automationStarting_ == outcome)
                        session->automationStarting_.reset();
                    outcome->succeed(std::move(made));
                } catch (...) {
                    if (session->automationStarting_ == outcome)
                        session->automationStarting_.reset();
                    outcome->fail(std::current_exception());
                }
            }(shared_from_this(), automationStarting_),
            Platform::logFailure(Support::appLogger(), "Local automation start"));
    }
    // The member may be reset during the wait; this copy keeps the outcome alive.
    const std::shared_ptr<AutomationOutcome> starting = automationStarting_;
    co_return co_await starting->wait();
}

// Makes the component and opens it for tool calls; only then does the session keep it.
asio::awaitable<std::shared_ptr<Execution::VMExecution>> AgentSession::startLocalAutomation()
{
    // The factory is optional, and calling an empty one would fail with a less useful message.
    if (!services_.makeExecution)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Local automation is not available on this computer.");
    Execution::VMExecution::Setup setup;
    // Session "s1" gives "local-ios-s1", so each session's component has its own name.
    setup.gateway = "local-ios-" + id_;
    setup.projectId = project_.id;
    setup.config = config_;
    setup.readOnly = false;
    setup.localProject = project_;
    std::shared_ptr<Execution::VMExecution> made = services_.makeExecution(std::move(setup));
    // If this throws, localAutomation_ stays empty and a later call makes a new component.
    co_await made->resumeTurn();
    // The session may have been shut down while resumeTurn was suspended, so the flag is read only
    // now.
    if (shutDown_) {
        // The shutdown has passed and will not close it.
        co_await made->close();
        // Reaches the waiting callers through the shared outcome, as a failed start.
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    localAutomation_ = made;
    co_return made;
}

} // namespace Ambrel::Sessions

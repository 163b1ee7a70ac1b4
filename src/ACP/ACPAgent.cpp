/*
 * Speaks for the client to one agent: typed calls become JSON-RPC requests on an ACPConnection,
 * and their results are decoded into records. In the other direction the connection hands over the
 * agent's permission requests and session updates, which go on to the delegate. Launching starts a
 * process, installs the agent as the connection's handler and performs the handshake, whereas an
 * agent from make still needs initialize. The handshake's answer is kept in info_, which the
 * capability queries read. The delegate and the process transport are held weakly, so each use
 * locks them first and copes with their absence.
 */
#include "ACP/ACPAgent.hpp"

#include "ACP/ACPMethod.hpp"
#include "ACP/JSONRPCError.hpp"
#include "ACP/PermissionRequest.hpp"
#include "ACP/ProcessTransport.hpp"
#include "ACP/SessionUpdate.hpp"
#include "ACP/TransportError.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValueCoding.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ErrorDescription.hpp"
#include "Platform/Logger.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::DecodeError;
using Foundation::JSONValue;
namespace UnicodeText = Foundation::UnicodeText;

namespace {

// Limits the error output quoted in a launch failure; the end is kept, so 5000 characters lose
// their first 3000.
constexpr std::size_t stderrTailCharacters = 2000;

// Turns an empty list into an absent value, so a request distinguishes "none given" from a list
// with entries.
std::optional<std::vector<std::string>> presentUnlessEmpty(std::vector<std::string> list)
{
    if (list.empty())
        return std::nullopt;
    return list;
}

// Where a reply or update failed to read, for the log: the reader's message may quote the
// agent's text, the path never does.
std::string wrongPlace(const DecodeError& error)
{
    return error.path().empty() ? std::string() : " (unexpected value at " + error.path() + ")";
}

const Platform::Logger& agentLog()
{
    // Built on first use, which keeps it independent of the order in which other files' statics
    // are initialized.
    static const Platform::Logger log{"ACPAgent"};
    return log;
}

// The notification that session/update parameters carry; absent when they do not read.
std::optional<SessionNotification> sessionNotification(const JSONValue& params)
{
    const auto sessionId = params["sessionId"];
    const auto update = params["update"];
    // A missing member or a session id that is not a string is dropped without a log line; only an
    // update that fails to read is logged.
    if (!sessionId || !sessionId->stringValue() || !update)
        return std::nullopt;
    try {
        return SessionNotification{*sessionId->stringValue(), SessionUpdate::read(*update)};
    } catch (const DecodeError& error) {
        agentLog().debug("Dropped an unreadable session update" + wrongPlace(error));
        return std::nullopt;
    }
}

} // namespace

ACPAgent::ACPAgent(asio::any_io_executor executor, std::shared_ptr<ACPTransport> transport,
    ImplementationInfo clientInfo, std::weak_ptr<ACPAgentDelegate> delegate)
    : executor_(executor)
    , connection_(ACPConnection::make(executor, std::move(transport)))
    , delegate_(std::move(delegate))
    , clientInfo_(std::move(clientInfo))
{
}

// Agents must be owned by a shared_ptr: close, stop and the handlers call shared_from_this, which
// throws without one.
std::shared_ptr<ACPAgent> ACPAgent::make(asio::any_io_executor executor, std::shared_ptr<ACPTransport> transport,
    ImplementationInfo clientInfo, std::weak_ptr<ACPAgentDelegate> delegate)
{
    return std::shared_ptr<ACPAgent>(
        new ACPAgent(std::move(executor), std::move(transport), std::move(clientInfo), std::move(delegate)));
}

// Returns the agent only after a successful handshake. An error from an earlier step, such as
// starting the process, goes straight to the caller without passing through launchFailure.
asio::awaitable<std::shared_ptr<ACPAgent>> ACPAgent::launch(asio::any_io_executor executor,
    std::filesystem::path executable, std::vector<std::string> arguments, std::map<std::string, std::string> environment,
    std::optional<std::filesystem::path> cwd, ImplementationInfo clientInfo, std::weak_ptr<ACPAgentDelegate> delegate,
    ACPConnection::Trace trace)
{
    auto transport = ProcessTransport::make(executor, std::move(executable), std::move(arguments),
        std::move(environment), std::move(cwd), Framing::Lines);
    auto agent = make(executor, transport, std::move(clientInfo), std::move(delegate));
    // Lets stop reach the process as well; the member stays empty for an agent built by make
    // alone.
    agent->processTransport_ = transport;
    // Set before the process starts, so that even an immediate exit is reported. The captures are
    // weak because the transport stores this callback: a strong reference to the transport would
    // keep it alive through itself.
    transport->onExit = [weakAgent = std::weak_ptr<ACPAgent>(agent),
                            weakTransport = std::weak_ptr<ProcessTransport>(transport)](std::int32_t status) {
        reportExit(weakAgent, weakTransport, status);
    };
    co_await transport->start();
    std::weak_ptr<ACPClientHandler> handler = agent;
    // The handler and the trace are in place before the connection starts, so the agent's first
    // messages find both.
    co_await agent->connection_->setHandler(std::move(handler));
    co_await agent->connection_->setTrace(std::move(trace));
    co_await agent->connection_->start();
    // A coroutine cannot co_await inside a catch block, so the error is carried out of it and the
    // shutdown runs afterwards.
    std::exception_ptr handshakeError;
    try {
        co_await agent->initialize();
        co_return agent;
    } catch (...) {
        handshakeError = std::current_exception();
    }
    std::rethrow_exception(co_await launchFailure(agent, transport, handshakeError));
}

// Builds the error a failed handshake reports, after the process has been shut down; its
// error output usually says why.
asio::awaitable<std::exception_ptr> ACPAgent::launchFailure(std::shared_ptr<ACPAgent> agent,
    std::shared_ptr<ProcessTransport> transport, std::exception_ptr handshakeError)
{
    // The process is stopped before its error output is read, so that what it wrote while ending
    // can be included.
    co_await agent->connection_->stop();
    co_await transport->stop();
    const std::string errorOutput = co_await transport->recentStderr();
    const std::string_view trimmed = UnicodeText::trimmed(errorOutput, UnicodeText::Spaces::White);
    // With nothing but white space to add, the handshake's own error is passed on with its type
    // intact.
    if (trimmed.empty())
        co_return handshakeError;
    co_return std::make_exception_ptr(TransportError::launchFailed(
        Platform::errorDescription(handshakeError) + "\n" + UnicodeText::suffixCharacters(trimmed, stderrTailCharacters)));
}

// Called from the transport's plain callback, which cannot wait, so the report runs as a coroutine
// of its own on the agent's executor.
void ACPAgent::reportExit(std::weak_ptr<ACPAgent> weakAgent, std::weak_ptr<ProcessTransport> weakTransport,
    std::int32_t status)
{
    auto agent = weakAgent.lock();
    if (!agent)
        return;
    // The lambda takes its values as parameters, not captures: parameters are copied into the
    // coroutine's frame, while captures would die with the lambda object when this function
    // returns.
    auto report = [](std::weak_ptr<ACPAgent> weakAgent, std::weak_ptr<ProcessTransport> weakTransport,
                      std::int32_t status) -> asio::awaitable<void> {
        // Stays empty if the transport is already gone; the exit is still reported.
        std::string errorOutput;
        if (auto transport = weakTransport.lock())
            errorOutput = co_await transport->recentStderr();
        // Locked again because the agent may have been released while the error output was being
        // read. From here the strong reference keeps it alive for the delegate's call.
        auto agent = weakAgent.lock();
        if (!agent)
            co_return;
        if (auto delegate = agent->delegate_.lock())
            co_await delegate->agentProcessExited(*agent, status, std::move(errorOutput));
    };
    asio::co_spawn(agent->executor_, report(std::move(weakAgent), std::move(weakTransport), status),
        Platform::logFailure(agentLog(), "exit report"));
}

asio::awaitable<InitializeResponse> ACPAgent::initialize()
{
    // The wait holds no reference: releasing the agent meanwhile fails the request.
    const std::weak_ptr<ACPAgent> weakSelf = weak_from_this();
    // The three capability flags are false, in keeping with handleRequest, which refuses
    // everything but permission requests.
    InitializeRequest request{protocolVersion, ClientCapabilities{{false, false}, false}, clientInfo_};
    const JSONValue result = co_await connection_->requestWith(Method::initialize, request);
    // An unreadable answer throws to the caller and leaves info_ as it was, so the capability
    // queries do not change.
    auto response = result.decode<InitializeResponse>();
    if (auto self = weakSelf.lock())
        self->info_ = response;
    co_return response;
}

// False until a handshake has been stored, and also when the agent leaves the capability out.
bool ACPAgent::supportsLoadSession() const
{
    return info_ && info_->agentCapabilities && info_->agentCapabilities->loadSession.value_or(false);
}

bool ACPAgent::supportsResume() const
{
    return info_ && info_->agentCapabilities && info_->agentCapabilities->hasSessionCapability("resume");
}

bool ACPAgent::supportsFork() const
{
    return info_ && info_->agentCapabilities && info_->agentCapabilities->hasSessionCapability("fork");
}

// Unlike load, this lets a result that does not read throw, since there is no usable session
// without it.
asio::awaitable<NewSessionResponse> ACPAgent::newSession(std::string cwd, std::vector<McpServerStdio> mcpServers,
    std::vector<std::string> additionalDirectories, std::optional<JSONValue> meta)
{
    NewSessionRequest request{std::move(cwd), std::move(mcpServers),
        presentUnlessEmpty(std::move(additionalDirectories)), std::move(meta)};
    const JSONValue result = co_await connection_->requestWith(Method::sessionNew, request);
    co_return result.decode<NewSessionResponse>();
}

asio::awaitable<LoadSessionResponse> ACPAgent::loadSession(std::string id, std::string cwd,
    std::vector<McpServerStdio> mcpServers, std::vector<std::string> additionalDirectories, std::optional<JSONValue> meta)
{
    LoadSessionRequest request{std::move(id), std::move(cwd), std::move(mcpServers),
        presentUnlessEmpty(std::move(additionalDirectories)), std::move(meta)};
    co_return co_await load(Method::sessionLoad, std::move(request));
}

// Differs from loadSession only in the method sent; both treat the result in load.
asio::awaitable<LoadSessionResponse> ACPAgent::resumeSession(std::string id, std::string cwd,
    std::vector<McpServerStdio> mcpServers, std::vector<std::string> additionalDirectories, std::optional<JSONValue> meta)
{
    LoadSessionRequest request{std::move(id), std::move(cwd), std::move(mcpServers),
        presentUnlessEmpty(std::move(additionalDirectories)), std::move(meta)};
    co_return co_await load(Method::sessionResume, std::move(request));
}

// Only an unreadable result is forgiven, with an empty response in its place; an error from the
// request itself still reaches the caller. The method pointer must outlive the wait, as the Method
// constants passed here do.
asio::awaitable<LoadSessionResponse> ACPAgent::load(const char* method, LoadSessionRequest request)
{
    const JSONValue result = co_await connection_->requestWith(method, request);
    try {
        co_return result.decode<LoadSessionResponse>();
    } catch (const DecodeError& error) {
        // The session is loaded whatever the agent says about its settings.
        agentLog().debug("Ignored an unreadable load result" + wrongPlace(error));
        co_return LoadSessionResponse{};
    }
}

// Nests the fork point under three keys; for message "m1" the innermost object holds version 1 and
// messageId "m1".
JSONValue ACPAgent::forkMeta(const std::string& messageId)
{
    return JSONValue::object({{"jetbrains",
        JSONValue::object({{"air",
            JSONValue::object({{"fork", JSONValue::object({{"version", 1}, {"messageId", messageId}})}})}})}});
}

// Without upTo the request carries no metadata and so names no message to fork at. The result is
// the id of the new session, not of the one forked.
asio::awaitable<std::string> ACPAgent::forkSession(std::string id, std::string cwd, std::optional<std::string> upTo,
    std::vector<McpServerStdio> mcpServers)
{
    std::optional<JSONValue> meta;
    if (upTo)
        meta = forkMeta(*upTo);
    ForkSessionRequest request{std::move(id), std::move(cwd), std::move(mcpServers), std::move(meta)};
    const JSONValue result = co_await connection_->requestWith(Method::sessionFork, request);
    co_return result.decode<ForkSessionResponse>().sessionId;
}

// Finishes when the agent answers the request. Session updates sent in the meantime do not come
// back here but arrive through handleNotification.
asio::awaitable<StopReason> ACPAgent::prompt(std::string sessionId, std::vector<ContentBlock> content)
{
    PromptRequest request{std::move(sessionId), std::move(content)};
    const JSONValue result = co_await connection_->requestWith(Method::sessionPrompt, request);
    co_return result.decode<PromptResponse>().stopReason;
}

// A notification gets no answer, so returning from here does not mean the turn has ended; a
// pending prompt still waits for its own result.
asio::awaitable<void> ACPAgent::cancel(std::string sessionId)
{
    const CancelNotification notification{std::move(sessionId)};
    co_await connection_->notifyWith(Method::sessionCancel, notification);
}

asio::awaitable<void> ACPAgent::closeSession(std::string sessionId)
{
    // The request has the notification's one member.
    const CancelNotification request{std::move(sessionId)};
    // The result is ignored, but waiting for it lets a refusal by the agent reach the caller. The
    // two setters below work the same way.
    co_await connection_->requestWith(Method::sessionClose, request);
}

asio::awaitable<void> ACPAgent::setMode(std::string sessionId, std::string modeId)
{
    const SetModeRequest request{std::move(sessionId), std::move(modeId)};
    co_await connection_->requestWith(Method::sessionSetMode, request);
}

asio::awaitable<void> ACPAgent::setModel(std::string sessionId, std::string modelId)
{
    const SetModelRequest request{std::move(sessionId), std::move(modelId)};
    co_await connection_->requestWith(Method::sessionSetModel, request);
}

// An absent result means the new list is unknown, not that the change failed; a failed request
// throws.
asio::awaitable<std::optional<std::vector<ConfigOption>>> ACPAgent::setConfigOption(
    std::string sessionId, std::string configId, std::string value)
{
    SetConfigOptionRequest request{std::move(sessionId), std::move(configId), std::move(value)};
    const JSONValue result = co_await connection_->requestWith(Method::sessionSetConfigOption, request);
    try {
        co_return result.decode<SetConfigOptionResponse>().configOptions;
    } catch (const DecodeError& error) {
        // The setting has been applied; only the refreshed list is lost.
        agentLog().debug("Ignored an unreadable configuration result" + wrongPlace(error));
        co_return std::nullopt;
    }
}

asio::awaitable<void> ACPAgent::close()
{
    // Keeps the agent, and with it the connection, alive through the wait even if the caller lets
    // go of its last reference.
    const auto self = shared_from_this();
    co_await connection_->close();
}

// Ends the connection first and then the process, the same order as after a failed handshake. Over
// a transport that launch did not create, only the connection is stopped.
asio::awaitable<void> ACPAgent::stop()
{
    const auto self = shared_from_this();
    co_await connection_->stop();
    if (auto transport = processTransport_.lock())
        co_await transport->stop();
}

// The error thrown for another method is a JSON-RPC one, so the agent can be told that the method
// is unknown.
asio::awaitable<JSONValue> ACPAgent::handleRequest(std::string method, std::optional<JSONValue> params)
{
    if (method != Method::requestPermission)
        throw JSONRPCError::methodNotFoundError(method);
    co_return co_await permissionResult(std::move(params));
}

asio::awaitable<JSONValue> ACPAgent::permissionResult(std::optional<JSONValue> params)
{
    // Prepared up front because missing and unreadable parameters get the same error.
    const JSONRPCError malformed(JSONRPCError::invalidParams, "Malformed permission request");
    if (!params)
        throw malformed;
    RequestPermissionRequest request;
    try {
        request = params->decode<RequestPermissionRequest>();
    } catch (const DecodeError&) {
        // The agent gets the fixed message; the reader's detail means nothing to it.
        throw malformed;
    }
    // With nobody left to ask, the agent is told the request was cancelled, so it gets an answer
    // and no permission is granted.
    auto delegate = delegate_.lock();
    if (!delegate)
        co_return RequestPermissionOutcome::cancelled().json();
    // The delegate receives a reference, which must stay valid however long the decision takes.
    auto self = shared_from_this();
    const RequestPermissionOutcome outcome = co_await delegate->agentRequestPermission(*self, std::move(request));
    co_return outcome.json();
}

// Nobody waits for a reply to a notification, so other methods, missing parameters and unreadable
// updates are dropped instead of throwing.
asio::awaitable<void> ACPAgent::handleNotification(std::string method, std::optional<JSONValue> params)
{
    if (method != Method::sessionUpdate || !params)
        co_return;
    std::optional<SessionNotification> notification = sessionNotification(*params);
    if (!notification)
        co_return;
    auto delegate = delegate_.lock();
    if (!delegate)
        co_return;
    auto self = shared_from_this();
    // Waits for the delegate, so this call is not finished until the update has been handled.
    co_await delegate->agentSessionUpdate(*self, std::move(*notification));
}

} // namespace ACP

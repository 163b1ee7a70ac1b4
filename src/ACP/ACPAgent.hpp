#pragma once

#include "ACP/ACPAgentDelegate.hpp"
#include "ACP/ACPClientHandler.hpp"
#include "ACP/ACPConnection.hpp"
#include "ACP/ContentBlock.hpp"
#include "ACP/InitializeMessages.hpp"
#include "ACP/McpServerStdio.hpp"
#include "ACP/PromptMessages.hpp"
#include "ACP/SessionSetupMessages.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ACP {

class ProcessTransport;

// The client side of one agent process: the handshake, one operation per session request,
// and the agent's own messages passed on to the delegate. Keeps no session state. Releasing
// it does not stop the process; owners call close() or stop(). Releasing it while a request
// waits for the agent's reply fails that request with TransportError (Closed).
class ACPAgent : public ACPClientHandler, public std::enable_shared_from_this<ACPAgent> {
public:
    // Starts the program with exactly `environment`, wires it and runs initialize(). Throws the
    // transport's launch error; when the handshake fails, closes the connection and throws
    // TransportError (LaunchFailed) with the handshake error's description, a line feed and
    // the last 2000 characters of the trimmed error output, or the handshake error itself
    // when there was no error output.
    static asio::awaitable<std::shared_ptr<ACPAgent>> launch(asio::any_io_executor executor,
        std::filesystem::path executable, std::vector<std::string> arguments,
        std::map<std::string, std::string> environment, std::optional<std::filesystem::path> cwd,
        ImplementationInfo clientInfo, std::weak_ptr<ACPAgentDelegate> delegate, ACPConnection::Trace trace = {});

    // An agent over any transport. Nothing is wired or started: the caller sets the agent as
    // the connection's handler, starts it (and the transport) and calls initialize().
    static std::shared_ptr<ACPAgent> make(asio::any_io_executor executor, std::shared_ptr<ACPTransport> transport,
        ImplementationInfo clientInfo, std::weak_ptr<ACPAgentDelegate> delegate);

    ACPConnection& connection() const { return *connection_; }
    const std::optional<InitializeResponse>& info() const { return info_; }

    // Announces protocol version 1 and no file-system or terminal services, and keeps the
    // answer in info(). Throws the request's error or DecodeError; info() is then unchanged.
    asio::awaitable<InitializeResponse> initialize();

    bool supportsLoadSession() const;
    bool supportsResume() const;
    bool supportsFork() const;

    // Session operations. Each throws the agent's JSONRPCError, TransportError (Closed) or a
    // conversion error. An empty list of additional directories is not sent.
    asio::awaitable<NewSessionResponse> newSession(std::string cwd, std::vector<McpServerStdio> mcpServers,
        std::vector<std::string> additionalDirectories = {}, std::optional<Foundation::JSONValue> meta = {});
    // A reply that does not read gives an empty response.
    asio::awaitable<LoadSessionResponse> loadSession(std::string id, std::string cwd,
        std::vector<McpServerStdio> mcpServers, std::vector<std::string> additionalDirectories = {},
        std::optional<Foundation::JSONValue> meta = {});
    asio::awaitable<LoadSessionResponse> resumeSession(std::string id, std::string cwd,
        std::vector<McpServerStdio> mcpServers, std::vector<std::string> additionalDirectories = {},
        std::optional<Foundation::JSONValue> meta = {});
    // Returns the new session's id. With `upTo` the agent forks the conversation up to that
    // message.
    asio::awaitable<std::string> forkSession(std::string id, std::string cwd, std::optional<std::string> upTo = {},
        std::vector<McpServerStdio> mcpServers = {});
    asio::awaitable<StopReason> prompt(std::string sessionId, std::vector<ContentBlock> content);
    // Returns once the notification is handed to the transport.
    asio::awaitable<void> cancel(std::string sessionId);
    // Ends a session whose agent advertises the "close" session capability: the agent stops
    // its work and frees what the session holds.
    asio::awaitable<void> closeSession(std::string sessionId);
    asio::awaitable<void> setMode(std::string sessionId, std::string modeId);
    asio::awaitable<void> setModel(std::string sessionId, std::string modelId);
    // The agent's updated options; absent when the reply has none or does not read.
    asio::awaitable<std::optional<std::vector<ConfigOption>>> setConfigOption(
        std::string sessionId, std::string configId, std::string value);

    // Asks the transport to close; every waiting request fails with TransportError (Closed).
    asio::awaitable<void> close();
    // close(), then waits until the process has ended and its output is read.
    asio::awaitable<void> stop();

    asio::awaitable<Foundation::JSONValue> handleRequest(
        std::string method, std::optional<Foundation::JSONValue> params) override;
    asio::awaitable<void> handleNotification(std::string method, std::optional<Foundation::JSONValue> params) override;

    // The fork request's "_meta" naming the message to fork up to.
    static Foundation::JSONValue forkMeta(const std::string& messageId);

private:
    ACPAgent(asio::any_io_executor executor, std::shared_ptr<ACPTransport> transport, ImplementationInfo clientInfo,
        std::weak_ptr<ACPAgentDelegate> delegate);

    asio::awaitable<Foundation::JSONValue> permissionResult(std::optional<Foundation::JSONValue> params);
    asio::awaitable<LoadSessionResponse> load(const char* method, LoadSessionRequest request);
    static void reportExit(std::weak_ptr<ACPAgent> weakAgent, std::weak_ptr<ProcessTransport> weakTransport,
        std::int32_t status);
    static asio::awaitable<std::exception_ptr> launchFailure(std::shared_ptr<ACPAgent> agent,
        std::shared_ptr<ProcessTransport> transport, std::exception_ptr handshakeError);

    asio::any_io_executor executor_;
    std::shared_ptr<ACPConnection> connection_;
    std::optional<InitializeResponse> info_;
    std::weak_ptr<ACPAgentDelegate> delegate_;
    ImplementationInfo clientInfo_;
    // Set by launch(), for stop().
    std::weak_ptr<ProcessTransport> processTransport_;
};

} // namespace ACP

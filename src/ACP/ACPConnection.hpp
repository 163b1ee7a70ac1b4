#pragma once

#include "ACP/ACPClientHandler.hpp"
#include "ACP/ACPTransport.hpp"
#include "ACP/JSONRPCID.hpp"
#include "ACP/JSONRPCMessage.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/JSONValueCoding.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace ACP {

// The JSON-RPC peer over one transport: numbers the client's requests from 1 and pairs each
// with its reply, sends notifications, reads the agent's messages one at a time in arrival
// order and hands the agent's own requests and notifications to the handler. All state lives
// on the connection's strand; every public member may be awaited from any executor. A call
// in progress keeps the connection alive, except while it waits for the agent's reply:
// releasing the connection fails that wait with TransportError (Closed). The read loop holds
// the transport, not the connection, and drains it after the connection is gone.
class ACPConnection : public std::enable_shared_from_this<ACPConnection> {
public:
    // Sees the text of every message written (true) and of every payload read (false, also
    // when it does not parse). Runs on the connection's strand.
    using Trace = std::function<void(bool outgoing, const std::string& text)>;

    static std::shared_ptr<ACPConnection> make(asio::any_io_executor executor, std::shared_ptr<ACPTransport> transport);
    // Fails every waiting request with TransportError (Closed).
    ~ACPConnection();
    ACPConnection(const ACPConnection&) = delete;
    ACPConnection& operator=(const ACPConnection&) = delete;

    const Platform::Strand& strand() const { return strand_; }
    ACPTransport& transport() const { return *transport_; }

    // Requests capture the handler when they arrive; notifications look it up each time.
    asio::awaitable<void> setHandler(std::weak_ptr<ACPClientHandler> handler);
    asio::awaitable<void> setTrace(Trace trace);
    // Starts the read loop; a second call does nothing.
    asio::awaitable<void> start();

    // Sends a request and returns the reply's result (JSON null when it has none). Throws the
    // agent's JSONRPCError, TransportError (Closed) at once on a closed connection or when the
    // connection closes while waiting, or the write's error. There is no time limit.
    asio::awaitable<Foundation::JSONValue> request(std::string method, std::optional<Foundation::JSONValue> params);
    // The same with params of any writable type; a conversion failure is thrown at the call,
    // before a request number is used.
    template <typename Params>
    asio::awaitable<Foundation::JSONValue> requestWith(std::string method, const Params& params)
    {
        return request(std::move(method), Foundation::JSONValue::from(params));
    }

    // Returns once the message is handed to the transport; throws the transport's error. Not
    // refused after shutdown: the transport decides.
    asio::awaitable<void> notify(std::string method, std::optional<Foundation::JSONValue> params);
    template <typename Params>
    asio::awaitable<void> notifyWith(std::string method, const Params& params)
    {
        return notify(std::move(method), Foundation::JSONValue::from(params));
    }

    // Asks the transport to close (every call does), then marks the connection closed.
    asio::awaitable<void> close();
    // Fails every waiting request with TransportError (Closed) and refuses new ones. Only the
    // first call acts; the read loop calls it when it ends: at the end of the transport's
    // input, or when a failure (not a payload that does not read, nor a notification handler
    // that throws, which are logged and skipped) ends it, which also closes the transport.
    asio::awaitable<void> markClosed();
    // close(), then returns once the read loop has ended (when the transport's input ends).
    asio::awaitable<void> stop();

    bool isClosed() const { return closed_; }

private:
    struct Waiter;
    struct ReadLoopState;
    using Pending = std::unordered_map<JSONRPCID, std::shared_ptr<Waiter>>;

    ACPConnection(asio::any_io_executor executor, std::shared_ptr<ACPTransport> transport);

    static asio::awaitable<Foundation::JSONValue> awaitReply(std::shared_ptr<ACPConnection> self,
        std::string method, std::optional<Foundation::JSONValue> params);
    std::shared_ptr<Waiter> sendRequest(std::string method, std::optional<Foundation::JSONValue> params);
    asio::awaitable<void> notifyOnStrand(std::string method, std::optional<Foundation::JSONValue> params);
    asio::awaitable<void> receive(std::string payload);
    asio::awaitable<void> deliverNotification(JSONRPCMessage notification);
    void receiveReply(const JSONRPCMessage& message);
    asio::awaitable<void> sendReply(JSONRPCMessage reply);
    void markClosedOnStrand();
    void complete(const JSONRPCID& id, std::exception_ptr error, Foundation::JSONValue value);
    void traceText(bool outgoing, const std::string& text) const;
    asio::awaitable<void> runOnStrand(std::function<void()> work);

    static void failWaiting(Pending waiting);
    static asio::awaitable<void> writeRequest(std::weak_ptr<ACPConnection> weakSelf,
        std::shared_ptr<ACPTransport> transport, std::string text, JSONRPCID id);
    static asio::awaitable<void> readLoop(std::weak_ptr<ACPConnection> weakSelf, std::shared_ptr<ACPTransport> transport);
    static void readLoopEnded(std::weak_ptr<ACPConnection> weakSelf, std::shared_ptr<ACPTransport> transport,
        std::shared_ptr<ReadLoopState> state, std::exception_ptr failure);
    static asio::awaitable<void> serveRequest(std::weak_ptr<ACPConnection> weakSelf,
        std::shared_ptr<ACPClientHandler> handler, JSONRPCMessage request);

    Platform::Strand strand_;
    std::shared_ptr<ACPTransport> transport_;
    std::weak_ptr<ACPClientHandler> handler_;
    std::int64_t nextID_ = 0;
    Pending pending_;
    // Shared with the read loop, which may outlive the connection; stop() waits on it.
    std::shared_ptr<ReadLoopState> readLoop_;
    bool closed_ = false;
    Trace trace_;
    Platform::Logger log_{"ACPConnection"};
};

} // namespace ACP

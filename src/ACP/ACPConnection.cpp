#include "ACP/ACPConnection.hpp"

#include "ACP/JSONRPCError.hpp"
#include "ACP/TransportError.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UnicodeText.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include <cassert>

namespace ACP {

using Foundation::DecodeError;
using Foundation::JSONValue;

namespace {

using Platform::noThrow;

// Written straight into the text: the parameters, megabytes of images among them, are not
// copied into a document first.
std::string encodeMessage(const JSONRPCMessage& message)
{
    return Foundation::encodeJSONText(message, Foundation::DateForm::MillisecondsSince1970);
}

// The agent gets every failure of a handler as an error reply.
JSONRPCError replyError(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const JSONRPCError& error) {
        return error;
    } catch (const std::exception& error) {
        return JSONRPCError(JSONRPCError::internalError, error.what());
    } catch (...) {
        return JSONRPCError(JSONRPCError::internalError, "Unknown error");
    }
}

// What the log may say about a payload that does not read: its size and where reading
// failed, never its text, which the parser's own message quotes.
std::string unreadableDescription(std::string_view payload, const DecodeError& error)
{
    const std::string size = std::to_string(payload.size()) + " bytes";
    if (!error.path().empty())
        return size + ", unexpected value at " + error.path();
    try {
        // Parsed again only to find the position; the callback keeps nothing.
        [[maybe_unused]] const auto nothing =
            nlohmann::json::parse(payload, [](int, nlohmann::json::parse_event_t, nlohmann::json&) { return false; });
    } catch (const nlohmann::json::parse_error& failure) {
        // The library counts the bytes read, the failing one included.
        return size + ", not JSON at offset " + std::to_string(failure.byte > 0 ? failure.byte - 1 : 0);
    }
    return size + ", not a message";
}

} // namespace

// A one-shot completion: the reply's result or an error, then a wake-up. The channel is a
// concurrent one because the connection's destructor may fail the wait from any thread.
struct ACPConnection::Waiter {
    explicit Waiter(const Platform::Strand& strand)
        : done(strand, 1)
    {
    }
    JSONValue value;
    std::exception_ptr error;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
};

struct ACPConnection::ReadLoopState {
    explicit ReadLoopState(const Platform::Strand& strand)
        : ended(strand, asio::steady_timer::time_point::max())
    {
    }
    asio::steady_timer ended;
    bool isOver = false;
};

std::shared_ptr<ACPConnection> ACPConnection::make(asio::any_io_executor executor, std::shared_ptr<ACPTransport> transport)
{
    return std::shared_ptr<ACPConnection>(new ACPConnection(std::move(executor), std::move(transport)));
}

ACPConnection::ACPConnection(asio::any_io_executor executor, std::shared_ptr<ACPTransport> transport)
    : strand_(asio::make_strand(std::move(executor)))
    , transport_(std::move(transport))
{
}

// Every task that touches the connection holds it, so nothing else uses pending_ now.
ACPConnection::~ACPConnection()
{
    failWaiting(std::move(pending_));
}

// Holds the connection until the work has run. Callers name the work before awaiting: g++ 12
// may destroy a converted temporary twice when it stands inside a co_await expression.
asio::awaitable<void> ACPConnection::runOnStrand(std::function<void()> work)
{
    const auto self = shared_from_this();
    co_await Platform::onStrand(strand_, [](std::function<void()> job) -> asio::awaitable<void> {
        job();
        co_return;
    }(std::move(work)));
}

asio::awaitable<void> ACPConnection::setHandler(std::weak_ptr<ACPClientHandler> handler)
{
    std::function<void()> work = [this, handler = std::move(handler)] { handler_ = handler; };
    co_await runOnStrand(std::move(work));
}

asio::awaitable<void> ACPConnection::setTrace(Trace trace)
{
    std::function<void()> work = [this, trace = std::move(trace)] { trace_ = trace; };
    co_await runOnStrand(std::move(work));
}

asio::awaitable<void> ACPConnection::start()
{
    std::function<void()> work = [this] {
        if (readLoop_)
            return;
        readLoop_ = std::make_shared<ReadLoopState>(strand_);
        asio::co_spawn(strand_, readLoop(weak_from_this(), transport_),
            [weakSelf = weak_from_this(), transport = transport_, state = readLoop_](std::exception_ptr failure) {
                readLoopEnded(weakSelf, transport, state, failure);
            });
    };
    co_await runOnStrand(std::move(work));
}

asio::awaitable<JSONValue> ACPConnection::request(std::string method, std::optional<JSONValue> params)
{
    // Named first: g++ 12 mishandles class temporaries passed to a coroutine inside another.
    std::shared_ptr<ACPConnection> self = shared_from_this();
    co_return co_await Platform::onStrand(strand_, awaitReply(std::move(self), std::move(method), std::move(params)));
}

// Lets go of the connection once the request is on its way, so that releasing the connection
// fails the wait instead of leaving it open for ever.
asio::awaitable<JSONValue> ACPConnection::awaitReply(std::shared_ptr<ACPConnection> self, std::string method,
    std::optional<JSONValue> params)
{
    const std::shared_ptr<Waiter> waiter = self->sendRequest(std::move(method), std::move(params));
    self.reset();
    co_await waiter->done.async_receive(noThrow);
    if (waiter->error)
        std::rethrow_exception(waiter->error);
    co_return waiter->value;
}

std::shared_ptr<ACPConnection::Waiter> ACPConnection::sendRequest(std::string method, std::optional<JSONValue> params)
{
    assert(strand_.running_in_this_thread());
    if (closed_)
        throw TransportError::closed();
    const JSONRPCID id{++nextID_};
    std::string text = encodeMessage({"2.0", id, std::move(method), std::move(params), std::nullopt, std::nullopt});
    traceText(true, text);
    // The waiter exists before the write starts, so no reply can arrive ahead of it.
    auto waiter = std::make_shared<Waiter>(strand_);
    pending_.emplace(id, waiter);
    asio::co_spawn(strand_, writeRequest(weak_from_this(), transport_, std::move(text), id),
        Platform::logFailure(log_, "request write"));
    return waiter;
}

// The failure comes back as a value: g++ 12 corrupts the frame when an exception leaves a
// co_await inside a try block.
asio::awaitable<void> ACPConnection::writeRequest(std::weak_ptr<ACPConnection> weakSelf,
    std::shared_ptr<ACPTransport> transport, std::string text, JSONRPCID id)
{
    const auto executor = co_await asio::this_coro::executor;
    auto [failure] = co_await asio::co_spawn(executor, transport->send(std::move(text)), noThrow);
    // The failure belongs to the request; it is dropped when the request already ended.
    if (!failure)
        co_return;
    if (auto self = weakSelf.lock())
        self->complete(id, failure, JSONValue());
}

asio::awaitable<void> ACPConnection::notify(std::string method, std::optional<JSONValue> params)
{
    const auto self = shared_from_this();
    co_await Platform::onStrand(strand_, notifyOnStrand(std::move(method), std::move(params)));
}

asio::awaitable<void> ACPConnection::notifyOnStrand(std::string method, std::optional<JSONValue> params)
{
    assert(strand_.running_in_this_thread());
    std::string text = encodeMessage({"2.0", std::nullopt, std::move(method), std::move(params), std::nullopt, std::nullopt});
    traceText(true, text);
    co_await transport_->send(std::move(text));
}

asio::awaitable<void> ACPConnection::close()
{
    const auto self = shared_from_this();
    co_await transport_->close();
    co_await markClosed();
}

asio::awaitable<void> ACPConnection::markClosed()
{
    std::function<void()> work = [this] { markClosedOnStrand(); };
    co_await runOnStrand(std::move(work));
}

asio::awaitable<void> ACPConnection::stop()
{
    const auto self = shared_from_this();
    co_await close();
    std::shared_ptr<ReadLoopState> loop;
    std::function<void()> work = [this, &loop] { loop = readLoop_; };
    co_await runOnStrand(std::move(work));
    if (!loop)
        co_return;
    co_await Platform::onStrand(strand_, [](std::shared_ptr<ReadLoopState> state) -> asio::awaitable<void> {
        if (!state->isOver)
            co_await state->ended.async_wait(noThrow);
    }(loop));
}

void ACPConnection::markClosedOnStrand()
{
    assert(strand_.running_in_this_thread());
    if (closed_)
        return;
    closed_ = true;
    failWaiting(std::exchange(pending_, {}));
}

// Closing wakes a waiting request as a reply would. Unlike a send it stays safe when the
// io_context is tearing down and has already abandoned the channel's waiting receive.
void ACPConnection::failWaiting(Pending waiting)
{
    for (auto& [id, waiter] : waiting) {
        waiter->error = std::make_exception_ptr(TransportError::closed());
        waiter->done.close();
    }
}

void ACPConnection::complete(const JSONRPCID& id, std::exception_ptr error, JSONValue value)
{
    const auto found = pending_.find(id);
    if (found == pending_.end())
        return;
    auto waiter = std::move(found->second);
    pending_.erase(found);
    waiter->error = std::move(error);
    waiter->value = std::move(value);
    waiter->done.try_send(boost::system::error_code{});
}

void ACPConnection::traceText(bool outgoing, const std::string& text) const
{
    if (trace_)
        trace_(outgoing, Foundation::UnicodeText::repairedUTF8(text));
}

asio::awaitable<void> ACPConnection::readLoop(std::weak_ptr<ACPConnection> weakSelf, std::shared_ptr<ACPTransport> transport)
{
    for (;;) {
        auto [error, payload] = co_await receiveBody(transport->incoming());
        if (error)
            co_return;
        // Without a connection the payload is dropped and draining goes on.
        if (auto self = weakSelf.lock())
            co_await self->receive(std::move(payload));
    }
}

// However the loop ended, waiting requests fail and stop() returns. A loop that failed reads
// nothing more, so the agent is asked to stop rather than left to fill memory with output.
void ACPConnection::readLoopEnded(std::weak_ptr<ACPConnection> weakSelf, std::shared_ptr<ACPTransport> transport,
    std::shared_ptr<ReadLoopState> state, std::exception_ptr failure)
{
    static const Platform::Logger log{"ACPConnection"};
    Platform::logFailure(log, "read loop")(failure);
    if (auto self = weakSelf.lock())
        self->markClosedOnStrand();
    if (failure) {
        asio::co_spawn(state->ended.get_executor(), [](std::shared_ptr<ACPTransport> held) -> asio::awaitable<void> {
            co_await held->close();
        }(std::move(transport)), Platform::logFailure(log, "closing after a failed read loop"));
    }
    state->isOver = true;
    state->ended.cancel();
}

asio::awaitable<void> ACPConnection::receive(std::string payload)
{
    assert(strand_.running_in_this_thread());
    traceText(false, payload);
    JSONRPCMessage message;
    try {
        message = Foundation::decodeJSON<JSONRPCMessage>(payload);
    } catch (const DecodeError& error) {
        log_.debug("Dropped an unreadable message: " + unreadableDescription(payload, error));
        co_return;
    }
    if (!message.id) {
        co_await deliverNotification(std::move(message));
        co_return;
    }
    if (message.method) {
        // Named first: g++ 12 mishandles class temporaries passed to a coroutine inside another.
        std::weak_ptr<ACPConnection> self = weak_from_this();
        std::shared_ptr<ACPClientHandler> handler = handler_.lock();
        asio::co_spawn(strand_.get_inner_executor(), serveRequest(std::move(self), std::move(handler), std::move(message)),
            Platform::logFailure(log_, "agent request"));
        co_return;
    }
    receiveReply(message);
}

// A handler that throws loses only its notification. The failure comes back as a value: g++ 12
// corrupts the frame when an exception leaves a co_await inside a try block.
asio::awaitable<void> ACPConnection::deliverNotification(JSONRPCMessage notification)
{
    const auto handler = handler_.lock();
    if (!notification.method || !handler)
        co_return;
    const auto executor = co_await asio::this_coro::executor;
    auto [failure] = co_await asio::co_spawn(executor,
        handler->handleNotification(std::move(*notification.method), std::move(notification.params)), noThrow);
    Platform::logFailure(log_, "A notification handler")(failure);
}

void ACPConnection::receiveReply(const JSONRPCMessage& message)
{
    if (message.error) {
        complete(*message.id, std::make_exception_ptr(*message.error), JSONValue());
        return;
    }
    complete(*message.id, nullptr, message.result.value_or(JSONValue()));
}

asio::awaitable<void> ACPConnection::serveRequest(std::weak_ptr<ACPConnection> weakSelf,
    std::shared_ptr<ACPClientHandler> handler, JSONRPCMessage request)
{
    JSONRPCMessage reply{"2.0", request.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (!handler) {
        reply.error = JSONRPCError::methodNotFoundError(*request.method);
    } else {
        // The failure comes back as a value: g++ 12 corrupts the frame when an exception
        // leaves a co_await inside a try block.
        const auto executor = co_await asio::this_coro::executor;
        auto [failure, result] = co_await asio::co_spawn(executor,
            handler->handleRequest(*request.method, std::move(request.params)), noThrow);
        if (failure)
            reply.error = replyError(failure);
        else
            reply.result = std::move(result);
    }
    if (auto self = weakSelf.lock())
        co_await Platform::onStrand(self->strand_, self->sendReply(std::move(reply)));
}

asio::awaitable<void> ACPConnection::sendReply(JSONRPCMessage reply)
{
    assert(strand_.running_in_this_thread());
    if (closed_)
        co_return;
    std::string text;
    try {
        text = encodeMessage(reply);
    } catch (const std::exception& error) {
        log_.error(std::string("Dropped a reply that cannot be written: ") + error.what());
        co_return;
    }
    traceText(true, text);
    try {
        co_await transport_->send(std::move(text));
    } catch (const TransportError& error) {
        log_.debug(std::string("Dropped a reply: ") + error.what());
    }
}

} // namespace ACP

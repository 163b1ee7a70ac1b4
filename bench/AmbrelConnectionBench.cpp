// 64 KiB envelope frames to an in-process WebSocket echo server on loopback and back, one at a
// time. Ours: sent with AmbrelConnection::send and taken back as envelope events. Plain: a bare
// Beast WebSocket client writing and reading the same bytes against the same server. Compare
// the two bytes-per-second figures of one run; the goal is at least 0.8 of the plain one.
#include "AmbrelClient/Relay/AmbrelConnection.hpp"
#include "Platform/InMemorySecretStorage.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <stdexcept>
#include <thread>

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::size_t frameBytes = 64 * 1024;
constexpr int roundTripsPerBatch = 64;

// Accepts any upgrade, greets it with a hello and echoes every message back.
class EchoServer {
public:
    // Port 0 lets the system pick a free port, which port() then reads back from the bound
    // acceptor.
    EchoServer()
        : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0})
    {
        // The accept coroutine is queued before the thread starts, so run() finds work at once.
        // The pending accept then keeps it running without a work guard.
        asio::co_spawn(context_, accept(), asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }
    ~EchoServer()
    {
        // accept() loops for ever, so run() returns only when stopped. The join must come before
        // the members go, because the thread uses the context and the acceptor.
        context_.stop();
        thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> accept()
    {
        for (;;) {
            auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
            // Each connection gets a coroutine of its own, so a client that stays connected does
            // not keep the next one from being accepted.
            asio::co_spawn(context_, echo(std::move(socket)), asio::detached);
        }
    }

    static asio::awaitable<void> echo(tcp::socket socket)
    {
        // Without this, Nagle's algorithm could hold back the short tail of a message until
        // earlier data is acknowledged, and the round trips would measure that wait.
        socket.set_option(tcp::no_delay(true));
        websocket::stream<beast::tcp_stream> stream(std::move(socket));
        stream.read_message_max(16 * 1024 * 1024);
        co_await stream.async_accept(asio::use_awaitable);
        stream.text(true);
        const std::string hello = R"({"type":"hello","deviceId":"bench","userId":"bench"})";
        co_await stream.async_write(asio::buffer(hello), asio::use_awaitable);
        beast::flat_buffer buffer;
        for (;;) {
            // The error comes back as a value, so a client that closes or drops its connection
            // simply ends this coroutine.
            auto [error, size] = co_await stream.async_read(buffer, Platform::noThrow);
            if (error)
                co_return;
            // The hello went out as text; from here each echo takes the type of the message it
            // answers, so a binary envelope returns as binary.
            stream.binary(stream.got_binary());
            co_await stream.async_write(buffer.data(), asio::use_awaitable);
            // async_read appends to the buffer. Left unconsumed, the next echo would carry the
            // earlier messages as well.
            buffer.consume(buffer.size());
        }
    }

    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

EchoServer& server()
{
    // Built on the first call and kept until the program ends, so both benchmarks talk to the same
    // server and its start is never timed.
    static EchoServer echo;
    return echo;
}

// The client side runs on a thread of its own; the benchmark thread waits for each batch.
struct ClientThread {
    // Members are initialised in the order they are declared: context, work, thread. The guard
    // must exist before the thread enters run(), which would otherwise return at once for want of
    // work.
    ClientThread()
        : work(asio::make_work_guard(context))
        , thread([this] { context.run(); })
    {
    }
    ~ClientThread()
    {
        // Nothing stops the context here: run() returns once the remaining operations have
        // finished. Whatever was opened on this thread must therefore be closed first, or the join
        // waits for it.
        work.reset();
        thread.join();
    }
    // Starts the task on the client thread and blocks until it ends; an exception thrown in the
    // task is rethrown here by get(). Called from the client thread itself, it would wait for
    // ever.
    template <typename T>
    T run(asio::awaitable<T> task)
    {
        return asio::co_spawn(context, std::move(task), asio::use_future).get();
    }
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
};

AmbrelProtocol::EnvelopeFrame benchFrame()
{
    AmbrelProtocol::EnvelopeFrame frame;
    frame.header.id = "bench-frame";
    frame.header.to = "bench";
    // The body alone is 64 KiB; the header comes on top of it and is left out of the byte counts.
    frame.body.assign(frameBytes, 0x5a);
    return frame;
}

AmbrelClient::AuthResponse benchSession()
{
    AmbrelClient::AuthResponse session;
    session.user.id = "bench";
    session.device.id = "bench";
    session.tokens.accessToken = "bench-token";
    // 86,400 seconds is one day, so neither token runs out during a run.
    session.tokens.accessExpiresAt = Foundation::Date{Foundation::Date::now().secondsSince1970 + 86400};
    session.tokens.refreshToken = "bench-refresh";
    session.tokens.refreshExpiresAt = session.tokens.accessExpiresAt;
    return session;
}

asio::awaitable<std::shared_ptr<AmbrelClient::AmbrelConnection>> openConnection(std::string address)
{
    const auto executor = co_await asio::this_coro::executor;
    auto credentials = std::make_shared<AmbrelClient::CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>());
    auto http = std::make_shared<Platform::HTTPSession>();
    auto api = AmbrelClient::APIClient::make(executor, boost::urls::url(address), credentials, http);
    auto session = benchSession();
    co_await api->storeSession(std::move(session));
    auto connection = AmbrelClient::AmbrelConnection::make(executor, api, http);
    co_await connection->start();
    // Events are dropped up to and including the first control frame, so that roundTrips can take
    // the next event as its first echo.
    for (;;) {
        auto event = co_await connection->events().pop();
        if (event && std::holds_alternative<AmbrelClient::ControlFrame>(event->value))
            co_return connection;
    }
}

asio::awaitable<void> roundTrips(std::shared_ptr<AmbrelClient::AmbrelConnection> connection)
{
    const auto frame = benchFrame();
    for (int index = 0; index < roundTripsPerBatch; ++index) {
        // send takes the frame by rvalue, so each round trip gives away a fresh copy. Copying the
        // 64 KiB is part of the measured time.
        auto outgoing = frame;
        co_await connection->send(std::move(outgoing));
        auto event = co_await connection->events().pop();
        // Any other event would leave sends and echoes out of step. The exception travels through
        // the future in ClientThread::run to the benchmark thread.
        if (!event || !std::holds_alternative<AmbrelProtocol::EnvelopeFrame>(event->value))
            throw std::runtime_error("The echo did not come back as an envelope");
        benchmark::DoNotOptimize(event);
    }
}

void ThroughAmbrelConnection(benchmark::State& state)
{
    ClientThread client;
    const auto address = "http://127.0.0.1:" + std::to_string(server().port());
    auto connection = client.run(openConnection(address));
    for (auto _ : state)
        client.run(roundTrips(connection));
    // Stopped after the timed loop and before the client is destroyed, whose join waits for
    // outstanding work.
    client.run(connection->stop());
    // Both directions count: 64 round trips of 65,536 bytes, times 2, make 8,388,608 bytes per
    // iteration. BareBeastClient uses the same formula, so the two figures compare directly.
    state.SetBytesProcessed(state.iterations() * roundTripsPerBatch * static_cast<std::int64_t>(frameBytes) * 2);
}
// The benchmark thread mostly sleeps on a future while other threads work, so its own processor
// time would say little; wall time is used instead.
BENCHMARK(ThroughAmbrelConnection)->UseRealTime();

asio::awaitable<std::shared_ptr<websocket::stream<beast::tcp_stream>>> openBare(unsigned short port)
{
    auto stream = std::make_shared<websocket::stream<beast::tcp_stream>>(co_await asio::this_coro::executor);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    co_await beast::get_lowest_layer(*stream).async_connect(endpoint, asio::use_awaitable);
    beast::get_lowest_layer(*stream).socket().set_option(tcp::no_delay(true)); // as the relay connection does
    stream->read_message_max(16 * 1024 * 1024);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string target = "/v1/ws";
    co_await stream->async_handshake(host, target, asio::use_awaitable);
    beast::flat_buffer hello;
    // The server's hello is read here; otherwise the first round trip would take it for its echo
    // and every later read would be one message behind.
    co_await stream->async_read(hello, asio::use_awaitable);
    // Beast sends text messages unless told otherwise, and text must be valid UTF-8, which an
    // encoded frame need not be.
    stream->binary(true);
    co_return stream;
}

asio::awaitable<void> bareRoundTrips(std::shared_ptr<websocket::stream<beast::tcp_stream>> stream)
{
    // Encoded once per batch and written 64 times, so this side pays almost nothing for building
    // frames, while roundTrips hands over a new frame each time.
    const auto bytes = benchFrame().encoded();
    beast::flat_buffer buffer;
    for (int index = 0; index < roundTripsPerBatch; ++index) {
        co_await stream->async_write(asio::buffer(bytes), asio::use_awaitable);
        // Clears the previous echo before the next read; on the first pass the buffer is empty and
        // this does nothing.
        buffer.consume(buffer.size());
        co_await stream->async_read(buffer, asio::use_awaitable);
        benchmark::DoNotOptimize(buffer.data().data());
    }
}

void BareBeastClient(benchmark::State& state)
{
    ClientThread client;
    auto stream = client.run(openBare(server().port()));
    for (auto _ : state)
        client.run(bareRoundTrips(stream));
    // The stream is passed as a parameter, not captured, so the coroutine's own frame keeps it
    // alive. An error while closing is ignored, since the measuring is over.
    client.run([](std::shared_ptr<websocket::stream<beast::tcp_stream>> stream) -> asio::awaitable<void> {
        co_await stream->async_close(websocket::close_code::normal, Platform::noThrow);
    }(stream));
    state.SetBytesProcessed(state.iterations() * roundTripsPerBatch * static_cast<std::int64_t>(frameBytes) * 2);
}
BENCHMARK(BareBeastClient)->UseRealTime();

} // namespace

/*
 * Carries one client WebSocket connection to the relay, over plain TCP or TLS, behind a class that
 * shows callers no Beast types. Beast's WebSocket runs over a byte stream that forwards to a
 * virtual transport, and a null or non-null TLS context picks the transport when the socket is
 * made. Control goes from open, which resolves, connects, secures and upgrades, to a loop of read
 * and message, with write and ping beside it. The state they share sits in Parts and has no lock,
 * so calls must come from the socket's strand. After open has succeeded, close performs the
 * closing handshake; before that it just cuts the connection.
 */
#include "AmbrelClient/Relay/RelayWebSocket.hpp"

#include "Platform/HTTPSession.hpp"
#include "Platform/Logger.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/container/static_vector.hpp>

#include <type_traits>
#include <utility>

namespace AmbrelClient {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace urls = boost::urls;

namespace {

using RelayIOHandler = asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
using RelayTeardownHandler = asio::any_completion_handler<void(boost::system::error_code)>;
// Beast writes a frame's header and payload together; further buffers would go out in a later
// write, as a partial write allows.
using RelayWriteBuffers = boost::container::static_vector<asio::const_buffer, 8>;
using RelayEndpoints = asio::ip::tcp::resolver::results_type;

// What lies under the WebSocket: TCP, or TLS over TCP. Operations take type-erased handlers, so
// each transport's reads and writes are compiled once, not once per Beast operation.
class RelayTransport {
public:
    // Virtual because the byte stream owns its transport through a pointer to this base.
    virtual ~RelayTransport() = default;
    virtual asio::any_io_executor executor() = 0;
    // Connects to one of `endpoints` and secures the link for `host`, each step bounded by
    // `timeout`. Throws system_error.
    virtual asio::awaitable<void> connect(const RelayEndpoints& endpoints, const std::string& host, RelayWebSocket::Duration timeout) = 0;
    virtual void readSome(asio::mutable_buffer buffer, RelayIOHandler handler) = 0;
    virtual void writeSome(RelayWriteBuffers buffers, RelayIOHandler handler) = 0;
    // The client's end of a close: shuts the secure link and the connection down.
    virtual void teardown(RelayTeardownHandler handler) = 0;
    virtual beast::tcp_stream& tcp() = 0;
    // The bytes the connection has taken so far.
    virtual std::uint64_t written() const = 0;
};

// An erased handler's executor cannot be asked for non-blocking execution, which the streams
// require: the handlers are bound to the stream's strand, where every operation runs anyway.
template <typename Stream, typename Handler>
auto onStrandOf(Stream& stream, Handler handler)
{
    return asio::bind_executor(stream.get_executor(), std::move(handler));
}

// Leaves the stream connected with no deadline armed, so the caller sets one for the step that
// follows.
asio::awaitable<void> connectRelayTCP(beast::tcp_stream& tcp, const RelayEndpoints& endpoints, RelayWebSocket::Duration timeout)
{
    // One deadline covers the whole walk through the endpoints, so several unreachable addresses
    // share a single timeout.
    tcp.expires_after(timeout);
    co_await tcp.async_connect(endpoints, asio::use_awaitable);
    // A program started by this process would otherwise inherit the descriptor and could hold the
    // connection open after it is closed here.
    Platform::setCloseOnExec(tcp.socket().native_handle());
    // The deadline also applies to later operations on the stream; left armed, it would fail a
    // quiet but healthy connection.
    tcp.expires_never();
    // Small envelopes (calls and their answers) must not wait for the previous one's ACK.
    tcp.socket().set_option(asio::ip::tcp::no_delay(true));
}

// Implements the transport once for both stream types. The places where TLS differs are chosen at
// compile time through `secure`.
template <typename Stream>
class StreamRelayTransport final : public RelayTransport {
public:
    static constexpr bool secure = !std::is_same_v<Stream, beast::tcp_stream>;

    StreamRelayTransport(const Platform::Strand& strand, asio::ssl::context* tls)
        : stream_(makeStream(strand, tls))
    {
    }

    asio::any_io_executor executor() override { return stream_.get_executor(); }

    // TCP and TLS each get the full timeout, so with 10 seconds the two steps together may take up
    // to 20.
    asio::awaitable<void> connect(const RelayEndpoints& endpoints, const std::string& host, RelayWebSocket::Duration timeout) override
    {
        // For a plain stream this is the stream itself; for TLS it is the TCP stream inside it,
        // which is the one that holds the deadline.
        auto& tcp = beast::get_lowest_layer(stream_);
        co_await connectRelayTCP(tcp, endpoints, timeout);
        if constexpr (secure) {
            // Has to come before the handshake, which uses what has been set on the handle.
            Platform::HTTPSession::prepareClientTLS(stream_.native_handle(), host);
            tcp.expires_after(timeout);
            co_await stream_.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
            // The WebSocket layer runs its own timers from here on, and a deadline left on the TCP
            // stream would interfere with them.
            tcp.expires_never();
        }
    }

    void readSome(asio::mutable_buffer buffer, RelayIOHandler handler) override
    {
        stream_.async_read_some(buffer, onStrandOf(stream_, std::move(handler)));
    }

    void writeSome(RelayWriteBuffers buffers, RelayIOHandler handler) override
    {
        // Read before the handler is moved into the wrapper. A plain lambda has no associated
        // slot, so without binding this one again a cancelled write would not be interrupted.
        const auto slot = asio::get_associated_cancellation_slot(handler);
        // Shared with the handler, which may complete after the transport is gone.
        auto counted = [written = written_, handler = std::move(handler)](
                           boost::system::error_code error, std::size_t size) mutable {
            *written += size;
            // The bytes are added first, so a handler that looks at the progress already sees
            // them. A failed write counts what it managed to send.
            std::move(handler)(error, size);
        };
        stream_.async_write_some(buffers, asio::bind_cancellation_slot(slot, onStrandOf(stream_, std::move(counted))));
    }

    // Over TLS this counts the bytes before encryption, as the TLS stream reports them.
    std::uint64_t written() const override { return *written_; }

    void teardown(RelayTeardownHandler handler) override
    {
        using websocket::async_teardown;
        // Unqualified, so that argument-dependent lookup finds the overload for the actual stream
        // type.
        async_teardown(beast::role_type::client, stream_, onStrandOf(stream_, std::move(handler)));
    }

    beast::tcp_stream& tcp() override { return beast::get_lowest_layer(stream_); }

private:
    // The plain branch does not touch `tls`, which is null there; the TLS branch requires it.
    static Stream makeStream(const Platform::Strand& strand, asio::ssl::context* tls)
    {
        if constexpr (secure)
            return Stream(strand, *tls);
        else
            return Stream(strand);
    }

    Stream stream_;
    const std::shared_ptr<std::uint64_t> written_ = std::make_shared<std::uint64_t>(0);
};

// The stream Beast's WebSocket runs over: one type for both transports.
class RelayByteStream {
public:
    using executor_type = asio::any_io_executor;

    explicit RelayByteStream(std::unique_ptr<RelayTransport> transport)
        : transport_(std::move(transport))
    {
    }

    executor_type get_executor() { return transport_->executor(); }
    RelayTransport& transport() { return *transport_; }

    // Reads into the first buffer that has room; a partial read is what read_some promises.
    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token)
    {
        // With buffers of 0, 512 and 1024 bytes the read goes into the one of 512. When all are
        // empty, an empty buffer is passed on.
        asio::mutable_buffer first;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            first = *it;
            if (first.size() != 0)
                break;
        }
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, RelayTransport* transport, asio::mutable_buffer buffer) {
                transport->readSome(buffer, RelayIOHandler(std::move(handler)));
            },
            token, transport_.get(), first);
    }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token)
    {
        // At most eight buffers are taken. Given ten, the last two are not reported as written,
        // and Beast offers them again in its next write.
        RelayWriteBuffers taken;
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers) && taken.size() < taken.capacity(); ++it)
            taken.push_back(*it);
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, RelayTransport* transport, RelayWriteBuffers taken) {
                transport->writeSome(std::move(taken), RelayIOHandler(std::move(handler)));
            },
            token, transport_.get(), std::move(taken));
    }

private:
    std::unique_ptr<RelayTransport> transport_;
};

// Found by Beast's WebSocket through argument-dependent lookup.
template <typename Handler>
void async_teardown(beast::role_type, RelayByteStream& stream, Handler&& handler)
{
    // The role is not passed on, because the transport itself tears down as the client.
    stream.transport().teardown(RelayTeardownHandler(std::forward<Handler>(handler)));
}

// Beast calls this when one of the WebSocket's timeouts expires. Closing the TCP socket makes the
// pending operations complete, and there is nobody to give an error to.
void beast_close_socket(RelayByteStream& stream)
{
    boost::system::error_code ignored;
    stream.transport().tcp().socket().close(ignored);
}

std::unique_ptr<RelayTransport> makeRelayTransport(const Platform::Strand& strand, asio::ssl::context* tls)
{
    if (tls)
        return std::make_unique<StreamRelayTransport<beast::ssl_stream<beast::tcp_stream>>>(strand, tls);
    return std::make_unique<StreamRelayTransport<beast::tcp_stream>>(strand, nullptr);
}

} // namespace

struct RelayWebSocket::Parts {
    // The parameter `strand` has been moved from by the time the stream is made, so the stream is
    // built from the member. That member must stay declared before `stream`.
    Parts(Platform::Strand strand, asio::ssl::context* tls)
        : strand(std::move(strand))
        , secure(tls != nullptr)
        , stream(makeRelayTransport(this->strand, tls))
    {
    }

    Platform::Strand strand;
    // Decides the default port; the encryption itself follows from the transport.
    const bool secure;
    websocket::stream<RelayByteStream> stream;
    // Holds the message last read. message() returns a view into it, not a copy.
    beast::flat_buffer buffer;
    std::function<void(std::string_view)> pongHandler;
    // Set once the upgrade has succeeded and not reset afterwards, even when the connection ends.
    bool opened = false;
    // Also stays set once it is, so a socket makes one closing handshake in its life.
    bool closing = false;
    // The writes and pings under way, and how many have started.
    int writing = 0;
    // Grows only, unlike `writing`, so that even a write of which no byte has gone out shows as
    // progress.
    std::uint64_t writesStarted = 0;
    Platform::Logger log{"relay"};
};

// The object has to be owned by a shared_ptr because close() calls shared_from_this(). The
// constructor is private, which is why std::make_shared is not used.
std::shared_ptr<RelayWebSocket> RelayWebSocket::make(Platform::Strand strand, asio::ssl::context* tls,
    std::size_t maxMessageBytes)
{
    auto parts = std::make_unique<Parts>(std::move(strand), tls);
    parts->stream.read_message_max(maxMessageBytes);
    return std::shared_ptr<RelayWebSocket>(new RelayWebSocket(std::move(parts)));
}

RelayWebSocket::RelayWebSocket(std::unique_ptr<Parts> parts)
    : parts_(std::move(parts))
{
}

// Defaulted here, where Parts is a complete type and its unique_ptr can delete it.
RelayWebSocket::~RelayWebSocket() = default;

void RelayWebSocket::onPong(std::function<void(std::string_view payload)> handler)
{
    // The control callback looks the handler up for each pong, so it may be set or replaced before
    // or after open(). An empty function turns the reports off.
    parts_->pongHandler = std::move(handler);
}

// Beast is told to keep no idle timer and to send no pings of its own. Noticing a dead link after
// the upgrade is therefore left to the caller, through ping, onPong and writeProgress.
asio::awaitable<void> RelayWebSocket::open(const urls::url& url, std::string authorization, Duration timeout)
{
    auto& parts = *parts_;
    const std::string host = url.host_type() == urls::host_type::ipv6 ? url.host_ipv6_address().to_string()
                                                                       : std::string(url.host_address());
    const std::string port = url.has_port() ? std::string(url.port()) : (parts.secure ? "443" : "80");
    asio::ip::tcp::resolver resolver(parts.strand);
    const auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
    co_await parts.stream.next_layer().transport().connect(endpoints, host, timeout);
    // From here the WebSocket's own limits apply.
    parts.stream.set_option(websocket::stream_base::timeout{timeout, websocket::stream_base::none(), false});
    // Beast runs this while it builds the upgrade request, so it must be set before the handshake.
    // The header value is copied into the function.
    parts.stream.set_option(websocket::stream_base::decorator(
        [authorization](websocket::request_type& request) { request.set(beast::http::field::authorization, authorization); }));
    // Holds for the messages written from now on; without it Beast would mark them as text.
    parts.stream.binary(true);
    // Beast invokes this from within a read, so pongs are reported only while a read is under way.
    // The reference to Parts stays valid because Parts owns the stream that holds the callback.
    parts.stream.control_callback([&parts](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong && parts.pongHandler)
            parts.pongHandler(std::string_view(payload.data(), payload.size()));
    });
    // Unlike the name given to the resolver, this keeps the brackets and the port, as the Host
    // header needs.
    const std::string hostHeader(url.encoded_host_and_port());
    const std::string target = url.encoded_target().empty() ? "/" : std::string(url.encoded_target());
    co_await parts.stream.async_handshake(hostHeader, target, asio::use_awaitable);
    // Reached only when the relay accepted the upgrade; a refusal has thrown before.
    parts.opened = true;
}

asio::awaitable<std::tuple<RelayWebSocket::ErrorCode, bool>> RelayWebSocket::read()
{
    auto& parts = *parts_;
    // Beast appends to the buffer, so without this the new message would follow the old one. Spans
    // handed out by message() become invalid here.
    parts.buffer.clear();
    auto [error, size] = co_await parts.stream.async_read(parts.buffer, Platform::noThrow);
    // The text flag belongs to a message that arrived whole; after an error the caller should go
    // by the error alone.
    co_return std::tuple{error, parts.stream.got_text()};
}

std::span<const std::uint8_t> RelayWebSocket::message() const
{
    // Empty before the first read. After a failed read the buffer may hold part of a message.
    const auto data = parts_->buffer.cdata();
    return {static_cast<const std::uint8_t*>(data.data()), data.size()};
}

namespace {

// Counts one write or ping as under way for its whole life.
struct WriteUnderWay {
    // Works through references into Parts, so the socket has to outlive the coroutine that holds
    // this object.
    WriteUnderWay(int& writing, std::uint64_t& started)
        : writing(writing)
    {
        ++writing;
        ++started;
    }
    // Runs when the coroutine returns, throws or is destroyed while suspended, so the count cannot
    // stay raised.
    ~WriteUnderWay() { --writing; }
    // A copy would lower the count a second time.
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;
    int& writing;
};

} // namespace

asio::awaitable<RelayWebSocket::ErrorCode> RelayWebSocket::write(std::span<const std::uint8_t> bytes)
{
    // The bytes are not copied and the coroutine does not keep the socket alive; the caller must
    // hold on to both until it has finished.
    const WriteUnderWay underWay(parts_->writing, parts_->writesStarted);
    auto [error, size] = co_await parts_->stream.async_write(asio::buffer(bytes.data(), bytes.size()), Platform::noThrow);
    co_return error;
}

asio::awaitable<RelayWebSocket::ErrorCode> RelayWebSocket::ping(std::string payload)
{
    const WriteUnderWay underWay(parts_->writing, parts_->writesStarted);
    // A ping carries at most 125 bytes. A longer payload makes this constructor throw
    // std::length_error instead of giving an error code.
    const websocket::ping_data data(payload.data(), payload.size());
    auto [error] = co_await parts_->stream.async_ping(data, Platform::noThrow);
    co_return error;
}

// A count rather than a flag, since a ping may overlap a write and the first to finish must not
// hide the other.
bool RelayWebSocket::writing() const { return parts_->writing > 0; }

std::uint64_t RelayWebSocket::writeProgress() const
{
    // The sum has no meaning of its own: 3 starts and 5000 bytes give 5003. Callers compare two
    // readings. The bytes include frame headers and what Beast sends by itself, such as the
    // upgrade request.
    return parts_->writesStarted + parts_->stream.next_layer().transport().written();
}

void RelayWebSocket::close(std::uint16_t code)
{
    // Without an upgrade there is no peer to send a close frame to. Dropping the connection also
    // makes an open() that is connecting fail.
    if (!parts_->opened) {
        drop();
        return;
    }
    if (parts_->closing)
        return;
    // Set before the coroutine is spawned, so a second close() that comes before it runs is
    // ignored as well.
    parts_->closing = true;
    // The shared pointer keeps the socket alive until the handshake ends, even if its owner lets
    // go of it now.
    asio::co_spawn(parts_->strand, closeHandshake(shared_from_this(), code), Platform::logFailure(parts_->log, "relay close"));
}

// A failed close needs no handling: the pending read fails too and reports it.
asio::awaitable<void> RelayWebSocket::closeHandshake(std::shared_ptr<RelayWebSocket> socket, std::uint16_t code)
{
    const websocket::close_reason reason(code);
    // The handshake timeout given to open() also limits the wait for the peer's answer.
    co_await socket->parts_->stream.async_close(reason, Platform::noThrow);
}

void RelayWebSocket::drop()
{
    auto& tcp = parts_->stream.next_layer().transport().tcp();
    ErrorCode ignored;
    // The error is ignored because the socket may not be connected yet or may be closed already.
    tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    // Cancels the pending operations, so a read that is waiting returns with an error.
    tcp.close();
}

// Worth reading once a read has failed because the connection was closed.
int RelayWebSocket::closeCode() const { return parts_->stream.reason().code; }

} // namespace AmbrelClient

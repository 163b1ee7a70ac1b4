/*
 * Keeps one loop on the connection's strand that fetches a token, opens a socket, reads it until
 * it fails and waits before the next try. Messages and state changes go into one event queue,
 * while sends go straight to the current socket, which lets them through one at a time. Each
 * socket has its own ping and write watches, which drop it when the relay falls silent. The public
 * coroutines hop to the strand, so the state needs no lock, and a generation number tells a loop
 * that slept through a stop that it no longer counts.
 */
#include "AmbrelClient/Relay/AmbrelConnection.hpp"

#include "AmbrelClient/Relay/RelayWebSocket.hpp"
#include "Foundation/SecureRandom.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <span>
#include <string_view>

namespace AmbrelClient {

namespace urls = boost::urls;
using AmbrelProtocol::EnvelopeFrame;
using boost::system::error_code;

namespace {

constexpr std::uint16_t goingAway = 1001;
// These two close codes end the reconnecting; after any other the loop tries again.
constexpr int replacedCode = 4001;
constexpr int revokedCode = 4003;

std::uint64_t systemDraw()
{
    const auto bytes = Foundation::secureRandomBytes(sizeof(std::uint64_t));
    std::uint64_t draw = 0;
    std::memcpy(&draw, bytes.data(), sizeof draw);
    return draw;
}

// Fills in an empty random source or clock before the options become const, since later code calls
// both without checking.
AmbrelConnectionOptions withDefaults(AmbrelConnectionOptions options)
{
    if (!options.random)
        options.random = systemDraw;
    if (!options.clock)
        options.clock = Platform::bootWaitClock();
    return options;
}

// Only an APIError can answer yes. Any other failure, a socket error for instance, counts as no
// and so leads to a retry.
bool isUnauthorized(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        return error.isUnauthorized();
    } catch (...) {
        return false;
    }
}

std::string describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        return error.code().message(); // without the source location that what() adds
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}

} // namespace

double reconnectDelay(std::int64_t attempt, const std::function<std::uint64_t()>& random)
{
    // The cap comes before the jitter: attempt 1 gives 1.8 s, attempt 2 gives 3.24 s, and from
    // attempt 6 (1.8^6 is about 34) it is 30 s, which the factor spreads over 21 to 39 s.
    const double capped = std::min(std::pow(1.8, static_cast<double>(std::min<std::int64_t>(attempt, 8))), 30.0);
    constexpr std::uint64_t top = std::uint64_t(1) << 53;
    constexpr std::uint64_t choices = top + 1;
    // 2^64 is no multiple of the number of choices: the draws from the last, partial run are
    // rejected so that every step stays equally likely.
    constexpr std::uint64_t partialRun = (std::numeric_limits<std::uint64_t>::max() % choices + 1) % choices;
    // Unsigned wrap-around makes this 2^64 - partialRun, which is 2047 full runs of 2^53 + 1
    // values. About one draw in 2048 is rejected, so the loop below rarely repeats.
    constexpr std::uint64_t rejectFrom = std::uint64_t(0) - partialRun;
    std::uint64_t draw = random();
    while (partialRun != 0 && draw >= rejectFrom)
        draw = random();
    const std::uint64_t step = draw % choices;
    // Step 0 gives 0.7 and step 2^52 the middle, 1.0. The top step is written out so that rounding
    // cannot move it off 1.3.
    const double factor = step == top ? 1.3 : 0.7 + static_cast<double>(step) * 0x1p-53 * (1.3 - 0.7);
    return capped * factor;
}

// The pong awaited for one ping, and the timer that gives up on it.
struct AmbrelConnection::PongDeadline {
    std::unique_ptr<Platform::WaitTimer> timer;
    // Tells what the timer alone cannot: a pong that came before watchPong began its wait is still
    // known when that wait ends.
    bool finished = false;
};

// One WebSocket to the relay, used only on the connection's strand, and the keep-alive that
// pings it and watches its pongs.
class AmbrelConnection::Socket : public std::enable_shared_from_this<Socket> {
public:
    struct Timing {
        Duration pingInterval;
        Duration pongDeadline;
        Duration writeStallLimit;
        std::shared_ptr<Platform::WaitClock> clock;
    };

    Socket(Platform::Strand strand, Timing timing, asio::ssl::context* tls)
        : strand_(std::move(strand))
        , timing_(std::move(timing))
        , webSocket_(RelayWebSocket::make(strand_, tls, maxMessageBytes))
        , writeTurn_(strand_, 1)
    {
    }

    RelayWebSocket& webSocket() { return *webSocket_; }

    // Sends one binary message; messages go out whole, one after the other.
    asio::awaitable<error_code> send(std::span<const std::uint8_t> bytes)
    {
        // The first sender fills the only slot and goes on; later ones wait here until the holder
        // empties it. `bytes` is only a view, so the caller must keep the data alive through this
        // wait and the write.
        co_await writeTurn_.async_send(error_code{}, asio::use_awaitable);
        struct TurnRelease {
            asio::experimental::channel<void(error_code)>& turn;
            ~TurnRelease() { turn.try_receive([](error_code) {}); }
        } release{writeTurn_};
        // The release guard exists only once the turn is held, so a sender that fails while
        // waiting cannot free another's turn. It frees its own on every way out, exceptions
        // included.
        co_return co_await webSocket_->write(bytes);
    }

    void startKeepAlive()
    {
        // The pong handler holds the socket weakly because the socket owns the WebSocket that
        // stores it. The two loops hold it strongly and so keep it alive until endKeepAlive lets
        // them finish.
        pingTimer_ = timing_.clock->makeTimer(strand_);
        // Pings carry their number, so a pong ends only its own ping's deadline.
        webSocket_->onPong([weak = weak_from_this()](std::string_view payload) {
            if (const auto socket = weak.lock())
                socket->pongArrived(payload);
        });
        asio::co_spawn(strand_, keepAlive(shared_from_this()), Platform::logFailure(log_, "relay keep-alive"));
        stallTimer_ = timing_.clock->makeTimer(strand_);
        asio::co_spawn(strand_, watchWrites(shared_from_this()), Platform::logFailure(log_, "relay write watch"));
    }

    // Stops the pings and every pending deadline.
    void endKeepAlive()
    {
        // Set before the cancels: a wait that has already elapsed can no longer be cancelled, and
        // its loop then learns from this flag that it must end.
        ended_ = true;
        if (pingTimer_)
            pingTimer_->cancel();
        if (stallTimer_)
            stallTimer_->cancel();
        for (auto& [ping, deadline] : pongDeadlines_)
            finish(*deadline);
        pongDeadlines_.clear();
    }

private:
    void pongArrived(std::string_view payload)
    {
        // A pong with an unknown payload, or a second one for the same ping, finds no entry and
        // changes nothing.
        auto found = pongDeadlines_.find(std::string(payload));
        if (found == pongDeadlines_.end())
            return;
        finish(*found->second);
        pongDeadlines_.erase(found);
    }

    static void finish(PongDeadline& deadline)
    {
        deadline.finished = true;
        deadline.timer->cancel();
    }

    // Static, with the socket as a parameter, so that the coroutine's own frame keeps it alive
    // across the waits.
    static asio::awaitable<void> keepAlive(std::shared_ptr<Socket> socket)
    {
        while (co_await socket->pingTimer_->wait(socket->timing_.pingInterval)) {
            if (socket->ended_)
                co_return;
            auto deadline = std::make_shared<PongDeadline>();
            deadline->timer = socket->timing_.clock->makeTimer(socket->strand_);
            std::string payload = std::to_string(++socket->pingsSent_);
            // Entered before the ping is written, since the pong may arrive before this coroutine
            // resumes from the write.
            socket->pongDeadlines_.emplace(payload, deadline);
            const auto error = co_await socket->webSocket_->ping(std::move(payload));
            // If the deadline is already settled, as endKeepAlive settles all of them, the error
            // calls for no drop, and the watchPong started below ends without effect.
            if (error && !deadline->finished) {
                finish(*deadline);
                socket->webSocket_->drop();
                continue;
            }
            // The deadline counts from the ping's leaving: behind a congested socket it waits
            // with the envelopes, and the pong cannot be earlier than they are read.
            asio::co_spawn(socket->strand_, watchPong(socket, deadline), Platform::logFailure(socket->log_, "pong deadline"));
        }
    }

    static asio::awaitable<void> watchPong(std::shared_ptr<Socket> socket, std::shared_ptr<PongDeadline> deadline)
    {
        const bool elapsed = co_await deadline->timer->wait(socket->timing_.pongDeadline);
        // The flag is checked as well, because the pong may be handled after the timer elapsed but
        // before this coroutine resumes.
        if (!elapsed || deadline->finished)
            co_return;
        deadline->finished = true;
        socket->webSocket_->drop();
    }

    // Drops the socket once its writes have been stuck for the limit: the relay no longer reads
    // it, and a ping held behind them would never come due.
    static asio::awaitable<void> watchWrites(std::shared_ptr<Socket> socket)
    {
        constexpr int looksPerLimit = 4;
        // With a limit of 60 s there is a look every 15 s, and the fourth fruitless one in a row
        // drops the socket.
        const auto look = socket->timing_.writeStallLimit / looksPerLimit;
        auto& webSocket = *socket->webSocket_;
        std::uint64_t seen = webSocket.writeProgress();
        int stuck = 0;
        while (co_await socket->stallTimer_->wait(look)) {
            if (socket->ended_)
                co_return;
            const std::uint64_t progress = webSocket.writeProgress();
            // An idle socket makes no progress either, so only a look that finds a write pending
            // counts. Any progress starts the count again.
            stuck = webSocket.writing() && progress == seen ? stuck + 1 : 0;
            seen = progress;
            if (stuck == looksPerLimit) {
                const auto limit = std::chrono::duration_cast<std::chrono::seconds>(socket->timing_.writeStallLimit);
                socket->log_.info("The relay took no bytes for " + std::to_string(limit.count()) + " s");
                webSocket.drop();
                co_return;
            }
        }
    }

    // Declared before the WebSocket and the write gate, which are built on it; members are
    // initialised in the order of their declaration.
    Platform::Strand strand_;
    const Timing timing_;
    const std::shared_ptr<RelayWebSocket> webSocket_;
    // A one-slot gate: a WebSocket allows one write at a time.
    asio::experimental::channel<void(error_code)> writeTurn_;
    std::unique_ptr<Platform::WaitTimer> pingTimer_;
    std::unique_ptr<Platform::WaitTimer> stallTimer_;
    std::map<std::string, std::shared_ptr<PongDeadline>, std::less<>> pongDeadlines_;
    std::uint64_t pingsSent_ = 0;
    bool ended_ = false;
    Platform::Logger log_{"relay"};
};

std::shared_ptr<AmbrelConnection> AmbrelConnection::make(asio::any_io_executor executor,
    std::shared_ptr<APIClient> api, std::shared_ptr<Platform::HTTPSession> http, Options options)
{
    // The constructor is private, which std::make_shared cannot reach, and the object must be
    // owned by a shared_ptr before any method calls shared_from_this().
    return std::shared_ptr<AmbrelConnection>(
        new AmbrelConnection(std::move(executor), std::move(api), std::move(http), std::move(options)));
}

AmbrelConnection::AmbrelConnection(asio::any_io_executor executor, std::shared_ptr<APIClient> api,
    std::shared_ptr<Platform::HTTPSession> http, Options options)
    : api_(std::move(api))
    , http_(std::move(http))
    , options_(withDefaults(std::move(options)))
    , strand_(asio::make_strand(executor))
    , events_(executor, options_.inboundBytes)
{
}

asio::awaitable<ConnectionState> AmbrelConnection::state()
{
    // The lambda takes `self` as a parameter instead of capturing it: a parameter is copied into
    // the coroutine's frame, while captures would die with the temporary lambda before the body
    // runs. shared_from_this() goes along as the owner behind the raw pointer. The methods below
    // follow the same pattern.
    return Platform::onStrand(strand_, [](AmbrelConnection* self) -> asio::awaitable<ConnectionState> {
        co_return self->state_;
    }(this), shared_from_this());
}

asio::awaitable<std::int64_t> AmbrelConnection::maxEnvelopeBytes()
{
    return Platform::onStrand(strand_, [](AmbrelConnection* self) -> asio::awaitable<std::int64_t> {
        co_return self->maxEnvelopeBytes_;
    }(this), shared_from_this());
}

asio::awaitable<void> AmbrelConnection::start()
{
    return Platform::onStrand(strand_, [](AmbrelConnection* self) -> asio::awaitable<void> {
        self->startOnStrand();
        co_return;
    }(this), shared_from_this());
}

asio::awaitable<void> AmbrelConnection::stop()
{
    return Platform::onStrand(strand_, [](AmbrelConnection* self) -> asio::awaitable<void> {
        self->stopOnStrand();
        co_return;
    }(this), shared_from_this());
}

asio::awaitable<void> AmbrelConnection::reconnectNow()
{
    return Platform::onStrand(strand_, [](AmbrelConnection* self) -> asio::awaitable<void> {
        if (self->state_.is<ConnectionState::Connected>())
            co_return;
        // The next failure then waits as after a first one. If no loop is waiting, wake() does
        // nothing, so a stopped connection is not started by this.
        self->attempt_ = 0;
        self->wake();
    }(this), shared_from_this());
}

asio::awaitable<void> AmbrelConnection::reset()
{
    return Platform::onStrand(strand_, [](AmbrelConnection* self) -> asio::awaitable<void> {
        // The generation and running_ stay as they are, so the read that ends with the close takes
        // the loop's ordinary path for failures.
        if (self->socket_)
            self->socket_->webSocket().close(goingAway);
        co_return;
    }(this), shared_from_this());
}

asio::awaitable<void> AmbrelConnection::send(EnvelopeFrame frame)
{
    return Platform::onStrand(strand_, sendOnStrand(std::move(frame)), shared_from_this());
}

void AmbrelConnection::startOnStrand()
{
    assert(strand_.running_in_this_thread());
    if (running_)
        return;
    // Set before the loop is spawned, so that a second start finds it and no two current loops can
    // exist.
    running_ = true;
    const auto generation = ++generation_;
    asio::co_spawn(strand_,
        [](std::shared_ptr<AmbrelConnection> self, std::uint64_t generation) -> asio::awaitable<void> {
            co_await self->connectLoop(generation);
        }(shared_from_this(), generation),
        Platform::logFailure(log_, "relay connect loop"));
}

void AmbrelConnection::stopOnStrand()
{
    assert(strand_.running_in_this_thread());
    running_ = false;
    ++generation_; // The loop, wherever it waits, changes nothing from now on.
    if (socket_) {
        socket_->webSocket().close(goingAway);
        socket_.reset();
    }
    // The generation has already moved on, so a loop woken from its delay ends instead of trying
    // again.
    wake();
    if (state_.is<ConnectionState::Disconnected>())
        return;
    state_ = ConnectionState{ConnectionState::Disconnected{}};
    events_.push(AmbrelConnectionEvent{state_});
}

// running_ alone would not do. If loop 1 still waits for something while a stop raises the number
// to 2 and a start to 3, running_ is true again, yet loop 1 must not act beside loop 3.
bool AmbrelConnection::isCurrent(std::uint64_t generation) const { return running_ && generation == generation_; }

asio::awaitable<void> AmbrelConnection::connectLoop(std::uint64_t generation)
{
    while (isCurrent(generation)) {
        setState(ConnectionState{ConnectionState::Connecting{}});
        // The error is carried out of the handler because co_await is not allowed inside a catch
        // block, and the delay below needs it.
        std::exception_ptr failure;
        try {
            co_await attemptConnection(generation);
        } catch (...) {
            failure = std::current_exception();
        }
        // Comes before anything is changed: socket_ and the state may belong to a newer loop by
        // now. A final close code also ends the loop here, as handleClose has cleared running_ and
        // set the state.
        if (!isCurrent(generation))
            co_return;
        if (failure && isUnauthorized(failure)) {
            log_.warning("The relay connection stops: the account is signed out");
            running_ = false;
            setState(ConnectionState{ConnectionState::Stopped{ConnectionState::signedOut}});
            co_return;
        }
        if (failure)
            log_.info("The relay connection failed: " + describe(failure));
        socket_.reset();
        // A hello sets the count to 0, so a connection lost after it waits 1.8 s times the jitter,
        // 1.26 to 2.34 s.
        const double delay = reconnectDelay(++attempt_, options_.random);
        setState(ConnectionState{ConnectionState::Waiting{delay}});
        co_await sleep(delay);
    }
}

asio::awaitable<void> AmbrelConnection::attemptConnection(std::uint64_t generation)
{
    const std::string token = co_await api_->accessToken();
    // A stop may have come while the token was fetched; going on would put a stale socket into
    // socket_.
    if (!isCurrent(generation))
        co_return;
    const auto url = api_->webSocketURL();
    auto socket = makeSocket(url);
    // Stored before the handshake, so that stop() and reset() can close a socket that is still
    // opening.
    socket_ = socket;
    std::string authorization = "Bearer " + token;
    co_await socket->webSocket().open(url, std::move(authorization), options_.handshakeTimeout);
    co_await receiveLoop(std::move(socket), generation);
}

std::shared_ptr<AmbrelConnection::Socket> AmbrelConnection::makeSocket(const urls::url& url)
{
    Socket::Timing timing{options_.pingInterval, options_.pongDeadline, options_.writeStallLimit, options_.clock};
    // A null context stands for a connection without TLS, chosen for any scheme other than wss.
    asio::ssl::context* tls = url.scheme_id() == urls::scheme::wss ? &http_->tlsContext() : nullptr;
    return std::make_shared<Socket>(strand_, std::move(timing), tls);
}

asio::awaitable<void> AmbrelConnection::receiveLoop(std::shared_ptr<Socket> socket, std::uint64_t generation)
{
    socket->startKeepAlive();
    while (isCurrent(generation)) {
        // A consumer that falls behind stops the reading, and so the relay's sending to us.
        co_await events_.room();
        if (!isCurrent(generation))
            break;
        auto [error, text] = co_await socket->webSocket().read();
        if (error) {
            // The close code is judged before the throw: a final one clears running_, so
            // connectLoop ends instead of retrying after the error.
            if (isCurrent(generation))
                handleClose(socket->webSocket().closeCode());
            socket->endKeepAlive();
            throw boost::system::system_error(error);
        }
        // A message that was being read when stop() came is discarded.
        if (isCurrent(generation))
            receive(socket->webSocket().message(), text);
    }
    socket->endKeepAlive();
}

// Binary messages are envelopes and text messages control frames. One that cannot be decoded is
// logged and dropped, and the connection goes on. Accepted ones are charged to the queue with
// their size on the wire.
void AmbrelConnection::receive(std::span<const std::uint8_t> message, bool text)
{
    if (!text) {
        try {
            events_.push(AmbrelConnectionEvent{EnvelopeFrame::decode(message)}, message.size());
        } catch (const EnvelopeFrame::FrameError& error) {
            log_.debug(std::string("Dropped a binary message that is no envelope: ") + error.what());
        }
        return;
    }
    auto frame = ControlFrame::parse(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
    if (!frame) {
        log_.debug("Dropped a text message that is no control frame");
        return;
    }
    // The hello, not the finished handshake, makes the connection count as connected. `hello`
    // points into `frame` and must be used before the move below, so consumers see the new state
    // ahead of the hello itself.
    if (const auto* hello = std::get_if<ControlFrame::Hello>(&frame->value)) {
        maxEnvelopeBytes_ = hello->maxEnvelopeBytes;
        attempt_ = 0;
        setState(ConnectionState{ConnectionState::Connected{}});
    }
    events_.push(AmbrelConnectionEvent{std::move(*frame)}, message.size());
}

void AmbrelConnection::handleClose(int code)
{
    if (code != revokedCode && code != replacedCode)
        return;
    log_.warning("The relay closed the connection with " + std::to_string(code));
    // Cleared so that the loop ends, and also so that a later start() is able to begin a new one.
    running_ = false;
    setState(ConnectionState{
        ConnectionState::Stopped{code == revokedCode ? ConnectionState::revoked : ConnectionState::replaced}});
}

asio::awaitable<void> AmbrelConnection::sendOnStrand(EnvelopeFrame frame)
{
    assert(strand_.running_in_this_thread());
    // A socket that is open but has had no hello yet is refused as well.
    if (!socket_ || !state_.is<ConnectionState::Connected>())
        throw APIError::network();
    const auto bytes = frame.encoded();
    // Swapping with an empty value gives the memory back, where clear() could keep the capacity
    // allocated.
    Foundation::Bytes().swap(frame.body); // The message waits for the socket as one copy.
    // Held locally, since a stop or a reconnect may reset socket_ while this send waits.
    const auto socket = socket_;
    const auto error = co_await socket->send(bytes);
    if (error)
        throw boost::system::system_error(error);
}

void AmbrelConnection::setState(ConnectionState state)
{
    // An unchanged state sends no event, so consumers see changes only.
    if (state == state_)
        return;
    state_ = std::move(state);
    // Built from state_, as the parameter has been moved from.
    events_.push(AmbrelConnectionEvent{state_});
}

asio::awaitable<void> AmbrelConnection::sleep(double seconds)
{
    std::shared_ptr<Platform::WaitTimer> timer = options_.clock->makeTimer(strand_);
    wakeUp_ = timer;
    const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
    co_await timer->wait(delay);
    // wake() may have cleared the member and a newer loop stored its own timer before this one
    // resumes; clearing that would leave the newer wait impossible to wake.
    if (wakeUp_ == timer)
        wakeUp_.reset();
}

void AmbrelConnection::wake()
{
    if (!wakeUp_)
        return;
    // Cancelling ends the wait together with its timer, which so cannot end a later wait.
    wakeUp_->cancel();
    wakeUp_.reset();
}

} // namespace AmbrelClient

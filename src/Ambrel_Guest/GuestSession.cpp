/*
 * Serves a host connection by reading packets from the channel one at a time, turning each into a
 * keyframe request or a screen or input call, and sending the call's result or error back under
 * the request's id. Screen work is awaited on the screen service's strand, while the session's own
 * state is used on the main strand without a lock. Each such await lets other main-strand work in,
 * so close(), the watchdog or a stream-end callback can act in the middle of a request. A start
 * sets up the active stream, its epoch and perhaps a lease, which input() then requires.
 */
#include "Ambrel_Guest/GuestSession.hpp"

#include "AmbrelClient/Peer/Calls/RPCResponseBuilders.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/GuestDesktopPacket.hpp"
#include "AmbrelProtocol/InputEvent.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/SecureRandom.hpp"
#include "Foundation/UUIDText.hpp"

#include <cassert>
#include <cstring>

namespace AmbrelGuest {

namespace {

using AmbrelProtocol::GuestDesktopPacket;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using Foundation::JSONValue;

const Platform::Logger& guestSessionLog()
{
    static const Platform::Logger logger("screen");
    return logger;
}

// Gives one answer for an unknown stream, a missing target and a missing lease, so the host cannot
// tell these cases apart.
RPCErrorInfo controlUnavailable()
{
    return {RPCErrorInfo::Code::Forbidden,
        "Control is unavailable. Check Accessibility permission in the VM and reopen the desktop."};
}

// Uniform over 1 to 2^32 - 1.
std::uint32_t randomStreamId()
{
    for (;;) {
        const auto bytes = Foundation::secureRandomBytes(sizeof(std::uint32_t));
        std::uint32_t id = 0;
        std::memcpy(&id, bytes.data(), sizeof id);
        // Drawing again on zero, rather than replacing it with a fixed value, keeps the other
        // values equally likely.
        if (id != 0)
            return id;
    }
}

} // namespace

// Shared by the session and the watch() coroutine, which holds the session only weakly and so
// needs the timer to outlive it.
struct GuestSession::Watchdog {
    std::unique_ptr<Platform::WaitTimer> timer;
    // Covers a cancel that comes when no wait is pending: watch() reads it before and after each
    // wait.
    bool cancelled = false;
};

std::shared_ptr<GuestSession> GuestSession::create(Platform::Strand mainStrand, Options options)
{
    // The clocks are filled in here because later code dereferences them unchecked. A clock passed
    // in as a plain pointer must outlive the session.
    if (!options.uptime)
        options.uptime = &Platform::systemUptimeClock();
    if (!options.waitClock)
        options.waitClock = Platform::bootWaitClock();
    // The constructor is private, out of reach of std::make_shared. The object must be owned by a
    // shared_ptr, since screen() and run() call weak_from_this().
    return std::shared_ptr<GuestSession>(new GuestSession(std::move(mainStrand), std::move(options)));
}

GuestSession::GuestSession(Platform::Strand mainStrand, Options options)
    : strand_(std::move(mainStrand))
    , options_(std::move(options))
{
}

GuestSession::~GuestSession()
{
    // Null if run() was never started. Otherwise watch() may still be waiting with its own
    // reference to the watchdog.
    if (watchdog_) {
        watchdog_->cancelled = true;
        watchdog_->timer->cancel();
    }
}

std::shared_ptr<Ambrel::Screen::ScreenService> GuestSession::screen()
{
    if (screen_)
        return screen_;
    ScreenCallbacks callbacks;
    // Both hold the session weakly and do their work on the main strand.
    callbacks.send = [weak = weak_from_this(), strand = strand_](
                         std::string, AmbrelProtocol::StreamFrame frame) -> asio::awaitable<void> {
        const auto session = weak.lock();
        if (!session)
            co_return;
        // The session and frame go in as parameters, which the coroutine keeps in its own frame,
        // so it does not depend on the lambda object.
        auto sending = [](std::shared_ptr<GuestSession> session, AmbrelProtocol::StreamFrame frame) -> asio::awaitable<void> {
            session->sendVideo(frame);
            co_return;
        };
        auto work = sending(session, std::move(frame));
        co_await Platform::onStrand(strand, std::move(work));
    };
    callbacks.stopped = [weak = weak_from_this(), strand = strand_](
                            std::string, std::uint32_t streamId, std::string reason) -> asio::awaitable<void> {
        const auto session = weak.lock();
        if (!session)
            co_return;
        auto notifying = [](std::shared_ptr<GuestSession> session, std::uint32_t streamId,
                             std::string reason) -> asio::awaitable<void> {
            session->streamStopped(streamId, reason);
            co_return;
        };
        auto work = notifying(session, streamId, std::move(reason));
        co_await Platform::onStrand(strand, std::move(work));
    };
    callbacks.firstStreamId = options_.firstStreamId ? *options_.firstStreamId : randomStreamId();
    screen_ = options_.makeScreen(std::move(callbacks));
    return screen_;
}

asio::awaitable<void> GuestSession::run()
{
    assert(strand_.running_in_this_thread());
    watchdog_ = std::make_shared<Watchdog>();
    watchdog_->timer = options_.waitClock->makeTimer(strand_);
    // The weak pointer keeps the watchdog from prolonging the session's life.
    asio::co_spawn(strand_, watch(weak_from_this(), watchdog_, options_.watchdogPeriod),
        Platform::logFailure(guestSessionLog(), "Guest control lease watchdog"));

    const auto channel = options_.channel;
    // One packet at a time, its reply included: requests never interleave.
    for (;;) {
        auto packet = co_await channel->receive();
        if (!packet || closed_)
            break;
        // A keyframe request gets no reply, and a request in the same packet is not looked at.
        if (packet->keyframe) {
            const auto service = screen();
            std::string owner = streamOwner;
            auto work = service->requestKeyframe(*packet->keyframe, std::move(owner));
            co_await Platform::onStrand(service->strand(), std::move(work));
            continue;
        }
        // A packet with neither a keyframe request nor a request ends the connection.
        if (!packet->request) {
            close();
            break;
        }
        AmbrelProtocol::RPCRequest request = std::move(*packet->request);
        GuestDesktopPacket reply;
        reply.response = co_await answer(std::move(request));
        // The session may have been closed while the request was being answered, and then the
        // reply is dropped.
        if (closed_)
            break;
        try {
            channel->send(reply);
        } catch (const std::exception& error) {
            guestSessionLog().warning(std::string("A desktop reply could not be sent: ") + error.what());
            // This does not leave the loop by itself; the closed_ check after the next receive()
            // does.
            close();
        }
    }
    close();
    // Tests the member instead of calling screen(), which would create a service just to stop it.
    if (screen_) {
        std::string owner = streamOwner;
        auto work = screen_->stopStreams(std::move(owner));
        co_await Platform::onStrand(screen_->strand(), std::move(work));
    }
}

void GuestSession::close()
{
    if (closed_)
        return;
    // Set before the calls below, so that a nested close() returns at once.
    closed_ = true;
    if (watchdog_) {
        watchdog_->cancelled = true;
        watchdog_->timer->cancel();
    }
    if (lease_)
        lease_->invalidate();
    options_.input->releaseAll();
    options_.channel->close();
}

asio::awaitable<AmbrelProtocol::RPCResponse> GuestSession::answer(AmbrelProtocol::RPCRequest request)
{
    // Copied first, because the request is moved into handle() and both outcomes need the id.
    std::string id = request.id;
    std::optional<RPCErrorInfo> failure;
    try {
        JSONValue result = co_await handle(std::move(request));
        // An RPCErrorInfo thrown by a handler keeps its own code, while another standard exception
        // becomes InternalError with its text.
        co_return AmbrelProtocol::RPCResponse{std::move(id), std::move(result), std::nullopt};
    } catch (const RPCErrorInfo& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = RPCErrorInfo(RPCErrorInfo::Code::InternalError, error.what());
    }
    co_return AmbrelClient::failure(std::move(id), std::move(*failure));
}

asio::awaitable<JSONValue> GuestSession::handle(AmbrelProtocol::RPCRequest request)
{
    JSONValue params = std::move(request.params);
    const RPCMethod method = request.method;
    if (method == RPCMethod::ScreenList)
        co_return co_await list(std::move(params));
    if (method == RPCMethod::ScreenStart)
        co_return co_await start(std::move(params));
    if (method == RPCMethod::ScreenStop)
        co_return co_await stop(std::move(params));
    // Refused whatever the parameters say, even while a lease is held.
    if (method == RPCMethod::ScreenFocus)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "VM window focus requires the current control lease.");
    if (method == RPCMethod::ScreenInput)
        co_return co_await input(std::move(params));
    if (method == RPCMethod::ScreenSnapshot)
        co_return co_await snapshot(std::move(params));
    throw RPCErrorInfo(
        RPCErrorInfo::Code::Forbidden, "The VM desktop component only handles screen and input requests.");
}

asio::awaitable<JSONValue> GuestSession::list(JSONValue params)
{
    const auto decoded = AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenListParams>(params);
    const auto service = screen();
    auto work = service->list(decoded.boundedThumbnailWidth());
    const auto result = co_await Platform::onStrand(service->strand(), std::move(work));
    co_return AmbrelProtocol::wire(result);
}

asio::awaitable<JSONValue> GuestSession::start(JSONValue params)
{
    // Even a start whose parameters do not read ends control of the earlier stream.
    endControl();
    auto decoded = AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenStartParams>(params);
    const auto service = screen();
    std::string owner = streamOwner;
    auto starting = service->start(std::move(owner), std::move(decoded));
    auto result = co_await Platform::onStrand(service->strand(), std::move(starting));
    // close() can run during the await above. The new stream is then stopped, and no lease is
    // granted.
    if (closed_) {
        std::string stillOwner = streamOwner;
        auto stopping = service->stopStreams(std::move(stillOwner));
        co_await Platform::onStrand(service->strand(), std::move(stopping));
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Connection closed.");
    }
    activeStream_ = result.streamId;
    streamEpoch_ = Foundation::newUpperCaseUUIDText();
    result.streamEpoch = streamEpoch_;
    // Asked at every start, so a change in permissions takes effect with the next stream.
    if (options_.input->hasInputPermissions()) {
        // Replaces the earlier lease, which endControl() has invalidated, instead of reviving it.
        lease_.emplace(options_.uptime->now(), Foundation::newUpperCaseUUIDText());
        result.inputLease = lease_->grant();
    } else {
        lease_.reset(); // The host may watch but not control.
    }
    co_return AmbrelProtocol::wire(result);
}

asio::awaitable<JSONValue> GuestSession::stop(JSONValue params)
{
    // Decoded before anything changes, so unlike in start(), unreadable parameters leave control
    // as it was.
    const auto stream = AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenStreamRef>(params);
    // Only the stream started last, named by the epoch of that start: a late stop for an
    // earlier start must not end the stream that replaced it.
    if (!activeStream_ || *activeStream_ != stream.streamId || !stream.streamEpoch || !streamEpoch_
        || *stream.streamEpoch != *streamEpoch_)
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Desktop session ended.");
    // Keys are released before the wait for the service. With activeStream_ cleared, a repeated
    // stop gets NotFound.
    endControl();
    streamEpoch_.reset();
    const auto service = screen();
    std::string reason = "stopped";
    auto work = service->stop(stream.streamId, std::move(reason), false);
    co_await Platform::onStrand(service->strand(), std::move(work));
    co_return AmbrelProtocol::wire(AmbrelProtocol::Empty{});
}

asio::awaitable<JSONValue> GuestSession::input(JSONValue params)
{
    const auto batch = AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenInputParams>(params);
    // Refusing here leaves the lease alone: with stream 8 active, a late batch for stream 7 does
    // not end control of stream 8.
    if (!activeStream_ || *activeStream_ != batch.streamId)
        throw controlUnavailable();
    const auto service = screen();
    std::string owner = streamOwner;
    auto work = service->streamTarget(*activeStream_, std::move(owner));
    const auto target = co_await Platform::onStrand(service->strand(), std::move(work));
    // lease_ is empty when the start found no input permissions, although the stream itself is
    // active.
    if (!target || !lease_)
        throw controlUnavailable();
    // Any refused or failed batch ends control until the next start.
    try {
        // The order matters: the whole batch is validated and the lease checked before the first
        // event is applied, so a refused batch injects nothing.
        AmbrelProtocol::InputEvent::validateBatch(batch.events);
        lease_->accept(batch.lease, options_.uptime->now());
        options_.input->apply(batch.events, *target);
    } catch (...) {
        if (lease_)
            lease_->invalidate();
        // apply() may have pressed keys before it failed. The rethrow hands the original error to
        // answer().
        options_.input->releaseAll();
        throw;
    }
    co_return AmbrelProtocol::wire(AmbrelProtocol::Empty{});
}

// Needs neither an active stream nor a lease.
asio::awaitable<JSONValue> GuestSession::snapshot(JSONValue params)
{
    const auto decoded = AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenSnapshotParams>(params);
    const auto service = screen();
    auto work = service->snapshot(decoded.target, decoded.maxSize);
    const auto result = co_await Platform::onStrand(service->strand(), std::move(work));
    co_return AmbrelProtocol::wire(result);
}

// Leaves streamEpoch_ in place: start() replaces it and stop() clears it, and with no active
// stream it matches nothing.
void GuestSession::endControl()
{
    if (lease_)
        lease_->invalidate();
    options_.input->releaseAll();
    activeStream_.reset();
}

void GuestSession::sendVideo(const AmbrelProtocol::StreamFrame& frame)
{
    GuestDesktopPacket packet;
    packet.video = frame.encoded();
    options_.channel->send(packet); // A failure goes back to the frame sender.
}

void GuestSession::streamStopped(std::uint32_t streamId, const std::string& reason)
{
    // An empty activeStream_ compares unequal to every identifier. The end of another stream is
    // still reported to the host but leaves control untouched.
    if (activeStream_ == streamId) {
        if (lease_)
            lease_->invalidate();
        options_.input->releaseAll();
    }
    GuestDesktopPacket packet;
    packet.stopped = AmbrelProtocol::ScreenStreamRef{streamId, std::nullopt, std::nullopt};
    packet.reason = reason;
    try {
        options_.channel->send(packet);
    } catch (const std::exception& error) {
        guestSessionLog().debug(std::string("A stream end could not be sent: ") + error.what());
    }
}

void GuestSession::checkLease()
{
    // Skipping an invalidated lease makes the release happen once per lapse, not on every tick.
    // The stream goes on, so the host can still watch.
    if (!lease_ || lease_->invalidated() || !lease_->expired(options_.uptime->now()))
        return;
    lease_->invalidate();
    options_.input->releaseAll();
}

// A lapse is noticed at the first check after it, so with the default period of 50 ms held keys
// are released roughly 50 ms late at worst.
asio::awaitable<void> GuestSession::watch(
    std::weak_ptr<GuestSession> weakSession, std::shared_ptr<Watchdog> watchdog, std::chrono::nanoseconds period)
{
    while (!watchdog->cancelled) {
        co_await watchdog->timer->wait(period);
        // Locked only after the wait and let go at the end of each pass, so the session can be
        // destroyed between checks.
        const auto session = weakSession.lock();
        if (watchdog->cancelled || !session || session->closed_)
            co_return;
        session->checkLease();
    }
}

} // namespace AmbrelGuest

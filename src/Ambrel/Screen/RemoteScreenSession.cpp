/*
 * Runs a remote desktop viewer's stream from its start request to its stop, together with the
 * input control that goes with it. start() registers the handlers, requests the stream and lets
 * adopt() take over the answer; from then on handleFrame() feeds the decoder, whose pictures land
 * in picture_. With a lease, runPump() calls flush() periodically, and a watcher per batch ends
 * control when its acknowledgement fails. stopControl() ends input but leaves the stream running,
 * while close() ends both. State can change wherever a coroutine suspends, so closed_, controlling
 * and controlGeneration_ are checked again after such points.
 */
#include "Ambrel/Screen/RemoteScreenSession.hpp"

#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/ErrorDescription.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <cassert>
#include <sstream>
#include <utility>

namespace Ambrel::Screen {

using AmbrelProtocol::HostEvent;
using AmbrelProtocol::InputEvent;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::ScreenStreamRef;
using AmbrelProtocol::StreamFrame;

namespace {

const std::string macUIName = "Mac";

// Fixed notation with six decimals, so 0.0423 becomes "0.042300s".
std::string seconds(double value)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(6);
    text << value;
    return text.str() + "s";
}

bool isMove(const InputEvent& event)
{
    return std::holds_alternative<InputEvent::Move>(event.action);
}

} // namespace

// The constructor is private, and the session must be owned by a shared_ptr from the start because
// its handlers and tasks rely on weak_from_this().
std::shared_ptr<RemoteScreenSession> RemoteScreenSession::make(
    Platform::Strand main, RemoteScreenLink& link, RemoteScreenChoice choice, Options options)
{
    return std::shared_ptr<RemoteScreenSession>(
        new RemoteScreenSession(std::move(main), link, std::move(choice), std::move(options)));
}

// The decoder callback holds picture_ itself rather than the session, so a picture that arrives
// late still has a place to go. picture_ must stay declared before video_, whose initializer
// copies it.
RemoteScreenSession::RemoteScreenSession(
    Platform::Strand main, RemoteScreenLink& link, RemoteScreenChoice choice, Options options)
    : main_(std::move(main))
    , link_(link)
    , choice_(std::move(choice))
    , options_(std::move(options))
    , sinkID_(Foundation::newUUIDText())
    , picture_(std::make_shared<NewestPicture>())
    , video_(main_.get_inner_executor(), [picture = picture_](DesktopVideo::Picture decoded) {
        picture->put(std::move(decoded));
    }, options_.decoderThreads)
    , controlGeneration_(Foundation::newUUIDText())
{
}

asio::awaitable<void> RemoteScreenSession::start()
{
    assert(main_.running_in_this_thread());
    // Before the request: formats the Proxy sends ahead of its answer are kept.
    registerHandlers();
    const double requestedAt = options_.uptime->now();
    AmbrelProtocol::ScreenStartParams params;
    params.target = choice_.target;
    params.maxFps = maxFps;
    params.maxSize = maxSize;
    params.quality = quality;
    params.bitrateKbps = bitrateKbps;
    params.desktopID = choice_.desktopID;
    std::optional<AmbrelProtocol::ScreenStartResult> answer;
    // The failure is carried out of the handler because C++ forbids co_await inside a catch block;
    // the other coroutines here do the same.
    std::exception_ptr failure;
    try {
        answer = co_await link_.startScreen(std::move(params));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await failStart(failure);
        co_return;
    }
    const double receivedAt = options_.uptime->now();
    log_.info("Remote desktop start roundtrip " + seconds(receivedAt - requestedAt));
    // A close() during the request found no streamID_ and so sent no stop; this branch has to send
    // it.
    if (closed_) {
        // The viewer went away meanwhile: end exactly the stream this request opened.
        ScreenStreamRef opened{answer->streamId, choice_.desktopID, answer->streamEpoch};
        co_await stopStream(std::move(opened));
        connecting.set(false);
        co_return;
    }
    if (!adopt(*answer, requestedAt, receivedAt)) {
        co_await close();
        connecting.set(false);
        co_return;
    }
    co_await requestKeyframe();
    connecting.set(false);
}

void RemoteScreenSession::registerHandlers()
{
    const std::weak_ptr<RemoteScreenSession> weak = weak_from_this();
    link_.addHandlers(
        sinkID_,
        [weak](StreamFrame frame) {
            if (const auto session = weak.lock())
                session->handleFrame(std::move(frame));
        },
        [weak](HostEvent event) {
            if (const auto session = weak.lock())
                session->handleEvent(std::move(event));
        });
}

asio::awaitable<void> RemoteScreenSession::failStart(std::exception_ptr failure)
{
    error.set(Platform::errorDescription(failure));
    co_await close();
    connecting.set(false);
}

// Sets streamID_ before anything can fail, so that after a false return close() still knows which
// stream to stop. The times around the request let the lease clock relate the Proxy's grant to
// this computer's uptime.
bool RemoteScreenSession::adopt(const AmbrelProtocol::ScreenStartResult& answer, double requestedAt, double receivedAt)
{
    streamID_ = answer.streamId;
    streamEpoch_ = answer.streamEpoch;
    grant_ = answer.inputLease;
    size.set(AmbrelProtocol::PixelSize{answer.width, answer.height});
    if (grant_) {
        try {
            inputClock_.emplace(*grant_, requestedAt, receivedAt);
        } catch (const RPCErrorInfo& invalid) {
            error.set(invalid.message);
            return false;
        }
    }
    controlling.set(inputClock_.has_value());
    // With streamID_ set, the kept format now passes handleFrame() as a normal one, and its size
    // replaces the answer's. Formats kept for other streams are dropped.
    if (const auto early = formats_.find(*streamID_); early != formats_.end()) {
        StreamFrame format = early->second;
        handleFrame(std::move(format));
    }
    formats_.clear();
    // Without a lease there is no pump, and so no check for the active application either: a
    // session that only watches goes on in the background.
    if (inputClock_)
        startPump();
    return true;
}

// Without a gateway the request is skipped silently, but a failed send closes the whole session.
asio::awaitable<void> RemoteScreenSession::requestKeyframe()
{
    const auto gateway = link_.gateway();
    if (!gateway || !streamID_)
        co_return;
    std::exception_ptr failure;
    try {
        StreamFrame request{StreamFrame::KeyframeRequest{*streamID_}};
        co_await gateway->stream(std::move(request), std::string(AmbrelProtocol::ProxyPrincipal::macUI));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    error.set(Platform::errorDescription(failure));
    co_await close();
}

asio::awaitable<void> RemoteScreenSession::close()
{
    assert(main_.running_in_this_thread());
    if (closed_)
        co_return;
    // Set before the first suspension, so a second call returns at once, even while the first
    // still waits for the Proxy to stop the stream.
    closed_ = true;
    cancelPump();
    pending_.clear();
    grant_.reset();
    inputClock_.reset();
    controlling.set(false);
    controlGeneration_ = Foundation::newUUIDText();
    cancelAcknowledgements();
    link_.removeHandlers(sinkID_);
    if (!streamID_)
        co_return;
    // Named first: GCC 12 destroys a braced temporary passed to a coroutine twice.
    ScreenStreamRef stream{*std::exchange(streamID_, std::nullopt), choice_.desktopID, streamEpoch_};
    co_await stopStream(std::move(stream));
}

asio::awaitable<void> RemoteScreenSession::stopStream(ScreenStreamRef stream)
{
    const std::uint32_t id = stream.streamId;
    try {
        co_await link_.stopScreen(std::move(stream));
    } catch (const std::exception& failure) {
        // The Proxy ends an orphaned stream itself; there is nothing to retry.
        log_.info("Remote desktop stream " + std::to_string(id) + " not stopped: " + failure.what());
    }
}

void RemoteScreenSession::send(InputEvent event)
{
    if (!controlling.get() || closed_)
        return;
    // Only neighbouring moves merge, which keeps clicks at their place: move, move, press, move is
    // queued as move, press, move.
    if (isMove(event) && !pending_.empty() && isMove(pending_.back()))
        pending_.back() = std::move(event);
    else
        pending_.push_back(std::move(event));
    if (pending_.size() > maxPendingEvents)
        stopControl("Input queue is full. Reopen the desktop to control it.");
}

asio::awaitable<void> RemoteScreenSession::flush()
{
    assert(main_.running_in_this_thread());
    if (!streamID_ || !inputClock_ || !controlling.get() || closed_)
        co_return;
    // Emptied before the first suspension, so events queued while this batch is being sent go into
    // the next one. An empty batch is still sent with its own number and proof.
    std::vector<InputEvent> batch = std::exchange(pending_, {});
    ++sequence_;
    const double now = options_.uptime->now();
    std::exception_ptr failure;
    try {
        co_await sendBatch(std::move(batch), now);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    log_.info("Remote control stopped at sequence " + std::to_string(sequence_) + ", roundtrip "
        + seconds(options_.uptime->now() - now));
    stopControl(Platform::errorDescription(failure));
}

asio::awaitable<void> RemoteScreenSession::sendBatch(std::vector<InputEvent> batch, double now)
{
    const auto gateway = link_.gateway();
    // If nothing is acknowledged, batches 1 to 24 go out and batch 25 finds 24 outstanding, more
    // than 23, and fails. At one batch per 100 ms that is after about 2.4 s.
    if (acknowledgements_.size() > maxOutstandingAcknowledgements || !gateway)
        throw RPCErrorInfo(
            RPCErrorInfo::Code::Unavailable, "Desktop control acknowledgements are delayed. Reopen the desktop.");
    const std::uint64_t batchSequence = sequence_;
    AmbrelProtocol::ScreenInputParams input;
    input.lease = inputClock_->proof(batchSequence, now);
    input.streamId = *streamID_;
    input.events = std::move(batch);
    input.desktopID = choice_.desktopID;
    const std::string generation = controlGeneration_;
    AmbrelClient::ProxyInputTask task
        = co_await gateway->enqueueInput(std::move(input), std::string(AmbrelProtocol::ProxyPrincipal::macUI), macUIName);
    // Control may have ended while the batch was being enqueued. Its task was not yet in
    // acknowledgements_, so cancelAcknowledgements() could not reach it and it is cancelled here.
    if (closed_ || !controlling.get() || controlGeneration_ != generation) {
        task.cancel();
        co_return;
    }
    watchAcknowledgement(std::move(task), batchSequence, generation);
}

// The new generation makes watchers of the ended period ignore their failures. streamID_ and the
// link's handlers stay untouched, which is what keeps the video going.
void RemoteScreenSession::stopControl(const std::string& reason)
{
    controlGeneration_ = Foundation::newUUIDText();
    cancelAcknowledgements();
    cancelPump();
    pump_.reset();
    pending_.clear();
    grant_.reset();
    inputClock_.reset();
    controlling.set(false);
    error.set("Remote control stopped: " + reason + " Video remains available. Reopen the desktop to control it.");
}

void RemoteScreenSession::handleFrame(StreamFrame frame)
{
    if (closed_)
        return;
    if (const auto* format = std::get_if<StreamFrame::VideoFormat>(&frame.value)) {
        if (!streamID_) {
            // The size is tested before inserting, so up to four formats are kept: the fourth
            // enters while three are held, and the next is refused, even for a stream id already
            // present.
            if (formats_.size() <= maxEarlyFormats)
                formats_.insert_or_assign(format->streamId, frame);
            return;
        }
        if (format->streamId != *streamID_)
            return;
        // `format` points into `frame`, so the size must be read before the frame is moved to the
        // decoder.
        size.set(AmbrelProtocol::PixelSize{format->width, format->height});
        video_.apply(std::move(frame));
        return;
    }
    if (const auto* video = std::get_if<StreamFrame::VideoFrame>(&frame.value)) {
        if (streamID_ && video->streamId == *streamID_)
            video_.apply(std::move(frame));
    }
}

void RemoteScreenSession::handleEvent(HostEvent event)
{
    const auto* stopped = std::get_if<HostEvent::ScreenStopped>(&event.value);
    if (!stopped)
        return;
    // Stream id 0 ends every stream: the Proxy itself went away.
    if (stopped->streamId != 0 && (!streamID_ || *streamID_ != stopped->streamId))
        return;
    error.set(stopped->reason);
    // This handler is no coroutine and cannot wait for close(), so the close is spawned; the
    // message is already set by then.
    asio::co_spawn(main_, closeLater(weak_from_this()), Platform::logFailure(log_, "remote desktop close"));
}

asio::awaitable<void> RemoteScreenSession::closeLater(std::weak_ptr<RemoteScreenSession> weak)
{
    if (const auto session = weak.lock())
        co_await session->close();
}

void RemoteScreenSession::startPump()
{
    pump_ = std::make_shared<Pump>();
    pump_->timer = options_.waitClock->makeTimer(main_);
    asio::co_spawn(main_, runPump(weak_from_this(), pump_), Platform::logFailure(log_, "remote input pump"));
}

void RemoteScreenSession::cancelPump()
{
    if (!pump_)
        return;
    pump_->cancelled = true;
    pump_->timer->cancel();
}

asio::awaitable<void> RemoteScreenSession::runPump(std::weak_ptr<RemoteScreenSession> weak, std::shared_ptr<Pump> pump)
{
    for (;;) {
        // Held strongly for one pass only. It is released before the wait, so a dropped session
        // can be destroyed meanwhile, and the next pass then finds it gone and ends.
        auto session = weak.lock();
        if (pump->cancelled || !session || session->closed_)
            co_return;
        // Control never goes on while the user works in another program; the stream ends too.
        if (!session->link_.isApplicationActive()) {
            co_await session->close();
            co_return;
        }
        // Refers to the clock itself, not to a member of the session, so it can still be read
        // after session.reset().
        const Platform::UptimeClock& uptime = *session->options_.uptime;
        const double passStart = uptime.now();
        co_await session->flush();
        session.reset();
        const auto spent = std::chrono::duration<double>(std::max(0.0, uptime.now() - passStart));
        // The time spent sending counts towards the period: a 30 ms flush leaves a 70 ms wait, and
        // one of 130 ms gives -30 ms, raised to zero below.
        const auto rest = std::chrono::duration_cast<Platform::WaitTimer::Duration>(pumpPeriod - spent);
        co_await pump->timer->wait(std::max(rest, Platform::WaitTimer::Duration::zero()));
    }
}

void RemoteScreenSession::watchAcknowledgement(AmbrelClient::ProxyInputTask task, std::uint64_t batch, std::string generation)
{
    auto watch = std::make_shared<Watch>(Watch{std::move(task), false});
    acknowledgements_[batch] = watch;
    asio::co_spawn(main_, awaitAcknowledgement(weak_from_this(), std::move(watch), batch, std::move(generation)),
        Platform::logFailure(log_, "remote input acknowledgement"));
}

void RemoteScreenSession::cancelAcknowledgements()
{
    // The map is emptied first, so the loop walks a detached copy that no watcher can change. Each
    // watch is marked before its task is cancelled, so the resulting failure is known to be
    // intended.
    for (const auto& [batch, watch] : std::exchange(acknowledgements_, {})) {
        watch->cancelled = true;
        watch->task.cancel();
    }
}

// Shares ownership of the watch, so the task outlives its removal from acknowledgements_ while it
// is awaited. The session is locked only after the wait, so an outstanding acknowledgement does
// not keep it alive.
asio::awaitable<void> RemoteScreenSession::awaitAcknowledgement(std::weak_ptr<RemoteScreenSession> weak,
    std::shared_ptr<Watch> watch, std::uint64_t batch, std::string generation)
{
    std::exception_ptr failure;
    try {
        co_await watch->task.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    const auto session = weak.lock();
    if (!session)
        co_return;
    if (!failure) {
        // Batch numbers are not reused within a session, so a late success from an earlier period
        // cannot remove another batch's entry.
        session->acknowledgements_.erase(batch);
        co_return;
    }
    // A failure of an ended control period neither stops control again nor replaces the message.
    if (watch->cancelled || session->controlGeneration_ != generation || session->closed_)
        co_return;
    session->stopControl(Platform::errorDescription(failure));
    session->acknowledgements_.erase(batch);
}

} // namespace Ambrel::Screen

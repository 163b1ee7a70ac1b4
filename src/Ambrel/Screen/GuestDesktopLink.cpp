/*
 * Runs a child process as the bridge to the guest program and shares its channel between requests
 * and video. request() files an outcome and a timer under the request's identifier before it
 * sends; readLoop() hands each packet to take(), which settles the outcome, paces a video frame or
 * posts a stream end. A failed reader, a failed forwarding or an expired time limit leads to
 * finish(), which closes the link once and settles what is outstanding. The background tasks hold
 * the link weakly, so they do not keep it alive, and the strand takes the place of a lock.
 */
#include "Ambrel/Screen/GuestDesktopLink.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelDesktop/DesktopChannel.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Platform/ChildProcess.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <deque>
#include <exception>
#include <utility>

namespace Ambrel::Screen {

using AmbrelProtocol::GuestDesktopPacket;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCResponse;
using AmbrelProtocol::StreamFrame;

namespace {

RPCErrorInfo linkUnavailable(std::string message)
{
    return {RPCErrorInfo::Code::Unavailable, std::move(message)};
}

// How long an ended child gets to exit after SIGTERM before it is killed, polled in steps.
constexpr auto linkReapPoll = std::chrono::milliseconds(50);
// 100 polls of 50 ms give the child about 5 seconds.
constexpr int linkReapPolls = 100;

// The completion of a task the link cannot go on without: a failure is logged and ends the
// link. It runs on the link's strand, where the task was spawned.
auto endingLinkOnFailure(std::weak_ptr<GuestDesktopLink> weak, std::string what)
{
    return [weak = std::move(weak), logged = Platform::logFailure(Support::screenLogger(), std::move(what))](
               std::exception_ptr failure) {
        // A null pointer means that the task ended normally, which leaves the link open.
        if (!failure)
            return;
        logged(failure);
        if (const auto link = weak.lock())
            link->finish(std::string(GuestDesktopLink::disconnectedReason));
    };
}

} // namespace

// Stream ends go to the device one at a time, in the order they happened, without holding up
// the reader; they outlive the link that reported them.
struct GuestDesktopLink::StoppedNotices : std::enable_shared_from_this<StoppedNotices> {
    StoppedNotices(Platform::Strand strand, Stopped stopped)
        : strand(std::move(strand))
        , stopped(std::move(stopped))
    {
    }

    void post(std::uint32_t streamId, std::string reason)
    {
        // One drain at a time empties the queue: a notice posted while it runs is only appended
        // and found on a later pass, which keeps the order.
        queue.emplace_back(streamId, std::move(reason));
        if (draining)
            return;
        draining = true;
        // A failure beyond a notice's own drops the notices waiting; later ones start again.
        asio::co_spawn(strand, drain(shared_from_this()),
            [notices = shared_from_this(), logged = Platform::logFailure(Support::screenLogger(), "Reporting VM desktop stream ends")](
                std::exception_ptr failure) {
                if (!failure)
                    return;
                logged(failure);
                notices->queue.clear();
                notices->draining = false;
            });
    }

    static asio::awaitable<void> drain(std::shared_ptr<StoppedNotices> notices)
    {
        while (!notices->queue.empty()) {
            // The notice leaves the queue before the await, so post() can append meanwhile and a
            // notice that fails is not tried again.
            auto [streamId, reason] = std::move(notices->queue.front());
            notices->queue.pop_front();
            try {
                auto telling = notices->stopped(streamId, std::move(reason));
                co_await std::move(telling);
            } catch (const std::exception& error) {
                Support::screenLogger().error(std::string("Reporting a VM desktop stream end failed: ") + error.what());
            }
        }
        // No await lies between the last check for an empty queue and this line, so on the strand
        // no notice can slip in and be left without a drain.
        notices->draining = false;
    }

    Platform::Strand strand;
    Stopped stopped;
    std::deque<std::pair<std::uint32_t, std::string>> queue;
    bool draining = false;
};

const std::string& GuestDesktopLink::startScript()
{
    // setsid -f starts the guest in a session of its own, and its streams go to /dev/null so that
    // it does not touch the pipes that nc takes over. The counter ends the wait at 30: n runs from
    // 1 to 29 with a 0.1 s sleep after each, about 2.9 seconds in all, and the next step exits
    // with 42.
    static const std::string script = "app=\"$HOME/.local/lib/ambrel-guest/ambrel-guest\"\n"
                                      "socket=\"${XDG_DATA_HOME:-$HOME/.local/share}/AmbrelGuest/desktop.sock\"\n"
                                      "test -x \"$app\" || exit 40\n"
                                      "DISPLAY=\"${DISPLAY:-:0}\" /usr/bin/setsid -f \"$app\" </dev/null >/dev/null 2>&1 "
                                      "|| exit 41\n"
                                      "n=0\n"
                                      "while ! test -S \"$socket\"; do\n"
                                      "  n=$((n+1)); test \"$n\" -lt 30 || exit 42\n"
                                      "  /bin/sleep 0.1\n"
                                      "done\n"
                                      "exec /usr/bin/nc -U \"$socket\"";
    return script;
}

std::shared_ptr<GuestDesktopLink> GuestDesktopLink::start(Options options)
{
    Platform::ChildProcessOptions command;
    command.executable = options.tart;
    command.arguments = {"exec", "-i", options.binding.vmName, "/bin/sh", "-c", startScript()};
    command.standardInput = Platform::ChildStream::Pipe;
    command.standardOutput = Platform::ChildStream::Pipe;
    command.standardError = Platform::ChildStream::Null;
    // The end reaches what tart started in turn.
    command.ownProcessGroup = true;
    // Made before the link exists, so a launch error reaches the caller with no link to wind down.
    auto process = std::make_shared<Platform::ChildProcess>(command);

    std::shared_ptr<GuestDesktopLink> link(new GuestDesktopLink(std::move(options)));
    link->channel_ = std::make_shared<AmbrelDesktop::DesktopChannel>(
        link->strand_.get_inner_executor(), process->output().get(), process->input().get());
    // The channel holds duplicates.
    process->output().reset();
    // Were the originals kept open, closing the channel would leave the child's input open.
    process->input().reset();
    link->process_ = std::move(process);
    // The reader gets its own shared pointer to the channel, since it holds the link only weakly
    // while it waits.
    asio::co_spawn(link->strand_, readLoop(link, link->channel_), endingLinkOnFailure(link, "VM desktop reader"));
    return link;
}

GuestDesktopLink::GuestDesktopLink(Options options)
    : strand_(std::move(options.strand))
    , binding_(std::move(options.binding))
    , send_(std::move(options.send))
    , clock_(std::move(options.clock))
    , limits_(options.limits)
    , notices_(std::make_shared<StoppedNotices>(strand_, std::move(options.stopped)))
{
}

GuestDesktopLink::~GuestDesktopLink()
{
    // This works during destruction because the tasks that finish() spawns own their state, the
    // process or the notices, and do not refer to the link.
    finish(std::string(disconnectedReason));
}

asio::awaitable<RPCResponse> GuestDesktopLink::request(AmbrelProtocol::RPCRequest request)
{
    // The identifier must be free, because the answer and the timer are matched by it alone.
    if (closed_ || pending_.size() >= maxPendingRequests || pending_.contains(request.id))
        throw linkUnavailable("VM desktop connection is unavailable.");
    auto outcome = std::make_shared<Platform::SharedOutcome<RPCResponse>>(strand_);
    pending_.emplace(request.id, outcome);
    // By default input gets 1 second and any other method 20 seconds.
    const auto limit = request.method == AmbrelProtocol::RPCMethod::ScreenInput ? limits_.input : limits_.other;
    std::shared_ptr<Platform::WaitTimer> timer = clock_->makeTimer(strand_);
    timeouts_.emplace(request.id, timer);
    asio::co_spawn(strand_, timeLimit(weak_from_this(), timer, limit),
        endingLinkOnFailure(weak_from_this(), "VM desktop request time limit"));
    try {
        GuestDesktopPacket packet;
        packet.request = std::move(request);
        channel_->send(packet);
    } catch (...) {
        // finish() also fails the outcome filed above, so the wait below throws the reason instead
        // of hanging.
        finish(std::string(disconnectedReason));
    }
    auto waiting = outcome->wait();
    co_return co_await std::move(waiting);
}

void GuestDesktopLink::finish(const std::string& reason)
{
    if (closed_)
        return;
    // Set before the teardown, so that a further call during it returns at once.
    closed_ = true;
    // The reader ends with the channel.
    if (channel_)
        channel_->close();
    // Null when start() failed before handing the process over; the destructor comes here then
    // too.
    if (process_) {
        if (!process_->tryWait())
            process_->signalGroup(SIGTERM);
        // The link may be going away: a failed reap only logs, and the process killed and reaped
        // as it is released.
        asio::co_spawn(
            strand_, reap(std::move(process_)), Platform::logFailure(Support::screenLogger(), "Reaping the VM desktop link"));
    }
    // The containers are swapped out before they are walked, so nothing that a cancel or a failure
    // sets off can change them under the loop.
    for (auto& [id, timer] : std::exchange(timeouts_, {}))
        timer->cancel();
    for (auto& [id, outcome] : std::exchange(pending_, {}))
        outcome->fail(std::make_exception_ptr(linkUnavailable(reason)));
    // A delivery under way checks closed_ after its unit, before it looks for its stream here.
    video_.clear();
    for (const std::uint32_t streamId : std::exchange(activeStreams_, {}))
        notices_->post(streamId, reason);
}

void GuestDesktopLink::requestKeyframe(std::uint32_t streamId)
{
    if (closed_)
        return;
    GuestDesktopPacket packet;
    packet.keyframe = streamId;
    try {
        channel_->send(packet);
    } catch (...) {
        // The next dropped frame asks again; a channel that failed ends the link by itself.
    }
}

asio::awaitable<void> GuestDesktopLink::readLoop(
    std::weak_ptr<GuestDesktopLink> weak, std::shared_ptr<AmbrelDesktop::DesktopChannel> channel)
{
    for (;;) {
        auto receiving = channel->receive();
        auto packet = co_await std::move(receiving);
        // Locked only after the wait: a strong reference held across it would keep an abandoned
        // link alive until the next packet.
        const auto link = weak.lock();
        if (!link || link->closed_)
            co_return;
        if (!packet) {
            link->finish(std::string(disconnectedReason));
            co_return;
        }
        if (!link->take(std::move(*packet)))
            co_return;
    }
}

// A packet is judged by the first part it carries, in the order response, video, stopped; one with
// none of them ends the link.
bool GuestDesktopLink::take(GuestDesktopPacket packet)
{
    if (packet.response) {
        answer(std::move(*packet.response));
        return true;
    }
    if (packet.video)
        return pace(*packet.video);
    if (packet.stopped) {
        const std::uint32_t streamId = packet.stopped->streamId;
        // Forgotten here, so that a later finish() does not report the same stream again.
        activeStreams_.erase(streamId);
        video_.erase(streamId);
        notices_->post(streamId, packet.reason.value_or(std::string(sessionEndedReason)));
        return true;
    }
    finish(std::string(disconnectedReason));
    return false;
}

void GuestDesktopLink::answer(RPCResponse response)
{
    // Cancelled so that the time limit of an answered request does not end the link.
    if (const auto timer = timeouts_.extract(response.id))
        timer.mapped()->cancel();
    if (response.result) {
        try {
            // No method is looked up for the answer, so each result is tried as that of a start. A
            // stream found this way is reported stopped if the link ends first.
            const auto started = AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenStartResult>(*response.result);
            activeStreams_.insert(started.streamId);
        } catch (const std::exception&) {
            // Not the answer to a start.
        }
    }
    // Extracting frees the identifier for a new request; an answer that nobody waits for is passed
    // over.
    if (auto waiting = pending_.extract(response.id))
        waiting.mapped()->succeed(std::move(response));
}

// The reader never waits on the device: a frame the device cannot take at once is paced, and a
// dropped delta asks the guest for a keyframe.
bool GuestDesktopLink::pace(const Foundation::Bytes& video)
{
    StreamFrame frame;
    try {
        frame = StreamFrame::decode(video);
    } catch (const std::exception&) {
        finish(std::string(disconnectedReason));
        return false;
    }
    if (const auto* format = std::get_if<StreamFrame::VideoFormat>(&frame.value)) {
        // Read before the move, since `format` points into the frame.
        const std::uint32_t formatStream = format->streamId;
        // Held back until the stream's next video frame, with which it forms one unit, so the
        // pacing never separates them. A newer format replaces one still unused.
        video_[formatStream].format = std::move(frame);
        return true;
    }
    const auto* picture = std::get_if<StreamFrame::VideoFrame>(&frame.value);
    if (!picture) {
        // Not video: passed on as it came, outside any stream's pacing.
        asio::co_spawn(strand_, deliver(weak_from_this(), 0, Unit{std::move(frame)}),
            endingLinkOnFailure(weak_from_this(), "VM desktop forwarding"));
        return true;
    }
    const std::uint32_t streamId = picture->streamId;
    const bool keyframe = picture->keyframe;
    // The first frame of a stream not seen yet creates its pacing here.
    StreamVideo& stream = video_[streamId];
    Unit unit;
    if (stream.format) {
        unit.push_back(std::move(*stream.format));
        stream.format.reset();
    }
    unit.push_back(std::move(frame));
    using Offer = FramePacing<Unit>::Offer;
    switch (stream.pacing.offer(unit, keyframe)) {
    case Offer::SendNow:
        // offer() has not taken the unit, so it is moved from here; deliver() later fetches a
        // keyframe queued behind it.
        asio::co_spawn(strand_, deliver(weak_from_this(), streamId, std::move(unit)),
            endingLinkOnFailure(weak_from_this(), "VM desktop forwarding"));
        break;
    case Offer::Queued:
        break;
    case Offer::Dropped:
        if (stream.pacing.waitingForKeyframe())
            requestKeyframe(streamId);
        break;
    }
    return true;
}

asio::awaitable<void> GuestDesktopLink::deliver(std::weak_ptr<GuestDesktopLink> weak, std::uint32_t streamId, Unit unit)
{
    std::optional<Unit> next = std::move(unit);
    while (next) {
        // The function is copied out, so that no strong reference to the link is held while a
        // frame is being sent.
        Send send;
        if (const auto link = weak.lock(); link && !link->closed_)
            send = link->send_;
        else
            co_return;
        for (auto& frame : *next) {
            try {
                auto sending = send(std::move(frame));
                co_await std::move(sending);
            } catch (const std::exception&) {
                // The forwarding's own error is not the device's to see.
                if (const auto link = weak.lock())
                    link->finish(std::string(disconnectedReason));
                co_return;
            }
        }
        // The link or the stream may have ended during the sends, so both are looked up anew. A
        // keyframe still waiting went with the stream's entry.
        const auto link = weak.lock();
        if (!link || link->closed_)
            co_return;
        const auto stream = link->video_.find(streamId);
        if (stream == link->video_.end())
            co_return;
        // None ends the flight, and the next frame that may go starts a new delivery.
        next = stream->second.pacing.next();
    }
}

asio::awaitable<void> GuestDesktopLink::timeLimit(
    std::weak_ptr<GuestDesktopLink> weak, std::shared_ptr<Platform::WaitTimer> timer, std::chrono::nanoseconds limit)
{
    auto waiting = timer->wait(limit);
    // answer() and finish() cancel the timer, and a false result then ends this task without
    // touching the link.
    if (!co_await std::move(waiting))
        co_return;
    if (const auto link = weak.lock())
        link->finish(std::string(timedOutReason));
}

asio::awaitable<void> GuestDesktopLink::reap(std::shared_ptr<Platform::ChildProcess> process)
{
    asio::steady_timer poll(co_await asio::this_coro::executor);
    // The child is checked before each sleep, so one that has already exited costs no delay.
    for (int attempt = 0; attempt < linkReapPolls && !process->tryWait(); ++attempt) {
        poll.expires_after(linkReapPoll);
        co_await poll.async_wait(Platform::noThrow);
    }
    // One that still runs is killed and reaped as the process is released.
}

} // namespace Ambrel::Screen

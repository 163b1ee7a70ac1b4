/*
 * Drives a GuestDesktopLink through a fake tart, in most tests against a scripted guest whose side
 * of the conversation runs on a plain thread. The test body runs as a coroutine that sends
 * requests, while LinkRig collects the frames and stop reports the link passes on. Outcomes,
 * counters and flags shared between the two sides tell each when the other has got far enough. The
 * peer threads read until the connection ends, so the link has to end, by finish() or by a
 * failure, before peer.join() can return.
 */
#include "Ambrel/Screen/GuestDesktopLink.hpp"

#include "Ambrel/Screen/ScriptedGuest.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "FakeTart.hpp"
#include "ManualWaitClock.hpp"
#include "Platform/ProcessRun.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace GuestDesktopLinkTests {

using Ambrel::Screen::GuestDesktopLink;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::StreamFrame;
using TestSupport::FakeTart;
using TestSupport::ScriptedGuest;
using namespace std::chrono_literals;

// Both errors carry the code Unavailable, so only the message tells a link that ended from a
// request that was refused while the link stays up.
const RPCErrorInfo disconnected(RPCErrorInfo::Code::Unavailable, std::string(GuestDesktopLink::disconnectedReason));
const RPCErrorInfo unavailable(RPCErrorInfo::Code::Unavailable, "VM desktop connection is unavailable.");
const std::string startResult = R"({"streamId":%,"width":64,"height":64,"codec":"h264"})";

// Fills the single '%' of the template, so startedStream(7) gives {"streamId":7,"width":64,...}. A
// second '%' in the template would stay as it is, since only the first is replaced.
std::string startedStream(int streamId)
{
    std::string result = startResult;
    result.replace(result.find('%'), 1, std::to_string(streamId));
    return result;
}

// The same parameters go out with whichever method is asked for, because the scripted guest
// answers by request id and does not look at them.
RPCRequest request(std::string id, RPCMethod method = RPCMethod::ScreenList)
{
    return {std::move(id), method, Foundation::JSONValue::parse(R"({"thumbnailWidth":120})")};
}

using TestSupport::until;

// Sends the request in a task of its own and keeps what it ends with.
struct Outcome {
    // Both stay empty while the request is under way, and the task in sendAside fills one of them
    // when it ends.
    std::optional<AmbrelProtocol::RPCResponse> response;
    std::optional<RPCErrorInfo> error;
    bool done() const { return response || error; }
};

std::shared_ptr<Outcome> sendAside(
    const Platform::Strand& strand, std::shared_ptr<GuestDesktopLink> link, RPCRequest sent)
{
    auto outcome = std::make_shared<Outcome>();
    // The lambda captures nothing and takes all it needs as parameters, which the coroutine frame
    // keeps. Captures would live in the temporary closure, which is gone by the time the coroutine
    // resumes.
    asio::co_spawn(strand,
        [](std::shared_ptr<GuestDesktopLink> link, RPCRequest sent,
            std::shared_ptr<Outcome> outcome) -> asio::awaitable<void> {
            try {
                auto asking = link->request(std::move(sent));
                outcome->response = co_await std::move(asking);
            } catch (const RPCErrorInfo& error) {
                // Only this error type is recorded. With asio::detached any other exception is
                // dropped, and done() would then stay false.
                outcome->error = error;
            }
        }(std::move(link), std::move(sent), outcome),
        asio::detached);
    return outcome;
}

// A link through the fake tart, recording what reaches the device.
struct LinkRig {
    FakeTart tart;
    std::shared_ptr<TestSupport::ManualWaitClock> clock = std::make_shared<TestSupport::ManualWaitClock>();
    // Guards `frames`, which the link's side appends to while a peer thread may be polling
    // frameCount().
    std::mutex lock;
    std::vector<StreamFrame> frames;
    std::vector<std::pair<std::uint32_t, std::string>> stopped;
    // Captures the rig itself, so the rig must stay in place and outlive the link. The lock is
    // released without a suspension in between, so it is never held across a co_await.
    GuestDesktopLink::Send send = [this](StreamFrame frame) -> asio::awaitable<void> {
        std::lock_guard guard(lock);
        frames.push_back(std::move(frame));
        co_return;
    };

    std::shared_ptr<GuestDesktopLink> start(const Platform::Strand& strand)
    {
        GuestDesktopLink::Options options(strand);
        options.tart = tart.tart();
        options.binding = {"vm1", "D-1"};
        // Copies the handler as it is now. A test that wants its own `send` has to set it before
        // calling start().
        options.send = send;
        options.stopped = [this](std::uint32_t streamId, std::string reason) -> asio::awaitable<void> {
            stopped.emplace_back(streamId, std::move(reason));
            co_return;
        };
        // With the manual clock a time limit passes when the test advances it, not after real
        // waiting.
        options.clock = clock;
        return GuestDesktopLink::start(std::move(options));
    }

    std::size_t frameCount()
    {
        std::lock_guard guard(lock);
        return frames.size();
    }
};

// Runs the script with HOME set to the test's folder, so what it finds installed is what the test
// put there. The script's own wait for the socket has to end within the 30 seconds given here.
Platform::ProcessRunResult runStartScript(const std::filesystem::path& home)
{
    Platform::ProcessRunRequest run;
    run.executable = "/usr/bin/dash";
    run.arguments = {"-c", GuestDesktopLink::startScript()};
    run.environment = std::map<std::string, std::string>{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
    run.timeout = 30s;
    return Platform::runProcessToCompletion(std::move(run));
}

TEST(GuestDesktopLink, StartScriptPassesShellcheckAndExitsWithItsCodes)
{
    TestSupport::TemporaryFolder home;
    TestSupport::writeFile(home.path() / "start.sh", GuestDesktopLink::startScript() + "\n");
    // std::system gives 0 only when the command ran and exited with 0, so a shellcheck finding or
    // a missing shellcheck both fail the test.
    EXPECT_EQ(std::system(("/usr/bin/shellcheck --shell=dash " + (home.path() / "start.sh").string()).c_str()), 0);

    EXPECT_EQ(runStartScript(home.path()).exit, (Platform::ChildExit{Platform::ChildExit::Kind::Exited, 40}))
        << "no guest program";
    const auto program = home.path() / ".local/lib/ambrel-guest/ambrel-guest";
    TestSupport::writeFile(program, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    EXPECT_EQ(runStartScript(home.path()).exit, (Platform::ChildExit{Platform::ChildExit::Kind::Exited, 42}))
        << "the socket never appears";
}

// No ScriptedGuest is set up here, so the request can only end through the link's failure.
TEST(GuestDesktopLink, WithoutTheGuestProgramAWaitingRequestFails)
{
    LinkRig rig;
    using Failure = std::optional<RPCErrorInfo>;
    const auto failure = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<Failure> {
        const auto link = rig.start(asio::make_strand(executor));
        try {
            auto asking = link->request(request("a"));
            co_await std::move(asking);
        } catch (const RPCErrorInfo& error) {
            co_return error;
        }
        co_return std::nullopt;
    });
    EXPECT_EQ(failure, disconnected);
    // Comparing the whole list also shows that the program was launched once, with no second
    // attempt.
    EXPECT_EQ(rig.tart.calls(), std::vector<std::string>{"exec -i vm1 /bin/sh -c <script>"});
}

TEST(GuestDesktopLink, RefusesASeventeenthOrDuplicateRequestAtOnce)
{
    LinkRig rig;
    ScriptedGuest guest(rig.tart.guestHome());
    std::atomic<int> received = 0;
    std::thread peer([&] {
        guest.accept();
        // readLine() gives an empty optional once the connection has ended, which lets this thread
        // finish.
        while (guest.readLine())
            ++received;
    });
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto strand = asio::make_strand(executor);
        const auto link = rig.start(strand);
        std::vector<std::shared_ptr<Outcome>> outstanding;
        for (int index = 0; index < 16; ++index)
            outstanding.push_back(sendAside(strand, link, request("r" + std::to_string(index))));
        // All 16 requests must have reached the guest before the next ones are tried, otherwise
        // there might still be room for them.
        co_await until([&] { return received == 16; });
        EXPECT_EQ(received, 16);
        // With r0 to r15 outstanding, "r16" is a new id beyond the limit and "r3" repeats one that
        // is still waiting.
        for (const char* id : {"r16", "r3"}) {
            SCOPED_TRACE(id);
            try {
                auto asking = link->request(request(id));
                co_await std::move(asking);
                ADD_FAILURE() << "answered";
            } catch (const RPCErrorInfo& error) {
                EXPECT_EQ(error, unavailable);
            }
        }
        // Ends the 16 waiting requests with this reason and also closes the connection the peer is
        // reading from.
        link->finish("Gone.");
        co_await until([&] { return std::ranges::all_of(outstanding, [](const auto& o) { return o->done(); }); });
        for (const auto& outcome : outstanding)
            EXPECT_EQ(outcome->error, RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Gone."));
    });
    peer.join();
    // Read after the join, so the count is final: neither refused request was written to the
    // guest.
    EXPECT_EQ(received, 16);
}

TEST(GuestDesktopLink, MatchesAnswersInAnyOrderOnAThreadPool)
{
    LinkRig rig;
    ScriptedGuest guest(rig.tart.guestHome());
    std::thread peer([&] {
        guest.accept();
        std::vector<std::string> ids;
        for (int index = 0; index < 16; ++index)
            ids.push_back(ScriptedGuest::requestID(*guest.readLine()));
        // Answers start only after all 16 requests are in, and go out last to first. If they
        // arrived as r0 to r15, r15 is answered first, so matching by order of arrival would fail.
        for (auto id = ids.rbegin(); id != ids.rend(); ++id)
            guest.answer(*id, R"({"echo":")" + *id + R"("})");
        while (guest.readLine()) {
        }
    });
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto strand = asio::make_strand(executor);
        // This coroutine runs on the pool and not on the strand, so the link is started through a
        // task on the strand.
        const auto link = co_await asio::co_spawn(strand,
            [&]() -> asio::awaitable<std::shared_ptr<GuestDesktopLink>> { co_return rig.start(strand); },
            asio::use_awaitable);
        std::vector<std::shared_ptr<Outcome>> outcomes;
        for (int index = 0; index < 16; ++index)
            outcomes.push_back(sendAside(strand, link, request("r" + std::to_string(index))));
        // The outcomes are written by tasks on the strand, so they are polled there too. Once this
        // task has completed nothing writes them any more, and the loop below can read them from
        // the pool.
        co_await asio::co_spawn(strand,
            [&]() -> asio::awaitable<void> {
                co_await until([&] { return std::ranges::all_of(outcomes, [](const auto& o) { return o->done(); }); });
                link->finish("Done.");
            },
            asio::use_awaitable);
        for (int index = 0; index < 16; ++index) {
            const std::string id = "r" + std::to_string(index);
            const auto& response = outcomes[static_cast<std::size_t>(index)]->response;
            // An unanswered request yields an empty response, which fails the comparison instead
            // of reading an empty optional.
            EXPECT_EQ(response.value_or(AmbrelProtocol::RPCResponse{}).id, id);
            EXPECT_EQ(response.value_or(AmbrelProtocol::RPCResponse{}).result,
                Foundation::JSONValue::parse(R"({"echo":")" + id + R"("})"));
        }
    });
    peer.join();
}

TEST(GuestDesktopLink, AnUnansweredInputEndsTheLinkAtItsTimeLimitAndStopsBothStreams)
{
    LinkRig rig;
    ScriptedGuest guest(rig.tart.guestHome());
    std::thread peer([&] {
        guest.accept();
        guest.answer(ScriptedGuest::requestID(*guest.readLine()), startedStream(7));
        guest.answer(ScriptedGuest::requestID(*guest.readLine()), startedStream(9));
        // Reads the input request without answering it, which leaves the time limit as the only
        // way for it to end.
        while (guest.readLine()) {
        }
    });
    const std::string timedOut(GuestDesktopLink::timedOutReason);
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto strand = asio::make_strand(executor);
        const auto link = rig.start(strand);
        for (const char* id : {"s1", "s2"}) {
            auto starting = link->request(request(id, RPCMethod::ScreenStart));
            const auto response = co_await std::move(starting);
            EXPECT_TRUE(response.result);
        }
        const auto input = sendAside(strand, link, request("i1", RPCMethod::ScreenInput));
        co_await rig.clock->advanceWhenPending(1s);
        // The input's error and the two stop reports arrive separately, so the test waits for all
        // three.
        co_await until([&] { return input->done() && rig.stopped.size() == 2; });
        EXPECT_EQ(input->error, RPCErrorInfo(RPCErrorInfo::Code::Unavailable, timedOut));
        EXPECT_TRUE(link->closed());
        // A second finish must change nothing: the list checked below still has two entries, both
        // with the time limit's reason and none with "again".
        link->finish("again");
    });
    peer.join();
    EXPECT_EQ(rig.stopped, (std::vector<std::pair<std::uint32_t, std::string>>{{7, timedOut}, {9, timedOut}}));
}

TEST(GuestDesktopLink, ReportsStreamsTheGuestStopped)
{
    LinkRig rig;
    ScriptedGuest guest(rig.tart.guestHome());
    std::thread peer([&] {
        guest.accept();
        guest.answer(ScriptedGuest::requestID(*guest.readLine()), startedStream(5));
        // Without a reason the link fills in sessionEndedReason. The next line names stream 6,
        // which was never started here, and its report is passed on as well, with the guest's own
        // words.
        guest.writeLine(R"({"stopped":{"streamId":5}})");
        guest.writeLine(R"({"stopped":{"streamId":6},"reason":"The display went away."})");
        while (guest.readLine()) {
        }
    });
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto link = rig.start(asio::make_strand(executor));
        auto starting = link->request(request("s", RPCMethod::ScreenStart));
        co_await std::move(starting);
        co_await until([&] { return rig.stopped.size() == 2; });
        link->finish("Closed.");
        // Stopped streams are no longer active ones, so the end reports none: nothing more
        // comes within a moment.
        asio::steady_timer moment(executor, 50ms);
        co_await moment.async_wait(asio::use_awaitable);
    });
    peer.join();
    EXPECT_EQ(rig.stopped, (std::vector<std::pair<std::uint32_t, std::string>>{
                               {5, std::string(GuestDesktopLink::sessionEndedReason)}, {6, "The display went away."}}));
}

// Which frames reached the device: 'F' for a format, else the frame's marker byte.
std::string markers(const std::vector<StreamFrame>& frames)
{
    std::string text;
    for (const auto& frame : frames) {
        // A picture's marker is its first data byte written as a digit, so 5 becomes '5'; this
        // works for 0 to 9. Frames of other kinds add nothing.
        if (std::holds_alternative<StreamFrame::VideoFormat>(frame.value))
            text += 'F';
        else if (const auto* picture = std::get_if<StreamFrame::VideoFrame>(&frame.value))
            text += static_cast<char>('0' + picture->data.at(0));
    }
    return text;
}

TEST(GuestDesktopLink, AStalledDeviceDropsDeltasAsksForAKeyframeAndKeepsTheLink)
{
    LinkRig rig;
    ScriptedGuest guest(rig.tart.guestHome());
    std::atomic<bool> stalled = false;
    std::atomic<bool> keyframeAsked = false;
    // Created inside the coroutine because it needs the strand, and before the link starts, since
    // the handler below uses it on the first frame.
    std::shared_ptr<Platform::SharedOutcome<bool>> gate;
    // Keeps a copy of the recording handler before it is replaced, otherwise the new one would
    // call itself.
    const auto record = rig.send;
    rig.send = [&](StreamFrame frame) -> asio::awaitable<void> {
        // exchange() returns false only the first time, so the first frame, the format, waits at
        // the gate and later calls go straight through.
        if (!stalled.exchange(true)) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        auto recording = record(std::move(frame));
        co_await std::move(recording);
    };
    std::thread peer([&] {
        // A plain thread cannot co_await, so it polls. It gives up after 10000 sleeps of 1 ms, at
        // least 10 seconds, and goes on so that the test does not hang here.
        const auto waitFor = [](const std::function<bool()>& condition) {
            for (int attempt = 0; attempt < 10000 && !condition(); ++attempt)
                std::this_thread::sleep_for(1ms);
        };
        guest.accept();
        guest.answer(ScriptedGuest::requestID(*guest.readLine()), startedStream(7));
        guest.sendFormat(7);
        guest.sendFrame(7, true, 1);
        // The deltas must come while the format is held at the gate, or they would be forwarded
        // instead of dropped.
        waitFor([&] { return stalled.load(); });
        for (std::uint8_t delta : {2, 3, 4})
            guest.sendFrame(7, false, delta);
        EXPECT_EQ(guest.readLine(), R"({"keyframe":7})");
        keyframeAsked = true;
        // The format and keyframe 1 come through once the gate opens. Waiting after each later
        // frame keeps frames from piling up again.
        waitFor([&] { return rig.frameCount() == 2; });
        guest.sendFrame(7, true, 5);
        waitFor([&] { return rig.frameCount() == 3; });
        guest.sendFrame(7, false, 6);
        waitFor([&] { return rig.frameCount() == 4; });
        while (guest.readLine()) {
        }
    });
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto strand = asio::make_strand(executor);
        gate = std::make_shared<Platform::SharedOutcome<bool>>(strand);
        const auto link = rig.start(strand);
        auto starting = link->request(request("s", RPCMethod::ScreenStart));
        co_await std::move(starting);
        co_await until([&] { return keyframeAsked.load(); });
        // Opened only after the guest has seen the keyframe request, which shows that the link
        // asks while the device is still stalled.
        gate->succeed(true);
        co_await until([&] { return rig.frameCount() == 4; });
        EXPECT_FALSE(link->closed());
        link->finish("Done.");
    });
    peer.join();
    // Deltas 2, 3 and 4 are missing, and forwarding resumes with keyframe 5 and its delta 6.
    EXPECT_EQ(markers(rig.frames), "F156");
}

TEST(GuestDesktopLink, AFailedForwardingEndsTheLinkWithTheGeneralReason)
{
    LinkRig rig;
    ScriptedGuest guest(rig.tart.guestHome());
    rig.send = [](StreamFrame) -> asio::awaitable<void> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine, so
        // the error appears when the link awaits the result and not at the call.
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Desktop permissions changed.");
        co_return;
    };
    std::thread peer([&] {
        guest.accept();
        // Takes the request first, so it is already waiting when the frame makes the forwarding
        // fail.
        guest.readLine();
        guest.sendFrame(3, true, 1);
        while (guest.readLine()) {
        }
    });
    using Failure = std::optional<RPCErrorInfo>;
    const auto failure = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<Failure> {
        const auto link = rig.start(asio::make_strand(executor));
        try {
            auto asking = link->request(request("waiting"));
            co_await std::move(asking);
        } catch (const RPCErrorInfo& error) {
            co_return error;
        }
        co_return std::nullopt;
    });
    peer.join();
    // The waiting request gets the general error; neither the Forbidden code nor its message is
    // passed on.
    EXPECT_EQ(failure, disconnected);
}

} // namespace GuestDesktopLinkTests

/*
 * Tests how a device's request is checked against its policy, opens a link to a desktop in a
 * virtual machine and ends with frames, an error or a stop notice. FakeTart plays the tart command
 * with a temporary home as the guest and records its calls, so tests can tell how far a request
 * came. The service and the tests share one config snapshot, which lets a test change policies
 * while a link is open. outcomeOf turns a reply, an error or a cancellation into a value to
 * compare. The tests of the suite share one X desktop, on which the built guest program runs.
 */
#include "Ambrel/Screen/TartGuestDesktopService.hpp"

#include "Ambrel/Screen/XDesktop.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "AsyncTestSupport.hpp"
#include "FakeTart.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <tuple>

namespace TartGuestDesktopServiceTests {

using Ambrel::Host::DevicePolicy;
using Ambrel::Host::GuestDesktopBinding;
using Ambrel::Host::HostConfig;
using Ambrel::Screen::GuestDesktopLink;
using Ambrel::Screen::TartGuestDesktopService;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using TestSupport::FakeTart;
using Code = RPCErrorInfo::Code;
using namespace std::chrono_literals;

// The binding most requests carry. Its second part is the desktopID that devices see in listings
// and send back.
const GuestDesktopBinding vm1{"vm1", "D-1"};
const std::string gateway = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const std::string changed = "Desktop binding or permissions changed. Reopen the desktop.";
const std::string assignedElsewhere = "This VM is assigned to another device. Choose a separate VM for each device.";
const std::string generalReason(GuestDesktopLink::disconnectedReason);

RPCRequest request(std::string id, RPCMethod method, const std::string& params)
{
    return {std::move(id), method, Foundation::JSONValue::parse(params)};
}

// The identifier matters where two requests are under way at once; elsewhere the default will do.
RPCRequest listRequest(std::string id = "list")
{
    return request(std::move(id), RPCMethod::ScreenList, R"({"thumbnailWidth":120})");
}

// Screen access is always granted here; a test that needs it refused changes its own copy of the
// policy.
DevicePolicy boundPolicy(std::optional<GuestDesktopBinding> binding = vm1, bool control = true)
{
    DevicePolicy policy;
    policy.desktopVM = std::move(binding);
    policy.allowScreen = true;
    policy.allowControl = control;
    return policy;
}

using TestSupport::until;

// What a request ended with.
struct Outcome {
    // After outcomeOf one of the three is set. A response can still lack a result, which is why
    // tests check both the response and its result.
    std::optional<RPCResponse> response;
    std::optional<RPCErrorInfo> error;
    std::exception_ptr other;
    bool done() const { return response || error || other; }
};

// The arguments are taken by value because the coroutine may be spawned and run on after its
// caller's variables are gone.
asio::awaitable<Outcome> outcomeOf(
    std::shared_ptr<TartGuestDesktopService> service, RPCRequest sent, std::string device, GuestDesktopBinding binding)
{
    Outcome outcome;
    try {
        // handle is called inside the try block, so an error thrown by the call itself is caught
        // like one that comes out of the await.
        auto handling = service->handle(std::move(sent), std::move(device), std::move(binding));
        outcome.response = co_await std::move(handling);
    } catch (const RPCErrorInfo& error) {
        outcome.error = error;
    } catch (...) {
        // Keeps what is not an RPC error, such as the cancellation of a waiting request, for the
        // test to rethrow and inspect.
        outcome.other = std::current_exception();
    }
    co_return outcome;
}

// The suite's set-up fills this pointer and its tear-down empties it, so the fixture's share of
// the desktop is released before static objects are destroyed at exit.
std::shared_ptr<TestSupport::XDesktop>& sharedDesktop()
{
    static std::shared_ptr<TestSupport::XDesktop> desktop;
    return desktop;
}

// Ends the guest programs started with this home folder: detached by their start, they are
// found by their environment.
void stopGuestsOf(const std::filesystem::path& home)
{
    // Entries in a process's environ end with a zero byte. With one on both sides the marker
    // matches a whole entry: a variable whose name merely ends in HOME is passed over, and so is a
    // longer path that begins with this one.
    const std::string marker = std::string(1, '\0') + "HOME=" + home.string() + std::string(1, '\0');
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Entries of /proc that are not all digits are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // An environ that cannot be read, as with another user's process, gives an empty text that
        // does not match.
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        // The zero byte put in front lets the very first variable match as well. The result of
        // kill is ignored, since the process may have ended meanwhile.
        if ((std::string(1, '\0') + text).find(marker) != std::string::npos)
            ::kill(std::stoi(name), SIGTERM);
    }
}

class TartGuestDesktop : public testing::Test {
protected:
    static void SetUpTestSuite() { sharedDesktop() = std::make_shared<TestSupport::XDesktop>(); }
    static void TearDownTestSuite() { sharedDesktop().reset(); }

    // Runs before the members are destroyed, so the fake's home folder is still known and the
    // guests in it can be found.
    ~TartGuestDesktop() override { stopGuestsOf(tart.guestHome()); }

    // The guest program of this build, installed "in the VM" on the shared X desktop.
    void installGuest()
    {
        const auto program = tart.guestHome() / ".local/lib/ambrel-guest/ambrel-guest";
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::create_symlink(std::filesystem::path(AMBREL_BINARY_DIR) / "src" / "ambrel-guest", program);
        tart.set("display", sharedDesktop()->display());
    }

    // Builds a new config from the current one and swaps it in, so a reader that holds the old
    // object sees no change under its hands. The whole map is replaced: a device that is not named
    // loses its policy.
    void setPolicies(std::map<std::string, DevicePolicy> policies)
    {
        HostConfig next = *config->get();
        next.policies = std::move(policies);
        config->set(std::make_shared<const HostConfig>(std::move(next)));
    }

    // The callbacks capture the fixture, so it has to outlive the service.
    std::shared_ptr<TartGuestDesktopService> makeService(const Platform::Strand& strand)
    {
        TartGuestDesktopService::Options options(strand);
        options.config = config;
        options.runtime = std::make_shared<const Ambrel::Execution::TartDesktopRuntime>(tart.setup());
        options.send = [this](std::string device, AmbrelProtocol::StreamFrame) -> asio::awaitable<void> {
            // Guards the counts against framesOf, which the waiting test calls meanwhile. Nothing
            // is awaited while the lock is held.
            std::lock_guard guard(lock);
            ++frames[device];
            co_return;
        };
        options.stopped
            = [this](std::string device, std::uint32_t stream, std::string reason) -> asio::awaitable<void> {
            stopped.emplace_back(device, stream, reason);
            co_return;
        };
        return TartGuestDesktopService::create(std::move(options));
    }

    int framesOf(const std::string& device)
    {
        std::lock_guard guard(lock);
        return frames[device];
    }

    // The tests count "exec -i" for links that were opened and "list" for openings that were
    // begun.
    long callsStarting(const std::string& prefix) const
    {
        const auto calls = tart.calls();
        return std::ranges::count_if(calls, [&](const std::string& call) { return call.starts_with(prefix); });
    }

    // Starts a stream of the guest's first display for the device; returns its start result.
    asio::awaitable<AmbrelProtocol::ScreenStartResult> startStream(
        std::shared_ptr<TartGuestDesktopService> service, std::string device)
    {
        // Lists first because the start request needs the identifier of a display, which only the
        // guest can tell.
        auto listing = outcomeOf(service, listRequest(), device, vm1);
        const Outcome listed = co_await std::move(listing);
        EXPECT_TRUE(listed.response && listed.response->result);
        const auto displays = AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenListResult>(*listed.response->result);
        EXPECT_EQ(displays.desktopID, "D-1") << "devices see the binding's identifier";
        const std::string params = R"({"target":{"display":)" + std::to_string(displays.displays.at(0).id)
            + R"(},"maxFps":30,"maxSize":640,"quality":0.5,"desktopID":"D-1"})";
        auto starting = outcomeOf(service, request("start", RPCMethod::ScreenStart, params), device, vm1);
        const Outcome started = co_await std::move(starting);
        // Throws instead of asserting, as a coroutine cannot leave by GoogleTest's plain return.
        // The service's own message then explains the failure.
        if (!started.response || !started.response->result)
            throw std::runtime_error(started.error ? started.error->message : "no start result");
        co_return AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenStartResult>(*started.response->result);
    }

    FakeTart tart;
    std::shared_ptr<Ambrel::Host::HostStore::Snapshot> config
        = std::make_shared<Ambrel::Host::HostStore::Snapshot>(std::make_shared<const HostConfig>());
    std::mutex lock;
    std::map<std::string, int> frames;
    std::vector<std::tuple<std::string, std::uint32_t, std::string>> stopped;
};

TEST_F(TartGuestDesktop, ABoundDeviceListsAndWatchesTheGuestDesktop)
{
    installGuest();
    setPolicies({{"dev-1", boundPolicy()}});
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto strand = asio::make_strand(executor);
        const auto service = makeService(strand);
        auto starting = startStream(service, "dev-1");
        const auto started = co_await std::move(starting);
        EXPECT_TRUE(started.inputLease) << "control is allowed";
        co_await until([&] { return framesOf("dev-1") >= 3; });
        EXPECT_GE(framesOf("dev-1"), 3);
        service->stopAll();
        // stopAll returns before the notice has come, so the test waits for the callback.
        co_await until([&] { return !stopped.empty(); });
    });
    // Asserted outside the coroutine, where that is possible, because the lines below index the
    // first entry.
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(std::get<0>(stopped[0]), "dev-1");
    EXPECT_EQ(std::get<2>(stopped[0]), generalReason);
}

TEST_F(TartGuestDesktop, AWatchOnlyDeviceGetsNoLeaseAndNoInput)
{
    installGuest();
    setPolicies({{"dev-1", boundPolicy(vm1, false)}});
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto service = makeService(asio::make_strand(executor));
        auto starting = startStream(service, "dev-1");
        const auto started = co_await std::move(starting);
        EXPECT_FALSE(started.inputLease);
        const std::string input
            = R"({"streamId":)" + std::to_string(started.streamId) + R"(,"events":[],"desktopID":"D-1"})";
        auto sending = outcomeOf(service, request("input", RPCMethod::ScreenInput, input), "dev-1", vm1);
        const Outcome refused = co_await std::move(sending);
        // A watch-only device gets the same error as one whose binding has changed.
        EXPECT_EQ(refused.error, RPCErrorInfo(Code::Forbidden, changed));
        // The refusal closed the link.
        auto stopping = outcomeOf(service, request("stop", RPCMethod::ScreenStop, R"({"streamId":1})"), "dev-1", vm1);
        const Outcome afterwards = co_await std::move(stopping);
        EXPECT_EQ(afterwards.error, RPCErrorInfo(Code::Unavailable, "VM desktop disconnected. Reopen the desktop."));
        service->stopAll();
    });
}

TEST_F(TartGuestDesktop, KeepsEachVMToOneDeviceButAPhoneSharesItsGatewaysVM)
{
    // The guest check fails after the validation, which shows how far a request came.
    tart.set("help-exit", "1");
    const std::string noSupport = "This Tart installation does not support guest commands. Install the current Tart "
                                  "release under Settings → Advanced → Proxy Environment.";
    // A phone's device name holds its gateway's identifier between "via:" and ":mac-ui", which
    // ties the two together.
    const std::string phone = "via:" + gateway + ":mac-ui";
    struct Case {
        const char* name;
        std::map<std::string, DevicePolicy> policies;
        std::string device;
        RPCErrorInfo expected;
    };
    // Forbidden means that the validation stopped the request; the message about guest commands
    // means that it got through. So two separate devices on one VM are refused, while a phone
    // passes beside its gateway's policy and also with that policy alone.
    const Case cases[] = {
        {"two devices", {{"dev-1", boundPolicy()}, {"dev-2", boundPolicy()}}, "dev-1",
            {Code::Forbidden, assignedElsewhere}},
        {"phone and its gateway", {{gateway, boundPolicy()}, {phone, boundPolicy()}}, phone,
            {Code::Unavailable, noSupport}},
        {"phone under its gateway's policy", {{gateway, boundPolicy()}}, phone, {Code::Unavailable, noSupport}},
        {"another binding", {{"dev-1", boundPolicy(GuestDesktopBinding{"vm1", "D-2"})}}, "dev-1",
            {Code::Forbidden, changed}},
        {"no screen", {{"dev-1", [] {
                            auto policy = boundPolicy();
                            policy.allowScreen = false;
                            return policy;
                        }()}},
            "dev-1", {Code::Forbidden, changed}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        setPolicies(testCase.policies);
        // The lambda is no coroutine itself: it hands over outcomeOf's awaitable, whose frame
        // holds the service until the request is over.
        const auto outcome = TestSupport::runToEnd([&](asio::any_io_executor executor) {
            return outcomeOf(makeService(asio::make_strand(executor)), listRequest(), testCase.device, vm1);
        });
        EXPECT_EQ(outcome.error, testCase.expected);
    }
}

TEST_F(TartGuestDesktop, ALinkOnlyRequestWithoutALinkOpensNothing)
{
    // The policy allows screen and control, so the error below comes from the missing link and not
    // from a refused permission.
    setPolicies({{"dev-1", boundPolicy()}});
    const auto outcome = TestSupport::runToEnd([&](asio::any_io_executor executor) {
        return outcomeOf(makeService(asio::make_strand(executor)),
            request("input", RPCMethod::ScreenInput, R"({"streamId":1,"events":[]})"), "dev-1", vm1);
    });
    EXPECT_EQ(outcome.error, RPCErrorInfo(Code::Unavailable, "VM desktop disconnected. Reopen the desktop."));
    // Not even a listing of the VMs was asked for, so the request was turned away before an
    // opening began.
    EXPECT_TRUE(tart.calls().empty());
}

TEST_F(TartGuestDesktop, ConcurrentListsShareOneOpening)
{
    installGuest();
    setPolicies({{"dev-1", boundPolicy()}});
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto strand = asio::make_strand(executor);
        const auto service = makeService(strand);
        std::vector<Outcome> outcomes;
        // Both requests run on the service's strand, so the second arrives while the first still
        // waits for its opening and joins it. The counts below, one listing and one link, show
        // this.
        for (const char* id : {"one", "two"})
            asio::co_spawn(strand, outcomeOf(service, listRequest(id), "dev-1", vm1),
                [&outcomes](std::exception_ptr, Outcome outcome) { outcomes.push_back(std::move(outcome)); });
        co_await until([&] { return outcomes.size() == 2; });
        for (const auto& outcome : outcomes)
            EXPECT_TRUE(outcome.response && outcome.response->result) << (outcome.error ? outcome.error->message : "");
        service->stopAll();
    });
    EXPECT_EQ(callsStarting("exec -i"), 1);
    EXPECT_EQ(callsStarting("list"), 1);
}

TEST_F(TartGuestDesktop, ClosingDuringAnOpeningCancelsItsWaiter)
{
    installGuest();
    setPolicies({{"dev-1", boundPolicy()}});
    // Keeps the fake's list command from finishing, which holds the opening at a known point.
    tart.set("list-hold", "");
    const auto outcome = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<Outcome> {
        const auto strand = asio::make_strand(executor);
        const auto service = makeService(strand);
        std::optional<Outcome> waiter;
        asio::co_spawn(strand, outcomeOf(service, listRequest(), "dev-1", vm1),
            [&waiter](std::exception_ptr, Outcome outcome) { waiter = std::move(outcome); });
        // Waits until the opening has really begun; closing earlier would find nothing to cancel.
        co_await until([&] { return callsStarting("list") == 1; });
        service->closeLink("dev-1");
        // Lets the held command end after the link was closed, so the test also shows that the
        // late answer does not carry the opening on.
        tart.clear("list-hold");
        co_await until([&] { return waiter.has_value(); });
        co_return std::move(*waiter);
    });
    // Checked before the rethrow, because rethrowing an empty exception pointer is undefined. An
    // exception of another type passes the catch below and fails the test.
    ASSERT_TRUE(outcome.other);
    try {
        std::rethrow_exception(outcome.other);
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    EXPECT_EQ(callsStarting("exec -i"), 0) << "no link was made";
}

TEST_F(TartGuestDesktop, ReconcilingEndsALinkThePolicyNoLongerAllows)
{
    installGuest();
    setPolicies({{"dev-1", boundPolicy()}});
    std::uint32_t streamId = 0;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto service = makeService(asio::make_strand(executor));
        auto starting = startStream(service, "dev-1");
        streamId = (co_await std::move(starting)).streamId;
        auto policy = boundPolicy();
        policy.allowScreen = false;
        setPolicies({{"dev-1", policy}});
        // The link was opened under the old policy; this call makes the service hold it against
        // the new one, without waiting for the device's next request.
        service->reconcileLinks();
        co_await until([&] { return !stopped.empty(); });
    });
    using Stop = std::tuple<std::string, std::uint32_t, std::string>;
    // Compares the whole list, so the stream must have been reported once, with its own number and
    // the general reason for a disconnection.
    EXPECT_EQ(stopped, (std::vector<Stop>{{"dev-1", streamId, generalReason}}));
}

} // namespace TartGuestDesktopServiceTests

/*
 * Checks how the host controller grants, refuses and undoes screen viewing and remote control for
 * a phone. Each test sends requests through run with a policy for the phone, prepares the fake
 * screen and lease services where needed, and compares the response and the ordered call log. A
 * stream and the input lease are separate: a start can succeed without the lease, and giving up
 * both means releasing the lease before stopping the stream. Stop and input also look up the
 * stream with the requester's id, so a device can act only on its own.
 */
#include "Ambrel/Dispatch/HostController.hpp"

#include "DispatchHarness.hpp"
#include "GrantServiceFakes.hpp"

#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HostControllerScreenTests {

using namespace DispatchHarness;
using namespace GrantServiceFakes;
using Code = RPCErrorInfo::Code;

namespace {

// Any id that differs from phoneID would do; it plays the owner of a foreign stream or the holder
// of a taken lease.
const std::string otherPhone = "3C4D5E6F-7A8B-4C9D-8E0F-1A2B3C4D5E6F";

// Indexing creates the phone's policy, and the fields not set here keep their defaults, which the
// tests below rely on to permit viewing.
Ambrel::Host::HostConfig screenConfig(bool allowControl = true)
{
    Ambrel::Host::HostConfig config;
    config.policies[phoneID].allowControl = allowControl;
    return config;
}

const std::string startParams = R"({"target":{"display":1},"maxFps":30,"maxSize":1280,"quality":0.5})";

std::string inputParams(std::uint32_t streamId)
{
    AmbrelProtocol::ScreenInputParams params;
    params.streamId = streamId;
    return AmbrelProtocol::wire(params).compactString();
}

// A stream of `owner` numbered 1, and the lease held by `holder` when given.
std::function<void(Harness&, GrantServices&)> streamOf(std::string owner, std::optional<std::string> holder = {})
{
    // Captured by value, since the callback runs after streamOf has returned and its parameters
    // are gone. Without a holder, the lease is left free.
    return [owner, holder](Harness&, GrantServices& grants) {
        grants.screen->owners[1] = owner;
        grants.lease->holder = holder;
    };
}

// Gives an empty optional for a refused request, so a caller can assert on it before reading the
// stream id or lease.
std::optional<AmbrelProtocol::ScreenStartResult> started(const RPCResponse& response)
{
    if (!response.result)
        return std::nullopt;
    return AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenStartResult>(*response.result);
}

} // namespace

TEST(HostControllerScreen, ListClampsTheThumbnailWidth)
{
    TestSupport::TemporaryFolder folder;
    // Widths are held between 120 and 640: 50 is raised to 120, 300 passes unchanged and 1000 is
    // cut to 640.
    for (const auto& [asked, used] : std::vector<std::pair<int, int>>{{50, 120}, {300, 300}, {1000, 640}}) {
        const auto [response, calls] = run(folder.path(), screenConfig(), device(phoneID),
            request("s-1", RPCMethod::ScreenList, R"({"thumbnailWidth":)" + std::to_string(asked) + "}"));
        EXPECT_FALSE(response.error);
        EXPECT_EQ(calls, (std::vector<std::string>{"screen.list " + std::to_string(used)}));
    }
}

TEST(HostControllerScreen, StartGivesTheLeaseOnlyWhenControlIsAllowedAndFree)
{
    TestSupport::TemporaryFolder folder;
    const std::string phone = phoneID;
    struct Case {
        const char* name;
        bool allowControl;
        std::optional<std::string> holder;
        bool leased;
        std::vector<std::string> calls;
    };
    // With control off, the lease is not asked for, and the one the phone already holds is not
    // released either. When another device holds it, the controller still tries to acquire it, and
    // the failure leaves a view-only stream instead of an error.
    const Case cases[] = {
        {"control allowed", true, std::nullopt, true, {"screen.start " + phone + " 1", "lease.acquire " + phone + " 1"}},
        {"control off keeps the phone's own lease", false, phone, false, {"screen.start " + phone + " 1"}},
        {"another device holds the lease", true, otherPhone, false,
            {"screen.start " + phone + " 1", "lease.acquire " + phone + " 1"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto [response, calls] = run(folder.path(), screenConfig(row.allowControl), device(phoneID),
            request("s-2", RPCMethod::ScreenStart, startParams),
            [&](Harness&, GrantServices& grants) { grants.lease->holder = row.holder; });
        const auto result = started(response);
        ASSERT_TRUE(result) << response.error->message;
        EXPECT_EQ(result->streamId, 1u);
        EXPECT_EQ(result->inputLease.has_value(), row.leased);
        EXPECT_EQ(calls, row.calls);
    }
}

// Access is checked again once the stream and lease have been obtained. The log of "control turned
// off" still contains "lease.acquire", so the undoing comes after that step. Losing the right to
// view, or getting a desktop bound, gives back the lease, stops the stream and refuses the
// request; losing control only gives back the lease.
TEST(HostControllerScreen, StartUndoesWhatAPolicyChangeMeanwhileNoLongerAllows)
{
    TestSupport::TemporaryFolder folder;
    const std::string phone = phoneID;
    struct Case {
        const char* name;
        std::function<void(Ambrel::Host::DevicePolicy&)> change;
        bool refused;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"viewing turned off", [](auto& policy) { policy.allowScreen = false; }, true,
            {"screen.start " + phone + " 1", "lease.acquire " + phone + " 1", "lease.release " + phone,
                "screen.stop 1 stopped"}},
        {"a desktop bound", [](auto& policy) { policy.desktopVM = Ambrel::Host::GuestDesktopBinding{"vm-1", "d-1"}; },
            true,
            {"screen.start " + phone + " 1", "lease.acquire " + phone + " 1", "lease.release " + phone,
                "screen.stop 1 stopped"}},
        {"control turned off", [](auto& policy) { policy.allowControl = false; }, false,
            {"screen.start " + phone + " 1", "lease.acquire " + phone + " 1", "lease.release " + phone}},
        {"an unrelated change", [](auto& policy) { policy.allowFiles = false; }, false,
            {"screen.start " + phone + " 1", "lease.acquire " + phone + " 1"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto [response, calls] = run(folder.path(), screenConfig(), device(phoneID),
            request("s-3", RPCMethod::ScreenStart, startParams), [&](Harness& harness, GrantServices& grants) {
                // The hook changes the stored policy while the start is under way, after the
                // request has passed its first permission check. Capturing by reference works
                // because the request finishes while harness and row still exist.
                grants.screen->duringStart = [&harness, &row] {
                    harness.store.update([&](Ambrel::Host::HostConfig& current) { row.change(current.policies[phoneID]); });
                };
            });
        EXPECT_EQ(calls, row.calls);
        if (row.refused) {
            // A bound desktop is refused with the same message as viewing turned off, so both rows
            // share this check. There is no result to decode afterwards.
            expectError(response, Code::Forbidden, "Screen viewing is turned off on this Mac");
            continue;
        }
        const auto result = started(response);
        ASSERT_TRUE(result);
        // The std::string makes this compare text; two const char pointers would compare
        // addresses. Of the rows that succeed, only the unrelated change keeps its lease.
        EXPECT_EQ(result->inputLease.has_value(), row.name == std::string("an unrelated change"));
    }
}

TEST(HostControllerScreen, StopReleasesTheLeaseFirstAndOnlyForTheRequestersStream)
{
    TestSupport::TemporaryFolder folder;
    const std::string phone = phoneID;
    const auto stop = request("s-4", RPCMethod::ScreenStop, R"({"streamId":1})");

    // The phone owns stream 1 and holds the lease, so all three steps run, with the release ahead
    // of the stop.
    const auto [own, ownCalls] = run(folder.path(), screenConfig(), device(phoneID), stop, streamOf(phone, phone));
    EXPECT_EQ(own.result, AmbrelProtocol::wire(AmbrelProtocol::Empty{}));
    EXPECT_EQ(ownCalls,
        (std::vector<std::string>{"screen.streamTarget 1 " + phone, "lease.release " + phone, "screen.stop 1 stopped"}));

    // Stopping a foreign stream gets the same empty reply, but the log ends at the lookup: the
    // other phone keeps both its stream and its lease.
    const auto [other, otherCalls] = run(folder.path(), screenConfig(), device(phoneID), stop, streamOf(otherPhone, otherPhone));
    EXPECT_EQ(other.result, AmbrelProtocol::wire(AmbrelProtocol::Empty{}));
    EXPECT_EQ(otherCalls, (std::vector<std::string>{"screen.streamTarget 1 " + phone}));
}

TEST(HostControllerScreen, InputNeedsControlAndTheRequestersOwnStream)
{
    TestSupport::TemporaryFolder folder;
    const std::string phone = phoneID;
    const auto input = request("s-5", RPCMethod::ScreenInput, inputParams(1));

    const auto [own, ownCalls] = run(folder.path(), screenConfig(), device(phoneID), input, streamOf(phone, phone));
    EXPECT_FALSE(own.error);
    EXPECT_EQ(ownCalls, (std::vector<std::string>{"screen.streamTarget 1 " + phone, "lease.input " + phone + " 1"}));

    // Unlike stop, input to a foreign stream is an error, worded as if the stream had ended.
    const auto [other, otherCalls] = run(folder.path(), screenConfig(), device(phoneID), input, streamOf(otherPhone));
    expectError(other, Code::NotFound, "The screen stream has ended");
    EXPECT_EQ(otherCalls, (std::vector<std::string>{"screen.streamTarget 1 " + phone}));

    // The control permission is checked before the stream is looked up, so even the phone's own
    // stream leaves the log empty.
    const auto [off, offCalls] = run(folder.path(), screenConfig(false), device(phoneID), input, streamOf(phone));
    expectError(off, Code::Forbidden, "Remote control is turned off on this Mac");
    EXPECT_TRUE(offCalls.empty());
}

TEST(HostControllerScreen, ViewingRequestsNeedScreenPermissionBeforeTheirParameters)
{
    TestSupport::TemporaryFolder folder;
    auto config = screenConfig();
    // Control stays allowed, so the refusals below can come only from the viewing permission.
    config.policies[phoneID].allowScreen = false;
    const std::string snapshotParams = R"({"target":{"display":1},"maxSize":4000})";
    // The list's width is not even read; the others' parameters pass the route check.
    const std::pair<RPCMethod, std::string> requests[]
        = {{RPCMethod::ScreenList, "{}"}, {RPCMethod::ScreenStart, startParams}, {RPCMethod::ScreenSnapshot, snapshotParams}};
    // The empty call log shows that each refusal comes before the screen service is reached.
    for (const auto& [method, params] : requests) {
        SCOPED_TRACE(AmbrelProtocol::toWire(method));
        const auto [response, calls] = run(folder.path(), config, device(phoneID), request("s-6", method, params));
        expectError(response, Code::Forbidden, "Screen viewing is turned off on this Mac");
        EXPECT_TRUE(calls.empty());
    }
    // The same snapshot parameters succeed once viewing is allowed, so the refusal above was not
    // caused by them. The size of 4000 reaches the service unchanged, without the 640 limit of
    // thumbnails.
    const auto [snapshot, snapshotCalls] = run(folder.path(), screenConfig(), device(phoneID),
        request("s-7", RPCMethod::ScreenSnapshot, snapshotParams));
    EXPECT_EQ(snapshot.result, Foundation::JSONValue::object({{"image", "/9j/"}, {"width", 4000}, {"height", 2000}}));
    EXPECT_EQ(snapshotCalls, (std::vector<std::string>{"screen.snapshot 4000"}));
}

} // namespace HostControllerScreenTests

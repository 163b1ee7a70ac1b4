/*
 * Checks which requests leave a Client Mac for its Proxy, in whose name, and what answer comes
 * back. Phone requests enter through receivePeerRequest or forwardPhoneRequest and yield a
 * response that carries any refusal, while the Mac's own requests go through proxyRequest, which
 * throws it. withClient gives the test body a fresh model, routing and scripted gateway, so no
 * state passes from one run to the next. The body sets a policy or replaces the gateway's answer,
 * runs the call on the model's main executor and compares the error and the calls the gateway
 * recorded.
 */
#include "Ambrel/Proxy/ProxyRouting.hpp"

#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/CodingError.hpp"
#include "Foundation/UUIDText.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ProxyRoutingForwardingTests {

using namespace RoutingHarness;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::DevicePolicy;
using Ambrel::Proxy::ProxyRouting;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::MacRole;
using Code = RPCErrorInfo::Code;

const std::string phoneID = phone;

// The Proxy's sessions and their projects, as its "session.sync" reports them.
const std::map<std::string, std::string> proxySessions{{"sa", "A"}, {"abc", "A"}, {"sb", "B"}};

// Answers lookups from `proxySessions` (an unknown session with "not_found") and every other
// request with {"ok":true}.
RPCResponse answerAsProxy(const RPCRequest& request, const std::string&)
{
    if (request.method != RPCMethod::SessionSync)
        return RPCResponse{request.id, Foundation::JSONValue::object({{"ok", true}}), std::nullopt};
    const std::string sessionID = request.params["sessionId"]->stringValue().value_or("");
    const auto found = proxySessions.find(sessionID);
    if (found == proxySessions.end())
        return RPCResponse{request.id, std::nullopt, RPCErrorInfo(Code::NotFound, "Session not found")};
    // The id and the project are filled in and the rest keeps its defaults, which is enough for a
    // lookup: "sb" answers with project "B".
    AmbrelProtocol::SessionSyncResult result;
    result.session.id = sessionID;
    result.session.projectId = found->second;
    return RPCResponse{request.id, AmbrelProtocol::wire(result), std::nullopt};
}

// Runs the body against a Client with one paired phone and a gateway that answers like the Proxy.
// The coroutine refers to the body, and so to the caller's captures, by reference, so runOnThreads
// has to finish before this function returns.
template <typename Body>
void withClient(Body body, std::optional<ClientExecutionMode> mode = ClientExecutionMode::Proxy)
{
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        FakeRoutingModel model(executor, MacRole::Client, mode);
        model.paired = {phoneDevice()};
        auto gateway = std::make_shared<ScriptedGateway>();
        gateway->answer = answerAsProxy;
        // The local pointer keeps its own share of the gateway, so a test can reset the model's
        // pointer and still read the recorded calls.
        model.proxyGateway = gateway;
        // Declared after the model, so that it is destroyed before the model it works on.
        ProxyRouting routing(model.main, model);
        co_await body(model, routing, *gateway);
    });
}

// A project listed in the map has its own level and any other falls back to the default. The
// feature switches keep DevicePolicy's initial values, so a test that needs one off sets it
// itself.
DevicePolicy policyWith(AccessLevel defaultAccess, std::map<std::string, AccessLevel> projects = {})
{
    DevicePolicy policy;
    policy.defaultAccess = defaultAccess;
    policy.projectAccess = std::move(projects);
    return policy;
}

// A row pairs a policy and a request with the complete list of gateway calls and the refusal. An
// empty list with a refusal means that the answer was decided on this Mac, without even a lookup.
TEST(ProxyRoutingForwarding, ChecksThePhonesPolicyBeforeAnythingLeaves)
{
    // One visible project is enough to keep the phone from being refused as "Device access is
    // disabled."; a request without a project then meets the Hidden default and gets the
    // permission error instead.
    const DevicePolicy viewOnA = policyWith(AccessLevel::Hidden, {{"A", AccessLevel::View}, {"B", AccessLevel::Hidden}});
    // Interact access everywhere leaves the switches as the sole reason for a refusal in the rows
    // that use this policy.
    DevicePolicy switchesOff = policyWith(AccessLevel::Interact);
    switchesOff.allowScreen = switchesOff.allowTunnels = switchesOff.allowFiles = false;
    // Screen viewing stays on here, so the refusal of input comes from the control switch and not
    // from the screen switch.
    DevicePolicy noControl = policyWith(AccessLevel::Interact);
    noControl.allowControl = false;

    // A summary line holds the method, the sender's id and name and the time limit in seconds. The
    // lookup of a session's project goes out as the Mac's own interface with 90 seconds, not under
    // the phone's name.
    const std::string lookup = "session.sync mac-ui Mac 90";
    // The middle of a forwarded line: the row puts the method before it and the limit after it,
    // 120 for ordinary requests and 2 for screen input.
    const std::string forward = " " + phoneID + " Phone ";
    const RPCErrorInfo notPermitted{Code::Forbidden, "This device does not have permission to modify this project."};
    const RPCErrorInfo invalidPath{Code::Invalid, "Invalid path"};
    struct Case {
        const char* name;
        DevicePolicy policy;
        RPCMethod method;
        std::string params;
        std::vector<std::string> sent;
        std::optional<RPCErrorInfo> refusal;
    };
    // The order of the checks shows in the calls. Session "sa" with projectId "B" is refused with
    // no call, since the named project is hidden already. Session "sb" with projectId "A" passes
    // that check, costs one lookup, turns out to belong to B and is refused then. For files.read
    // the first piece of the path is the session: "abc/notes.txt" looks up "abc" and finds project
    // A. "//" has no piece, so the Hidden default decides, and ".." or "." pieces fail before any
    // lookup.
    const Case cases[] = {
        {"hidden everywhere", policyWith(AccessLevel::Hidden), RPCMethod::HostInfo, "{}", {},
         RPCErrorInfo(Code::Forbidden, "Device access is disabled.")},
        {"no project: the default decides", viewOnA, RPCMethod::HostInfo, "{}", {}, notPermitted},
        {"view: its session's timeline", viewOnA, RPCMethod::SessionSync, R"({"sessionId":"sa","afterRev":0})",
         {lookup, "session.sync" + forward + "120"}, std::nullopt},
        {"view: no prompt", viewOnA, RPCMethod::SessionPrompt, R"({"sessionId":"sa"})", {lookup}, notPermitted},
        {"a lookup the Proxy refuses", viewOnA, RPCMethod::SessionSync, R"({"sessionId":"gone"})", {lookup},
         RPCErrorInfo(Code::NotFound, "Session not found")},
        {"its session with a hidden projectId", viewOnA, RPCMethod::SessionSync,
         R"({"sessionId":"sa","projectId":"B"})", {}, notPermitted},
        {"a visible projectId with a hidden session", viewOnA, RPCMethod::SessionSync,
         R"({"sessionId":"sb","projectId":"A"})", {lookup}, notPermitted},
        {"a projectId that is not text", viewOnA, RPCMethod::FilesList, R"({"projectId":7})", {}, notPermitted},
        {"static preview", viewOnA, RPCMethod::PreviewStart, R"({"projectId":"A","staticOnly":true})",
         {"preview.start" + forward + "120"}, std::nullopt},
        {"staticOnly as text", viewOnA, RPCMethod::PreviewStart, R"({"projectId":"A","staticOnly":"true"})", {},
         notPermitted},
        {"staticOnly absent", viewOnA, RPCMethod::PreviewStart, R"({"projectId":"A"})", {}, notPermitted},
        {"attachment of a session", viewOnA, RPCMethod::FilesRead, R"({"path":"abc/notes.txt"})",
         {"session.sync mac-ui Mac 90", "files.read" + forward + "120"}, std::nullopt},
        {"attachment path of slashes only", viewOnA, RPCMethod::FilesRead, R"({"path":"//"})", {}, notPermitted},
        {"attachment path leaving its session", viewOnA, RPCMethod::FilesRead, R"({"path":"../x"})", {}, invalidPath},
        {"attachment path with a dot piece", viewOnA, RPCMethod::FilesRead, R"({"path":"abc/./x"})", {}, invalidPath},
        {"screen without the switch", switchesOff, RPCMethod::ScreenList, "{}", {},
         RPCErrorInfo(Code::Forbidden, "Screen viewing is disabled.")},
        {"control without the switch", noControl, RPCMethod::ScreenInput, "{}", {},
         RPCErrorInfo(Code::Forbidden, "Remote control is disabled.")},
        {"files without the switch", switchesOff, RPCMethod::FilesList, R"({"projectId":"A"})", {},
         RPCErrorInfo(Code::Forbidden, "File browsing is disabled.")},
        {"ports without the switch", switchesOff, RPCMethod::PortsList, "{}", {},
         RPCErrorInfo(Code::Forbidden, "Web previews are disabled.")},
        {"stopping a stream needs no switch", switchesOff, RPCMethod::ScreenStop, R"({"streamId":1})",
         {"screen.stop" + forward + "120"}, std::nullopt},
        {"closing a tunnel needs no switch", switchesOff, RPCMethod::TunnelClose, R"({"tunnelId":1})",
         {"tunnel.close" + forward + "120"}, std::nullopt},
        {"input waits 2 s", policyWith(AccessLevel::Interact), RPCMethod::ScreenInput, "{}",
         {"screen.input" + forward + "2"}, std::nullopt},
        {"a phone's proxy.request", policyWith(AccessLevel::Full), RPCMethod::ProxyRequest, "{}", {},
         RPCErrorInfo(Code::Unavailable, "Proxy Not Connected")},
    };
    // A new client for each row keeps the calls and recorded sessions of one row out of the next.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        withClient([&](FakeRoutingModel& model, ProxyRouting& routing, ScriptedGateway& gateway) -> asio::awaitable<void> {
            model.config.policies[phoneID] = row.policy;
            const RPCRequest request = makeRequest("phone-1", row.method, row.params);
            const RPCResponse answer = co_await model.onMain(routing.receivePeerRequest(request, phoneDevice()));
            // A refusal carries the phone's request id too, so that the phone can match it to what
            // it asked.
            EXPECT_EQ(answer.id, "phone-1");
            EXPECT_EQ(answer.error, row.refusal);
            EXPECT_EQ(gateway.summary(), row.sent);
            const auto calls = gateway.calls();
            // The forwarded request is the last call because a lookup comes before it. In a
            // refused row the last call may be the lookup itself, which is not the phone's
            // request. The check for empty calls protects back(), since a failed EXPECT above does
            // not stop the body.
            if (!row.refusal && !calls.empty()) {
                EXPECT_EQ(calls.back().request, request); // Forwarded as the phone sent it.
            }
        });
    }
}

// The project learned from a lookup stays readable in remoteSessionProjects. The rest removes the
// gateway and shows that the policy is checked before the connection.
TEST(ProxyRoutingForwarding, RecordsLookedUpSessionsAndRefusesWithoutGateway)
{
    withClient([](FakeRoutingModel& model, ProxyRouting& routing, ScriptedGateway& gateway) -> asio::awaitable<void> {
        model.config.policies[phoneID] = policyWith(AccessLevel::Hidden, {{"A", AccessLevel::View}});
        const RPCRequest sync = makeRequest("p", RPCMethod::SessionSync, R"({"sessionId":"sa"})");
        co_await model.onMain(routing.receivePeerRequest(sync, phoneDevice()));
        EXPECT_EQ(routing.remoteSessionProjects(), (std::map<std::string, std::string>{{"sa", "A"}}));

        model.proxyGateway.reset();
        const RPCResponse answer = co_await model.onMain(routing.forwardPhoneRequest(sync, phoneDevice()));
        // A request that names a session fails with the same text as the Mac's own requests do
        // without a gateway; cron.list, which names none, gets the shorter text below.
        EXPECT_EQ(answer.error, RPCErrorInfo(Code::Unavailable, "Proxy is not connected. Local execution is disabled."));
        const RPCRequest list = makeRequest("p", RPCMethod::CronList);
        // The default is still Hidden, so the missing gateway is not even reported.
        EXPECT_EQ((co_await model.onMain(routing.forwardPhoneRequest(list, phoneDevice()))).error,
            RPCErrorInfo(Code::Forbidden, "This device does not have permission to modify this project."));
        // Nothing but the policy changes: with View as the default the same request passes the
        // check and fails on the missing gateway.
        model.config.policies[phoneID] = policyWith(AccessLevel::View);
        EXPECT_EQ((co_await model.onMain(routing.forwardPhoneRequest(list, phoneDevice()))).error,
            RPCErrorInfo(Code::Unavailable, "Proxy Not Connected"));
        // The lookup and the forwarded request from the first step; nothing was sent after the
        // gateway was removed.
        EXPECT_EQ(gateway.calls().size(), 2u);
    });
}

// Failures of the gateway come back inside the response rather than as exceptions. An RPCErrorInfo
// keeps its code and text, while another exception turns into "unavailable" with its what() text.
TEST(ProxyRoutingForwarding, PassesTheGatewaysErrorsAndRefusesOutsideProxyMode)
{
    withClient([](FakeRoutingModel& model, ProxyRouting& routing, ScriptedGateway& gateway) -> asio::awaitable<void> {
        gateway.answer = [](const RPCRequest&, const std::string&) -> RPCResponse {
            throw RPCErrorInfo(Code::Timeout, "The Mac didn't answer in time");
        };
        const RPCRequest usage = makeRequest("p", RPCMethod::UsageGet);
        EXPECT_EQ((co_await model.onMain(routing.forwardPhoneRequest(usage, phoneDevice()))).error,
            RPCErrorInfo(Code::Timeout, "The Mac didn't answer in time"));
        gateway.answer = [](const RPCRequest&, const std::string&) -> RPCResponse { throw std::runtime_error("Broken pipe"); };
        EXPECT_EQ((co_await model.onMain(routing.forwardPhoneRequest(usage, phoneDevice()))).error,
            RPCErrorInfo(Code::Unavailable, "Broken pipe"));
        // The gateway still throws "Broken pipe" at this point, so the different error shows that
        // a sender which is not a phone is turned away before the gateway is asked.
        EXPECT_EQ((co_await model.onMain(routing.forwardPhoneRequest(usage, clientMac()))).error,
            RPCErrorInfo(Code::Forbidden, "Client only accepts requests from paired phones."));
    });
    // The gateway is still set in Local mode, so the mode alone causes the refusal.
    withClient(
        [](FakeRoutingModel& model, ProxyRouting& routing, ScriptedGateway& gateway) -> asio::awaitable<void> {
            const RPCRequest usage = makeRequest("p", RPCMethod::UsageGet);
            EXPECT_EQ((co_await model.onMain(routing.forwardPhoneRequest(usage, phoneDevice()))).error,
                RPCErrorInfo(Code::Unavailable, "Proxy mode is not selected."));
            EXPECT_TRUE(gateway.calls().empty());
        },
        ClientExecutionMode::Local);
}

// proxyRequest encodes typed params, sends them as "mac-ui" and decodes the result into the type
// the caller names.
TEST(ProxyRoutingOwnRequests, SendsAsTheMacsOwnInterfaceWithFreshIds)
{
    withClient([](FakeRoutingModel& model, ProxyRouting& routing, ScriptedGateway& gateway) -> asio::awaitable<void> {
        // Covers the three outcomes a caller can meet: a response with neither result nor error, a
        // refusal, and the ordinary answers of the Proxy.
        gateway.answer = [](const RPCRequest& request, const std::string&) {
            if (request.method == RPCMethod::TurnDiff || request.method == RPCMethod::ScreenList)
                return RPCResponse{request.id, std::nullopt, std::nullopt};
            if (request.method == RPCMethod::SessionCancel)
                return RPCResponse{request.id, std::nullopt, RPCErrorInfo(Code::Forbidden, "Not your session")};
            return answerAsProxy(request, "mac-ui");
        };
        AmbrelProtocol::SessionSyncParams sync{"sa", 0};
        const auto synced = co_await model.onMain(
            routing.proxyRequest<AmbrelProtocol::SessionSyncResult>(RPCMethod::SessionSync, sync));
        EXPECT_EQ(synced.session.projectId, "A");
        AmbrelProtocol::ScreenInputParams input;
        // The answer {"ok":true} decodes as Empty, so a caller with no use for the result need not
        // know its fields.
        co_await model.onMain(routing.proxyRequest<AmbrelProtocol::Empty>(RPCMethod::ScreenInput, input));
        EXPECT_EQ(gateway.summary(), (std::vector<std::string>{"session.sync mac-ui Mac 90", "screen.input mac-ui Mac 2"}));
        const auto calls = gateway.calls();
        EXPECT_NE(calls.at(0).request.id, calls.at(1).request.id);
        // Ids are UUID text in lower case: 36 characters, with none of the hex digits A to F in
        // upper case.
        for (const auto& call : calls) {
            EXPECT_EQ(call.request.id.size(), 36u);
            EXPECT_TRUE(Foundation::isUUIDText(call.request.id));
            EXPECT_EQ(call.request.id.find_first_of("ABCDEF"), std::string::npos);
        }
        EXPECT_EQ(calls.at(0).request.params, AmbrelProtocol::wire(sync));

        AmbrelProtocol::SessionRef cancel{"sa"};
        std::optional<RPCErrorInfo> refusal;
        // An error in the response is thrown to the caller here, unlike on the phone's path. If
        // nothing were thrown, refusal would stay empty and the comparison would fail.
        try {
            co_await model.onMain(routing.proxyRequest<AmbrelProtocol::Empty>(RPCMethod::SessionCancel, cancel));
        } catch (const RPCErrorInfo& error) {
            refusal = error;
        }
        EXPECT_EQ(refusal, RPCErrorInfo(Code::Forbidden, "Not your session"));

        // A missing result is JSON null: none for an optional result, an error for another.
        AmbrelProtocol::ScreenListParams screens{360};
        const auto listed = co_await model.onMain(
            routing.proxyRequest<std::optional<AmbrelProtocol::ScreenListResult>>(RPCMethod::ScreenList, screens));
        EXPECT_FALSE(listed.has_value());
        AmbrelProtocol::TurnDiffParams diff{"sa", std::nullopt};
        bool decodeFailed = false;
        // Only a DecodeError counts; another exception would leave the body and fail the test.
        try {
            co_await model.onMain(routing.proxyRequest<AmbrelProtocol::TurnDiffResult>(RPCMethod::TurnDiff, diff));
        } catch (const Foundation::DecodeError&) {
            decodeFailed = true;
        }
        EXPECT_TRUE(decodeFailed);
    });
}

// The two causes share one message: in the first pass the mode is right but the gateway is gone,
// in the second the gateway is there but the mode is Local.
TEST(ProxyRoutingOwnRequests, SendsNothingWithoutAGatewayOrOutsideProxyMode)
{
    const std::string notConnected = "Proxy is not connected. Local execution is disabled.";
    for (const auto mode : {ClientExecutionMode::Proxy, ClientExecutionMode::Local}) {
        withClient(
            [&](FakeRoutingModel& model, ProxyRouting& routing, ScriptedGateway& gateway) -> asio::awaitable<void> {
                if (mode == ClientExecutionMode::Proxy)
                    model.proxyGateway.reset();
                AmbrelProtocol::Empty none;
                EXPECT_EQ(co_await TestSupport::failureOf(
                              model.onMain(routing.proxyRequest<AmbrelProtocol::UsageReport>(RPCMethod::UsageGet, none))),
                    notConnected);
                EXPECT_TRUE(gateway.calls().empty());
            },
            mode);
    }
}

} // namespace ProxyRoutingForwardingTests

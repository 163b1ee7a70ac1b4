/*
 * Checks what MacTransport::request does on top of requestRaw: it turns typed parameters into
 * JSON, passes method and timeout on and lets errors through. The recording subclass replaces the
 * raw call, so no connection is needed; each test runs one request to its end and then looks at
 * the recorded calls.
 */
#include "Ambrel/Tunnels/MacTransport.hpp"

#include "AmbrelProtocol/PortInfo.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace MacTransportTests {

using namespace Ambrel::Tunnels;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using Foundation::JSONValue;

namespace {

// Records each request and answers with a result, or with an error when one is set.
class RecordingMacTransport : public MacTransport {
public:
    struct Call {
        RPCMethod method;
        JSONValue params;
        std::chrono::duration<double> timeout;
    };

    std::string peerId() const override { return "mac-proxy"; }

    asio::awaitable<JSONValue> requestRaw(
        RPCMethod method, JSONValue params, std::chrono::duration<double> timeout) override
    {
        calls.push_back({method, std::move(params), timeout});
        // The call is recorded before this point, so a request answered with an error still counts
        // as made.
        if (answerError)
            throw *answerError;
        co_return JSONValue::object({{"opened", true}});
    }

    // No test here sends stream frames, so this has nothing to record.
    asio::awaitable<void> sendStream(AmbrelProtocol::StreamFrame) override { co_return; }

    std::vector<Call> calls;
    std::optional<RPCErrorInfo> answerError;
};

} // namespace

TEST(MacTransportRequest, SendsTheParametersAsTheyTravelAndDropsTheResult)
{
    RecordingMacTransport transport;
    const AmbrelProtocol::PortInfo params{5173, "node", 77, "Vite", true};
    TestSupport::runToEnd(transport.request(RPCMethod::TunnelOpen, params, std::chrono::duration<double>(2.5)));
    ASSERT_EQ(transport.calls.size(), 1u);
    EXPECT_EQ(transport.calls[0].method, RPCMethod::TunnelOpen);
    EXPECT_EQ(transport.calls[0].params, AmbrelProtocol::wire(params));
    // 2.5 has an exact binary form, so plain equality works here.
    EXPECT_EQ(transport.calls[0].timeout.count(), 2.5);
}

TEST(MacTransportRequest, UnwritableParametersFailBeforeTheTransportIsCalled)
{
    RecordingMacTransport transport;
    // JSON has no number for infinity, so encoding fails and requestRaw is not reached.
    const std::map<std::string, double> params{{"x", std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(TestSupport::runToEnd(transport.request(RPCMethod::TunnelOpen, params, std::chrono::seconds(1))),
        Foundation::EncodeError);
    EXPECT_TRUE(transport.calls.empty());
}

TEST(MacTransportRequest, AnErrorAnswerPassesThroughUnchanged)
{
    RecordingMacTransport transport;
    transport.answerError = RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Proxy connection closed.");
    try {
        TestSupport::runToEnd(
            transport.request(RPCMethod::TunnelClose, JSONValue::object({}), std::chrono::seconds(1)));
        // Reached only when nothing was thrown; without it, a swallowed error would go unnoticed.
        ADD_FAILURE() << "the request succeeded";
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error, *transport.answerError);
    }
    EXPECT_EQ(transport.calls.size(), 1u);
}

} // namespace MacTransportTests

/*
 * Checks the two builders that turn a call's outcome into an RPC response. Both must hand the
 * request id back unchanged, even an empty one, and fill either the result or the error, leaving
 * the other unset. A value that cannot be encoded comes back as an error response, so the caller
 * of success needs no separate failure path.
 */
#include "AmbrelClient/Peer/Calls/RPCResponseBuilders.hpp"

#include "AmbrelProtocol/PortInfo.hpp"
#include "AmbrelProtocol/WireCoding.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

namespace RPCResponseBuildersTests {

using namespace AmbrelClient;
using AmbrelProtocol::RPCErrorInfo;

TEST(RPCResponseBuilders, SuccessCarriesTheValueAsItTravels)
{
    const AmbrelProtocol::PortInfo port{3000, "node", 4242, "Vite", true};
    for (const char* id : {"req-7", ""}) {
        SCOPED_TRACE(id);
        const auto response = success(id, port);
        EXPECT_EQ(response.id, id);
        EXPECT_EQ(response.result, AmbrelProtocol::wire(port));
        EXPECT_FALSE(response.error);
    }
}

TEST(RPCResponseBuilders, SuccessWithAnUnwritableValueAnswersWithAnInternalError)
{
    // JSON has no notation for NaN, so this map compiles as a value but fails once it is encoded.
    const std::map<std::string, double> value{{"ratio", std::numeric_limits<double>::quiet_NaN()}};
    const auto response = success("req-8", value);
    EXPECT_EQ(response.id, "req-8");
    EXPECT_FALSE(response.result);
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code, RPCErrorInfo::Code::InternalError);
    // rfind with start position 0 can match only at the very front, so this tests the prefix and
    // leaves the rest of the text open.
    EXPECT_EQ(response.error->message.rfind("Encoding failed: ", 0), 0u) << response.error->message;
}

TEST(RPCResponseBuilders, FailureKeepsTheErrorAndTheId)
{
    const RPCErrorInfo error(RPCErrorInfo::Code::NotFound, "Project not found");
    for (const char* id : {"req-9", ""}) {
        SCOPED_TRACE(id);
        const auto response = failure(id, error);
        EXPECT_EQ(response.id, id);
        EXPECT_FALSE(response.result);
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->code, RPCErrorInfo::Code::NotFound);
        EXPECT_EQ(response.error->message, "Project not found");
    }
}

} // namespace RPCResponseBuildersTests

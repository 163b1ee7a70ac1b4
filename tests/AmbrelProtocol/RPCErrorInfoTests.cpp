/*
 * Fixes how an RPC error looks on the wire, as an exception and in comparisons. Each code has its
 * own wire text, which is not always the enumerator's name, and decoding must give back an equal
 * error. The same object can be thrown, and what() then yields the message without the code.
 */
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

namespace RPCErrorInfoTests {

using namespace AmbrelProtocol;
using namespace Foundation;

TEST(RPCErrorInfo, CodesTravelAsTheirWireTexts)
{
    const std::pair<RPCErrorInfo::Code, const char*> cases[] = {
        {RPCErrorInfo::Code::Forbidden, "forbidden"},
        {RPCErrorInfo::Code::NotFound, "not_found"},
        {RPCErrorInfo::Code::Invalid, "invalid"},
        {RPCErrorInfo::Code::Unavailable, "unavailable"},
        {RPCErrorInfo::Code::Timeout, "timeout"},
        {RPCErrorInfo::Code::InternalError, "internal"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(text);
        const RPCErrorInfo error(code, "Something went wrong.");
        const auto json = encodeDocument(error, DateForm::MillisecondsSince1970);
        EXPECT_EQ(json, (nlohmann::json{{"code", text}, {"message", "Something went wrong."}}));
        EXPECT_EQ(decodeDocument<RPCErrorInfo>(json, DateForm::MillisecondsSince1970), error);
    }
    // The wire text for InternalError is internal and that for NotFound is not_found, so the
    // camel-case spellings must find no code.
    EXPECT_FALSE(rpcErrorCodeFromWire("internalError"));
    EXPECT_FALSE(rpcErrorCodeFromWire("notFound"));
}

TEST(RPCErrorInfo, ThrownErrorShowsTheMessageAlone)
{
    try {
        // Thrown as itself but caught as std::exception, which works only while RPCErrorInfo
        // derives publicly from that class.
        throw RPCErrorInfo(RPCErrorInfo::Code::Timeout, "The Mac didn't answer in time");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "The Mac didn't answer in time");
    }
}

TEST(RPCErrorInfo, EqualityAndHashTakeCodeAndMessage)
{
    const RPCErrorInfo error(RPCErrorInfo::Code::NotFound, "Session not found");
    EXPECT_EQ(error, RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Session not found"));
    // Equal errors must hash alike, or lookups in hashed containers would miss them.
    EXPECT_EQ(error.hash(), RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Session not found").hash());
    EXPECT_NE(error, RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Session not found"));
    EXPECT_NE(error, RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Session not found."));
}

TEST(RPCErrorInfo, RefusesUnknownCodeOrMissingKey)
{
    // Codes match by exact case, and a null message counts as missing rather than as empty text.
    for (const char* text : {R"({"code":"Timeout","message":"x"})", R"({"code":"timeout"})",
             R"({"message":"x"})", R"({"code":"timeout","message":null})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeJSON<RPCErrorInfo>(text), DecodeError);
    }
}

} // namespace RPCErrorInfoTests

/*
 * Checks how the parameters of a request are read according to its method. decodedParams picks the
 * record type at run time and gives the parameters back as JSON, while decodeParams names the
 * method as a template argument and returns the typed record. Parameters that do not fit lead to
 * an RPCErrorInfo with the Invalid code, whose message names the offending field.
 */
#include "AmbrelProtocol/MethodParams.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace MethodParamsTests {

using namespace AmbrelProtocol;
using namespace Foundation;

TEST(MethodParams, ReadsByMethodOrRefusesAsInvalid)
{
    struct Case {
        RPCMethod method;
        const char* params;
        // The parameters as the method's record writes them back; absent: refused.
        std::optional<const char*> written;
        // Read only when written is absent. It is the start of the expected message, not
        // necessarily all of it.
        const char* refusal = "";
    };
    // Writing back shows what a record keeps: the unknown key "extra" is dropped, and an optional
    // field given as null is left out. An array for "usage.get" is tolerated and comes back as an
    // empty object.
    const Case cases[] = {
        {RPCMethod::SessionCancel, R"({"sessionId":"s1","extra":true})", R"({"sessionId":"s1"})"},
        {RPCMethod::SessionCancel, "{}", std::nullopt,
            R"(Invalid parameters: sessionId: No value associated with key "sessionId".)"},
        {RPCMethod::SessionsList, R"({"projectId":null})", "{}"},
        // The option records also carry the chosen value, which a plain session reference drops.
        {RPCMethod::SessionSetModel, R"({"sessionId":"s1"})", std::nullopt,
            R"(Invalid parameters: value: No value associated with key "value".)"},
        {RPCMethod::PreviewLogs, "{}", std::nullopt,
            R"(Invalid parameters: projectId: No value associated with key "projectId".)"},
        {RPCMethod::ScreenList, R"({"thumbnailWidth":"wide"})", std::nullopt, "Invalid parameters: thumbnailWidth: "},
        {RPCMethod::UsageGet, R"([1,2])", "{}"},
        // "host.info" looks its one key up itself, whatever its kind.
        {RPCMethod::HostInfo, R"({"refreshAgentCatalog":5,"x":[]})", R"({"refreshAgentCatalog":5,"x":[]})"},
        {RPCMethod::HostInfo, "null", "null"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(toWire(row.method) + " " + row.params);
        const RPCRequest request{"r1", row.method, JSONValue::parse(row.params)};
        // Tests whether a result is expected, not what it is: the text "null" in the last row is a
        // present value.
        if (row.written) {
            EXPECT_EQ(decodedParams(request), JSONValue::parse(*row.written));
            continue;
        }
        try {
            decodedParams(request);
            // Reached only if the call did not throw, so parameters that were wrongly accepted
            // fail the test here.
            ADD_FAILURE() << "read";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error.code, RPCErrorInfo::Code::Invalid);
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            // The "thumbnailWidth" row relies on it, as it leaves the reason after the colon open.
            EXPECT_EQ(error.message.rfind(row.refusal, 0), 0u) << error.message;
        }
    }
}

TEST(MethodParams, DecodesTheMethodsOwnRecordType)
{
    const auto rewind = decodeParams<RPCMethod::SessionRewind>(
        JSONValue::parse(R"({"sessionId":"s1","itemId":"u1","restoreCode":true})"));
    // The two fields missing from the JSON read as absent, while the three given ones land in the
    // record's order.
    EXPECT_EQ(rewind, (SessionRewindParams{"s1", "u1", true, std::nullopt, std::nullopt}));
    // For this method the decoded type is the JSON value itself, so it compares directly with the
    // input.
    const auto info = decodeParams<RPCMethod::HostInfo>(JSONValue::parse(R"({"refreshAgentCatalog":"*"})"));
    EXPECT_EQ(info, JSONValue::parse(R"({"refreshAgentCatalog":"*"})"));
}

} // namespace MethodParamsTests

/*
 * Checks the JSON envelopes of RPC requests and responses. Both directions go through two small
 * helpers that fix the date form to milliseconds, so the tests deal only with keys and values. A
 * request must have all its keys, though its parameters may be null, while a response leaves out
 * an absent result or error and accepts null in their place.
 */
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"

#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

namespace RPCRequestTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {
// Encodes with the same date form that fromWireText() decodes with; the two must stay in step for
// the round trips to mean anything.
template <typename T>
nlohmann::json wireJSON(const T& value)
{
    return encodeDocument(value, DateForm::MillisecondsSince1970);
}

template <typename T>
T fromWireText(std::string_view text)
{
    return decodeJSON<T>(text, DateForm::MillisecondsSince1970);
}
} // namespace

TEST(RPCRequestCoding, WritesAllThreeKeysAndReadsThemBack)
{
    const RPCRequest request{"r-1", RPCMethod::SessionSetMode, JSONValue::object({{"sessionId", "s/1"}})};
    EXPECT_EQ(wireJSON(request),
        (nlohmann::json{{"id", "r-1"}, {"method", "session.setMode"}, {"params", {{"sessionId", "s/1"}}}}));
    EXPECT_EQ(fromWireText<RPCRequest>(wireJSON(request).dump()), request);
}

TEST(RPCRequestCoding, NullParamsAreAValueButMissingParamsFail)
{
    const auto request = fromWireText<RPCRequest>(R"({"id":"a","method":"ports.list","params":null})");
    EXPECT_TRUE(request.params.isNull());
    // at() throws if the key is missing, so this tells a written null from a key left out.
    EXPECT_EQ(wireJSON(request).at("params"), nlohmann::json());

    // Each text lacks one key, misspells the method or isn't an object. ports.List differs from
    // the real name by one capital.
    for (const char* text : {R"({"id":"a","method":"ports.list"})", R"({"method":"ports.list","params":{}})",
             R"({"id":"a","params":{}})", R"({"id":"a","method":"ports.List","params":{}})",
             R"({"id":"a","method":"port.list","params":{}})", R"(["a"])"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(fromWireText<RPCRequest>(text), DecodeError);
    }
}

TEST(RPCResponseCoding, LeavesOutAbsentMembers)
{
    EXPECT_EQ(wireJSON(RPCResponse{"r-1", std::nullopt, std::nullopt}), (nlohmann::json{{"id", "r-1"}}));
    const RPCResponse failed{"r-2", std::nullopt, RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Session not found")};
    EXPECT_EQ(wireJSON(failed),
        (nlohmann::json{{"id", "r-2"}, {"error", {{"code", "not_found"}, {"message", "Session not found"}}}}));
    // An empty object is still a result, so its key must be written; only std::nullopt leaves it
    // out.
    const RPCResponse empty{"r-3", JSONValue::object({}), std::nullopt};
    EXPECT_EQ(wireJSON(empty), (nlohmann::json{{"id", "r-3"}, {"result", nlohmann::json::object()}}));
}

TEST(RPCResponseCoding, DecodesOrRejects)
{
    struct Case {
        const char* name;
        const char* json;
        std::optional<RPCResponse> expected; // std::nullopt: must be rejected.
    };
    const RPCErrorInfo timeout(RPCErrorInfo::Code::Timeout, "The Mac didn't answer in time");
    // The decoder doesn't demand exactly one of result and error: both, or neither, are accepted.
    // A malformed error, however, makes the whole response fail instead of being dropped.
    const Case cases[] = {
        {"both null", R"({"id":"a","result":null,"error":null})", RPCResponse{"a", std::nullopt, std::nullopt}},
        {"both present", R"({"id":"a","result":[1],"error":{"code":"timeout","message":"The Mac didn't answer in time"}})",
         RPCResponse{"a", JSONValue::array({1}), timeout}},
        {"result only", R"({"id":"a","result":{"ok":true}})",
         RPCResponse{"a", JSONValue::object({{"ok", true}}), std::nullopt}},
        {"no id", R"({"result":{}})", std::nullopt},
        {"unknown code", R"({"id":"a","error":{"code":"gone","message":"x"}})", std::nullopt},
        {"error without message", R"({"id":"a","error":{"code":"invalid"}})", std::nullopt},
        {"error without code", R"({"id":"a","error":{"message":"x"}})", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Rejected cases must leave the loop early, because the comparison below dereferences
        // expected.
        if (!testCase.expected) {
            EXPECT_THROW(fromWireText<RPCResponse>(testCase.json), DecodeError);
            continue;
        }
        EXPECT_EQ(fromWireText<RPCResponse>(testCase.json), *testCase.expected);
    }
}

} // namespace RPCRequestTests

/*
 * Checks JSON-RPC messages in both directions, along with the ids and errors they carry. Reading
 * is compared against hand-built messages, so those checks rest on the equality of ids and errors,
 * which is tested on its own further down. Writing is compared as exact text, which also pins
 * member order and spacing.
 */
#include "ACP/JSONRPCMessage.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

namespace JSONRPCMessageTests {

using namespace ACP;
using Foundation::decodeJSON;
using Foundation::DecodeError;
using Foundation::JSONValue;

namespace {

// Returns compact text, not a JSON document, so expected strings must list members alphabetically:
// id, jsonrpc, result.
std::string encode(const JSONRPCMessage& message)
{
    return Foundation::compactJSONText(Foundation::encodeDocument(message, Foundation::DateForm::SecondsSince2001));
}

} // namespace

TEST(JSONRPCMessageCoding, ReadsOrRejects)
{
    struct Case {
        const char* name;
        const char* json;
        std::optional<JSONRPCMessage> expected; // std::nullopt: must be rejected.
    };
    JSONRPCMessage request;
    request.id = JSONRPCID(1);
    request.method = "session/prompt";
    request.params = JSONValue::object({{"sessionId", "s"}});
    // The result stays unset here although the text says null: on reading, a null result counts as
    // absent. Writing differs, since a result set to JSONValue(nullptr) is written as null.
    JSONRPCMessage stringIdWithNullResult;
    stringIdWithNullResult.id = JSONRPCID("7");
    // The version text is kept but not checked, so 1.0 is read; a missing or non-text jsonrpc is
    // refused.
    JSONRPCMessage oldVersion;
    oldVersion.jsonrpc = "1.0";
    oldVersion.method = "x";
    JSONRPCMessage errorResponse;
    errorResponse.id = JSONRPCID(2);
    errorResponse.error = JSONRPCError(-32000, "Sign in", JSONValue::object({{"url", "https://a/b"}}));
    // A float without a fraction is a valid id: 4.0 reads as the integer 4, while 1.5 is refused.
    JSONRPCMessage integralFloatId;
    integralFloatId.id = JSONRPCID(4);

    // The id 9223372036854775808 is one more than the largest signed 64-bit value, so it must be
    // refused, not wrapped or rounded.
    const Case cases[] = {
        {"request", R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{"sessionId":"s"},"extra":1})", request},
        {"string id, null result", R"({"jsonrpc":"2.0","id":"7","result":null})", stringIdWithNullResult},
        {"jsonrpc 1.0", R"({"jsonrpc":"1.0","method":"x","id":null,"error":null})", oldVersion},
        {"error with data", R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"Sign in","data":{"url":"https://a/b"}}})",
         errorResponse},
        {"integral float id", R"({"jsonrpc":"2.0","id":4.0})", integralFloatId},
        {"no jsonrpc", R"({"id":1,"method":"x"})", std::nullopt},
        {"jsonrpc not text", R"({"jsonrpc":2,"method":"x"})", std::nullopt},
        {"not an object", R"([1,2])", std::nullopt},
        {"id true", R"({"jsonrpc":"2.0","id":true})", std::nullopt},
        {"id object", R"({"jsonrpc":"2.0","id":{}})", std::nullopt},
        {"id fraction", R"({"jsonrpc":"2.0","id":1.5})", std::nullopt},
        {"id beyond 64 bits", R"({"jsonrpc":"2.0","id":9223372036854775808})", std::nullopt},
        {"method not text", R"({"jsonrpc":"2.0","method":5})", std::nullopt},
        {"error without message", R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", std::nullopt},
        {"error code fraction", R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"m"}})", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // An empty expectation must skip the comparison below, which dereferences it.
        if (!testCase.expected) {
            EXPECT_THROW(decodeJSON<JSONRPCMessage>(testCase.json), DecodeError);
            continue;
        }
        EXPECT_EQ(decodeJSON<JSONRPCMessage>(testCase.json), *testCase.expected);
    }
}

TEST(JSONRPCMessageCoding, WritesOnlyPresentMembersCompactly)
{
    JSONRPCMessage response;
    response.id = JSONRPCID(3);
    response.result = JSONValue(nullptr);
    EXPECT_EQ(encode(response), R"({"id":3,"jsonrpc":"2.0","result":null})");

    JSONRPCMessage notification;
    notification.method = "session/update";
    notification.params = JSONValue::object({{"path", "/tmp/a b"}});
    EXPECT_EQ(encode(notification), R"({"jsonrpc":"2.0","method":"session/update","params":{"path":"/tmp/a b"}})");

    JSONRPCMessage failure;
    failure.id = JSONRPCID("x");
    failure.error = JSONRPCError::methodNotFoundError("fs/read");
    EXPECT_EQ(encode(failure), R"({"error":{"code":-32601,"message":"Method not found: fs/read"},"id":"x","jsonrpc":"2.0"})");
    // methodNotFoundError sets no data, and the round trip must keep it unset.
    EXPECT_EQ(decodeJSON<JSONRPCMessage>(encode(failure)), failure);
}

TEST(JSONRPCID, FormsNeverMatch)
{
    // A number and its text have the same description but are different ids, so an answer to "7"
    // must not be taken for one to 7.
    EXPECT_NE(JSONRPCID(7), JSONRPCID("7"));
    EXPECT_EQ(JSONRPCID(7), JSONRPCID(std::int64_t{7}));
    EXPECT_EQ(JSONRPCID("7").description(), "7");
    EXPECT_EQ(JSONRPCID(-12).description(), "-12");
    // The set needs a hash that agrees with this equality: equal ids must hash alike, or the
    // lookup of 7 would miss.
    const std::unordered_set<JSONRPCID> pending{JSONRPCID(7)};
    EXPECT_EQ(pending.count(JSONRPCID("7")), 0u);
    EXPECT_EQ(pending.count(JSONRPCID(7)), 1u);
}

TEST(JSONRPCError, DescribesItselfAndComparesData)
{
    const auto error = JSONRPCError::methodNotFoundError("x");
    EXPECT_EQ(error.description(), "JSON-RPC error -32601: Method not found: x");
    EXPECT_EQ(error.code(), JSONRPCError::methodNotFound);
    EXPECT_FALSE(error.data());
    // Absent data and null data differ, whereas numbers compare by value, so 2 equals 2.0.
    EXPECT_NE(JSONRPCError(1, "m"), JSONRPCError(1, "m", JSONValue(nullptr)));
    EXPECT_EQ(JSONRPCError(1, "m", JSONValue(2)), JSONRPCError(1, "m", JSONValue(2.0)));
}

} // namespace JSONRPCMessageTests

/*
 * Checks how tool requests and responses are written as one line of JSON and read back. Requests
 * go through a full round trip, then through hand-written lines that pin which keys must be
 * present and which types are refused with DecodeError. Responses are checked for optional
 * content, and for a decoder that stops at the end of the first line.
 */
#include "Ambrel/Store/ToolMessages.hpp"

#include "Foundation/CodingError.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ToolMessagesTests {

using namespace Ambrel::Store;
using Foundation::DecodeError;
using Foundation::JSONValue;

TEST(ToolMessages, RequestTravelsAsOneLineAndReadsBack)
{
    // The caption holds a real newline. It must come out escaped, or it would end the message
    // early for a decoder that reads one line.
    const ToolRequest request{"3f2b8c1e-7d4a-4e5b-9c6d-1a2b3c4d5e6f", "send_file",
        JSONValue::object({{"path", "/tmp/report.pdf"}, {"caption", "line one\nline two"}}), "token/7"};
    const std::string line = toolMessageLine(request);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Slashes are written with a backslash in front, which JSON allows. Parsing with nlohmann next
    // shows that the value is still the plain path.
    EXPECT_NE(line.find(R"("\/tmp\/report.pdf")"), std::string::npos) << line;
    EXPECT_EQ(nlohmann::json::parse(line).at("arguments").at("path"), "/tmp/report.pdf");
    EXPECT_EQ(decodeToolRequest(line), request);
}

TEST(ToolMessages, RequestNeedsAllThreeKeys)
{
    struct Case {
        const char* name;
        const char* line;
        std::optional<ToolRequest> expected; // Absent: refused.
    };
    // Presence and type decide, not content: empty texts and unknown keys pass, and arguments may
    // be null or an array. A missing arguments key is still refused, so null and absent differ
    // there.
    const Case cases[] = {
        {"complete", R"({"sessionId":"s","tool":"ask_user","arguments":{"question":"Go?"}})",
            ToolRequest{"s", "ask_user", JSONValue::object({{"question", "Go?"}}), std::nullopt}},
        {"empty texts, unknown key", R"({"sessionId":"","tool":"","arguments":{},"extra":1})",
            ToolRequest{"", "", JSONValue::object({}), std::nullopt}},
        {"with a token", R"({"sessionId":"s","tool":"t","arguments":{},"token":"k"})",
            ToolRequest{"s", "t", JSONValue::object({}), "k"}},
        {"arguments null", R"({"sessionId":"s","tool":"t","arguments":null})", ToolRequest{"s", "t", JSONValue(), std::nullopt}},
        {"arguments an array", R"({"sessionId":"s","tool":"t","arguments":[1]})",
            ToolRequest{"s", "t", JSONValue::array({1}), std::nullopt}},
        {"token a number", R"({"sessionId":"s","tool":"t","arguments":{},"token":7})", std::nullopt},
        {"no sessionId", R"({"tool":"t","arguments":{}})", std::nullopt},
        {"no tool", R"({"sessionId":"s","arguments":{}})", std::nullopt},
        {"no arguments", R"({"sessionId":"s","tool":"t"})", std::nullopt},
        {"sessionId null", R"({"sessionId":null,"tool":"t","arguments":{}})", std::nullopt},
        {"tool a number", R"({"sessionId":"s","tool":7,"arguments":{}})", std::nullopt},
        {"not an object", R"(["s","t",{}])", std::nullopt},
        {"not JSON", "sessionId=s", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A refused row has no expected value, so it must leave the loop before the dereference
        // below.
        if (!testCase.expected) {
            EXPECT_THROW(decodeToolRequest(testCase.line), DecodeError);
            continue;
        }
        EXPECT_EQ(decodeToolRequest(testCase.line), *testCase.expected);
    }
}

TEST(ToolMessages, ResponseLeavesAbsentContentOutAndReadsOnlyItsLine)
{
    const ToolResponse failure{"The user did not answer (the turn was stopped).", true, std::nullopt};
    const auto written = nlohmann::json::parse(toolMessageLine(failure));
    // Whole objects are compared, so a content key written as null would fail here too.
    EXPECT_EQ(written, nlohmann::json::parse(R"({"text":"The user did not answer (the turn was stopped).","isError":true})"));

    const ToolResponse withContent{"Sent.", false, JSONValue::array({JSONValue::object({{"type", "text"}, {"text", "a/b"}})})};
    const std::string line = toolMessageLine(withContent);
    EXPECT_EQ(decodeToolResponse(line), withContent);
    // Whatever follows the first newline is ignored, be it a second valid message or text that is
    // not JSON.
    EXPECT_EQ(decodeToolResponse(line + "\n" + R"({"text":"second","isError":false})" + "\n"), withContent);
    EXPECT_EQ(decodeToolResponse(line + "\nnot JSON"), withContent);

    // A null content reads as absent.
    EXPECT_EQ(decodeToolResponse(R"({"text":"x","isError":false,"content":null})"), (ToolResponse{"x", false, std::nullopt}));
    EXPECT_THROW(decodeToolResponse(R"({"text":"x"})"), DecodeError);
    EXPECT_THROW(decodeToolResponse(R"({"isError":true})"), DecodeError);
    // A leading newline makes the first line empty, and the decoder does not skip ahead to the
    // message behind it.
    EXPECT_THROW(decodeToolResponse("\n" + line), DecodeError);
}

} // namespace ToolMessagesTests

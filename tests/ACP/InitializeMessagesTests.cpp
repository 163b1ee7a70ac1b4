/*
 * Checks which initialize answers from an agent can be read and how a stdio server entry is
 * written. Text goes through decodeJSON, which gives a value or throws DecodeError. Values go back
 * through encodeDocument and are compared as parsed JSON, so spacing and member order in the
 * expected text do not matter.
 */
#include "ACP/InitializeMessages.hpp"
#include "ACP/McpServerStdio.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace InitializeMessagesTests {

using namespace ACP;
using Foundation::decodeJSON;
using Foundation::DecodeError;

TEST(InitializeResponseCoding, ReadsOrRejectsTheAgentsAnswer)
{
    struct Case {
        const char* json;
        bool reads;
    };
    // Unknown members are skipped and a null optional member is accepted, but a present member of
    // the wrong type fails the whole answer: image as "yes" is enough.
    const Case cases[] = {
        {R"({"protocolVersion":1})", true},
        {R"({"protocolVersion":2,"agentCapabilities":{},"unknown":{"deep":1}})", true},
        {R"({"protocolVersion":1,"agentCapabilities":{"loadSession":null,"sessionCapabilities":null}})", true},
        {R"({"protocolVersion":"1"})", false},
        {R"({"protocolVersion":1.5})", false},
        {R"({})", false},
        {R"({"protocolVersion":1,"agentCapabilities":{"loadSession":1}})", false},
        {R"({"protocolVersion":1,"agentCapabilities":true})", false},
        {R"({"protocolVersion":1,"agentInfo":{"title":"no name"}})", false},
        {R"({"protocolVersion":1,"authMethods":[{"id":"a"}]})", false},
        {R"({"protocolVersion":1,"agentCapabilities":{"promptCapabilities":{"image":"yes"}}})", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        if (testCase.reads)
            EXPECT_NO_THROW(decodeJSON<InitializeResponse>(testCase.json));
        else
            EXPECT_THROW(decodeJSON<InitializeResponse>(testCase.json), DecodeError);
    }
}

TEST(InitializeResponseCoding, HoldsSessionCapabilitiesWhole)
{
    // Exact equality means the null inside the array must survive, and no member absent from the
    // text may appear in the output.
    const char* json = R"({"protocolVersion":1,"agentCapabilities":{"sessionCapabilities":{"fork":{"x":[1,null]}}}})";
    EXPECT_EQ(Foundation::encodeDocument(decodeJSON<InitializeResponse>(json), Foundation::DateForm::SecondsSince2001),
        nlohmann::json::parse(json));
}

TEST(McpServerStdioCoding, WritesEnvironmentSortedAndListsAlways)
{
    // Given B before A, the list must come out as A then B, since JSON arrays compare in order.
    const auto server = McpServerStdio::make("tools", "/bin/tool", {}, {{"B", "2"}, {"A", "1"}});
    EXPECT_EQ(Foundation::encodeDocument(server, Foundation::DateForm::SecondsSince2001),
        nlohmann::json::parse(R"({"name":"tools","command":"/bin/tool","args":[],
        "env":[{"name":"A","value":"1"},{"name":"B","value":"2"}]})"));
    EXPECT_EQ(Foundation::encodeDocument(
                  McpServerStdio::make("t", "c", {}, {}), Foundation::DateForm::SecondsSince2001)["env"],
        nlohmann::json::array());
    // Reading is strict about the same list: a missing env is an error, not an empty environment.
    EXPECT_THROW(decodeJSON<McpServerStdio>(R"({"name":"t","command":"c","args":[]})"), DecodeError);
}

} // namespace InitializeMessagesTests

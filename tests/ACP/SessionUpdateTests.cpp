/*
 * Feeds JSON texts to SessionUpdate::read and checks which alternative of its variant comes back,
 * or that reading throws DecodeError. The table test compares only the variant's index, while the
 * second test opens chosen alternatives and checks what they hold. Together they draw the line
 * between input that is tolerated, such as an unknown kind or a badly typed optional member, and
 * input that is rejected because a needed part is missing or damaged.
 */
#include "ACP/SessionUpdate.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

namespace SessionUpdateTests {

using namespace ACP;
using Foundation::DecodeError;
using Foundation::JSONValue;

namespace {
// These are positions in the variant SessionUpdate::value, compared with index(), so reordering
// its alternatives means renumbering them. Positions 2 and 3 have no name because no row expects
// them.
constexpr std::size_t userChunk = 0, agentChunk = 1, toolCallUpdate = 4, plan = 5, commands = 6, currentMode = 7,
                      sessionInfo = 8, usage = 9, configOptions = 10, unknown = 11;
// Lies outside the named positions, which end at 11, so it can share the expected column with them
// and mean a throw.
constexpr std::size_t fails = 99;
} // namespace

TEST(SessionUpdateReading, ChoosesTheCaseOrFails)
{
    struct Case {
        const char* json;
        std::size_t expected;
    };
    // A missing entries member still reads as a plan, but an explicit null there fails, so absent
    // and null are different inputs.
    const Case cases[] = {
        {R"({"content":{"type":"text","text":"x"}})", unknown},
        {R"({"sessionUpdate":5})", unknown},
        {R"("not an object")", unknown},
        {R"({"sessionUpdate":"Plan"})", unknown},
        {R"({"sessionUpdate":"usage_update","used":1})", usage},
        {R"({"sessionUpdate":"user_message_chunk"})", fails},
        {R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"x"},"messageId":"m"})", userChunk},
        {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"audio"},"messageId":5})", agentChunk},
        {R"({"sessionUpdate":"plan"})", plan},
        {R"({"sessionUpdate":"plan","entries":null})", fails},
        {R"({"sessionUpdate":"plan","entries":[{"content":"x"}]})", fails},
        {R"({"sessionUpdate":"available_commands_update","availableCommands":[{"name":"x"}]})", commands},
        {R"({"sessionUpdate":"available_commands_update","availableCommands":[{}]})", fails},
        {R"({"sessionUpdate":"current_mode_update","currentModeId":3})", currentMode},
        {R"({"sessionUpdate":"session_info_update","title":null})", sessionInfo},
        {R"({"sessionUpdate":"config_option_update","configOptions":[{"name":"no id"}]})", configOptions},
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t"})", toolCallUpdate},
        {R"({"sessionUpdate":"tool_call"})", fails},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        // Parsing stays outside EXPECT_THROW, so a malformed test text cannot pass as a
        // DecodeError from read.
        const JSONValue value = JSONValue::parse(testCase.json);
        if (testCase.expected == fails) {
            EXPECT_THROW(SessionUpdate::read(value), DecodeError);
            continue;
        }
        EXPECT_EQ(SessionUpdate::read(value).value.index(), testCase.expected);
    }
}

TEST(SessionUpdateReading, KeepsWhatTheCasesHold)
{
    const auto chunk = SessionUpdate::read(
        JSONValue::parse(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"x"},"messageId":5})"));
    // The numeric messageId is dropped and the chunk survives, since the id is optional.
    EXPECT_EQ(std::get<SessionUpdate::AgentMessageChunk>(chunk.value).messageId, std::nullopt);
    const JSONValue usageValue = JSONValue::parse(R"({"sessionUpdate":"usage_update","used":1})");
    EXPECT_EQ(std::get<SessionUpdate::Usage>(SessionUpdate::read(usageValue).value).value, usageValue);
    const auto unknownCase = std::get<SessionUpdate::Unknown>(SessionUpdate::read(JSONValue::parse(R"({"sessionUpdate":"Plan"})")).value);
    EXPECT_EQ(unknownCase.kind, "Plan");
    const auto entries = std::get<SessionUpdate::Plan>(SessionUpdate::read(JSONValue::parse(
        R"({"sessionUpdate":"plan","entries":[{"content":"c","priority":"urgent!","status":"someday"}]})")).value).entries;
    // Priority and status stay plain strings, so words outside the known sets come through
    // unchanged.
    EXPECT_EQ(entries, (std::vector<PlanEntry>{{"c", "urgent!", "someday"}}));
}

} // namespace SessionUpdateTests

/*
 * Checks the JSON form of tool calls and of the small records around them, and the size limit on a
 * diff's patch text. Full and minimal fixtures make round trips, invalid ones must be refused, and
 * inline texts pin the exact spelling of enumeration values. The patch test works on plain strings
 * and needs no fixture.
 */
#include "AmbrelProtocol/ToolCallItem.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

namespace ToolCallItemTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

TEST(ToolCallItemCoding, FixturesRoundTrip)
{
    const auto full = expectWireRoundTrip<ToolCallItem>("tool-call-full.json");
    EXPECT_EQ(full.category, ToolCategory::Edit);
    EXPECT_EQ(full.diffs.at(1).change, DiffStat::Change::Added);

    const auto minimal = expectWireRoundTrip<ToolCallItem>("tool-call-minimal.json");
    const nlohmann::json written = writeWire(minimal);
    // Absent optional fields are left out of the written object, while an empty list of diffs is
    // still written as [].
    for (const char* key : {"subject", "output", "decision", "purpose"})
        EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_EQ(written.at("diffs"), nlohmann::json::array());
}

TEST(ToolCallItemCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<ToolCallItem>("tool-call-invalid.json");
}

TEST(ToolCallItemCoding, EnumerationTexts)
{
    EXPECT_EQ(readWireText<ToolCallItem>(R"({"toolCallId":"c","title":"t","category":"fetch","state":"running","diffs":[]})").state,
        ToolState::Running);
    EXPECT_EQ(toWire(ToolState::Running), "running");
    // Plan steps and tool calls use different words for work under way: "in_progress" belongs to
    // the step and is refused as a tool state below.
    EXPECT_EQ(toWire(PlanStep::State::InProgress), "in_progress");
    EXPECT_EQ(toolCategoryFromWire("execute"), ToolCategory::Execute);
    EXPECT_FALSE(toolCategoryFromWire("switch_mode"));
    EXPECT_FALSE(toolStateFromWire("in_progress"));
    EXPECT_EQ(diffChangeFromWire("renamed"), DiffStat::Change::Renamed);
    EXPECT_FALSE(planStepStateFromWire("inProgress"));
}

TEST(SmallToolRecordsCoding, ReadOrReject)
{
    EXPECT_EQ(readWireText<PlanStep>(R"({"text":"Build","state":"in_progress"})"),
        (PlanStep{"Build", PlanStep::State::InProgress}));
    EXPECT_THROW(readWireText<PlanStep>(R"({"text":"Build","state":"inProgress"})"), DecodeError);

    const auto attachment = readWireText<Attachment>(R"({"id":"a","name":"n.png","mimeType":"image/png","size":0,"thumbnail":null})");
    EXPECT_FALSE(attachment.thumbnail);
    // The null thumbnail is read as absent and disappears on writing; a size of 0 is a real value
    // and stays.
    EXPECT_EQ(writeWire(attachment), nlohmann::json::parse(R"({"id":"a","name":"n.png","mimeType":"image/png","size":0})"));
    // A size has to be a whole number, so 1.5 is refused and not rounded.
    EXPECT_THROW(readWireText<Attachment>(R"({"id":"a","name":"n","mimeType":"x","size":1.5})"), DecodeError);

    const DiffStat stat{"a.txt", DiffStat::Change::Deleted, 0, 12};
    EXPECT_EQ(readWire<DiffStat>(writeWire(stat)), stat);
    EXPECT_THROW(readWireText<DiffStat>(R"({"path":"a","change":"Deleted","additions":0,"deletions":1})"), DecodeError);
}

TEST(FileDiffPatch, CutsAtWholeCharactersWithinTheByteLimit)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t keptBytes;
        bool truncated;
    };
    const std::string waving = "\U0001F44B\U0001F3FD"; // Eight bytes, one character.
    // The limit is 200,000 bytes. With 199,996 letters before it, the eight-byte emoji would end
    // at 200,004. Its first four bytes would fit, but that would split hand and modifier, so the
    // cut falls back to 199,996. With 199,992 letters it ends exactly at the limit and stays
    // whole.
    const Case cases[] = {
        {"ASCII at the limit", std::string(200'000, 'a'), 200'000, false},
        {"ASCII beyond the limit", std::string(250'000, 'a'), 200'000, true},
        // 100,000 two-byte letters fill the limit exactly: nothing is dropped.
        {"two-byte letters at the limit", [] {
             // Built in a loop because std::string can repeat a single byte only, and this letter
             // takes two in UTF-8.
             std::string text;
             for (int index = 0; index < 100'000; ++index)
                 text += "\u00E9";
             return text;
         }(),
            200'000, false},
        {"emoji with a modifier across the limit", std::string(199'996, 'a') + waving + "b", 199'996, true},
        {"emoji with a modifier ending at the limit", std::string(199'992, 'a') + waving, 200'000, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FileDiff diff;
        diff.setPatch(testCase.text);
        EXPECT_EQ(diff.patch.size(), testCase.keptBytes);
        EXPECT_EQ(diff.truncated, testCase.truncated);
        // What is kept must be an unchanged beginning of the text, with no marker added at the
        // cut.
        EXPECT_EQ(diff.patch, testCase.text.substr(0, testCase.keptBytes));
    }
}

} // namespace ToolCallItemTests

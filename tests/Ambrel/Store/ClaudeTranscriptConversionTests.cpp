/*
 * Checks how transcript lines turn into timeline items with stable identifiers, turn numbers and
 * dates. Most tests feed records to one TranscriptConversion in file order, since turns, joined
 * text and used identifiers carry over from record to record. The load tests go through a file on
 * disk and add what happens around the conversion: splitting into lines, keeping the last items
 * and numbering them.
 */
#include "Ambrel/Store/ClaudeTranscriptConversion.hpp"

#include "Foundation/UUIDText.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace ClaudeTranscriptConversionTests {

using namespace Ambrel::Store::ClaudeImport;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::ToolCallItem;
using AmbrelProtocol::ToolCategory;
using AmbrelProtocol::ToolState;
using Foundation::Date;
using nlohmann::json;

namespace {

// The quarter second is exact in a double, and the date lies far from the transcript times, so an
// item that fell back to the load time is easy to tell apart.
constexpr Date loadTime{1'800'000'000.25};
// Used as text for shortening paths; neither folder has to exist. The working folder lies inside
// home, so a path can match both, and the tests expect the working folder to win.
const std::filesystem::path home = "/home/me";
const std::string cwd = "/home/me/app";

// Returns the record without a line feed, as convertRecord takes it. Tests that write a file add
// the line feeds themselves.
std::string userLine(const std::string& uuid, const std::string& text, const std::string& timestamp = "2025-06-01T10:00:00.000Z")
{
    return json{{"type", "user"}, {"uuid", uuid}, {"timestamp", timestamp}, {"cwd", cwd},
        {"message", {{"role", "user"}, {"content", text}}}}
        .dump();
}

// Without a message identifier the id key is left out altogether, which keeps the text blocks from
// being joined. The blocks must already be a JSON array.
std::string assistantLine(const std::string& uuid, const std::optional<std::string>& messageId, const json& blocks,
    const std::string& timestamp = "2025-06-01T10:00:01.000Z")
{
    json message = {{"role", "assistant"}, {"content", blocks}};
    if (messageId)
        message["id"] = *messageId;
    return json{{"type", "assistant"}, {"uuid", uuid}, {"timestamp", timestamp}, {"message", message}}.dump();
}

json textBlock(const std::string& text)
{
    return {{"type", "text"}, {"text", text}};
}

// The input may be any JSON value, so a test can also pass plain text where an object is expected.
json toolUse(const std::string& id, const std::string& name, const json& input)
{
    return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}};
}

// The file name is fixed, so a second call with the same folder replaces the earlier transcript.
std::filesystem::path writeTranscript(const TestSupport::TemporaryFolder& folder, const std::string& content)
{
    const auto file = folder.path() / "transcript.jsonl";
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

// One conversion sees the lines in order, so a later record can extend an item or collide with an
// identifier from an earlier one.
std::vector<TimelineItem> converted(const std::vector<std::string>& lines)
{
    TranscriptConversion conversion(cwd, loadTime, home);
    for (const auto& line : lines)
        conversion.convertRecord(line);
    return conversion.items();
}

// std::get throws if the item is of another kind, so a wrong kind fails the test instead of
// reading as empty text.
std::string agentText(const TimelineItem& item)
{
    return std::get<TimelineBody::Agent>(item.body.value).text;
}

// The reference points into the item, so the item has to outlive it.
const ToolCallItem& toolOf(const TimelineItem& item)
{
    return std::get<TimelineBody::Tool>(item.body.value).item;
}

// Dereferences without a check, so the text must be a valid date.
Date dateOf(const char* text)
{
    return *Date::fromRFC3339(text);
}

} // namespace

TEST(ClaudeTranscriptLoad, KeepsTheLastItemsNumberedFromOneAndTheFirstAcceptedDate)
{
    std::string transcript;
    // Dated months before the rest. If sidechain records were accepted, this one would set the
    // first date.
    transcript += json{{"type", "user"}, {"isSidechain", true}, {"timestamp", "2025-01-01T00:00:00.000Z"},
        {"message", {{"content", "side"}}}}.dump() + "\n";
    // Produces no item, yet it is the first accepted record, so its time becomes the first date.
    transcript += json{{"type", "user"}, {"uuid", "result"}, {"timestamp", "2025-06-01T10:20:30.123Z"},
        {"message", {{"content", json::array({{{"type", "tool_result"}, {"content", "ok"}}})}}}}.dump() + "\n";
    // 350 prompts with a reply each make 700 items. Keeping 600 drops the first 100, which is 50
    // pairs, so the list starts at Prompt 50.
    for (int index = 0; index < 350; ++index) {
        const std::string number = std::to_string(index);
        transcript += userLine("u-" + number, "Prompt " + number) + "\n";
        transcript += assistantLine("a-" + number, "m-" + number, json::array({textBlock("Reply " + number)})) + "\n";
    }
    TestSupport::TemporaryFolder folder;
    const LoadedTranscript loaded = load(writeTranscript(folder, transcript), cwd, 600, loadTime, home);

    ASSERT_EQ(loaded.items.size(), 600u);
    // Numbers are given after the cut, so they run from 1 to 600 and not from 101.
    for (std::size_t index = 0; index < loaded.items.size(); ++index)
        ASSERT_EQ(loaded.items[index].rev, static_cast<std::int64_t>(index + 1));
    EXPECT_EQ(loaded.items.front().id, "imp-u-u-50");
    // Turns are counted before the cut: Prompt 50 is the 51st prompt, so its turn keeps the number
    // 51.
    EXPECT_EQ(loaded.items.front().turnId, "imp-51");
    EXPECT_EQ(std::get<TimelineBody::User>(loaded.items.front().body.value), (TimelineBody::User{"Prompt 50", {}, {}}));
    EXPECT_EQ(loaded.items.back().id, "imp-a-a-349");
    EXPECT_EQ(loaded.items.back().turnId, "imp-350");
    EXPECT_EQ(loaded.firstDate, dateOf("2025-06-01T10:20:30.123Z"));
}

TEST(ClaudeTranscriptLoad, UnreadableOrSidechainOnlyFilesGiveNothing)
{
    TestSupport::TemporaryFolder folder;
    // A file that cannot be opened gives an empty result without a date, the same as one with
    // nothing to import.
    const LoadedTranscript missing = load(folder.path() / "missing.jsonl", cwd, 600, loadTime, home);
    EXPECT_TRUE(missing.items.empty());
    EXPECT_FALSE(missing.firstDate);

    const auto sidechain = writeTranscript(folder, R"({"type":"user","isSidechain":true,"message":{"content":"Hi"}})" "\n");
    const LoadedTranscript skipped = load(sidechain, cwd, 600, loadTime, home);
    EXPECT_TRUE(skipped.items.empty());
    EXPECT_FALSE(skipped.firstDate);
}

TEST(ClaudeTranscriptConversion, JoinsTextOfOneMessageAndOpensTurnsAtPrompts)
{
    // The text of m1 is spread over three records. The blank piece is left out and the others join
    // to "Hello" under the identifier and date of the first. In m2 a tool call comes between two
    // texts, so they stay separate items. The tool result has the user type but opens no turn.
    const auto items = converted({
        assistantLine("a0", "m0", json::array({textBlock("Early")})),
        userLine("u1", "Question"),
        assistantLine("a1", "m1", json::array({textBlock("Hel")}), "2025-06-01T10:00:01.100Z"),
        assistantLine("a2", "m1", json::array({textBlock(" \n ")}), "2025-06-01T10:00:01.200Z"),
        assistantLine("a3", "m1", json::array({textBlock("lo")}), "2025-06-01T10:00:01.300Z"),
        assistantLine("a4", "m2", json::array({textBlock("Before")})),
        assistantLine("a5", "m2", json::array({toolUse("call-1", "Read", {{"file_path", "/home/me/app/a.txt"}})})),
        assistantLine("a6", "m2", json::array({textBlock("After")})),
        R"({"type":"user","uuid":"r","message":{"content":[{"type":"tool_result","content":"ok"}]}})",
        assistantLine("a7", "m3", json::array({textBlock("Still turn one")})),
    });
    struct Expected {
        std::string id;
        std::string turnId;
        std::string agentText; // Empty for other kinds.
    };
    // Text before the first prompt belongs to turn 0, and the first prompt opens turn 1.
    const std::vector<Expected> expected = {
        {"imp-a-a0", "imp-0", "Early"},
        {"imp-u-u1", "imp-1", ""},
        {"imp-a-a1", "imp-1", "Hello"},
        {"imp-a-a4", "imp-1", "Before"},
        {"imp-t-call-1", "imp-1", ""},
        {"imp-a-a6", "imp-1", "After"},
        {"imp-a-a7", "imp-1", "Still turn one"},
    };
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(expected[index].id);
        EXPECT_EQ(items[index].id, expected[index].id);
        EXPECT_EQ(items[index].turnId, expected[index].turnId);
        // The conversion leaves the number at 0; load assigns it once the kept items are known.
        EXPECT_EQ(items[index].rev, 0);
        // Calling agentText on a prompt or a tool call would throw, so those rows skip the
        // comparison.
        if (!expected[index].agentText.empty()) {
            EXPECT_EQ(agentText(items[index]), expected[index].agentText);
        }
    }
    EXPECT_EQ(items[2].createdAt, dateOf("2025-06-01T10:00:01.100Z"));
}

TEST(ClaudeTranscriptConversion, SeveralRepliesInOneRecordGetDistinctIdentifiers)
{
    const auto items = converted({
        assistantLine("r", "m1", json::array({textBlock("First"), toolUse("call-1", "Bash", {{"command", "ls"}}), textBlock("Second")})),
        assistantLine("s", std::nullopt, json::array({textBlock("One"), textBlock("Two"), textBlock("Three")})),
    });
    std::vector<std::string> ids;
    for (const auto& item : items)
        ids.push_back(item.id);
    // The suffix counts replies, not blocks: "Second" is the third block of its record but gets
    // -2. In the record without a message identifier, neighbouring texts stay apart and get -2 and
    // -3.
    EXPECT_EQ(ids, (std::vector<std::string>{"imp-a-r", "imp-t-call-1", "imp-a-r-2", "imp-a-s", "imp-a-s-2", "imp-a-s-3"}));
    EXPECT_EQ(agentText(items[2]), "Second");
    EXPECT_EQ(agentText(items[5]), "Three");
}

TEST(ClaudeTranscriptConversion, RepeatedIdentifiersBecomeUniqueWithTheFirstKept)
{
    const auto items = converted({
        assistantLine("r", "m1", json::array({toolUse("call-1", "Bash", {{"command", "ls"}})})),
        assistantLine("s", "m2", json::array({toolUse("call-1", "Bash", {{"command", "pwd"}})})),
        assistantLine("t", "m3", json::array({toolUse("call-1-2", "Read", {{"file_path", "/etc/hosts"}})})),
        assistantLine("r", "m4", json::array({textBlock("Again"), toolUse("x", "LS", json::object()), textBlock("More")})),
        assistantLine("r", "m5", json::array({textBlock("Copied record")})),
    });
    std::vector<std::string> ids;
    for (const auto& item : items)
        ids.push_back(item.id);
    // A taken identifier gets the next free number. The second call-1 becomes call-1-2, so the
    // call that really has that name must become call-1-2-2. Record r first held a tool call
    // alone, so "Again" still gets the plain imp-a-r, "More" gets -2 and the copied record -3.
    EXPECT_EQ(ids, (std::vector<std::string>{"imp-t-call-1", "imp-t-call-1-2", "imp-t-call-1-2-2", "imp-a-r",
                       "imp-t-x", "imp-a-r-2", "imp-a-r-3"}));
    // The suffix belongs to the item identifier. The call keeps the identifier found in the
    // transcript.
    EXPECT_EQ(toolOf(items[1]).toolCallId, "call-1");
    EXPECT_EQ(toolOf(items[1]).subject, "pwd");
}

TEST(ClaudeTranscriptConversion, ToolCallsTakeCategorySubjectAndPurpose)
{
    struct Case {
        const char* name;
        json block;
        std::string title;
        ToolCategory category;
        std::optional<std::string> subject;
        std::optional<std::string> purpose;
    };
    // Longer than the limit for a subject, so 300 of the 400 characters remain.
    const std::string longPattern(400, 'g');
    // A path inside the working folder becomes relative, one elsewhere in home starts with ~, and
    // others stay whole. The match respects folder boundaries, so /home/meadow is not taken for
    // /home/me. Path keys come before command or pattern, and a path that is not text falls
    // through to the description. The description is the purpose for Bash, but for other tools it
    // serves as the subject when nothing better is found.
    const Case cases[] = {
        {"shell command", toolUse("t1", "Bash", {{"command", "ls -la"}, {"description", "List files"}}), "Bash",
            ToolCategory::Execute, "ls -la", "List files"},
        {"edit inside the working folder", toolUse("t2", "Edit", {{"file_path", "/home/me/app/src/main.cpp"}}), "Edit",
            ToolCategory::Edit, "src/main.cpp", std::nullopt},
        {"edit elsewhere in home", toolUse("t3", "Edit", {{"file_path", "/home/me/notes/todo.md"}}), "Edit", ToolCategory::Edit,
            "~/notes/todo.md", std::nullopt},
        {"read outside home", toolUse("t4", "Read", {{"file_path", "/etc/hosts"}}), "Read", ToolCategory::Read, "/etc/hosts",
            std::nullopt},
        {"a folder that only starts like home", toolUse("t5", "Read", {{"file_path", "/home/meadow/x"}}), "Read",
            ToolCategory::Read, "/home/meadow/x", std::nullopt},
        {"notebook path", toolUse("t6", "NotebookEdit", {{"notebook_path", "/home/me/app/n.ipynb"}, {"command", "x"}}),
            "NotebookEdit", ToolCategory::Edit, "n.ipynb", std::nullopt},
        {"path before text keys", toolUse("t7", "LS", {{"path", "/home/me"}, {"pattern", "*"}}), "LS", ToolCategory::Search, "~",
            std::nullopt},
        {"long pattern cut", toolUse("t8", "Grep", {{"pattern", longPattern}}), "Grep", ToolCategory::Search,
            std::string(300, 'g'), std::nullopt},
        {"address", toolUse("t9", "WebFetch", {{"url", "https://example.org"}}), "WebFetch", ToolCategory::Fetch,
            "https://example.org", std::nullopt},
        {"description of another tool", toolUse("t10", "Task", {{"description", "Explore"}}), "Task", ToolCategory::Other,
            "Explore", std::nullopt},
        {"names are case-sensitive", toolUse("t11", "bash", {{"command", "pwd"}, {"description", "Where"}}), "bash",
            ToolCategory::Other, "pwd", std::nullopt},
        {"path not text", toolUse("t12", "Write", {{"file_path", 7}, {"description", "Fallback"}}), "Write", ToolCategory::Edit,
            "Fallback", std::nullopt},
        {"input not an object", toolUse("t13", "Bash", "ls"), "Bash", ToolCategory::Execute, std::nullopt, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto items = converted({assistantLine("a", "m", json::array({testCase.block}))});
        ASSERT_EQ(items.size(), 1u);
        // Reading a key of a constant JSON value requires that it exists; toolUse puts an id in
        // every block of the table.
        const std::string callId = testCase.block["id"];
        EXPECT_EQ(items[0].id, "imp-t-" + callId);
        // Comparing the whole item also catches fields that should stay empty. The state is
        // Completed although no tool result was fed in.
        EXPECT_EQ(toolOf(items[0]),
            (ToolCallItem{callId, testCase.title, testCase.category, ToolState::Completed, testCase.subject, {}, std::nullopt,
                std::nullopt, testCase.purpose}));
    }
}

TEST(ClaudeTranscriptConversion, ToolCallWithoutNameOrIdentifier)
{
    const auto items = converted({assistantLine("a", "m", json::array({{{"type", "tool_use"}}}))});
    ASSERT_EQ(items.size(), 1u);
    const ToolCallItem& call = toolOf(items[0]);
    EXPECT_EQ(call.title, "Tool");
    EXPECT_EQ(call.category, ToolCategory::Other);
    EXPECT_FALSE(call.subject);
    // The identifier is generated, so its value cannot be predicted. The test checks its form, and
    // below that the item uses the same one.
    EXPECT_TRUE(Foundation::isUUIDText(call.toolCallId)) << call.toolCallId;
    EXPECT_EQ(items[0].id, "imp-t-" + call.toolCallId);
}

TEST(ClaudeTranscriptConversion, TimesNeedFractionalSeconds)
{
    struct Case {
        const char* name;
        std::optional<std::string> timestamp;
        Date createdAt;
    };
    // A time without digits after the point is treated like a missing one and replaced by the load
    // time. The offset case moves 12:20:30.5 at +02:00 to 10:20:30.5 in UTC.
    const Case cases[] = {
        {"milliseconds", "2025-06-01T10:20:30.123Z", dateOf("2025-06-01T10:20:30.123Z")},
        {"offset", "2025-06-01T12:20:30.5+02:00", dateOf("2025-06-01T10:20:30.500Z")},
        {"whole seconds", "2025-06-01T10:20:30Z", loadTime},
        {"point without digits", "2025-06-01T10:20:30.Z", loadTime},
        {"not a date", "yesterday", loadTime},
        {"missing", std::nullopt, loadTime},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        json record = {{"type", "user"}, {"uuid", "u"}, {"message", {{"content", "Hi"}}}};
        if (testCase.timestamp)
            record["timestamp"] = *testCase.timestamp;
        TranscriptConversion conversion(cwd, loadTime, home);
        conversion.convertRecord(record.dump());
        ASSERT_EQ(conversion.items().size(), 1u);
        EXPECT_EQ(conversion.items()[0].createdAt, testCase.createdAt);
        // The fallback applies here too: a record without a usable time still sets the first date,
        // to the load time.
        EXPECT_EQ(conversion.firstDate(), testCase.createdAt);
    }
}

TEST(ClaudeTranscriptLines, SplitAtLineFeedsAcrossChunks)
{
    const std::string longLine(1'500'000, 'x');
    TestSupport::TemporaryFolder folder;
    // The literal is split after \xFF because the b would otherwise be read as another hex digit.
    // The byte is not valid UTF-8 and comes back as the three bytes of U+FFFD. The carriage return
    // and the empty line are passed on unchanged.
    const auto file = writeTranscript(folder, "first\r\n\na\xFF" "b\n" + longLine + "\nlast");
    std::vector<std::string> lines;
    // Copies the text into strings, so the check does not depend on how long the view stays valid
    // after the callback.
    forEachLine(file, [&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"first\r", "", "a\xEF\xBF\xBD" "b", longLine, "last"}));

    // The last record has no line feed after it and must still be converted.
    const auto unterminated = writeTranscript(folder, userLine("u1", "One") + "\n" + userLine("u2", "Two"));
    const LoadedTranscript loaded = load(unterminated, cwd, 600, loadTime, home);
    ASSERT_EQ(loaded.items.size(), 2u);
    EXPECT_EQ(loaded.items[1].id, "imp-u-u2");
}

} // namespace ClaudeTranscriptConversionTests

/*
 * Checks how an agent's tool call is turned into what the timeline shows: a short path, a one-line
 * subject and an item merged from successive updates. The first two tests walk tables of named
 * cases, each compared with one expected text. The third carries a single item through a start and
 * then an update, so its later expectations depend on what the first mapping left in the item.
 */
#include "Ambrel/Sessions/ToolCallMapping.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ToolCallMappingTests {

using namespace Ambrel::Sessions;
using Foundation::JSONValue;

namespace {

// `count` letters c and the ellipsis of a cut text.
std::string cutText(std::size_t count)
{
    std::string text(count, 'c');
    // The ellipsis comes on top of the count, so a command cut at 400 letters is 401 characters
    // long.
    text.append("\u2026");
    return text;
}

TEST(ToolCallMapping, DisplayPathIsRelativeToTheProjectOrTheHomeFolder)
{
    TestSupport::TemporaryFolder folder;
    const auto real = folder.path() / "real";
    std::filesystem::create_directories(real / "src");
    // The link gives one file two spellings. Comparing the texts alone would find no common start
    // in either of the two link cases below.
    std::filesystem::create_directory_symlink(real, folder.path() / "link");
    // This folder is never created, so the home cases also show that shortening works for paths
    // that do not exist on disk.
    const std::string home = (folder.path() / "home" / "ann").string();
    TestSupport::ScopedEnvironment homeVariable("HOME", home);

    struct Case {
        const char* name;
        std::string path;
        std::string root;
        std::string expected;
    };
    // "/pq/a.txt" begins with "/p" but lies outside it, so a match has to end at a path separator.
    // The same holds for home, where adding "ie" turns ".../ann" into ".../annie".
    const Case cases[] = {
        {"inside the project", "/p/src/a.txt", "/p", "src/a.txt"},
        {"project given with a slash", "/p/src/a.txt", "/p/", "src/a.txt"},
        {"a sibling sharing the project's first letters", "/pq/a.txt", "/p", "/pq/a.txt"},
        {"project through a link", (real / "src/a.txt").string(), (folder.path() / "link").string(), "src/a.txt"},
        {"path through a link", (folder.path() / "link/src/a.txt").string(), real.string(), "src/a.txt"},
        {"inside the home folder", home + "/notes/a.txt", "/p", "~/notes/a.txt"},
        {"the home folder itself", home, "/p", "~"},
        {"a sibling of home sharing its first letters", home + "ie/a.txt", "/p", home + "ie/a.txt"},
        {"elsewhere", "/etc/hosts", "/p", "/etc/hosts"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(displayPath(testCase.path, testCase.root), testCase.expected);
    }
}

TEST(ToolCallMapping, SubjectTakesTheFirstRuleThatGivesOne)
{
    // 450 letters exceed both limits, 400 for a command and 300 for a pattern.
    const std::string longCommand(450, 'c');
    const std::string commandCut = cutText(400);
    const std::string patternCut = cutText(300);
    struct Case {
        const char* name;
        std::optional<std::string> rawInput;
        std::optional<std::vector<ACP::ToolCallLocation>> locations;
        std::optional<std::string> expected;
    };
    // A value that yields nothing passes the turn to the next key: the number 7 leads on to "cmd",
    // and an empty array leads on to "path". An empty string does count, so its subject is "" and
    // the path is not used. In ["git",1,"status"] the number is dropped and the rest is joined
    // with spaces.
    const Case cases[] = {
        {"command and description", R"({"command":"ls -l","description":"List"})", {}, "ls -l"},
        {"description only", R"({"description":"List"})", {}, "List"},
        {"command as an array", R"({"command":["git",1,"status"]})", {}, "git status"},
        {"cmd as an array", R"({"command":7,"cmd":["make"]})", {}, "make"},
        {"an empty command array falls through", R"({"command":[],"path":"/p/a.txt"})", {}, "a.txt"},
        {"an empty command string counts", R"({"command":"","path":"/p/a.txt"})", {}, ""},
        {"a long command", R"({"command":")" + longCommand + "\"}", {}, commandCut},
        {"file path before pattern", R"({"pattern":"x","file_path":"/p/src/a.txt"})", {}, "src/a.txt"},
        {"a long pattern", R"({"pattern":")" + longCommand + "\"}", {}, patternCut},
        {"a location with its line", std::nullopt, std::vector<ACP::ToolCallLocation>{{"/p/src/a.txt", 12}},
            "src/a.txt:12"},
        {"a location when the input gives nothing", R"({"other":1})",
            std::vector<ACP::ToolCallLocation>{{"/q/b.txt", std::nullopt}}, "/q/b.txt"},
        {"nothing", R"({"other":1})", {}, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Stays empty when the case has no input, which differs from an object holding no known
        // key.
        std::optional<JSONValue> rawInput;
        if (testCase.rawInput)
            rawInput = JSONValue::parse(*testCase.rawInput);
        EXPECT_EQ(toolSubject(rawInput, testCase.locations, "/p"), testCase.expected);
    }
}

TEST(ToolCallMapping, MergesFieldsAndKeepsWhatAnUpdateLeavesOut)
{
    std::map<std::string, AmbrelProtocol::FileDiff> diffs;
    ACP::ToolCallFields first;
    first.toolCallId = "t1";
    first.title = "";
    first.kind = ACP::ToolKind::Execute;
    first.status = ACP::ToolCallStatus::InProgress;
    first.rawInput = JSONValue::parse(R"({"command":"make","description":"Build it"})");
    // No earlier item is passed, so this call builds a new one.
    auto item = mapToolCall(std::nullopt, first, "/p", diffs);
    EXPECT_EQ(item.title, "") << "an empty title is kept for a new call";
    EXPECT_EQ(item.category, AmbrelProtocol::ToolCategory::Execute);
    EXPECT_EQ(item.state, AmbrelProtocol::ToolState::Running);
    EXPECT_EQ(item.subject, "make");
    EXPECT_EQ(item.purpose, "Build it");

    ACP::ToolCallFields update;
    update.toolCallId = "t1";
    update.status = ACP::ToolCallStatus::Failed;
    update.rawInput = JSONValue::parse(R"({"description":"Other"})");
    // Set on the item by hand, since none of the update's fields carries it; the merge has to keep
    // it.
    item.decision = "Allowed";
    item = mapToolCall(item, update, "/p", diffs);
    EXPECT_EQ(item.category, AmbrelProtocol::ToolCategory::Execute) << "no kind keeps the category";
    EXPECT_EQ(item.state, AmbrelProtocol::ToolState::Failed);
    EXPECT_EQ(item.subject, "Other");
    EXPECT_EQ(item.purpose, "Build it") << "a description without a command is no purpose";
    EXPECT_EQ(item.decision, "Allowed");

    // A kind that is given replaces the kept category, so Execute gives way to Other here.
    update.kind = ACP::ToolKind::SwitchMode;
    EXPECT_EQ(mapToolCall(item, update, "/p", diffs).category, AmbrelProtocol::ToolCategory::Other);
}

} // namespace

} // namespace ToolCallMappingTests

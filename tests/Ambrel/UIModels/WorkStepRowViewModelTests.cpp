/*
 * Checks the texts and marks shown for a single tool call. The status text comes from the title
 * when that holds one of the known tool names, and otherwise from the category. The preview
 * candidate is worked out from the subject path, a root and a home folder, and the row model
 * gathers mark, change counts, detail and output from the call.
 */
#include "Ambrel/UIModels/Chat/WorkStepRowViewModel.hpp"

#include "TimelineFixtures.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using TimelineFixtures::call;
using AmbrelProtocol::ToolCategory;
using AmbrelProtocol::ToolState;

TEST(ToolStatusText, OwnToolNamesWinOverTheCategory)
{
    struct Case {
        const char* title;
        ToolCategory category;
        const char* text;
    };
    // Known names are found in either letter case and also inside a longer title. When a title
    // holds two of them, ios_simulator wins over vm_process. The read category of ios_automation
    // is ignored, while "cat a.txt" has no known name and falls back to its category.
    const Case cases[] = {
        {"VM_PROCESS", ToolCategory::Execute, "Running a task"},
        {"mcp ios_simulator then vm_process", ToolCategory::Other, "Using the project simulator"},
        {"IOS_ENVIRONMENT setup", ToolCategory::Other, "Preparing iOS testing"},
        {"ios_automation", ToolCategory::Read, "Testing the iOS app"},
        {"vm_identity", ToolCategory::Other, "Checking the workspace"},
        {"vm_toolchain", ToolCategory::Other, "Checking tool versions"},
        {"cat a.txt", ToolCategory::Read, "Reading files"},
        {"x", ToolCategory::Edit, "Editing files"},
        {"x", ToolCategory::Delete, "Removing files"},
        {"x", ToolCategory::Move, "Moving files"},
        {"x", ToolCategory::Search, "Searching the project"},
        {"x", ToolCategory::Execute, "Running a command"},
        {"x", ToolCategory::Think, "Thinking"},
        {"x", ToolCategory::Fetch, "Looking up information"},
        {"x", ToolCategory::Other, "Working"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        EXPECT_EQ(toolStatusText(call(testCase.category, ToolState::Completed, testCase.title)), testCase.text);
    }
}

TEST(WorkStepRowViewModel, PreviewsOnlyLocalImagesThatAReadStepNamed)
{
    struct Case {
        const char* name;
        ToolCategory category;
        std::optional<std::string> subject;
        std::optional<std::filesystem::path> root;
        bool allowed;
        std::optional<std::filesystem::path> candidate;
    };
    const std::filesystem::path project = "/work/p";
    // Only the last extension of the file name decides, in either letter case: a.png.zip and
    // x.png/readme are refused, a.PNG is accepted. A relative path needs a root, an absolute one
    // does not, and a leading tilde becomes the home folder passed in.
    const Case cases[] = {
        {"relative in root", ToolCategory::Read, "img/a.PNG", project, true, "/work/p/img/a.PNG"},
        {"absolute", ToolCategory::Read, "/tmp/b.jpeg", std::nullopt, true, "/tmp/b.jpeg"},
        {"home", ToolCategory::Read, "~/Pictures/c.webp", std::nullopt, true, "/home/u/Pictures/c.webp"},
        {"relative without root", ToolCategory::Read, "a.png", std::nullopt, true, std::nullopt},
        {"text file", ToolCategory::Read, "a.txt", project, true, std::nullopt},
        {"archive of an image", ToolCategory::Read, "a.png.zip", project, true, std::nullopt},
        {"dot in a folder only", ToolCategory::Read, "x.png/readme", project, true, std::nullopt},
        {"not a read", ToolCategory::Edit, "a.png", project, true, std::nullopt},
        {"previews not allowed", ToolCategory::Read, "a.png", project, false, std::nullopt},
        {"no subject", ToolCategory::Read, std::nullopt, project, true, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto tool = call(testCase.category);
        tool.subject = testCase.subject;
        // The test creates none of these files, so the expected candidates rest on the path and
        // the arguments alone.
        EXPECT_EQ(previewCandidate(tool, testCase.root, testCase.allowed, "/home/u"), testCase.candidate);
    }
}

TEST(WorkStepRowViewModel, ShowsMarksCountsAndDetail)
{
    auto tool = call(ToolCategory::Edit, ToolState::Running, "Edit files");
    // The counts are summed over all diffs: 3 and 4 additions give +7, 0 and 1 deletions give 1
    // with a true minus sign, not a hyphen.
    AmbrelProtocol::FileDiff first{"a", {}, 3, 0, "", false};
    AmbrelProtocol::FileDiff second{"b", {}, 4, 1, "", false};
    tool.diffs = {first, second};
    // An empty output is treated like none, so the row has no output to show.
    tool.output = "";

    auto live = WorkStepRowViewModel::make(tool, true, std::nullopt, true, "/home/u");
    EXPECT_EQ(live.mark, WorkStepRowViewModel::Mark::Working);
    ASSERT_TRUE(live.counts);
    EXPECT_EQ(live.counts->additions, "+7");
    EXPECT_EQ(live.counts->deletions, "\u22121");
    EXPECT_EQ(live.detail, "Edit files");
    EXPECT_FALSE(live.output);

    // The tool is still running, but a row that is not live shows no working mark.
    EXPECT_EQ(WorkStepRowViewModel::make(tool, false, std::nullopt, true, "/").mark, WorkStepRowViewModel::Mark::None);
    tool.state = ToolState::Failed;
    // A diff without changed lines still yields counts, written as zeros. Only an empty list of
    // diffs, as at the end of this test, leaves the counts out.
    tool.diffs = {AmbrelProtocol::FileDiff{"c", {}, 0, 0, "", false}};
    // Once there is a subject, the detail shows it in place of the title.
    tool.subject = "src/x.cpp";
    tool.output = "done";
    auto failed = WorkStepRowViewModel::make(tool, false, std::nullopt, true, "/");
    EXPECT_EQ(failed.mark, WorkStepRowViewModel::Mark::Failed);
    EXPECT_EQ(failed.counts->additions, "+0");
    EXPECT_EQ(failed.counts->deletions, "\u22120");
    EXPECT_EQ(failed.detail, "src/x.cpp");
    EXPECT_EQ(failed.output, "done");
    tool.diffs.clear();
    EXPECT_FALSE(WorkStepRowViewModel::make(tool, false, std::nullopt, true, "/").counts);
}

// The import sheet's rules: the search, the folders, ticking, and the footer during an import.
#include "Ambrel/UIModels/MainWindow/ClaudeImportViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;

namespace ClaudeImportViewModelTests {

namespace {

// Handed to make() in place of the system clock, so the ages in the rows come out the same on
// every run.
const Foundation::Date now{1767225600};
// Folders below it are shown with a tilde; "/srv/other/" lies outside and keeps its full path.
const std::string home = "/home/ada";

ImportCandidate candidate(std::string id, std::string cwd, std::string title,
    std::optional<std::string> firstPrompt = std::nullopt, std::int64_t messages = 0, bool inUse = false)
{
    ImportCandidate made;
    made.id = std::move(id);
    made.cwd = std::move(cwd);
    made.title = std::move(title);
    made.firstPrompt = std::move(firstPrompt);
    made.messages = messages;
    made.inUse = inUse;
    // One hour before the fixed time, which the rows show as "1 hr. ago".
    made.updatedAt = Foundation::Date{now.secondsSince1970 - 3600};
    return made;
}

// Three in "demo" (one about a parser), one in "other", in the scan's order.
ClaudeImportState loaded()
{
    ClaudeImportState state;
    // The differences are what the tests rest on: "b" sits between the candidates of "demo", has
    // no first prompt and no messages, and its folder ends in a slash.
    state.candidates = std::vector<ImportCandidate>{
        candidate("a", "/home/ada/demo", "Fix the build", "fix the build", 1, true),
        candidate("b", "/srv/other/", "Tidy", std::nullopt, 0),
        candidate("c", "/home/ada/demo", "Parser", "Write a PARSER for dates", 7),
        candidate("d", "/home/ada/demo", "Docs", "Explain the parser"),
    };
    return state;
}

std::vector<std::string> ids(const std::vector<const ImportCandidate*>& shown)
{
    std::vector<std::string> result;
    for (const auto* item : shown)
        result.push_back(item->id);
    return result;
}

} // namespace

// "parser" finds "c" by its title, and "d" only by its first prompt. The prompt is searched
// together with the title as one text, so "docs explain" matches the end of one and the start of
// the other.
TEST(ClaudeImportViewModel, SearchTrimsSpacesAndIgnoresCaseAcrossTitlePromptAndFolder)
{
    // Kept in a variable because visible() returns pointers to candidates, and the temporary state
    // is gone after this line.
    const auto candidates = *loaded().candidates;
    const struct {
        std::string search;
        std::vector<std::string> visible;
    } cases[] = {
        {"", {"a", "b", "c", "d"}},
        {" \t  ", {"a", "b", "c", "d"}},
        {"parser", {"c", "d"}},
        {"  PaRsEr\t", {"c", "d"}},
        {"srv/other", {"b"}},
        // Across the boundary of title and first prompt.
        {"docs explain", {"d"}},
        // A line break is not trimmed away, so nothing holds it.
        {"parser\n", {}},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(ids(ClaudeImportViewModel::visible(candidates, entry.search)), entry.visible) << entry.search;
}

// Folders stand in the order in which the scan first meets them, and later candidates join theirs:
// "c" and "d" go to "demo" although "b" comes between.
TEST(ClaudeImportViewModel, FoldersKeepTheScanOrderAndRowsShowWhatTheySay)
{
    const auto model = ClaudeImportViewModel::make(loaded(), home, now);
    ASSERT_EQ(model.content, ClaudeImportViewModel::Content::List);
    ASSERT_EQ(model.folders.size(), 2u);
    const auto& demo = model.folders[0];
    EXPECT_EQ(demo.name, "demo");
    EXPECT_EQ(demo.path, "~/demo");
    EXPECT_EQ(demo.toggleTitle, "Select All");
    ASSERT_EQ(demo.rows.size(), 3u);
    // The name ignores the slash at the end, while the path keeps it.
    EXPECT_EQ(model.folders[1].name, "other");
    EXPECT_EQ(model.folders[1].path, "/srv/other/");

    const auto& inUse = demo.rows[0];
    // A first prompt that only differs in case from the title still says more.
    EXPECT_EQ(inUse.firstPrompt, "fix the build");
    EXPECT_EQ(inUse.detail, "1 hr. ago \u00B7 1 messages");
    EXPECT_TRUE(inUse.inUse);
    EXPECT_EQ(inUse.tooltip, "This session is in use in Claude. You can still import it: Ambrel continues a copy, "
                             "and the one in Claude carries on unaffected.");
    EXPECT_EQ(demo.rows[1].detail, "1 hr. ago \u00B7 7 messages");
    EXPECT_EQ(demo.rows[1].tooltip, "/home/ada/demo");
    // With no messages the count is left out, and the detail is the age alone.
    const auto& tidy = model.folders[1].rows[0];
    EXPECT_EQ(tidy.firstPrompt, std::nullopt);
    EXPECT_EQ(tidy.detail, "1 hr. ago");

    // A first prompt equal to the title would say the same thing twice, so the row drops it. The
    // comparison is exact, which is why "fix the build" stayed under "Fix the build".
    auto same = loaded();
    (*same.candidates)[1].firstPrompt = "Tidy";
    EXPECT_EQ(ClaudeImportViewModel::make(same, home, now).folders[1].rows[0].firstPrompt, std::nullopt);
}

TEST(ClaudeImportViewModel, ReadingNothingAndNoMatchAreTold)
{
    ClaudeImportState state;
    EXPECT_EQ(ClaudeImportViewModel::make(state, home, now).content, ClaudeImportViewModel::Content::Reading);
    // An empty list is not the same as no list: without one the scan is still being read, with an
    // empty one it found nothing. A search without a match is a third case and keeps the list,
    // with no folders in it.
    state.candidates.emplace();
    EXPECT_EQ(ClaudeImportViewModel::make(state, home, now).content, ClaudeImportViewModel::Content::Nothing);
    state = loaded();
    state.search = "no such thing";
    const auto model = ClaudeImportViewModel::make(state, home, now);
    EXPECT_EQ(model.content, ClaudeImportViewModel::Content::List);
    EXPECT_TRUE(model.folders.empty());
}

TEST(ClaudeImportViewModel, FolderButtonWorksOnVisibleRowsAndHiddenTicksStillCount)
{
    auto state = loaded();
    // Ticked before the search hides it, so the folder button has to leave it alone below.
    state.setSelected("a", true);
    state.search = "parser";
    // "c" and "d" are visible and not ticked, so both get ticked. Pressed again with both ticked,
    // the button clears them.
    state.toggleFolder("/home/ada/demo");
    EXPECT_EQ(state.selected, (std::set<std::string>{"a", "c", "d"}));
    auto model = ClaudeImportViewModel::make(state, home, now);
    EXPECT_EQ(model.folders[0].toggleTitle, "Deselect All");

    state.setSelected("a", false);
    state.toggleFolder("/home/ada/demo");
    EXPECT_TRUE(state.selected.empty());
    state.toggleFolder("/home/ada/demo");
    // "a" is hidden, so it keeps its own state.
    EXPECT_EQ(state.selected, (std::set<std::string>{"c", "d"}));

    // In another folder and hidden by the search, yet it counts: "b", "c" and "d" make the 3 in
    // the status and on the button.
    state.setSelected("b", true);
    model = ClaudeImportViewModel::make(state, home, now);
    EXPECT_EQ(model.status, "3 selected");
    EXPECT_EQ(model.importTitle, "Import 3");
    EXPECT_TRUE(model.importEnabled);
    state.beginImport();
    // Hidden ticks are imported too, in the scan's order.
    ASSERT_EQ(state.chosen.size(), 3u);
    EXPECT_EQ(state.chosen[0].id, "b");
    EXPECT_EQ(state.chosen[2].id, "d");
}

TEST(ClaudeImportViewModel, NothingTickedImportsNothing)
{
    auto state = loaded();
    const auto model = ClaudeImportViewModel::make(state, home, now);
    EXPECT_EQ(model.status, "");
    EXPECT_EQ(model.importTitle, "Import");
    EXPECT_FALSE(model.importEnabled);
    EXPECT_TRUE(model.cancelEnabled);
    // The disabled button is not the only guard: called with nothing ticked, this starts no
    // import.
    state.beginImport();
    EXPECT_FALSE(state.importing);
    EXPECT_EQ(state.nextCandidate(), nullptr);
}

// Beginning the import fixes the list of chosen candidates. Ticks changed afterwards move the
// number on the button but neither the progress nor what comes next.
TEST(ClaudeImportViewModel, ProgressCountsTheChosenListWhateverIsTickedLater)
{
    auto state = loaded();
    for (const auto* id : {"a", "b", "c", "d"})
        state.setSelected(id, true);
    state.beginImport();
    auto model = ClaudeImportViewModel::make(state, home, now);
    EXPECT_EQ(model.status, "Importing 0/4");
    EXPECT_EQ(model.progress, (std::pair<std::size_t, std::size_t>{0, 4}));
    EXPECT_FALSE(model.importEnabled);
    EXPECT_FALSE(model.cancelEnabled);

    state.candidateHandled({1, {}});
    state.setSelected("c", false);
    state.setSelected("d", false);
    // Brought in nothing, but it is handled, so progress moves on while the imported count does
    // not: 1 + 0 + 1 + 1 gives 3 imported out of 4 handled.
    state.candidateHandled({0, {}});
    state.candidateHandled({1, {}});
    model = ClaudeImportViewModel::make(state, home, now);
    EXPECT_EQ(model.status, "Importing 3/4");
    EXPECT_EQ(model.progress, (std::pair<std::size_t, std::size_t>{3, 4}));
    // The button follows the ticks.
    EXPECT_EQ(model.importTitle, "Import 2");
    // "d" was unticked above and is still next, as the fourth of the chosen list.
    ASSERT_NE(state.nextCandidate(), nullptr);
    EXPECT_EQ(state.nextCandidate()->id, "d");

    // Handling the last candidate ends the import by itself, and the two counts stay readable
    // afterwards.
    state.candidateHandled({1, {}});
    EXPECT_FALSE(state.importing);
    EXPECT_EQ(state.progress, 4u);
    EXPECT_EQ(state.imported, 3);
    EXPECT_EQ(state.nextCandidate(), nullptr);
}

} // namespace ClaudeImportViewModelTests

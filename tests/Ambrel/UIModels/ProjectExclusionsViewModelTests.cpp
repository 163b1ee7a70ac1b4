/*
 * Checks the editing of a project's sync exclusion rules, from loading `.ambrelignore` through
 * generating, previewing and picking to saving. The static functions change a
 * ProjectExclusionsState, and `make` derives from it what the view shows. Starting a walk returns
 * a generation number that progress reports and the outcome hand back, so that a replaced walk can
 * no longer change the state. A preview is shown as long as the text equals the one it was made
 * for. The tests use real temporary folders where files matter and feed in made-up walk outcomes
 * elsewhere.
 */
#include "Ambrel/UIModels/SyncViews/ProjectExclusionsViewModel.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace ProjectExclusionsViewModelTests {

using AmbrelProtocol::ProjectSyncProgress;
using Model = ProjectExclusionsViewModel;
using TestSupport::TemporaryFolder;
using TestSupport::writeFile;
namespace fs = std::filesystem;

namespace {

// 64 * 1024 bytes. Cases use this size and one byte more to pin down that the limit itself is
// allowed.
constexpr std::size_t limit = 65'536;

// A state loaded from a rules file of `text`.
ProjectExclusionsState loadedWith(const fs::path& root, const std::string& text)
{
    writeFile(root / ".ambrelignore", text);
    ProjectExclusionsState state;
    // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void; the
    // state is returned even when this fails.
    EXPECT_EQ(Model::load(state, root), Model::AfterLoad::Preview);
    return state;
}

// An outcome holds a value or a message; with neither, as `{}` gives, it stands for a cancelled
// walk.
WalkOutcome<std::vector<PreviewFile>> listing(std::vector<PreviewFile> files)
{
    return {std::move(files), std::nullopt};
}

WalkOutcome<std::vector<PreviewFile>> failure(std::string message)
{
    return {std::nullopt, std::move(message)};
}

void makeSparseFile(const fs::path& file, std::uintmax_t size)
{
    // The file must exist before `resize_file` can grow it. Growing it avoids writing 32 MiB of
    // data.
    writeFile(file, "");
    fs::resize_file(file, size);
}

} // namespace

TEST(ProjectExclusionsViewModel, LoadsRulesFilesUpTo64KiB)
{
    struct Case {
        const char* name;
        // Absent: no file; "link": a link in its place.
        std::optional<std::string> content;
        Model::AfterLoad after;
        // With `Nothing` and no `issue`, the case accepts whatever message is set, as long as it
        // is not empty.
        std::optional<std::string> issue;
    };
    const Case cases[] = {
        {"no file", std::nullopt, Model::AfterLoad::Generate, std::nullopt},
        {"exactly 64 KiB", std::string(limit, 'a'), Model::AfterLoad::Preview, std::nullopt},
        {"one byte more", std::string(limit + 1, 'a'), Model::AfterLoad::Nothing,
            "Sync exclusion rules exceed 64 KiB. Shorten .ambrelignore before editing."},
        {"link", "link", Model::AfterLoad::Nothing, "Project sync refuses symbolic links: .ambrelignore"},
        {"not UTF-8", std::string("/a\xff\n"), Model::AfterLoad::Nothing, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder root;
        if (testCase.content == "link") {
            // The link leads to a readable file with a plain rule, so the refusal comes from the
            // link itself.
            writeFile(root.path() / "elsewhere", "/x\n");
            fs::create_symlink("elsewhere", root.path() / ".ambrelignore");
        } else if (testCase.content) {
            writeFile(root.path() / ".ambrelignore", *testCase.content);
        }
        ProjectExclusionsState state;
        EXPECT_EQ(Model::load(state, root.path()), testCase.after);
        const Model model = Model::make(state);
        EXPECT_EQ(model.phase, ProjectExclusionsPhase::Idle);
        EXPECT_TRUE(model.canPick);
        if (testCase.after == Model::AfterLoad::Nothing) {
            if (testCase.issue) {
                EXPECT_EQ(state.issue, testCase.issue);
            } else {
                EXPECT_TRUE(state.issue && !state.issue->empty());
            }
            // After a refused load the state does not hold the file's text, so saving would
            // replace rules the user has not seen.
            EXPECT_FALSE(model.editorEnabled || model.canPreview || model.canSave);
            continue;
        }
        EXPECT_EQ(state.issue, std::nullopt);
        // `original` stays unset without a file, while `rules` becomes an empty text; the state
        // thus still tells a missing file from an empty one.
        EXPECT_EQ(state.original, testCase.content);
        EXPECT_EQ(state.rules, testCase.content.value_or(""));
        EXPECT_TRUE(model.editorEnabled && model.canPreview && model.canSave);
    }
}

TEST(ProjectExclusionsViewModel, SavesOnlyUTF8TextUpTo64KiBWithoutNUL)
{
    TemporaryFolder root;
    // The cases reuse one state and one file, so the text loaded here is what a refused save must
    // leave on disk.
    ProjectExclusionsState state = loadedWith(root.path(), "/build/\n");
    struct Case {
        const char* name;
        std::string rules;
        bool canSave;
    };
    // Bytes count, not characters: 65,534 letters plus the two bytes of é make 65,536 and fit,
    // 65,535 plus é make 65,537 and do not. The NUL case passes the length 5, because a string
    // built from the bare literal would end at the NUL.
    const Case cases[] = {
        {"64 KiB", std::string(limit, 'a'), true},
        {"one byte more", std::string(limit + 1, 'a'), false},
        {"a two-byte character at the end fits", std::string(limit - 2, 'a') + "\u00e9", true},
        {"a two-byte character counts its bytes", std::string(limit - 1, 'a') + "\u00e9", false},
        {"NUL", std::string("/a\0b\n", 5), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        state.rules = testCase.rules;
        EXPECT_EQ(Model::make(state).canSave, testCase.canSave);
        if (!testCase.canSave) {
            // Save checks again, whatever the button showed.
            EXPECT_FALSE(Model::save(state, root.path()));
            EXPECT_EQ(state.issue, "Sync rules must be UTF-8 text under 64 KiB.");
            EXPECT_EQ(TestSupport::readFile(root.path() / ".ambrelignore"), "/build/\n");
        }
    }
}

TEST(ProjectExclusionsViewModel, WritesOnlyWhatItMustKeepingTheMode)
{
    TemporaryFolder folder;
    const fs::path root = folder.path();
    const fs::path file = root / ".ambrelignore";

    // Nothing to save for a project that never had rules.
    ProjectExclusionsState empty;
    ASSERT_EQ(Model::load(empty, root), Model::AfterLoad::Generate);
    EXPECT_TRUE(Model::save(empty, root));
    EXPECT_FALSE(fs::exists(file));

    // Generated rules that the user emptied are saved as an empty file, new files as 0644.
    ProjectExclusionsState emptied;
    Model::load(emptied, root);
    // Like the state above, this one has no original file and ends with empty rules. A generation
    // filled the text in between, though, and that must be enough for save to create the file.
    const auto generation = Model::beginGenerating(emptied);
    ASSERT_TRUE(Model::finishGenerating(emptied, generation, {std::string("# x\n/big.bin\n"), std::nullopt}));
    emptied.rules.clear();
    EXPECT_TRUE(Model::save(emptied, root));
    EXPECT_EQ(TestSupport::readFile(file), "");
    EXPECT_EQ(TestSupport::permissionsOf(file), 0644u);

    // An existing file keeps its mode.
    fs::permissions(file, fs::perms(0600));
    // Mode 0600 differs from the 0644 of new files, so a save that replaced the file without
    // carrying over its mode would show.
    ProjectExclusionsState edited;
    ASSERT_EQ(Model::load(edited, root), Model::AfterLoad::Preview);
    edited.rules = "/dist/\n";
    EXPECT_TRUE(Model::save(edited, root));
    EXPECT_EQ(TestSupport::readFile(file), "/dist/\n");
    EXPECT_EQ(TestSupport::permissionsOf(file), 0600u);
}

TEST(ProjectExclusionsViewModel, PreviewCountsEveryFileAndListsTheTwelveLargestStably)
{
    TemporaryFolder root;
    ProjectExclusionsState state = loadedWith(root.path(), "");
    std::vector<PreviewFile> files;
    for (int index = 0; index < 30; ++index) {
        const std::string number = (index < 10 ? "0" : "") + std::to_string(index);
        // The sizes run 0, 1000, 2000, 3000, 4000 six times over, so the total is 6 * 10,000 =
        // 60,000 bytes, shown as 60 KB at 1000 bytes each. The twelve largest are the six of 4000
        // and the six of 3000.
        files.push_back({"f" + number, (index % 5) * 1000});
    }
    // These two keep their size of 4000 and their place in the listing. Their rows end in false,
    // unlike those of the other files.
    files[4].path = ".ambrelignore";
    files[9].path = "lib/.gitignore";
    const auto generation = Model::beginPreview(state, false);
    Model::finishPreview(state, generation, listing(files));

    const Model model = Model::make(state);
    EXPECT_EQ(model.previewHeading, "30 source files · 60 KB");
    // Equal sizes stay in listing order: sorting them by path would put `lib/.gitignore` after
    // `f29`.
    const std::vector<Model::Row> expected{
        {".ambrelignore", "4 KB", false},
        {"lib/.gitignore", "4 KB", false},
        {"f14", "4 KB", true},
        {"f19", "4 KB", true},
        {"f24", "4 KB", true},
        {"f29", "4 KB", true},
        {"f03", "3 KB", true},
        {"f08", "3 KB", true},
        {"f13", "3 KB", true},
        {"f18", "3 KB", true},
        {"f23", "3 KB", true},
        {"f28", "3 KB", true},
    };
    EXPECT_EQ(model.rows, expected);

    // Editing hides the preview; restoring the previewed text shows it again.
    state.rules = "/f03\n";
    EXPECT_EQ(Model::make(state).previewHeading, std::nullopt);
    EXPECT_TRUE(Model::make(state).rows.empty());
    state.rules = "";
    EXPECT_EQ(Model::make(state).previewHeading, "30 source files · 60 KB");
}

TEST(ProjectExclusionsViewModel, ShowsOnlyTheRunningWalksProgressAndOutcome)
{
    TemporaryFolder root;
    ProjectExclusionsState state = loadedWith(root.path(), "/a/\n");
    // The third field is the total, not known yet, so there is no fraction to show. The 1500 bytes
    // round to 2 KB.
    const ProjectSyncProgress early{"Scanning · one", 3, std::nullopt, 1500};

    const auto first = Model::beginPreview(state, false);
    Model model = Model::make(state);
    EXPECT_EQ(model.phase, ProjectExclusionsPhase::Scanning);
    EXPECT_FALSE(model.canPick || model.canPreview || model.editorEnabled || model.canSave);
    EXPECT_EQ(model.progress, (Model::Progress{std::nullopt, "Scanning project…", std::nullopt}));
    Model::applyProgress(state, first, early);
    EXPECT_EQ(Model::make(state).progress, (Model::Progress{std::nullopt, "Scanning · one", "3 files scanned · 2 KB"}));

    // A new preview replaces the first: its reports and its outcome no longer count, and its
    // end does not end the walk that runs now.
    const auto second = Model::beginPreview(state, false);
    Model::applyProgress(state, first, {"Scanning · stale", 9, std::nullopt, 9});
    Model::finishPreview(state, first, listing({{"stale", 1}}));
    EXPECT_TRUE(state.scanning);
    EXPECT_EQ(Model::make(state).progress->message, "Scanning project…");
    Model::applyProgress(state, second, {"Scan complete", 2, 2, 3000});
    // With a total there is a fraction: 2 of 2 files give 1.0.
    EXPECT_EQ(Model::make(state).progress, (Model::Progress{1.0, "Scan complete", "2 files scanned · 3 KB"}));
    Model::finishPreview(state, second, listing({{"a.c", 1000}, {"b.c", 2000}}));
    model = Model::make(state);
    EXPECT_EQ(model.phase, ProjectExclusionsPhase::Idle);
    EXPECT_EQ(model.progress, std::nullopt);
    EXPECT_EQ(model.previewHeading, "2 source files · 3 KB");

    // Reports arriving after the end are dropped.
    Model::applyProgress(state, second, early);
    EXPECT_EQ(Model::make(state).progress, std::nullopt);

    // A failure keeps the last listing but hides it; a cancellation leaves no message.
    const auto failing = Model::beginPreview(state, false);
    Model::finishPreview(state, failing, failure("Source scan took too long."));
    EXPECT_EQ(state.issue, "Source scan took too long.");
    EXPECT_EQ(state.files.size(), 2u);
    EXPECT_EQ(Model::make(state).previewHeading, std::nullopt);
    const auto cancelled = Model::beginPreview(state, false);
    EXPECT_EQ(state.issue, std::nullopt);
    // Neither files nor a message: the walk ends without telling the user anything.
    Model::finishPreview(state, cancelled, {});
    EXPECT_FALSE(state.scanning);
    EXPECT_EQ(state.issue, std::nullopt);

    // An outcome for a text that changed meanwhile is dropped without a message.
    const auto outdated = Model::beginPreview(state, false);
    // The number still matches, so here the changed text alone causes the listing to be dropped.
    // The walk counts as ended all the same, or the controls would stay locked.
    state.rules = "/b/\n";
    Model::finishPreview(state, outdated, listing({{"c.c", 5}}));
    EXPECT_FALSE(state.scanning);
    EXPECT_EQ(state.files.size(), 2u);
    EXPECT_EQ(state.validatedRules, std::nullopt);
}

TEST(ProjectExclusionsViewModel, GeneratingFillsTheTextOrEndsWithTheMessage)
{
    TemporaryFolder root;
    ProjectExclusionsState state;
    ASSERT_EQ(Model::load(state, root.path()), Model::AfterLoad::Generate);
    auto generation = Model::beginGenerating(state);
    Model model = Model::make(state);
    EXPECT_EQ(model.phase, ProjectExclusionsPhase::Generating);
    EXPECT_FALSE(model.canPick || model.canPreview || model.editorEnabled || model.canSave);
    Model::applyProgress(state, generation, {"Scanning folders · p", 64, std::nullopt, 7000});
    EXPECT_EQ(Model::make(state).progress, (Model::Progress{std::nullopt, "Scanning folders · p", "64 files scanned · 7 KB"}));

    // An empty result is a success too, but it does not mark the text as generated. The next call
    // hands in the same number again and is accepted, with no newer walk begun in between.
    EXPECT_TRUE(Model::finishGenerating(state, generation, {std::string(""), std::nullopt}));
    EXPECT_FALSE(state.autoGenerated);
    EXPECT_TRUE(Model::finishGenerating(state, generation, {std::string("/big.bin\n"), std::nullopt}));
    EXPECT_EQ(state.rules, "/big.bin\n");
    EXPECT_TRUE(state.autoGenerated);

    ProjectExclusionsState failing;
    // Nothing was saved above, so this load finds no file either and starts with empty rules,
    // which the failure must leave as they are.
    Model::load(failing, root.path());
    generation = Model::beginGenerating(failing);
    EXPECT_FALSE(Model::finishGenerating(failing, generation, {std::nullopt, std::string("Folder preflight took too long.")}));
    EXPECT_FALSE(failing.scanning);
    EXPECT_EQ(failing.rules, "");
    EXPECT_EQ(failing.issue, "Folder preflight took too long.");
}

TEST(ProjectExclusionsViewModel, AddsAnchoredEscapedRulesOnLinesOfTheirOwn)
{
    struct Case {
        const char* name;
        std::string before;
        std::string path;
        bool directory;
        std::string after;
        std::optional<std::string> issue;
    };
    const std::string lineBreak = "Names containing line breaks cannot be expressed here. Exclude their parent folder instead.";
    // A rule starts with a slash, which ties it to the project folder, and a folder's rule ends
    // with one. Special characters and spaces get a backslash, slashes inside the path do not.
    // Text without a final line feed first gets one, or `/a` and `/b` would run together. A
    // refused name leaves the text untouched, down to its missing line feed.
    const Case cases[] = {
        {"folder with a space", "", "src/build output", true, "/src/build\\ output/\n", std::nullopt},
        {"number sign", "", "#notes.md", false, "/\\#notes.md\n", std::nullopt},
        {"every special character anywhere", "", "d!r/a[1]*?#\\ b", false,
            "/d\\!r/a\\[1\\]\\*\\?\\#\\\\\\ b\n", std::nullopt},
        {"text without a final line feed", "/a", "b", false, "/a\n/b\n", std::nullopt},
        {"the same item twice", "/b\n", "b", false, "/b\n/b\n", std::nullopt},
        {"line feed", "/a\n", "x\ny", false, "/a\n", lineBreak},
        {"carriage return", "/a", "x\ry", true, "/a", lineBreak},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ProjectExclusionsState state;
        state.rules = testCase.before;
        // Pretends a preview exists for this text, so that the reset below can be seen.
        state.validatedRules = testCase.before;
        Model::addRule(state, testCase.path, testCase.directory);
        EXPECT_EQ(state.rules, testCase.after);
        EXPECT_EQ(state.issue, testCase.issue);
        if (!testCase.issue) {
            EXPECT_EQ(state.validatedRules, std::nullopt);
        }
    }
}

TEST(ProjectExclusionsViewModel, PicksItemsInsideTheProjectOnly)
{
    TemporaryFolder folder;
    TemporaryFolder outside;
    const fs::path root = folder.path();
    fs::create_directories(root / "src" / "build output");
    writeFile(root / "#notes.md");
    writeFile(root / "sub" / ".gitignore");
    ProjectExclusionsState state = loadedWith(root, "/old");
    state.issue = "an earlier message";

    // Two of the six items add a rule: the folder with a space and `#notes.md`, whose path through
    // `sub/..` is first reduced to the plain one. The project folder itself, the path outside and
    // the two ignore files add none. A refusal does not stop the items after it, and the message
    // outlasts the accepted ones.
    Model::pick(state, root,
        {root, outside.path() / "x", root / "src" / "build output", root / ".ambrelignore", root / "sub" / ".gitignore",
            root / "sub" / ".." / "#notes.md"});
    EXPECT_EQ(state.rules, "/old\n/src/build\\ output/\n/\\#notes.md\n");
    EXPECT_EQ(state.issue, "Choose items inside the selected project.");

    // The preview that follows picking keeps its message; any other clears it.
    Model::beginPreview(state, true);
    EXPECT_EQ(state.issue, "Choose items inside the selected project.");
    Model::beginPreview(state, false);
    EXPECT_EQ(state.issue, std::nullopt);
}

TEST(ProjectExclusionsViewModel, ListingRefusesFilesThatChangedAfterTheScan)
{
    TemporaryFolder folder;
    const fs::path root = folder.path();
    writeFile(root / "a.c", "12345");
    // 33,554,432 is 32 * 1024 * 1024 and still allowed; the next file is one byte larger and
    // refused.
    makeSparseFile(root / "edge.bin", 33'554'432);
    makeSparseFile(root / "huge.bin", 33'554'433);
    // Opening a pipe for reading can block while nobody writes to it, so the listing has to judge
    // it by its type.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_symlink("a.c", root / "link");
    struct Case {
        std::vector<std::string> listed;
        // One refused file voids the whole listing, so `files` and `error` are not set together.
        std::optional<std::vector<PreviewFile>> files;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {{"a.c", "edge.bin"}, std::vector<PreviewFile>{{"a.c", 5}, {"edge.bin", 33'554'432}}, std::nullopt},
        {{"a.c", "huge.bin"}, std::nullopt,
            "This file is larger than 32 MiB. Exclude it or its generated folder: huge.bin"},
        {{"pipe"}, std::nullopt, "Exclude this symbolic link or special file before syncing: pipe"},
        {{"gone.c"}, std::nullopt, "Exclude this symbolic link or special file before syncing: gone.c"},
        {{"link"}, std::nullopt, "Project sync refuses symbolic links: link"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.listed.back());
        std::string scannedRules;
        // The scan passed in returns fixed names without looking at the disk. A name can so point
        // to a missing file, a link or a pipe, as if it had changed after the scan, and what is
        // tested are the checks that `listFiles` makes itself.
        const auto outcome = Model::listFiles(root, "/rules\n", {}, {},
            [&](const fs::path& scannedRoot, const std::string& rules, const Model::ScanProgress&, std::stop_token) {
                EXPECT_EQ(scannedRoot, root);
                scannedRules = rules;
                return testCase.listed;
            });
        EXPECT_EQ(scannedRules, "/rules\n");
        EXPECT_EQ(outcome.value, testCase.files);
        EXPECT_EQ(outcome.error, testCase.error);
    }
}

TEST(ProjectExclusionsViewModel, CancelledWalksReportNeitherFilesNorMessage)
{
    TemporaryFolder folder;
    writeFile(folder.path() / "a.c");
    std::stop_source stop;
    // The stop is requested before either walk starts, so the outcome does not depend on timing.
    stop.request_stop();
    const auto listed = Model::listFiles(folder.path(), "", {}, stop.get_token());
    EXPECT_TRUE(listed.isCancelled());
    const auto generated = Model::generateRules(folder.path(), {}, stop.get_token());
    EXPECT_TRUE(generated.isCancelled());
}

// Beside the files it carries, the preview tells what sync leaves out and why: the excluded
// folders whole with their counts, excluded files, links and files over the size limit.
TEST(ProjectExclusionsViewModel, ThePreviewTellsWhatSyncLeavesOutAndWhy)
{
    TemporaryFolder folder;
    const fs::path root = folder.path();
    writeFile(root / "package.json", "{}");
    writeFile(root / "src/main.c", "int main;");
    for (int index = 0; index < 3; ++index)
        writeFile(root / "node_modules/dep" / (std::to_string(index) + ".js"), "x");
    writeFile(root / "build/out.o", "o");
    // The rules text given below names `/build/` alone; `node_modules` and this log are left out
    // without a rule in it.
    writeFile(root / "debug.log", "log");
    // Git's own folder appears neither among the carried files nor among the skipped items.
    writeFile(root / ".git/HEAD", "ref: refs/heads/main");
    fs::create_symlink("src/main.c", root / "link.c");
    makeSparseFile(root / "src/big.bin", 33'554'433);

    const auto found = Model::preview(root, "/build/\n", {}, {});
    ASSERT_TRUE(found.listing.value) << found.listing.error.value_or("");
    std::vector<std::string> carried;
    for (const PreviewFile& file : *found.listing.value)
        carried.push_back(file.path);
    EXPECT_EQ(carried, (std::vector<std::string>{"package.json", "src/main.c"}));
    using Reason = ProjectSkippedItem::Reason;
    // Items come in path order. A folder has a trailing slash and the number of files in it, the
    // other items have 0.
    EXPECT_EQ(found.skipped, (std::vector<ProjectSkippedItem>{{"build/", Reason::Excluded, 1},
                                 {"debug.log", Reason::Excluded, 0}, {"link.c", Reason::Link, 0},
                                 {"node_modules/", Reason::Excluded, 3}, {"src/big.bin", Reason::OverLimit, 0}}));

    // Loading writes `.ambrelignore` into the folder, so the walk above ran without such a file.
    // The text is the one that walk used, so its findings are shown for the rules they came from.
    ProjectExclusionsState state = loadedWith(root, "/build/\n");
    const std::uint64_t generation = Model::beginPreview(state, false);
    Model::finishPreview(state, generation, found.listing, found.skipped);
    // The message orders folders differently from the list: `node_modules/` with 3 files comes
    // ahead of `build/` with 1.
    EXPECT_EQ(Model::make(state).skipped,
        "Not synced: node_modules/ (3 files), build/ (1 file), debug.log. Links are not synced: link.c. Over 32 MiB, "
        "not synced: src/big.bin.");
    // Another text hides the preview, and what it left out with it.
    state.rules += "*.c\n";
    EXPECT_EQ(Model::make(state).skipped, std::nullopt);
}

} // namespace ProjectExclusionsViewModelTests

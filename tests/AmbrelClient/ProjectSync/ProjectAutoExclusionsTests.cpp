/*
 * Checks how a project folder is scanned for files and folders too large to sync, and how the
 * findings become a .ambrelignore file. The scan yields suggestions, rules() turns them into text,
 * and prepare() does both and writes the file when there is something to write. The fixture gives
 * each test a fresh project folder and a fake clock, whose onRead hook lets a test advance time or
 * change the disk in the middle of a scan. Large files are made with writeSparseFile, sized just
 * at or past a limit.
 */
#include "AmbrelClient/ProjectSync/ProjectAutoExclusions.hpp"

#include "AmbrelClient/ProjectSync/ProjectExclusionRules.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <system_error>

namespace ProjectAutoExclusionsTests {

using namespace AmbrelClient;
using namespace ProjectSyncTestSupport;
using AmbrelClient::ProjectAutoExclusions::Suggestion;
using TestSupport::readFile;

namespace {

constexpr std::uintmax_t mebibyte = 1024 * 1024;
// Comes once, before the first rule; an empty list of suggestions gets no header either.
const std::string header = "# Ambrel automatic exclusions. Review or edit these rules.\n";
const std::string tooSlow = "Folder preflight took too long. Exclude large folders manually, then preview again.";

// Orders by path, so the expected lists do not depend on the order in which the file system
// returns entries.
std::vector<Suggestion> sorted(std::vector<Suggestion> suggestions)
{
    std::ranges::sort(suggestions, {}, &Suggestion::path);
    return suggestions;
}

// The files add to a folder's entry count but nothing to its size, so the entry limit can be
// tested by itself.
void createEmptyFiles(const std::filesystem::path& folder, int count)
{
    std::filesystem::create_directories(folder);
    for (int index = 0; index < count; ++index)
        writeFile(folder / ("f" + std::to_string(index)), "");
}

class ProjectAutoExclusionsTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(root); }

    std::vector<Suggestion> suggest() { return sorted(ProjectAutoExclusions::suggestions(root, {}, clock)); }

    TestSupport::TemporaryFolder folder;
    // Must be declared after "folder": members are initialised in order of declaration, and this
    // one uses its path.
    const std::filesystem::path root = folder.path() / "project";
    FakeClock clock;
};

} // namespace

// A rule must match one exact path. The leading slash ties it to the project root, a trailing
// slash limits it to folders, and characters with a meaning in ignore rules get a backslash.
TEST(ProjectAutoExclusions, WritesRulesForExactPaths)
{
    struct Case {
        std::string path;
        bool directory;
        std::optional<std::string> expected;
    };
    // Other UTF-8 text stays as it is, even the line separator U+2028. Names with a line feed,
    // carriage return or NUL have no rule. The NUL case passes its length of 8, since the literal
    // would otherwise end after "nul".
    const Case cases[] = {
        {"a b/#c", true, "/a\\ b/\\#c/"},
        {"assets/big video.mov", false, "/assets/big\\ video.mov"},
        {"x*y?[z]!\\", false, "/x\\*y\\?\\[z\\]\\!\\\\"},
        {"caf\xC3\xA9 \xE2\x80\xA8/\xF0\x9F\x93\x81", true, "/caf\xC3\xA9\\ \xE2\x80\xA8/\xF0\x9F\x93\x81/"},
        {"line\nbreak", false, std::nullopt},
        {"carriage\rreturn", true, std::nullopt},
        {std::string("nul\0byte", 8), false, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        EXPECT_EQ(ProjectExclusionRules::literalRule(testCase.path, testCase.directory), testCase.expected);
    }

    EXPECT_EQ(ProjectAutoExclusions::rules({}), "");
    // A path without a rule loses its reason line too, so only the header is left.
    EXPECT_EQ(ProjectAutoExclusions::rules({{"a\nb", false, "File exceeds 32 MiB"}}), header);
    EXPECT_EQ(ProjectAutoExclusions::rules({{"assets/big video.mov", false, "File exceeds 32 MiB"},
                  {"vendor", true, "Directory contains more than 5,000 entries"}}),
        header + "# File exceeds 32 MiB\n/assets/big\\ video.mov\n# Directory contains more than 5,000 entries\n/vendor/\n");
}

TEST_F(ProjectAutoExclusionsTest, SuggestsLargeFilesAndFoldersButNeverTheRoot)
{
    // 32 * 1,048,576 = 33,554,432 bytes is exactly the limit and is allowed; the next file is one
    // byte larger and is suggested.
    writeSparseFile(root / "limit.bin", 33'554'432);
    writeSparseFile(root / "deep" / "over.bin", 33'554'433);
    // More than 5,000 entries: the folder stands for its large file too.
    createEmptyFiles(root / "blobs", 5'000);
    // This is entry 5,001. The file is over the file limit as well, but only the folder is listed.
    writeSparseFile(root / "blobs" / "large.bin", 40 * mebibyte);
    // Exactly 5,000 counted entries, beside names that sync never carries and are not counted.
    createEmptyFiles(root / "kept", 4'999);
    writeSparseFile(root / "kept" / "sub" / "file", 1);
    // Counting this folder or .env would push "kept" past 5,000 entries, and the file alone would
    // break both size limits.
    writeSparseFile(root / "kept" / "node_modules" / "huge.bin", 1024 * mebibyte);
    writeSparseFile(root / "kept" / ".env", 1);
    // Exactly 512 MiB of source in files each at the file limit.
    for (int index = 0; index < 16; ++index)
        writeSparseFile(root / "media" / ("part" + std::to_string(index)), 32 * mebibyte);
    // 16 * 32 MiB reaches the folder limit without passing it. This one byte in a subfolder tips
    // "media" over, so nested files count towards the folder above. The root holds even more than
    // "media" but is not suggested.
    writeSparseFile(root / "media" / "nested" / "late.bin", 1);
    // Links are neither followed nor measured.
    writeSparseFile(folder.path() / "outside" / "huge.bin", 1024 * mebibyte);
    // Following either link would reach a file of 1 GiB and add a suggestion.
    std::filesystem::create_directory_symlink(folder.path() / "outside", root / "linked");
    std::filesystem::create_symlink(folder.path() / "outside" / "huge.bin", root / "linked.bin");

    EXPECT_EQ(suggest(), (std::vector<Suggestion>{
                             {"blobs", true, "Directory contains more than 5,000 entries"},
                             {"deep/over.bin", false, "File exceeds 32 MiB"},
                             {"media", true, "Directory exceeds 512 MiB of source"},
                         }));
}

// Expects one report on entering the root, one on entering "sub" and one at the 64th file.
TEST_F(ProjectAutoExclusionsTest, ReportsProgressPerFolderAndEvery64Files)
{
    createEmptyFiles(root / "sub", 64);
    std::vector<AmbrelProtocol::ProjectSyncProgress> reports;
    ProjectAutoExclusions::suggestions(
        root, [&](const AmbrelProtocol::ProjectSyncProgress& progress) { reports.push_back(progress); }, clock);

    ASSERT_EQ(reports.size(), 3U);
    EXPECT_EQ(reports[0], (AmbrelProtocol::ProjectSyncProgress{"Scanning folders · project", 0, std::nullopt, 0}));
    EXPECT_EQ(reports[1], (AmbrelProtocol::ProjectSyncProgress{"Scanning folders · sub", 0, std::nullopt, 0}));
    // Only the start of the name is compared, because the listing order decides which file comes
    // 64th.
    EXPECT_TRUE(reports[2].message.starts_with("Scanning folders · sub/f")) << reports[2].message;
    EXPECT_EQ(reports[2].completed, 64);
}

TEST_F(ProjectAutoExclusionsTest, StopsPastTheTimeLimitOrWhenCancelled)
{
    writeSparseFile(root / "a" / "big.bin", 40 * mebibyte);
    // The clock is read for the deadline, then on entering each of the two folders.
    clock.onRead = [this] { clock.time += 14.9; };
    EXPECT_EQ(suggest().size(), 1U);
    clock.onRead = [this] { clock.time += 15; };
    EXPECT_EQ(errorOf([&] { suggest(); }), unavailable(tooSlow));
    EXPECT_EQ(errorOf([&] { ProjectAutoExclusions::prepare(root, clock); }), unavailable(tooSlow));
    // A scan that ran out of time must not leave a partial rules file behind.
    EXPECT_FALSE(std::filesystem::exists(root / ".ambrelignore"));

    // Without the hook the test no longer pushes the time forward, so the error below comes from
    // the stop request, made before the scan begins.
    clock.onRead = nullptr;
    std::stop_source stop;
    stop.request_stop();
    try {
        ProjectAutoExclusions::suggestions(root, {}, clock, stop.get_token());
        ADD_FAILURE() << "a cancelled scan ran";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ECANCELED);
    }
}

TEST_F(ProjectAutoExclusionsTest, PreparesTheRulesFileOnlyForAFolderWithoutOneOutsideGit)
{
    writeSparseFile(root / "assets" / "big video.mov", 33'554'433);
    ProjectAutoExclusions::prepare(root, clock);
    EXPECT_EQ(readFile(root / ".ambrelignore"), header + "# File exceeds 32 MiB\n/assets/big\\ video.mov\n");

    // An existing file is never rewritten.
    writeSparseFile(root / "more.bin", 40 * mebibyte);
    writeFile(root / ".ambrelignore", "mine\n");
    ProjectAutoExclusions::prepare(root, clock);
    EXPECT_EQ(readFile(root / ".ambrelignore"), "mine\n");

    // Nothing to suggest writes nothing.
    const std::filesystem::path small = folder.path() / "small";
    writeFile(small / "a.txt", "a");
    ProjectAutoExclusions::prepare(small, clock);
    EXPECT_FALSE(std::filesystem::exists(small / ".ambrelignore"));
}

// Covers a folder deep inside a repository, a folder whose .git is a file, and a repository's top
// folder. Each holds a file of 40 MiB, so an empty result is due to the repository and not to a
// lack of large files.
TEST_F(ProjectAutoExclusionsTest, LeavesFoldersInGitWorkTreesAlone)
{
    const std::filesystem::path repository = folder.path() / "repository";
    const std::filesystem::path inside = repository / "apps" / "web";
    writeSparseFile(inside / "big.bin", 40 * mebibyte);
    const auto init = Platform::runProcessToCompletion(
        {.executable = "/usr/bin/git", .arguments = {"init", "-q", repository.string()}});
    // Ends the test if git failed, since the folders below would then not be in a repository.
    ASSERT_EQ(init.exit, (Platform::ChildExit{})) << init.standardError;
    const std::filesystem::path withGitFile = folder.path() / "worktree";
    writeSparseFile(withGitFile / "big.bin", 40 * mebibyte);
    // Linked work trees have such a file in place of a .git folder. Its target need not exist for
    // the folder to count as being in a repository.
    writeFile(withGitFile / ".git", "gitdir: /elsewhere\n");

    for (const auto& project : {inside, withGitFile, repository}) {
        SCOPED_TRACE(project.string());
        EXPECT_TRUE(ProjectAutoExclusions::isInRepository(project));
        EXPECT_TRUE(ProjectAutoExclusions::suggestions(project, {}, clock).empty());
        ProjectAutoExclusions::prepare(project, clock);
        EXPECT_FALSE(std::filesystem::exists(project / ".ambrelignore"));
    }
    EXPECT_FALSE(ProjectAutoExclusions::isInRepository(root));
    // The search through parent folders has to end at "/", which has no parent above it.
    EXPECT_FALSE(ProjectAutoExclusions::isInRepository("/"));
}

// The rules file appears after prepare() has looked for one, since a file found at the start would
// make it return quietly. Writing must therefore refuse an existing file, which gives EEXIST and
// leaves the other content intact.
TEST_F(ProjectAutoExclusionsTest, NeverReplacesARulesFileThatAppearsDuringTheScan)
{
    writeSparseFile(root / "big.bin", 40 * mebibyte);
    clock.onRead = [this] {
        // Writes the file only once, while the scan is under way.
        if (clock.reads == 1)
            writeFile(root / ".ambrelignore", "written meanwhile\n");
    };
    try {
        ProjectAutoExclusions::prepare(root, clock);
        ADD_FAILURE() << "the file was replaced";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_EQ(readFile(root / ".ambrelignore"), "written meanwhile\n");
}

} // namespace ProjectAutoExclusionsTests

/*
 * Checks how a merged file is put into a project folder and how a failed merge is reported. The
 * fixture writes the merged bytes outside the project root, and the replacement tests pass those
 * bytes, a relative path and the state the caller last saw to replaceWorkingFile. A state that no
 * longer matches must raise an error and leave the working file as it was. Both success and
 * refusal must leave no ".ambrel-transfer-" entry beside the target. The last test needs no files
 * and compares the conflict message word for word.
 */
#include "AmbrelClient/HistorySync/GitWorkingFiles.hpp"

#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace GitWorkingFilesTests {

using namespace AmbrelClient;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncFileState;
using ProjectSyncTestSupport::unavailable;
using ProjectSyncTestSupport::writeFile;
using TestSupport::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

// Compared as a whole error, so the code has to match as well as the text.
const RPCErrorInfo changedError = unavailable("Source changed during file staging. It was not overwritten.");
// Begins at "file(s)" because the count is put before it and the path list follows its final
// newline.
const std::string conflictSentence = "file(s) and they could not be merged automatically. No working files were "
                                     "overwritten. Open Folder Sync and choose Upload to keep Local, or Download to "
                                     "keep Proxy, then retry.\n";

// Names in the folder that a replacement left behind.
std::vector<std::string> transferSiblings(const fs::path& folder)
{
    std::vector<std::string> names;
    // A directory_iterator on a missing folder throws; here a missing folder simply holds no
    // leftovers.
    if (!fs::exists(folder))
        return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".ambrel-transfer-"))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

class GitWorkingFilesTest : public ::testing::Test {
protected:
    GitWorkingFilesTest() { writeFile(content, "new content\n"); }

    std::optional<SyncFileState> stateOf(const std::string& relative) const
    {
        return ProjectFileStates::fileState(root / relative, false);
    }

    // Members are initialised in the order declared, so folder has to stay ahead of root and
    // content, which are both built from its path. weakly_canonical resolves links in the part of
    // the path that exists, so a linked temporary directory does not put a link into root.
    TemporaryFolder folder;
    fs::path root = fs::weakly_canonical(folder.path()) / "proj";
    fs::path content = fs::weakly_canonical(folder.path()) / "stage" / "merged";
};

TEST_F(GitWorkingFilesTest, ReplacesOnlyWhatWasExpected)
{
    struct Case {
        std::string name;
        std::string path;
        // Makes the working file; returns the expectation passed in.
        std::function<std::optional<SyncFileState>(const fs::path&)> prepare;
        bool executable;
        unsigned mode;
    };
    // The mode follows from the executable flag alone: 0600 without it, 0700 with it. The third
    // case starts at 0644 and still ends at 0600, so the old permissions are not carried over.
    const std::vector<Case> cases{
        {"new file in new folders", "a/b/new.txt", [](const fs::path&) { return std::nullopt; }, false, 0600},
        {"new executable", "tool.sh", [](const fs::path&) { return std::nullopt; }, true, 0700},
        {"0644 file unchanged since seen", "seen.txt",
            [](const fs::path& file) {
                writeFile(file, "old\n");
                fs::permissions(file, fs::perms(0644));
                return ProjectFileStates::fileState(file, false);
            },
            false, 0600},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path file = root / testCase.path;
        // Only root is made here. For "a/b/new.txt" the folders a and b do not exist yet, so the
        // replacement has to create them.
        fs::create_directories(root);
        const std::optional<SyncFileState> expected = testCase.prepare(file);
        const SyncFileState state
            = GitWorkingFiles::replaceWorkingFile(content, root, testCase.path, testCase.executable, expected);
        EXPECT_EQ(TestSupport::readFile(file), "new content\n");
        EXPECT_EQ(TestSupport::permissionsOf(file), testCase.mode);
        // The returned state must equal a fresh reading of the file, since a caller can pass it as
        // the expectation of the next replacement.
        EXPECT_EQ(stateOf(testCase.path), state);
        EXPECT_EQ(state.executable, testCase.executable);
        // The search is not recursive, so it looks in the target's own folder: root/a/b for the
        // first case, not root.
        EXPECT_THAT(transferSiblings(file.parent_path()), ::testing::IsEmpty());
    }
}

TEST_F(GitWorkingFilesTest, RefusesAChangedWorkingFileAndLeavesNoSibling)
{
    writeFile(root / "seen.txt", "seen\n");
    // This one state serves as the expectation for several other paths. Those files differ from it
    // by being absent, edited, a link or a folder, which stands in for a change since the file was
    // seen.
    const SyncFileState seen = *stateOf("seen.txt");
    // Differs from the real state only in the executable bit. "bit.txt" gets the same bytes as
    // "seen.txt", so a comparison of content alone would wrongly let that replacement through.
    SyncFileState otherMode = seen;
    otherMode.executable = true;
    struct Case {
        std::string name;
        std::string path;
        std::function<void(const fs::path&)> change;
        std::optional<SyncFileState> expected;
        // Absent: the changed-source error; else a message the error holds.
        std::optional<std::string> message;
    };
    const std::vector<Case> cases{
        {"present where none was expected", "appeared.txt",
            [](const fs::path& file) {
                writeFile(file, "someone else's\n");
                fs::permissions(file, fs::perms(0640));
            },
            std::nullopt, std::nullopt},
        {"deleted since seen", "gone.txt", [](const fs::path&) {}, seen, std::nullopt},
        {"edited since seen", "edited.txt", [](const fs::path& file) { writeFile(file, "edited\n"); }, seen,
            std::nullopt},
        {"same bytes, other executable bit", "bit.txt", [](const fs::path& file) { writeFile(file, "seen\n"); },
            otherMode, std::nullopt},
        {"replaced by a link", "link.txt",
            [this](const fs::path& file) { fs::create_symlink(root / "seen.txt", file); }, seen,
            "Project sync refuses symbolic links: link.txt"},
        {"a folder in its place", "folder", [](const fs::path& file) { fs::create_directories(file / "x"); }, seen,
            "Project sync requires a regular file"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path file = root / testCase.path;
        testCase.change(file);
        const auto before = ProjectSyncPaths::attributesOf(file);
        // The regular-file test keeps the folder case from being read as a file; its bytes stay
        // empty and are not compared later.
        const std::string bytes = before && S_ISREG(before->st_mode) ? TestSupport::readFile(file) : "";
        try {
            GitWorkingFiles::replaceWorkingFile(content, root, testCase.path, false, testCase.expected);
            // Records the failure without throwing, so the checks after the catch still run for
            // this case.
            ADD_FAILURE() << "replaced";
        } catch (const RPCErrorInfo& error) {
            if (testCase.message)
                EXPECT_THAT(error.message, ::testing::HasSubstr(*testCase.message));
            else
                EXPECT_EQ(error, changedError);
        }
        const auto after = ProjectSyncPaths::attributesOf(file);
        // An assertion rather than an expectation: the lines below dereference before whenever
        // after has a value, so the test must stop if only one of them does.
        ASSERT_EQ(after.has_value(), before.has_value());
        if (after) {
            EXPECT_EQ(after->st_mode, before->st_mode);
            if (S_ISREG(after->st_mode)) {
                EXPECT_EQ(TestSupport::readFile(file), bytes);
            }
        }
        EXPECT_THAT(transferSiblings(root), ::testing::IsEmpty());
    }
}

TEST_F(GitWorkingFilesTest, ContentOverTheLimitIsRefusedByTheStagedState)
{
    // 32 MiB is 33554432 bytes, so this is one byte over the limit. A sparse file reaches that
    // size without its content being written out.
    ProjectSyncTestSupport::writeSparseFile(content, 33554433);
    writeFile(root / "big.bin", "small\n");
    try {
        GitWorkingFiles::replaceWorkingFile(content, root, "big.bin", false, stateOf("big.bin"));
        ADD_FAILURE() << "replaced";
    } catch (const RPCErrorInfo& error) {
        EXPECT_THAT(error.message, ::testing::StartsWith("File exceeds the 32 MiB automatic transfer limit: "));
        // The path in the message is the sibling's, which shows that the limit was applied to the
        // staged copy and not to the source. That copy must be gone again by the time the error
        // arrives, as the last check confirms.
        EXPECT_THAT(error.message, ::testing::HasSubstr(".ambrel-transfer-"));
    }
    EXPECT_EQ(TestSupport::readFile(root / "big.bin"), "small\n");
    EXPECT_THAT(transferSiblings(root), ::testing::IsEmpty());
}

TEST(GitWorkingFiles, ConflictReportCountsDistinctPathsAndListsThirty)
{
    struct Case {
        std::vector<std::string> paths;
        std::string expected;
    };
    // Built from f34 down to f00, so the expected ascending list can only come from sorting. The
    // zero padding makes text order agree with number order: f09 comes before f10.
    std::vector<std::string> many;
    for (int index = 34; index >= 0; --index)
        many.push_back("f" + std::string(index < 10 ? "0" : "") + std::to_string(index));
    std::string firstThirty;
    for (int index = 0; index < 30; ++index)
        firstThirty += (index ? "\n" : "") + std::string("f") + (index < 10 ? "0" : "") + std::to_string(index);
    // The repeated "b.txt" counts once, giving 2. "Upper.txt" precedes "lower.txt" because the
    // order is by byte value, where capitals come first. With 35 paths the count stays 35 while
    // the list ends at f29, with nothing to mark the five left out.
    const std::vector<Case> cases{
        {{"b.txt", "a.txt", "b.txt"}, "Both sides changed 2 " + conflictSentence + "a.txt\nb.txt"},
        {{"lower.txt", "Upper.txt"}, "Both sides changed 2 " + conflictSentence + "Upper.txt\nlower.txt"},
        {many, "Both sides changed 35 " + conflictSentence + firstThirty},
    };
    for (const Case& testCase : cases) {
        const RPCErrorInfo error = GitWorkingFiles::conflictError(testCase.paths);
        EXPECT_EQ(error.code, RPCErrorInfo::Code::Invalid);
        EXPECT_EQ(error.message, testCase.expected);
    }
}

} // namespace

} // namespace GitWorkingFilesTests

/*
 * Builds small folder trees on disk, loads them through ProjectFileIndex and checks which files
 * and folders come back. One tree is a git repository; the others are plain folders, which are
 * walked under other rules. The ranking tests touch no disk: they pass a hand-made list of entries
 * straight to search and compare the order of the relative paths. In both halves a folder is told
 * from a file by the slash at the end of its relative path.
 */
#include "Ambrel/Support/ProjectFileIndex.hpp"

#include "AsyncTestSupport.hpp"
#include "Platform/ProcessRun.hpp"
#include "GitCommandLine.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace ProjectFileIndexTests {

using Ambrel::Support::ProjectFileIndex;
using Entry = ProjectFileIndex::Entry;

namespace {

using TestSupport::writeFile;

// ASSERT_EQ ends only this helper when git fails; the test that called it carries on with the
// failure recorded.
void git(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    const auto result = TestSupport::runGitIn(folder, std::move(arguments));
    ASSERT_EQ(result.status, 0) << result.error;
}

std::vector<Entry> load(std::vector<std::filesystem::path> roots)
{
    return TestSupport::runToEnd(ProjectFileIndex::load(std::move(roots)));
}

std::vector<std::string> relatives(const std::vector<Entry>& entries)
{
    std::vector<std::string> paths;
    for (const auto& entry : entries)
        paths.push_back(entry.relative);
    return paths;
}

Entry file(const std::string& relative)
{
    return {std::filesystem::path("/p") / relative, relative, false};
}

// The relative path has to end in a slash, which the URL does not carry: "src/lib/" gives the URL
// /p/src/lib.
Entry folderEntry(const std::string& relative)
{
    return {std::filesystem::path("/p") / relative.substr(0, relative.size() - 1), relative, true};
}

} // namespace

TEST(ProjectFileIndex, ListsGitFilesWithoutIgnoredOnesAndDerivesEachFolderOnceAfterTheFiles)
{
    TestSupport::TemporaryFolder folder;
    const auto root = folder.path();
    git(root, {"init", "-q"});
    writeFile(root / ".gitignore", "secret.txt\n");
    writeFile(root / "src/a/b.ts");
    writeFile(root / "src/a/c.ts");
    writeFile(root / "README.md");
    writeFile(root / "secret.txt");
    // README.md and src/a/c.ts stay untracked but are expected below, so the index must hold both
    // tracked files and untracked ones that are not ignored.
    git(root, {"add", "src/a/b.ts", ".gitignore"});

    const auto entries = load({root});
    const auto paths = relatives(entries);
    const std::set<std::string> files(paths.begin(), paths.begin() + 4);
    EXPECT_EQ(files, (std::set<std::string>{".gitignore", "README.md", "src/a/b.ts", "src/a/c.ts"}));
    ASSERT_EQ(paths.size(), 6u);
    // The four files come first and the folders derived from them last; comparing sets leaves the
    // order within each group open.
    EXPECT_EQ(std::set<std::string>(paths.begin() + 4, paths.end()), (std::set<std::string>{"src/", "src/a/"}));
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.relative);
        EXPECT_EQ(entry.isDirectory, entry.relative.ends_with('/'));
        // For the folder "src/" this cuts one character and gives "src"; a file path is kept
        // whole.
        const std::string withoutSlash = entry.relative.substr(0, entry.relative.size() - (entry.isDirectory ? 1 : 0));
        EXPECT_EQ(entry.url, root / withoutSlash);
    }
}

TEST(ProjectFileIndex, WalksAFolderOutsideGitSkippingHiddenDependencyFoldersAndLinkedFolders)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::TemporaryFolder elsewhere;
    const auto root = folder.path() / "project";
    writeFile(root / "app.ts");
    writeFile(root / "lib/util.ts");
    writeFile(root / ".env");
    writeFile(root / ".hidden/inside.ts");
    writeFile(root / "node_modules/pkg/index.js");
    writeFile(root / "src/.build/out.o");
    writeFile(root / "__pycache__/m.pyc");
    writeFile(elsewhere.path() / "outside.ts");
    std::filesystem::create_directory_symlink(elsewhere.path(), root / "linked");

    const auto paths = relatives(load({root}));
    // src/ is absent because its one file lies in the skipped .build: a folder is listed only
    // through a file that is listed. The link appears as a plain entry without a slash, and
    // outside.ts behind it does not appear.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
        (std::set<std::string>{"app.ts", "lib/util.ts", "linked", "lib/"}));
    EXPECT_TRUE(load({folder.path() / "missing"}).empty());
}

TEST(ProjectFileIndex, KeepsThirtyThousandFilesPerRootAndTheirFolders)
{
    TestSupport::TemporaryFolder folder;
    const auto root = folder.path();
    // 31 groups of 1,000 files make 31,000, which is 1,000 more than a root may keep.
    for (int group = 0; group < 31; ++group) {
        const auto sub = root / ("g" + std::to_string(group));
        std::filesystem::create_directory(sub);
        for (int index = 0; index < 1000; ++index) {
            const auto path = sub / ("f" + std::to_string(index));
            ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
    }
    const auto entries = load({root});
    const auto files = std::count_if(entries.begin(), entries.end(), [](const Entry& entry) { return !entry.isDirectory; });
    EXPECT_EQ(files, 30'000);
    // The 1,000 files left out may be one entire group, which leaves 30 folders, or be spread over
    // several groups, which leaves 31.
    const auto folders = entries.size() - static_cast<std::size_t>(files);
    EXPECT_GE(folders, 30u); // Whichever 30,000 files the walk met, each group folder once.
    EXPECT_LE(folders, 31u);
}

TEST(ProjectFileIndex, RanksNameMatchesBeforePathMatchesAndShorterPathsFirst)
{
    const std::vector<Entry> entries{file("src/app.ts"), file("myapp.ts"), file("app.ts"), folderEntry("app/"),
        file("src/lib/x.ts"), file("Zeta.md"), file("alpha.md"), folderEntry("src/lib/"), file("README")};
    struct Case {
        const char* name;
        std::string query;
        std::size_t limit;
        std::vector<std::string> expected;
    };
    // For "app" the folder whose name is equal comes first, then names that start with it, the
    // shorter path app.ts before src/app.ts, and last myapp.ts, which only contains it. For "lib",
    // x.ts matches through its parent folder alone and so follows the folder itself. An empty
    // query drops folders and files with a slash in their path, and sorts capitals before small
    // letters.
    const Case cases[] = {
        {"name equal, prefix, contains", "app", 10, {"app/", "app.ts", "src/app.ts", "myapp.ts"}},
        {"upper-case query", "APP", 10, {"app/", "app.ts", "src/app.ts", "myapp.ts"}},
        {"parent folder only", "lib", 10, {"src/lib/", "src/lib/x.ts"}},
        {"limit", "app", 2, {"app/", "app.ts"}},
        {"limit zero", "app", 0, {}},
        {"empty query: files in the root in text order", "", 10, {"README", "Zeta.md", "alpha.md", "app.ts", "myapp.ts"}},
        {"no match", "nothing", 10, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(relatives(ProjectFileIndex::search(entries, row.query, row.limit)), row.expected);
    }
}

TEST(ProjectFileIndex, EqualScoresKeepListOrderAndLongPathsCountAtMost999)
{
    const std::string longA = std::string(1200, 'a') + "/x.md";
    const std::string longB = std::string(1100, 'b') + "/x.md";
    // The long paths have 1,205 and 1,105 characters. Counted in full, longB would come before
    // longA; with both counted as 999 they tie and keep the order of this list. The two short
    // paths tie at 6 characters, so b/x.md stays before a/x.md.
    const std::vector<Entry> entries{file(longA), file(longB), file("b/x.md"), file("a/x.md")};
    EXPECT_EQ(relatives(ProjectFileIndex::search(entries, "x.md", 10)),
        (std::vector<std::string>{"b/x.md", "a/x.md", longA, longB}));
}

} // namespace ProjectFileIndexTests

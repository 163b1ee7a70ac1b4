/*
 * Takes snapshots of small projects and checks with plain git commands what they stored. Each test
 * builds a GitProject, writes files through it, calls snapshot() and reads the id, the refs or the
 * tree back. The history form keeps its objects in a repository under the data root and gives ids
 * that start with "am1:"; the project form uses the project's own repository and gives a bare
 * 40-digit id. The project must be constructed before any data-root lookup, because its
 * constructor sets the temporary data home.
 */
#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Store/CodeRewind.hpp"
#include "Ambrel/Store/TurnDiff.hpp"
#include "Ambrel/Support/DataRoot.hpp"

#include "GitProject.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <sys/stat.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

namespace CodeHistoryTests {

using namespace Ambrel::Store;
namespace fs = std::filesystem;

namespace {

// Runs the coroutine to its end and gives the snapshot's id, or nothing when no snapshot was
// taken. `history` chooses between the history repository and the project's own.
std::optional<std::string> snapshot(const GitProject& project, bool history = true)
{
    return TestSupport::runToEnd(takeCodeSnapshot(project.root(), history));
}

// Snapshots stage in index files of the private temporary folder, each removed when its
// snapshot ends; only the last snapshot's index stays, under one name in the history repository.
bool noStrayIndexFiles(const GitProject& project)
{
    // This folder belongs to the data root, which the tests of one program share, so a file left
    // by an earlier test fails the check too.
    if (!fs::is_empty(Ambrel::Support::appDataDirectory("tmp")))
        return false;
    // With an error code, a repository that does not exist gives an empty range instead of an
    // exception, and the answer is then true.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(codeHistoryRepository(project.root()), error)) {
        const std::string name = entry.path().filename().string();
        // A lock file such as "ambrel-index.lock" counts as stray as well, since only the exact
        // name is let through.
        if (name.find("index") != std::string::npos && name != "ambrel-index")
            return false;
    }
    return true;
}

// The tree that staging the whole project on a new index gives, made with git alone.
std::string freshTree(const GitProject& project)
{
    // The index lies outside the project; inside it, `add -A` would stage the index itself and
    // change the tree.
    const std::string index = (project.outside() / "fresh-index").string();
    // The user's and the system's git settings are shut out, because line-end or ignore settings
    // there could change the tree. The history repository must already exist, so a snapshot has to
    // come first.
    const std::string git = "GIT_INDEX_FILE='" + index + "' GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_SYSTEM=/dev/null "
        "git --git-dir='" + codeHistoryRepository(project.root()).string() + "' --work-tree=. ";
    // Removing the index first forces git to read each file again. The line feed after the tree id
    // is dropped so that the result compares directly with a snapshot id.
    return "am1:" + project.shell("rm -f '" + index + "' && " + git + "add -A 2>/dev/null && " + git + "write-tree | tr -d '\\n'");
}

// A digest of every name and byte under a folder, to show that nothing in it changed.
std::string contentDigest(const GitProject& project, const fs::path& folder)
{
    // The first pass hashes the files; its errors about folders are thrown away. The second lists
    // the names, so that a new or removed empty folder shows too. Sorting makes the result
    // independent of directory order.
    return project.shell("find '" + folder.string() + "' -print0 | sort -z | xargs -0 sha256sum 2>/dev/null; "
                         "find '" + folder.string() + "' | sort");
}

} // namespace

TEST(CodeHistory, SameContentGivesOneIdAndOneRef)
{
    GitProject project;
    project.write("a.txt", "alpha\n");
    const std::optional<std::string> first = snapshot(project);
    const std::optional<std::string> second = snapshot(project);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("am1:"));
    // Four characters of "am1:" and the 40 hexadecimal digits of a git tree id.
    EXPECT_EQ(first->size(), 44u);
    EXPECT_EQ(first, second);
    const fs::path repository = codeHistoryRepository(project.root());
    EXPECT_EQ(repository.parent_path(), Ambrel::Support::appDataRoot() / "code-history");
    // The ref is named after the tree, so the second snapshot lands on the same name and the
    // listing has one line, not two.
    EXPECT_EQ(project.shell("git --git-dir='" + repository.string() + "' for-each-ref --format='%(refname)'"),
        "refs/ambrel/snapshots/" + first->substr(4) + "\n");
    EXPECT_TRUE(noStrayIndexFiles(project));
}

TEST(CodeHistory, LeavesOutDependencyAndBuildFolders)
{
    GitProject project;
    for (const char* path : {"keep.txt", "node_modules/x.js", "lib/deep/node_modules/y.js", "build/out.o", ".DS_Store",
             "builder/kept.txt", "lib/build/kept.txt", ".venv/bin/python"})
        project.write(path, "content\n");
    const std::optional<std::string> id = snapshot(project);
    ASSERT_TRUE(id);
    const std::string listing = project.shell("git --git-dir='" + codeHistoryRepository(project.root()).string()
        + "' ls-tree -r --name-only " + id->substr(4));
    // "lib/build" is gone although it lies deeper in the project, while "builder" stays: a folder
    // is matched at any depth, but by its whole name.
    EXPECT_EQ(listing, "builder/kept.txt\nkeep.txt\n");
    EXPECT_TRUE(noStrayIndexFiles(project));
}

TEST(CodeHistory, ProjectThroughSymbolicLinkHasNoHistory)
{
    GitProject project;
    project.write("a.txt", "alpha\n");
    const fs::path link = project.outside() / "link";
    fs::create_directory_symlink(project.root(), link);
    // A link to a valid project is refused by both calls, and no repository folder may appear for
    // the link's path.
    EXPECT_FALSE(TestSupport::runToEnd(codeHistoryEnvironment(link, true)));
    EXPECT_FALSE(TestSupport::runToEnd(takeCodeSnapshot(link, true)));
    EXPECT_FALSE(fs::exists(codeHistoryRepository(link)));
}

TEST(CodeHistory, ProjectFormNeedsTheProjectsRepository)
{
    GitProject project;
    project.write("a.txt", "alpha\n");
    // Without a repository in the project this form gives nothing, and it must not fall back to
    // creating a history repository.
    EXPECT_FALSE(snapshot(project, false));
    EXPECT_FALSE(fs::exists(codeHistoryRepository(project.root())));
    EXPECT_FALSE(TestSupport::runToEnd(isGitWorkTree(project.root())));
    EXPECT_FALSE(TestSupport::runToEnd(currentGitBranch(project.root())));

    // The commit is empty, so a.txt stays untracked and the status check below can tell whether
    // the snapshot staged it in the project's index. Branch and identity are given here so that
    // the test does not depend on the machine's git settings.
    project.shell("git init -q -b trunk && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m start");
    const std::optional<std::string> id = snapshot(project, false);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 40u);
    // The last part of the ref's name is the id that the ref points to.
    EXPECT_EQ(project.shell("git rev-parse refs/ambrel/snapshots/" + *id), *id + "\n");
    EXPECT_EQ(project.shell("git status --porcelain"), "?? a.txt\n") << "the project's index stays as it was";
    EXPECT_TRUE(TestSupport::runToEnd(isGitWorkTree(project.root())));
    EXPECT_EQ(TestSupport::runToEnd(currentGitBranch(project.root())), "trunk");
    EXPECT_TRUE(noStrayIndexFiles(project));
}

TEST(CodeHistory, SnapshotRevisions)
{
    // The prefix is removed wherever it occurs, not just once at the front: "am1:am1:ab" gives
    // "ab" and "xam1:ab" gives "xab". Whether an id is a history snapshot depends on its start
    // alone, so "xam1:ab" is none.
    const std::pair<const char*, const char*> cases[] = {
        {"am1:abc123", "abc123"}, {"abc123", "abc123"}, {"am1:am1:ab", "ab"}, {"xam1:ab", "xab"}, {"", ""}};
    for (const auto& [id, revision] : cases) {
        EXPECT_EQ(snapshotRevision(id), revision) << id;
        EXPECT_EQ(isHistorySnapshot(id), std::string_view(id).starts_with("am1:")) << id;
    }
}

TEST(CodeHistory, NeverRunsProgramsOfTheProjectsRepository)
{
    GitProject project;
    const fs::path marker = project.outside() / "marker";
    project.write("a.txt", "alpha\n");
    project.shell("git init -q -b main && git add a.txt && git -c user.name=t -c user.email=t@t commit -q -m start");
    // Each run leaves a line in the marker, which lies outside the project so that it enters no
    // snapshot.
    const std::string script = "#!/bin/sh\necho ran >> '" + marker.string() + "'\n";
    // Git runs this hook whenever refs change, and the program named by core.fsmonitor when it
    // looks for changed files. Together they cover both writing refs and staging.
    project.write(".git/hooks/reference-transaction", script);
    project.write(".git/monitor.sh", script);
    project.shell("chmod +x .git/hooks/reference-transaction .git/monitor.sh && "
                  "git config core.fsmonitor \"$PWD/.git/monitor.sh\"");
    // The fixture itself can trip the hooks; start counting from here.
    fs::remove(marker);
    const fs::path gitFolder = project.root() / ".git";
    // Taken after the fixture's last git command, since these commands change the folder
    // themselves.
    const std::string before = contentDigest(project, gitFolder);

    const std::optional<std::string> start = snapshot(project);
    project.write("a.txt", "changed\n");
    project.write("b.txt", "new\n");
    const std::optional<std::string> end = snapshot(project);
    ASSERT_TRUE(start && end);
    // Two files differ between the snapshots: a.txt was changed and b.txt was added.
    EXPECT_EQ(TestSupport::runToEnd(codeDiffStats(project.root(), *start, *end)).size(), 2u);
    EXPECT_EQ(TestSupport::runToEnd(codeDiff(project.root(), *start, *end, 200000)).size(), 2u);
    EXPECT_TRUE(TestSupport::runToEnd(rewindCode(project.root(), *start)));
    EXPECT_EQ(project.read("a.txt"), "alpha\n");
    // Snapshots, diffs and the rewind in the history form must leave each byte of the project's
    // .git as it was. The comparison stands before the project form is used, because that form
    // stores its objects and its ref there.
    EXPECT_EQ(contentDigest(project, gitFolder), before);

    // Here a ref is written in the repository that has the hook, so the marker alone can show that
    // nothing ran.
    EXPECT_TRUE(snapshot(project, false));
    EXPECT_TRUE(TestSupport::runToEnd(isGitWorkTree(project.root())));
    EXPECT_EQ(TestSupport::runToEnd(currentGitBranch(project.root())), "main");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(CodeHistory, KeptIndexGivesTheTreeOfAFreshIndex)
{
    GitProject project;
    const auto nested = [&] {
        // The commit is needed, because git refuses to add an inner repository that has none. With
        // it, a new index records "sub" as a single commit entry in place of the files below it.
        project.shell("git init -q sub && git -C sub -c user.name=t -c user.email=t@t commit -q --allow-empty -m s");
    };
    // The steps build on each other, so their order matters: each starts with the index that the
    // step before left. "content\n" and "changed\n" both have eight bytes, and a.txt keeps its
    // recent write time, so neither size nor age gives that change away.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"start", [&] {
             for (const char* path : {"a.txt", "lib/b.txt", "lib/c.txt", "sub/d.txt", "tool.sh"})
                 project.write(path, "content\n");
             // The attributes step turns this into "one\n" in the tree while the file itself stays
             // untouched, so its stat data alone would not show that it must be staged again.
             project.write("crlf.txt", "one\r\n");
             // Older than every index, so that git trusts their stat data and reads them no more.
             for (const char* path : {"lib/b.txt", "lib/c.txt", "sub/d.txt", "tool.sh", "crlf.txt"})
                 fs::last_write_time(project.root() / path, fs::file_time_type::clock::now() - std::chrono::hours(1));
         }},
        {"same size at once", [&] { project.write("a.txt", "changed\n"); }},
        {"tracked file now ignored", [&] { project.write(".gitignore", "lib/c.txt\n"); }},
        {"tracked folder now ignored", [&] { project.write(".gitignore", "lib/\n"); }},
        {"ignore file gone", [&] { fs::remove(project.root() / ".gitignore"); }},
        {"line ends converted", [&] { project.write(".gitattributes", "*.txt text eol=lf\n"); }},
        {"attributes gone", [&] { fs::remove(project.root() / ".gitattributes"); }},
        {"repository inside a tracked folder", nested},
        {"that repository gone", [&] { fs::remove_all(project.root() / "sub/.git"); }},
        {"mode, removal, rename, folder to file", [&] {
             fs::permissions(project.root() / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
             fs::remove(project.root() / "lib/b.txt");
             fs::rename(project.root() / "a.txt", project.root() / "e.txt");
             // The folder has to go before a file can take its name; the index must then swap
             // "sub/d.txt" for "sub".
             fs::remove_all(project.root() / "sub");
             project.write("sub", "now a file\n");
         }},
    };
    for (const auto& [label, change] : steps) {
        change();
        const std::optional<std::string> id = snapshot(project);
        // freshTree stages the same files on an empty index, so an entry that the kept index holds
        // on to wrongly, such as a tracked file that is now ignored, makes the ids differ.
        EXPECT_EQ(id, freshTree(project)) << label;
    }
    EXPECT_TRUE(fs::exists(codeHistoryRepository(project.root()) / "ambrel-index"));
    EXPECT_TRUE(noStrayIndexFiles(project));
}

TEST(CodeHistory, UnchangedProjectReusesTheKeptIndex)
{
    GitProject project;
    for (const char* path : {"a.txt", "lib/b.txt"}) {
        project.write(path, "content\n");
        // Git reads a file again when its write time is not older than the index, so files written
        // just now could cause a refresh that has nothing to do with reuse.
        fs::last_write_time(project.root() / path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const std::optional<std::string> first = snapshot(project);
    const fs::path kept = codeHistoryRepository(project.root()) / "ambrel-index";
    struct stat before {};
    ASSERT_EQ(::stat(kept.c_str(), &before), 0);
    EXPECT_EQ(snapshot(project), first);
    struct stat after {};
    ASSERT_EQ(::stat(kept.c_str(), &after), 0);
    // An index replaced by a new file gets another inode number even when its bytes are equal,
    // which a comparison of contents would miss.
    EXPECT_EQ(after.st_ino, before.st_ino) << "an index written again was not reused";
}

TEST(CodeHistory, SnapshotsOfOneProjectRunSideBySide)
{
    GitProject project;
    for (int file = 0; file < 50; ++file)
        project.write("f" + std::to_string(file) + ".txt", std::to_string(file) + "\n");
    // Leaves a kept index behind, so that both parallel snapshots start from one that is out of
    // date for f7.txt.
    const std::optional<std::string> kept = snapshot(project);
    project.write("f7.txt", "changed\n");

    using namespace boost::asio::experimental::awaitable_operators;
    // The && of the awaitable operators starts both snapshots together and waits for both; the
    // four threads let them overlap.
    const auto [one, two] = TestSupport::runOnThreads(4, [&](const boost::asio::any_io_executor&) {
        return takeCodeSnapshot(project.root(), true) && takeCodeSnapshot(project.root(), true);
    });
    ASSERT_TRUE(one && kept);
    EXPECT_EQ(one, two);
    EXPECT_NE(one, kept);
    // A third snapshot starts from the index that the two left, and so shows that their overlap
    // did not spoil it.
    EXPECT_EQ(snapshot(project), one);
    EXPECT_TRUE(noStrayIndexFiles(project));
}

} // namespace CodeHistoryTests

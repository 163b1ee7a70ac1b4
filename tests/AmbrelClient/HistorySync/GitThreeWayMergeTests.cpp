/*
 * Runs the three-way reconcile decision against real git blobs and files, and checks the lock file
 * name test separately. A table of cases gives base, local and incoming versions of a path; the
 * fixture turns each version into a blob in a temporary bare repository, places the local and
 * incoming text on disk, and drives the coroutine to its end. The resulting action is then
 * compared with the expected one, and merged text with what git merge-file prints for the same
 * inputs. All rows share one fixture, so files and merge folders from earlier rows stay on disk
 * while later ones run.
 */
#include "AmbrelClient/HistorySync/GitThreeWayMerge.hpp"

#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "GitCommandLine.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace GitThreeWayMergeTests {

using namespace AmbrelClient;
using GitHistoryRecords::Conflict;
using GitHistoryRecords::Keep;
using GitHistoryRecords::ReconcileAction;
using GitHistoryRecords::Remove;
using GitHistoryRecords::TreeEntry;
using GitHistoryRecords::Write;
using ProjectSyncTestSupport::writeFile;
using TestSupport::TemporaryFolder;
using TestSupport::gitText;
namespace fs = std::filesystem;

namespace {

// Passing a line number outside 1 to 20 gives the unedited text, because no line matches it.
std::string twentyLines(int edited, const std::string& edit)
{
    std::string text;
    for (int line = 1; line <= 20; ++line)
        text += (line == edited ? edit : "line " + std::to_string(line)) + "\n";
    return text;
}

struct Version {
    std::string content;
    std::string mode = "100644";
};

// Incoming and Merged both stand for a Write action; they differ in which file the action must
// point to.
enum class Expect { Keep, Remove, Incoming, Merged, Conflict };

// An empty optional means the path does not exist on that side. The mode is the one expected in
// the resulting Write, so it matters only for Incoming and Merged. mergeStarts is separate from
// the outcome because an overlapping edit starts a merge and still ends as a Conflict.
struct Case {
    std::string name;
    std::string path;
    std::optional<Version> base;
    std::optional<Version> local;
    std::optional<Version> incoming;
    Expect expect;
    std::string mode = "100644";
    bool mergeStarts = false;
};

class GitThreeWayMergeTest : public ::testing::Test {
protected:
    GitThreeWayMergeTest()
    {
        state.stage = fs::weakly_canonical(folder.path()) / "stage";
        fs::create_directories(root);
        fs::create_directories(state.incomingRoot());
        gitText(folder.path(), {"init", "-q", "--bare", metadata.string()});
        context.root = root;
        context.metadata = metadata;
        // The repository is created bare, so core.bare is overridden to let git pair it with the
        // separate work tree.
        context.options = {"--git-dir", metadata.string(), "--work-tree", root.string(), "-c", "core.bare=false"};
        context.runGit = [this](const GitCommand& command) { return runner.runGit(command); };
    }

    std::optional<TreeEntry> entryOf(const std::optional<Version>& version)
    {
        if (!version)
            return std::nullopt;
        // The -w flag stores the blob in the repository instead of only computing its id, so the
        // id can be read back later.
        const std::string oid = gitText(folder.path(), {"--git-dir", metadata.string(), "hash-object", "-w", "--stdin"},
            version->content);
        return TreeEntry{version->mode, oid};
    }

    ReconcileAction decide(const Case& testCase)
    {
        if (testCase.local)
            writeFile(root / testCase.path, testCase.local->content);
        if (testCase.incoming)
            writeFile(state.incomingRoot() / testCase.path, testCase.incoming->content);
        const std::optional<TreeEntry> base = entryOf(testCase.base);
        const std::optional<TreeEntry> local = entryOf(testCase.local);
        const std::optional<TreeEntry> incoming = entryOf(testCase.incoming);
        auto done = asio::co_spawn(io,
            GitThreeWayMerge::reconcileAction(testCase.path, base, local, incoming, context, state), asio::use_future);
        // An io_context that has run out of work stays stopped, and without the restart run would
        // return at once from the second case on, leaving get waiting forever.
        io.restart();
        io.run();
        // An exception thrown inside the coroutine is rethrown here and fails the test.
        return done.get();
    }

    std::size_t mergeFolders() const
    {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(state.stage))
            count += entry.path().filename().string().starts_with("merge-") ? 1 : 0;
        return count;
    }

    // What git's own three-way merge gives for the three texts.
    std::string mergedByGit(const Case& testCase)
    {
        // Kept outside the stage folder and overwritten on each call. All three versions must be
        // present, which holds for the Merged rows that call this.
        const fs::path direct = folder.path() / "direct";
        writeFile(direct / "local", testCase.local->content);
        writeFile(direct / "base", testCase.base->content);
        writeFile(direct / "incoming", testCase.incoming->content);
        return TestSupport::runGitIn(direct, {"merge-file", "-p", "local", "base", "incoming"}).output;
    }

    // Must stay the first member: root and metadata are initialised from its path, and it is
    // destroyed after everything that uses it.
    TemporaryFolder folder;
    fs::path root = fs::weakly_canonical(folder.path()) / "proj";
    fs::path metadata = fs::weakly_canonical(folder.path()) / "meta.git";
    GitReconcileState state;
    GitRunner runner;
    GitReconcileContext context;
    asio::io_context io;
};

TEST_F(GitThreeWayMergeTest, DecidesEachPathOnRealBlobs)
{
    const std::string lines = twentyLines(0, "");
    // The explicit length covers five characters of "line ", the byte 0xff, which can't occur in
    // UTF-8, and the newline.
    const std::string invalidUTF8("line \xff\n", 7);
    // Each row needs its own path, since files written by earlier rows are not removed. In the
    // mode rows, the side that differs from the base wins: base 100755, local 100755 and incoming
    // 100644 give 100644. When both sides changed it differently, the result is a Conflict with no
    // merge started.
    const std::vector<Case> cases{
        {"deleted on both sides", "gone.txt", Version{"x\n"}, std::nullopt, std::nullopt, Expect::Keep},
        {"added on both, same", "same.txt", std::nullopt, Version{"same\n"}, Version{"same\n"}, Expect::Keep},
        {"added on both, different", "added.txt", std::nullopt, Version{"mine\n"}, Version{"theirs\n"},
            Expect::Conflict},
        {"unchanged here, deleted there", "removed.txt", Version{"x\n"}, Version{"x\n"}, std::nullopt, Expect::Remove},
        {"changed only there", "there.sh", Version{"x\n"}, Version{"x\n"}, Version{"y\n", "100755"}, Expect::Incoming,
            "100755"},
        {"changed here, deleted there", "kept.txt", Version{"x\n"}, Version{"y\n"}, std::nullopt, Expect::Conflict},
        {"lines 1 and 10 of 20", "f.txt", Version{lines}, Version{twentyLines(10, "B's ten")},
            Version{twentyLines(1, "A's one")}, Expect::Merged, "100644", true},
        {"overlapping", "o.txt", Version{lines}, Version{twentyLines(5, "B")}, Version{twentyLines(5, "A")},
            Expect::Conflict, "100644", true},
        {"yarn.lock on both", "web/yarn.lock", Version{lines}, Version{twentyLines(10, "B")},
            Version{twentyLines(1, "A")}, Expect::Conflict},
        {"Cargo.lock on both", "Cargo.lock", Version{lines}, Version{twentyLines(10, "B")},
            Version{twentyLines(1, "A")}, Expect::Conflict},
        {"2,097,153 bytes", "large.txt", Version{lines}, Version{lines + std::string(2097153 - lines.size(), 'a')},
            Version{twentyLines(1, "A")}, Expect::Conflict},
        {"a NUL", "nul.txt", Version{lines}, Version{lines + std::string(1, '\0')}, Version{twentyLines(1, "A")},
            Expect::Conflict},
        {"invalid UTF-8", "latin.txt", Version{lines}, Version{lines + invalidUTF8}, Version{twentyLines(1, "A")},
            Expect::Conflict},
        {"mode changed here only", "mode.sh", Version{lines}, Version{twentyLines(10, "B"), "100755"},
            Version{twentyLines(1, "A")}, Expect::Merged, "100755", true},
        {"mode changed there only", "back.sh", Version{lines, "100755"}, Version{twentyLines(10, "B"), "100755"},
            Version{twentyLines(1, "A")}, Expect::Merged, "100644", true},
        {"modes changed both ways", "both.sh", Version{lines, "100755"}, Version{twentyLines(10, "B"), "100644"},
            Version{twentyLines(1, "A"), "120000"}, Expect::Conflict},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Counted before each case because merge folders accumulate; only the difference belongs
        // to this row.
        const std::size_t mergesBefore = mergeFolders();
        const ReconcileAction action = decide(testCase);
        EXPECT_EQ(mergeFolders() - mergesBefore, testCase.mergeStarts ? 1u : 0u);
        switch (testCase.expect) {
        case Expect::Keep:
            EXPECT_EQ(action, ReconcileAction(Keep{}));
            break;
        case Expect::Remove:
            EXPECT_EQ(action, ReconcileAction(Remove{}));
            break;
        case Expect::Conflict:
            EXPECT_EQ(action, ReconcileAction(Conflict{}));
            break;
        case Expect::Incoming:
            // The action must name the staged incoming file itself, with the incoming mode.
            EXPECT_EQ(action, ReconcileAction(Write{state.incomingRoot() / testCase.path, testCase.mode}));
            break;
        case Expect::Merged: {
            const auto* write = std::get_if<Write>(&action);
            // A failed assertion leaves the whole test, so the remaining rows don't run; it also
            // guards the dereferences below.
            ASSERT_NE(write, nullptr);
            EXPECT_EQ(write->mode, testCase.mode);
            EXPECT_EQ(write->file.filename(), "merged");
            EXPECT_EQ(TestSupport::readFile(write->file), mergedByGit(testCase));
            break;
        }
        }
    }
}

TEST(GitThreeWayMerge, LockFileNamesCompareLowerCased)
{
    for (const std::string name : {"yarn.lock", "Cargo.lock", "PACKAGE-LOCK.JSON", "go.sum", "Gemfile.lock", "bun.lockb"})
        EXPECT_TRUE(GitThreeWayMerge::isLockFile(name)) << name;
    // "lock" and "yarn.locked" show that containing or extending a known name is not enough to
    // match.
    for (const std::string name : {"lock", "yarn.locked", "go.mod", "package.json"})
        EXPECT_FALSE(GitThreeWayMerge::isLockFile(name)) << name;
}

} // namespace

} // namespace GitThreeWayMergeTests

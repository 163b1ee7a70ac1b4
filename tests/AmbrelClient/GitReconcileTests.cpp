/*
 * Runs two project stores against one loopback git remote and checks how the second takes in the
 * first one's changes. A publishes, then B synchronises without publishing, and an observer looks
 * at the reconcile state at named steps, because the stages are gone once the call has returned.
 * When B has something to reconcile the run ends in an error, so the tests compare its message,
 * the plan the observer copied and checksums of B's folder. Where B needs a history to start from,
 * plain git commands supply it.
 */
#include "AmbrelClient/GitCLIProjectStore.hpp"

#include "AmbrelClient/FolderProjectSyncStore.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "GitCommandLine.hpp"
#include "GitHttpRemote.hpp"
#include "Platform/ProcessRun.hpp"
#include "ProjectSyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace GitReconcileTests {

using namespace AmbrelClient;
using AmbrelProtocol::RPCErrorInfo;
using GitHistoryRecords::Write;
using ProjectSyncTestSupport::invalid;
using ProjectSyncTestSupport::unavailable;
using ProjectSyncTestSupport::writeFile;
using TestSupport::GitHttpRemote;
using TestSupport::gitText;
using TestSupport::runGitIn;
using TestSupport::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

const std::string token = "reconcile-token-51c2";
// The message of a run whose plan has no conflict; a refused plan is reported with the sentence
// below.
const std::string planned = "Both sides have new project history, which can be merged but not yet applied. Files "
                            "were kept and no task was sent.";
// Stands between the number of conflicts and their paths, one path to a line.
const std::string conflictSentence = "file(s) and they could not be merged automatically. No working files were "
                                     "overwritten. Open Folder Sync and choose Upload to keep Local, or Download to "
                                     "keep Proxy, then retry.\n";

// Names are passed with zero bytes between them, so spaces and line breaks in them do no harm, and
// sorted, because find promises no order. Symbolic links are not regular files and are left out,
// so a test that cares about one must check it separately.
std::string sha256Sums(const fs::path& folder)
{
    const auto result = Platform::runProcessToCompletion({.executable = "/bin/sh",
        .arguments = {"-c", "find . -type f -print0 | sort -z | xargs -0 sha256sum"}, .workingFolder = folder});
    return result.standardOutput;
}

// The result is empty both when the folder is missing and when it holds no stage; tests that need
// to tell these apart check for the folder as well.
std::vector<fs::path> stagesIn(const fs::path& metadata)
{
    std::vector<fs::path> stages;
    if (fs::exists(metadata / "reconcile-stage")) {
        for (const auto& entry : fs::directory_iterator(metadata / "reconcile-stage"))
            stages.push_back(entry.path());
    }
    return stages;
}

// One Mac of the pair: a project folder and its metadata repository under a data root of its
// own, with its own stores.
struct Side {
    // For the name A this gives A/proj as the project and A-data/git-sync/proj.git as the
    // metadata. Only the project folder is created here.
    Side(const fs::path& base, const std::string& name, asio::io_context& context)
        : project(base / name / "proj")
        , metadata(base / (name + "-data") / "git-sync" / "proj.git")
        , syncStore(context.get_executor())
        , store(std::in_place, context.get_executor(), syncStore)
    {
        fs::create_directories(project);
    }

    fs::path project;
    fs::path metadata;
    // Declared before the store that is built with it, so it exists first and is destroyed last.
    FolderProjectSyncStore syncStore;
    // Optional, so that a test can replace the store by one with other limits.
    std::optional<GitCLIProjectStore> store;
};

// A and B syncing through the loopback remote. Until working files are applied, B takes A's
// history with git itself.
class GitReconcileTest : public ::testing::Test {
protected:
    // Git honours these variables, and a proxy set on the machine would get the requests meant for
    // the loopback remote.
    GitReconcileTest()
    {
        ::unsetenv("http_proxy");
        ::unsetenv("https_proxy");
        ::unsetenv("HTTP_PROXY");
        ::unsetenv("HTTPS_PROXY");
    }

    // Runs one synchronisation to its end on the calling thread and returns the resulting head. An
    // error thrown inside the coroutine is kept in the future and thrown again by get().
    std::string synchronize(Side& side, bool publish)
    {
        asio::awaitable<std::string> work
            = side.store->synchronize(side.project, side.metadata, remote.url("proj"), token, publish, {});
        auto done = asio::co_spawn(context, Platform::onStrand(side.store->strand(), std::move(work)), asio::use_future);
        // A context whose run() ended for lack of work stays stopped, and without the restart a
        // second synchronisation would never run.
        context.restart();
        context.run();
        return done.get();
    }

    // The error of B's synchronisation, which cannot end in success before applying lands.
    RPCErrorInfo synchronizeB()
    {
        try {
            synchronize(b, false);
        } catch (const RPCErrorInfo& error) {
            return error;
        }
        // Records the failure without ending the test; the empty error returned next then differs
        // from the expected one too.
        ADD_FAILURE() << "B's synchronisation succeeded";
        return {};
    }

    // Brings B to the remote's head as a finished sync would: fetch, update-ref, checkout-index.
    void syncBWithGit()
    {
        // The repository is made only the first time; later calls fetch into the one that exists.
        if (!fs::exists(b.metadata / "HEAD")) {
            fs::create_directories(b.metadata.parent_path());
            gitText(base, {"init", "-q", "--bare", "--initial-branch=main", b.metadata.string()});
        }
        const std::vector<std::string> bound{"--git-dir", b.metadata.string(), "--work-tree", b.project.string()};
        auto inB = [&](std::vector<std::string> arguments) {
            // Git takes these options only ahead of the subcommand, so they go to the front.
            arguments.insert(arguments.begin(), bound.begin(), bound.end());
            return gitText(b.project, std::move(arguments));
        };
        inB({"fetch", "-q", remote.repository("proj").string(), "refs/heads/main"});
        // A fetch that names only a source branch leaves the commit in FETCH_HEAD, so the local
        // branch has to be moved by hand.
        inB({"update-ref", "refs/heads/main", "FETCH_HEAD"});
        inB({"read-tree", "main"});
        // Writes the files of the index that read-tree has just filled, over existing ones too,
        // but does not remove files that have left the tree.
        inB({"checkout-index", "-a", "-f"});
    }

    // A's files published, and B brought to them.
    void startSynced(const std::map<std::string, std::string>& files)
    {
        for (const auto& [path, content] : files)
            writeFile(a.project / path, content);
        synchronize(a, true);
        syncBWithGit();
    }

    void observeB(GitReconcileObserver observer) { b.store->observeReconcile(std::move(observer)); }

    TemporaryFolder folder;
    // Links in the temporary path are resolved once, so that paths compare equal in the tests. The
    // remote and both sides are built from this member and from the context, so both must stay
    // declared ahead of them.
    fs::path base = fs::weakly_canonical(folder.path());
    asio::io_context context;
    GitHttpRemote remote{base / "remote", token};
    Side a{base, "A", context};
    Side b{base, "B", context};
};

TEST_F(GitReconcileTest, StagesTheIncomingTreePrivatelyAndRemovesIt)
{
    startSynced({{"f.txt", "one\n"}, {"sub/g.txt", "g\n"}});
    writeFile(a.project / "f.txt", "two\n");
    writeFile(a.project / "sub/deeper/h.txt", "h\n");
    // The head that A published, which the observer expects to see as the incoming one.
    const std::string incoming = synchronize(a, true);

    // The checks in the observer prove nothing if the step never comes, so the flag is asserted
    // after the run.
    bool staged = false;
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        if (step != GitReconcileStep::Staged)
            return;
        staged = true;
        EXPECT_EQ(state.incomingHead, incoming);
        EXPECT_EQ(state.localHead, gitText(base, {"--git-dir", b.metadata.string(), "rev-parse", "main"}));
        EXPECT_EQ(state.stage.parent_path(), b.metadata / "reconcile-stage");
        EXPECT_EQ(TestSupport::permissionsOf(state.stage), 0700u);
        EXPECT_TRUE(fs::is_regular_file(state.stage / "tree.tar"));
        const fs::path checkout = base / "checkout";
        fs::create_directories(checkout);
        // A separate index file keeps read-tree from replacing B's own index while B is being
        // synchronised.
        std::map<std::string, std::string> environment{{"GIT_INDEX_FILE", (base / "checkout.index").string()},
            {"PATH", "/usr/bin:/bin"}};
        EXPECT_EQ(runGitIn(base, {"--git-dir", b.metadata.string(), "--work-tree", checkout.string(), "read-tree",
                                     incoming}, std::nullopt, environment).status, 0);
        EXPECT_EQ(runGitIn(base, {"--git-dir", b.metadata.string(), "--work-tree", checkout.string(),
                                     "checkout-index", "-a"}, std::nullopt, environment).status, 0);
        // The tree is checked out a second time by git itself; diff exits with 0 only when both
        // folders have the same content.
        const auto diff = Platform::runProcessToCompletion(
            {.executable = "/usr/bin/diff", .arguments = {"-r", checkout.string(), (state.stage / "incoming").string()}});
        EXPECT_EQ(diff.exit, (Platform::ChildExit{Platform::ChildExit::Kind::Exited, 0})) << diff.standardOutput;
    });
    EXPECT_EQ(synchronizeB(), unavailable(planned));
    EXPECT_TRUE(staged);
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

TEST_F(GitReconcileTest, EqualHeadsMakeNoStage)
{
    startSynced({{"f.txt", "one\n"}});
    // With nothing to take in, the call succeeds and returns the head that the remote already has.
    EXPECT_EQ(synchronize(b, false), gitText(remote.repository("proj"), {"rev-parse", "main"}));
    EXPECT_FALSE(fs::exists(b.metadata / "reconcile-stage"));
}

TEST_F(GitReconcileTest, UnrelatedHistoriesStopBeforeAnythingIsWritten)
{
    startSynced({{"f.txt", "one\n"}});
    // B's history starts again on its own.
    const std::string tree = gitText(base, {"--git-dir", b.metadata.string(), "write-tree"});
    // Without a parent this commit is a new root. Its tree equals the old one, but it shares no
    // ancestor with the remote's history.
    const std::string orphan = gitText(base, {"--git-dir", b.metadata.string(), "commit-tree", tree, "-m", "own"});
    gitText(base, {"--git-dir", b.metadata.string(), "update-ref", "refs/heads/main", orphan});
    writeFile(a.project / "f.txt", "two\n");
    synchronize(a, true);
    const std::string before = sha256Sums(b.project);
    EXPECT_EQ(synchronizeB(), invalid("The private project histories no longer share a base. Save both versions "
                                      "before re-linking this project."));
    EXPECT_FALSE(fs::exists(b.metadata / "reconcile-stage"));
    EXPECT_EQ(sha256Sums(b.project), before);
}

TEST_F(GitReconcileTest, AFailedOrStuckExtractionRemovesItsStage)
{
    startSynced({{"f.txt", "one\n"}});
    writeFile(a.project / "f.txt", "two\n");
    synchronize(a, true);
    const fs::path seen = base / "tar-saw";
    // GNU tar would take options from TAR_OPTIONS: it must not reach the child.
    TestSupport::ScopedEnvironment options("TAR_OPTIONS", "--to-stdout");
    // The two endings stand for a tar that fails and one that never finishes. With exec the sleep
    // takes over the shell's process, so ending that process ends the sleep as well.
    const std::vector<std::pair<std::string, std::string>> endings{{"exits 2", "exit 2"}, {"hangs", "exec sleep 60"}};
    for (const auto& [name, ending] : endings) {
        SCOPED_TRACE(name);
        // Otherwise the second round could pass on the record the first one left.
        fs::remove(seen);
        // The length of the ending gives each script its own name: fake-tar-6.sh and
        // fake-tar-13.sh.
        const fs::path tar = base / ("fake-tar-" + std::to_string(ending.size()) + ".sh");
        // The script writes down its environment and arguments before its ending, so the record
        // exists even when the process is killed.
        writeFile(tar, "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$LC_ALL\" \"$TAR_OPTIONS\" \"$*\" > '" + seen.string()
                           + "'\n" + ending + "\n");
        fs::permissions(tar, fs::perms(0755));
        // The local limit is the git runs' too: long enough for them, short for the test.
        b.store.emplace(context.get_executor(), b.syncStore,
            GitRunLimits{.tar = tar, .local = std::chrono::seconds(3), .killGrace = std::chrono::milliseconds(100)});
        EXPECT_EQ(synchronizeB(), unavailable("Could not stage incoming source. Working files were kept."));
        // The text before the first bar is LC_ALL, and nothing between the bars means that
        // TAR_OPTIONS did not arrive.
        EXPECT_THAT(TestSupport::readFile(seen), ::testing::StartsWith("C||-xf "));
        // The folder that remains shows that staging was begun, so the empty list below means
        // removal and not that no stage was ever made.
        EXPECT_TRUE(fs::exists(b.metadata / "reconcile-stage"));
        EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
    }
}

class GitReconcileRulesTest : public GitReconcileTest, public ::testing::WithParamInterface<bool> {};

// Both sides change gen/out.txt. With A's new ignore file the path is held back and the plan
// succeeds; without it the same change is a conflict.
TEST_P(GitReconcileRulesTest, IncomingIgnoreRulesHoldPathsBack)
{
    const bool withRules = GetParam();
    startSynced({{"gen/out.txt", "generated 0\n"}, {"f.txt", "f\n"}});
    writeFile(a.project / "gen/out.txt", "generated by A\n");
    synchronize(a, true);
    if (withRules) {
        writeFile(a.project / ".ambrelignore", "gen/\n");
        synchronize(a, true);
        // A's ignore rule does not take the already published file out of the remote history, so B
        // still meets it in the incoming tree. The text was written with a line break and is
        // compared without it, as gitText returns it.
        EXPECT_EQ(gitText(remote.repository("proj"), {"show", "main:gen/out.txt"}), "generated by A");
    }
    writeFile(b.project / "gen/out.txt", "generated by B\n");
    const std::string before = sha256Sums(b.project);

    std::optional<GitReconcileState> plan;
    std::string writtenRules;
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        if (step != GitReconcileStep::Planned)
            return;
        plan = state;
        // Read inside the observer, because the copied plan keeps only the path and the stage is
        // removed before the call returns.
        if (state.writes.contains(".ambrelignore"))
            writtenRules = TestSupport::readFile(state.writes.at(".ambrelignore").file);
    });
    const RPCErrorInfo error = synchronizeB();
    ASSERT_TRUE(plan);
    if (withRules) {
        EXPECT_EQ(error, unavailable(planned));
        EXPECT_EQ(writtenRules, "gen/\n");
        // A held path gets no decision at all, which is why it cannot show up as a conflict
        // either.
        EXPECT_TRUE(plan->heldPaths.contains("gen/out.txt"));
        EXPECT_FALSE(plan->decisions.contains("gen/out.txt"));
        EXPECT_THAT(plan->conflicts, ::testing::IsEmpty());
    } else {
        EXPECT_EQ(error, invalid("Both sides changed 1 " + conflictSentence + "gen/out.txt"));
    }
    EXPECT_EQ(sha256Sums(b.project), before);
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutRules, GitReconcileRulesTest, ::testing::Bool());

TEST_F(GitReconcileTest, PlanHoldsLinksAndLargeFilesAndRefusesBlockedWrites)
{
    // Each file sets up one rule: a link on B's side, two sizes around the limit, a file that A
    // turns into a folder, and a package file in a subfolder.
    startSynced({{"linked.txt", "v0\n"}, {"big.bin", "small\n"}, {"edge.bin", "small\n"}, {"old", "old\n"},
        {"web/package.json", "{}\n"}, {"f.txt", "f\n"}});
    writeFile(a.project / "linked.txt", "v1\n");
    writeFile(a.project / "big.bin", "changed\n");
    writeFile(a.project / "edge.bin", "changed\n");
    fs::remove(a.project / "old");
    // A has replaced the file by a folder of the same name, while B still has the unchanged file
    // in the way.
    writeFile(a.project / "old/new.txt", "below a removed file\n");
    writeFile(a.project / "dir-or-file", "a file here\n");
    // Here B's blocking file is its own and unknown to A, so nothing in the plan would clear it
    // away.
    writeFile(a.project / "note/a.txt", "below B's file\n");
    synchronize(a, true);

    fs::remove(b.project / "linked.txt");
    // The old file has to go first, since a link cannot be created over an existing name.
    fs::create_symlink("f.txt", b.project / "linked.txt");
    // One byte over 32 MiB (33,554,432) is held back, while edge.bin at exactly that size is still
    // compared. Since both sides changed edge.bin, it becomes a conflict.
    ProjectSyncTestSupport::writeSparseFile(b.project / "big.bin", 33554433);
    ProjectSyncTestSupport::writeSparseFile(b.project / "edge.bin", 33554432);
    writeFile(b.project / "dir-or-file/x.txt", "a folder here\n");
    writeFile(b.project / "note", "B's note\n");
    const std::string before = sha256Sums(b.project);

    std::optional<GitReconcileState> plan;
    bool markerMirrored = false;
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        if (step != GitReconcileStep::Planned)
            return;
        plan = state;
        // The policy folder mirrors the package file at its own relative path but empty, although
        // the source holds three bytes.
        markerMirrored = fs::file_size(state.policy() / "web/package.json") == 0
                         && !fs::exists(state.policy() / "package.json");
    });
    // The three are a file against a folder, a file of the largest size still compared, and a file
    // below B's own file. The held link and the larger file are not counted.
    EXPECT_EQ(synchronizeB(), invalid("Both sides changed 3 " + conflictSentence + "dir-or-file\nedge.bin\nnote/a.txt"));
    ASSERT_TRUE(plan);
    EXPECT_TRUE(markerMirrored);
    EXPECT_TRUE(plan->heldPaths.contains("linked.txt"));
    EXPECT_TRUE(plan->heldPaths.contains("big.bin"));
    EXPECT_FALSE(plan->heldPaths.contains("edge.bin"));
    EXPECT_FALSE(plan->decisions.contains("linked.txt"));
    EXPECT_TRUE(plan->writes.contains("old/new.txt"));
    EXPECT_THAT(plan->deletions, ::testing::Contains("old"));
    // The blocking file is itself due for deletion, so the write below it is allowed.
    EXPECT_THAT(plan->conflicts, ::testing::Not(::testing::Contains("old/new.txt")));
    // The checksums skip links, so the link needs a check of its own.
    EXPECT_TRUE(fs::is_symlink(b.project / "linked.txt"));
    EXPECT_EQ(sha256Sums(b.project), before);
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

TEST_F(GitReconcileTest, AnIgnoreFileSavedAfterItWasHashedStopsThePlan)
{
    startSynced({{".gitignore", "*.tmp\n"}, {"f.txt", "f\n"}});
    writeFile(a.project / "f.txt", "changed by A\n");
    synchronize(a, true);
    observeB([&](GitReconcileStep step, const GitReconcileState&) {
        // Saves different rules right after the store has decided on the old ones, as an open
        // editor might. The plan must not go on with rules that no longer match the folder.
        if (step == GitReconcileStep::IgnoreRulesDecided)
            writeFile(b.project / ".gitignore", "*.log\n");
    });
    EXPECT_EQ(synchronizeB(), unavailable("Ignore rules changed while comparing source. Save the other editor and "
                                          "retry; no working files were overwritten."));
    // A's change was ready to be taken in, so the old content shows that the stop came before any
    // write.
    EXPECT_EQ(TestSupport::readFile(b.project / "f.txt"), "f\n");
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

// Runs the same synchronisation with four threads on the context, where only the strands keep each
// store's work in order. The fixture is not used, so the proxy variables are cleared again here.
TEST(GitReconcileThreads, PlansOnAMultiThreadedContext)
{
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    TemporaryFolder folder;
    const fs::path base = fs::weakly_canonical(folder.path());
    GitHttpRemote remote(base / "remote", token);
    writeFile(base / "A" / "f.txt", "f\n");
    writeFile(base / "B" / "g.txt", "g\n");
    std::optional<std::string> failure;
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        FolderProjectSyncStore syncA(executor);
        FolderProjectSyncStore syncB(executor);
        GitCLIProjectStore storeA(executor, syncA);
        GitCLIProjectStore storeB(executor, syncB);
        asio::awaitable<std::string> publishA
            = storeA.synchronize(base / "A", base / "meta" / "A.git", remote.url("proj"), token, true, {});
        // Waits for A's upload to finish, so that B surely finds a history on the remote.
        co_await Platform::onStrand(storeA.strand(), std::move(publishA));
        // B has no history yet: every incoming file is planned as a write, then stops.
        try {
            asio::awaitable<std::string> syncBWork
                = storeB.synchronize(base / "B", base / "meta" / "B.git", remote.url("proj"), token, false, {});
            co_await Platform::onStrand(storeB.strand(), std::move(syncBWork));
        } catch (const RPCErrorInfo& error) {
            // Only the message is kept here; it is compared after all threads are done. If B
            // succeeded, the optional would stay empty and the comparison would fail.
            failure = error.message;
        }
    });
    EXPECT_EQ(failure, planned);
    EXPECT_FALSE(fs::exists(base / "B" / "f.txt"));
}

} // namespace

} // namespace GitReconcileTests

/*
 * Syncs two project folders, A and B, through one loopback git remote and checks what is left in
 * the working files, the index, the refs, the recovery backups and the stage folder. Most tests
 * publish from A, install an observer on B's store and then sync B; the observer is called inside
 * that sync at named steps, where it records the state or edits files so that a race happens at a
 * fixed point. The fixture's two sides share one io_context, which runs until it has no work left
 * before a result is read. Expected errors are mostly compared whole, so their wording is part of
 * what is tested.
 */
#include "AmbrelClient/HistorySync/GitCLIProjectStore.hpp"

#include "AmbrelClient/HistorySync/GitHttpRemote.hpp"
#include "AmbrelClient/ProjectSync/FolderProjectSyncStore.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "GitCommandLine.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace GitReconcileTests {

using namespace AmbrelClient;
using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::RPCErrorInfo;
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
// Stands between "Both sides changed N " and the conflicting paths, which follow one per line. One
// conflict reads "Both sides changed 1 file(s) and they ... then retry.", a newline, then
// "gen/out.txt".
const std::string conflictSentence = "file(s) and they could not be merged automatically. No working files were "
                                     "overwritten. Open Folder Sync and choose Upload to keep Local, or Download to "
                                     "keep Proxy, then retry.\n";
// The reason passed to stopped() when a file was edited after the plan was made and before the
// sync came to write it.
const std::string changedBeforeApplying = "Source changed before applying synchronization.";

// Lists hash and path for each regular file, with paths relative to the folder, so folders in
// different places give equal text when names and contents agree. The NUL-separated sort makes the
// order independent of the directory order and keeps names with spaces whole. Links, empty folders
// and file modes are not part of the result, so tests that care about those check them separately.
std::string sha256Sums(const fs::path& folder)
{
    const auto result = Platform::runProcessToCompletion({.executable = "/bin/sh",
        .arguments = {"-c", "find . -type f -print0 | sort -z | xargs -0 sha256sum"}, .workingFolder = folder});
    return result.standardOutput;
}

// Every file below the folder by relative path, with its content.
std::map<std::string, std::string> contentsOf(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file() follows links, so a link to a file would be listed with its target's
        // content; folders are skipped and show only through the paths of their files.
        if (entry.is_regular_file())
            contents[fs::relative(entry.path(), folder).string()] = TestSupport::readFile(entry.path());
    }
    return contents;
}

// A folder that does not exist gives an empty set, so backups can be listed before the first sync
// has made the folder.
std::set<fs::path> entriesOf(const fs::path& folder)
{
    std::set<fs::path> entries;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder))
            entries.insert(entry.path());
    }
    return entries;
}

// Empty both when "reconcile-stage" is missing and when it has no entries. A test that must know
// that a stage had been made has to check the folder itself as well.
std::vector<fs::path> stagesIn(const fs::path& metadata)
{
    const std::set<fs::path> stages = entriesOf(metadata / "reconcile-stage");
    return {stages.begin(), stages.end()};
}

// The one recovery backup that appeared since `before` was listed.
fs::path newBackup(const fs::path& metadata, const std::set<fs::path>& before)
{
    std::vector<fs::path> added;
    for (const fs::path& entry : entriesOf(metadata / "sync-backups")) {
        if (!before.contains(entry))
            added.push_back(entry);
    }
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // With nothing added, the caller gets an empty path and its own comparisons fail too, instead
    // of front() being read from an empty vector.
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? fs::path() : added.front();
}

// "Sync stopped. " with what was restored, the backup and the stopping error.
RPCErrorInfo stopped(bool restored, const fs::path& backup, const std::string& reason)
{
    // `restored` is about the files the sync had already written: true when they could be put
    // back, false when one of them was edited since and therefore left alone. An edit to the file
    // that was next in turn does not make it false.
    return unavailable(std::string("Sync stopped. ") + (restored ? "Original files restored. " : "Concurrent edits were kept. ")
        + "Recovery backup: " + backup.string() + ". " + reason);
}

// One Mac of the pair: a project folder and its metadata repository under a data root of its
// own, with its own stores.
struct Side {
    // For name "B" the project is base/B/proj and the repository base/B-data/git-sync/proj.git.
    // Just the project folder is made here; the repository is left to the first sync, unless a
    // test makes it beforehand.
    Side(const fs::path& base, const std::string& name, asio::io_context& context)
        : project(base / name / "proj")
        , metadata(base / (name + "-data") / "git-sync" / "proj.git")
        , syncStore(context.get_executor())
        , store(std::in_place, context.get_executor(), syncStore)
    {
        fs::create_directories(project);
    }

    // Git in the metadata repository, as a user would run it there.
    std::string git(std::vector<std::string> arguments) const
    {
        // "--git-dir" is an option of git itself and must stand before the subcommand, hence the
        // insertion at the front. It also makes the repository independent of the folder git runs
        // in.
        arguments.insert(arguments.begin(), {"--git-dir", metadata.string()});
        return gitText(project.parent_path(), std::move(arguments));
    }

    // The index as "ls-files -s" lists it.
    std::string index() const { return git({"ls-files", "-s"}); }

    // The commit's tree in the same form as index().
    std::string treeAsIndex(const std::string& commit) const
    {
        // The listing is recursive because an index has no entries for folders. The 0 written for
        // each line is the stage of a merged entry, so an index with unmerged entries left in it
        // would not compare equal.
        std::string listing;
        std::istringstream lines(git({"ls-tree", "-r", commit}));
        for (std::string line; std::getline(lines, line);) {
            // "mode blob oid<TAB>path" becomes "mode oid 0<TAB>path".
            const std::size_t tab = line.find('\t');
            // For "100644 blob ", a 40-digit oid, a tab and "f.txt", `blob` is 6 and `tab` is 52.
            // The oid then starts at 6 + 6 = 12 and has 52 - 6 - 6 = 40 characters. The line must
            // name a blob.
            const std::size_t blob = line.find(" blob ");
            listing += (listing.empty() ? "" : "\n") + line.substr(0, blob) + " " + line.substr(blob + 6, tab - blob - 6)
                       + " 0" + line.substr(tab);
        }
        // Newlines are put between lines and not after the last one, since gitText() returns its
        // output without the final newline.
        return listing;
    }

    fs::path project;
    fs::path metadata;
    // Declared before `store`, which is built from it, so that it is made first and destroyed
    // last.
    FolderProjectSyncStore syncStore;
    // Optional so that a test can replace the store with one that has other limits, by emplace(),
    // while the folders and the sync store stay.
    std::optional<GitCLIProjectStore> store;
};

// A and B syncing through the loopback remote.
class GitReconcileTest : public ::testing::Test {
protected:
    // Git's HTTP transport takes a proxy from these variables, and a request for the loopback
    // address would then go to the proxy. The body runs after the members are built but before a
    // test can start a sync.
    GitReconcileTest()
    {
        ::unsetenv("http_proxy");
        ::unsetenv("https_proxy");
        ::unsetenv("HTTP_PROXY");
        ::unsetenv("HTTPS_PROXY");
    }

    // The synchronisation's result; after it, ended or failed, the Git mark must be free.
    std::string synchronize(Side& side, bool publish, GitProjectStore::Progress progress = {})
    {
        // Creating the awaitable starts nothing; the work begins when co_spawn puts it on the
        // store's strand and the context runs.
        asio::awaitable<std::string> work
            = side.store->synchronize(
                side.project, side.metadata, remote.url("proj"), token, publish, std::move(progress), std::nullopt);
        auto done = asio::co_spawn(context, Platform::onStrand(side.store->strand(), std::move(work)), asio::use_future);
        // A context that ran out of work stays stopped. Without restart(), the second sync of a
        // test would not run at all and done.get() would wait forever. run() also finishes
        // coroutines that an observer spawned, so their results can be read once synchronize()
        // returns.
        context.restart();
        context.run();
        // Comes before done.get(), which rethrows the error of a failed sync; the other way round,
        // the mark would be checked after successes only.
        expectGitMarkFree(side);
        return done.get();
    }

    // Gives the error the sync ended with. An unexpected success is recorded as a test failure and
    // returns a default error, so that the caller can go on. Exceptions of other types pass
    // through and fail the test by themselves.
    RPCErrorInfo failure(Side& side, bool publish = false)
    {
        try {
            synchronize(side, publish);
        } catch (const RPCErrorInfo& error) {
            return error;
        }
        ADD_FAILURE() << "the synchronisation succeeded";
        return {};
    }

    // Takes the mark and gives it straight back, so a later sync finds it free. It runs on the
    // sync store's own strand, as that store's state is used from there.
    void expectGitMarkFree(Side& side)
    {
        FolderProjectSyncStore& store = side.syncStore;
        const fs::path root = side.project;
        // The coroutine reads its captures from the lambda object, not from a copy in its frame.
        // `check` is therefore a named local that lives until run() has finished; a temporary
        // lambda would be gone by the first resume.
        auto check = [&store, root]() -> asio::awaitable<void> {
            store.beginGit(root);
            store.endGit(root);
            co_return;
        };
        auto done = asio::co_spawn(context, Platform::onStrand(store.strand(), check()), asio::use_future);
        context.restart();
        context.run();
        EXPECT_NO_THROW(done.get());
    }

    // A's files published, and B's first download of them.
    void startSynced(const std::map<std::string, std::string>& files)
    {
        for (const auto& [path, content] : files)
            writeFile(a.project / path, content);
        // A has to publish first, as B has nothing to download before that. B then syncs without
        // publishing, and afterwards "main" names the same commit on both sides and on the remote.
        synchronize(a, true);
        synchronize(b, false);
    }

    // The observer stays installed for later syncs of B as well. Tests that call startSynced()
    // install it afterwards, so that the first download does not trigger it. Observers capture
    // locals by reference, so B must not sync once those are gone.
    void observeB(GitReconcileObserver observer) { b.store->observeReconcile(std::move(observer)); }

    // The members are built in this order and destroyed in reverse: the folder outlives the remote
    // and both sides, and the context outlives the stores whose executors refer to it.
    TemporaryFolder folder;
    // Resolved once, because paths are compared as text later: the stage's parent folder, the
    // backup path in error messages and the root in recovery.json. A link in the temporary path
    // could make equal places look different.
    fs::path base = fs::weakly_canonical(folder.path());
    asio::io_context context;
    GitHttpRemote remote{base / "remote", token};
    Side a{base, "A", context};
    Side b{base, "B", context};
};

// The name "a[1]*.txt" is also a glob pattern, and as a pattern it does not match itself: "[1]"
// stands for the single character "1". The file is staged only if the changed paths are handed on
// as literal names.
TEST_F(GitReconcileTest, StagesTheChangedIncomingFilesPrivatelyAndRemovesThem)
{
    startSynced({{"f.txt", "one\n"}, {"sub/g.txt", "g\n"}, {"a[1]*.txt", "glob\n"}});
    writeFile(a.project / "f.txt", "two\n");
    writeFile(a.project / "sub/deeper/h.txt", "h\n");
    writeFile(a.project / "a[1]*.txt", "still a name\n");
    const std::string incoming = synchronize(a, true);

    bool staged = false;
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        if (step != GitReconcileStep::Staged)
            return;
        staged = true;
        // The state is checked inside the observer because the stage is gone once the sync has
        // returned.
        EXPECT_EQ(state.incomingHead, incoming);
        EXPECT_EQ(state.localHead, b.git({"rev-parse", "main"}));
        EXPECT_EQ(state.stage.parent_path(), b.metadata / "reconcile-stage");
        EXPECT_EQ(TestSupport::permissionsOf(state.stage), 0700u);
        EXPECT_TRUE(fs::is_regular_file(state.stage / "tree.tar"));
        // The unchanged file is never read, so it is not unpacked.
        const std::map<std::string, std::string> changed{
            {"f.txt", "two\n"}, {"sub/deeper/h.txt", "h\n"}, {"a[1]*.txt", "still a name\n"}};
        EXPECT_EQ(contentsOf(state.stage / "incoming"), changed);
    });
    // B has no changes of its own, so it moves forward to A's commit and no merge commit is made:
    // the returned head is the one A published.
    EXPECT_EQ(synchronize(b, false), incoming);
    // The expectations in the observer count only if it was called at that step; without this
    // flag, a sync that skipped staging would pass.
    EXPECT_TRUE(staged);
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
    EXPECT_EQ(TestSupport::readFile(b.project / "sub/g.txt"), "g\n");
    EXPECT_EQ(TestSupport::readFile(b.project / "a[1]*.txt"), "still a name\n");
}

// B has no earlier commit to compare with, so there are no unchanged files to leave out, unlike in
// the test above. The unpacked tree is copied in the observer and compared with B's folder after
// the stage has been removed.
TEST_F(GitReconcileTest, StagesTheWholeIncomingTreeOnAFirstDownload)
{
    writeFile(a.project / "f.txt", "one\n");
    writeFile(a.project / "sub/g.txt", "g\n");
    synchronize(a, true);
    std::map<std::string, std::string> unpacked;
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        if (step == GitReconcileStep::Staged)
            unpacked = contentsOf(state.incomingRoot());
    });
    synchronize(b, false);
    EXPECT_EQ(unpacked, (std::map<std::string, std::string>{{"f.txt", "one\n"}, {"sub/g.txt", "g\n"}}));
    EXPECT_EQ(contentsOf(b.project), unpacked);
}

TEST_F(GitReconcileTest, AFileWrittenFromTheIncomingTreeIsNotHashedAgainToPublish)
{
    startSynced({{"f.txt", "one\n"}});
    writeFile(a.project / "f.txt", "two\n");
    writeFile(a.project / "new.txt", "new\n");
    const std::string incoming = synchronize(a, true);
    synchronize(b, false);
    std::vector<std::string> messages;
    // B publishes right after downloading, with nothing edited in between. The same head comes
    // back, so no commit was added, and the progress message for preparing objects must be absent,
    // which is how the test sees that the downloaded files were not processed again.
    EXPECT_EQ(synchronize(b, true, [&messages](const ProjectSyncProgress& value) { messages.push_back(value.message); }),
        incoming);
    EXPECT_THAT(messages, ::testing::Not(::testing::Contains("Preparing Git objects")));
    EXPECT_EQ(gitText(remote.repository("proj"), {"rev-parse", "main"}), incoming);
}

// A publish writes only the index entries that differ; whatever the index held, it ends
// holding exactly the working files.
TEST_F(GitReconcileTest, APublishStagesExactlyTheWorkingFilesWhateverTheIndexHeld)
{
    // "a" is first a file and later a folder. An index cannot hold both "a" and "a/b.txt", so the
    // old entry has to go for the new one to be added.
    writeFile(a.project / "a", "a file\n");
    writeFile(a.project / "gone.txt", "gone\n");
    writeFile(a.project / "kept.txt", "kept\n");
    synchronize(a, true);
    fs::remove(a.project / "a");
    writeFile(a.project / "a" / "b.txt", "now in a folder\n");
    fs::remove(a.project / "gone.txt");
    // The blob of kept.txt is used again for the stray entry below, under a name that no working
    // file has and with the executable mode. A publish that only added and updated entries would
    // leave it in the index and commit it.
    const std::string kept = a.git({"rev-parse", "HEAD:kept.txt"});
    a.git({"--work-tree", a.project.string(), "-c", "core.bare=false", "update-index", "--add", "--cacheinfo",
        "100755," + kept + ",stray.txt"});

    const std::string published = synchronize(a, true);

    // "a", "gone.txt" and "stray.txt" must all be missing from the commit. The next check compares
    // modes and oids too, so the index agrees with the commit in more than its names.
    EXPECT_EQ(a.git({"ls-tree", "-r", "--name-only", published}), "a/b.txt\nkept.txt");
    EXPECT_EQ(a.index(), a.treeAsIndex(published));
}

TEST_F(GitReconcileTest, EqualHeadsMakeNoStage)
{
    startSynced({{"f.txt", "one\n"}});
    // The first download in startSynced() already left a backup, so the test compares the listing
    // before and after rather than expecting none.
    const std::set<fs::path> backups = entriesOf(b.metadata / "sync-backups");
    bool staged = false;
    // Sets the flag at whichever step is reported: with equal heads the observer must not be
    // called at all.
    observeB([&staged](GitReconcileStep, const GitReconcileState&) { staged = true; });
    EXPECT_EQ(synchronize(b, false), gitText(remote.repository("proj"), {"rev-parse", "main"}));
    EXPECT_FALSE(staged);
    EXPECT_EQ(entriesOf(b.metadata / "sync-backups"), backups);
}

TEST_F(GitReconcileTest, FirstDownloadWritesEveryFileAndRecordsItWithoutARef)
{
    // Forty files spread over dir0 to dir3; index 5 gives "dir1/file5.txt" with "content 5". The
    // map keeps the paths sorted, which is the order in which recovery.json has to list them.
    std::map<std::string, std::string> files;
    for (int index = 0; index < 40; ++index)
        files["dir" + std::to_string(index % 4) + "/file" + std::to_string(index) + ".txt"]
            = "content " + std::to_string(index) + "\n";
    for (const auto& [path, content] : files)
        writeFile(a.project / path, content);
    // Index 1 lands in dir1 because 1 % 4 is 1, so the name must follow the loop above if that
    // changes.
    const std::string tool = "dir1/file1.txt";
    fs::permissions(a.project / tool, fs::perms(0755));
    const std::string published = synchronize(a, true);

    EXPECT_EQ(synchronize(b, false), published);
    EXPECT_EQ(sha256Sums(b.project), sha256Sums(a.project));
    // Git records the executable bit but not the rest of the mode. The file that is 0755 on A
    // arrives as 0700 on B and the others as 0600, open to their owner alone.
    for (const auto& [path, content] : files)
        EXPECT_EQ(TestSupport::permissionsOf(b.project / path), path == tool ? 0700u : 0600u) << path;
    EXPECT_EQ(b.git({"rev-parse", "main"}), published);
    // A first download has no previous head that would need a ref to keep it, which is also why
    // "previousHead" is empty in the record.
    EXPECT_EQ(b.git({"for-each-ref", "refs/ambrel"}), "");

    const std::set<fs::path> backups = entriesOf(b.metadata / "sync-backups");
    ASSERT_EQ(backups.size(), 1u);
    const fs::path record = *backups.begin() / "recovery.json";
    // The record writes "/" as "\/". In "dir0/file0.txt" the slash is at 4; after the insertion it
    // is at 5, and the search goes on from 6. Starting earlier would find the same slash again and
    // never end.
    const auto escaped = [](std::string text) {
        for (std::size_t slash = text.find('/'); slash != std::string::npos; slash = text.find('/', slash + 2))
            text.insert(slash, "\\");
        return text;
    };
    std::string paths;
    for (const auto& [path, content] : files)
        paths += (paths.empty() ? "\"" : ",\"") + escaped(path) + "\"";
    // The text is compared in full, including the key order and the absence of spaces. "existing"
    // is empty because B had none of these files before the download.
    EXPECT_EQ(TestSupport::readFile(record), "{\"existing\":[],\"incomingHead\":\"" + published + "\",\"paths\":[" + paths
                                                 + "],\"previousHead\":\"\",\"root\":\"" + escaped(b.project.string())
                                                 + "\"}");
    EXPECT_EQ(TestSupport::permissionsOf(record), 0600u);
    // Reads the record with a separate JSON parser: the escaped slashes must decode to the plain
    // paths, and the count must be the 40 files made above.
    const auto read = Platform::runProcessToCompletion({.executable = "/usr/bin/jq",
        .arguments = {"-r", "(keys_unsorted | join(\" \")), .root, .paths[0], (.paths | length)", record.string()}});
    EXPECT_EQ(read.standardOutput,
        "existing incomingHead paths previousHead root\n" + b.project.string() + "\ndir0/file0.txt\n40\n");
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

TEST_F(GitReconcileTest, ChangesOfBothSidesMeetInBothFolders)
{
    std::vector<std::string> lines;
    for (int number = 1; number <= 12; ++number)
        lines.push_back("line " + std::to_string(number) + "\n");
    const auto text = [](const std::vector<std::string>& all) {
        std::string joined;
        for (const std::string& line : all)
            joined += line;
        return joined;
    };
    startSynced({{"f.txt", text(lines)}, {"a/b/c.txt", "c\n"}, {"a/b/d.txt", "d\n"}, {"keep.txt", "k\n"}});
    const std::string oldHead = b.git({"rev-parse", "main"});
    std::vector<std::string> fromA = lines;
    fromA[0] = "line 1 from A\n";
    writeFile(a.project / "f.txt", text(fromA));
    fs::remove(a.project / "a/b/c.txt");
    fs::remove(a.project / "a/b/d.txt");
    std::vector<std::string> fromB = lines;
    fromB[9] = "line 10 from B\n";
    writeFile(b.project / "f.txt", text(fromB));
    writeFile(b.project / "n.txt", "new on B\n");
    const std::set<fs::path> backups = entriesOf(b.metadata / "sync-backups");

    synchronize(a, true);
    std::vector<ProjectSyncProgress> log;
    synchronize(b, true, [&log](const ProjectSyncProgress& progress) { log.push_back(progress); });
    synchronize(a, true);

    // Equal folders alone would also be the result if both had lost the same change, so the merged
    // text, the new file and the deletion are checked one by one below.
    EXPECT_EQ(sha256Sums(a.project), sha256Sums(b.project));
    std::vector<std::string> both = fromA;
    both[9] = fromB[9];
    EXPECT_EQ(TestSupport::readFile(b.project / "f.txt"), text(both));
    EXPECT_EQ(TestSupport::readFile(a.project / "n.txt"), "new on B\n");
    EXPECT_FALSE(fs::exists(b.project / "a/b/c.txt"));
    const fs::path backup = newBackup(b.metadata, backups);
    // The ref carries the name of the backup folder and points at B's head from before the merge.
    // That commit can thus be found from the backup and stays reachable for git.
    EXPECT_EQ(b.git({"for-each-ref", "--format=%(refname) %(objectname)", "refs/ambrel/backups"}),
        "refs/ambrel/backups/" + backup.filename().string() + " " + oldHead);
    const auto existing = Platform::runProcessToCompletion({.executable = "/usr/bin/jq",
        .arguments = {"-r", ".existing | join(\",\")", (backup / "recovery.json").string()}});
    // These are the files of B that the sync replaced or deleted. n.txt is missing because it was
    // B's own and the merge left it alone, and keep.txt because neither side changed it. The
    // progress entry below counts the same three.
    EXPECT_EQ(existing.standardOutput, "a/b/c.txt,a/b/d.txt,f.txt\n");
    EXPECT_EQ(TestSupport::readFile(backup / "files/a/b/c.txt"), "c\n");
    EXPECT_THAT(log, ::testing::Contains(ProjectSyncProgress{
                         .message = "Merged changes from both agents", .completed = 3, .total = 3, .bytes = std::nullopt}));
    EXPECT_THAT(stagesIn(a.metadata), ::testing::IsEmpty());
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

// Whether the first file the apply wrote is edited too, besides the third one.
class GitRecoveryTest : public GitReconcileTest, public ::testing::WithParamInterface<bool> {};

// Without the second edit, both files already written are put back and the message says they were
// restored. With it, the edited one stays as the user left it, the other is still put back, and
// the message says that edits were kept.
TEST_P(GitRecoveryTest, AnEditBeforeTheThirdChangeRollsBackWhatNobodyTouched)
{
    const bool editFirst = GetParam();
    startSynced({{"p1.txt", "1\n"}, {"p2.txt", "2\n"}, {"p3.txt", "3\n"}, {"p4.txt", "4\n"}});
    // p4.txt stays as it is, so B has exactly three changes to apply.
    for (const char* path : {"p1.txt", "p2.txt", "p3.txt"})
        writeFile(a.project / path, std::string("A's ") + path + "\n");
    synchronize(a, true);
    const std::string oldHead = b.git({"rev-parse", "main"});
    const std::set<fs::path> backups = entriesOf(b.metadata / "sync-backups");
    // Starts as B's folder before the sync, which is what a full rollback gives; the observer then
    // adds just the edits that must survive.
    std::map<std::string, std::string> expected = contentsOf(b.project);
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        // At a Changing step with two entries in `applied`, two files are written and the third is
        // about to be. The paths are taken from the state, so the test does not depend on the
        // order in which the files are applied.
        if (step != GitReconcileStep::Changing || state.applied.size() != 2)
            return;
        writeFile(b.project / state.changing, "saved by an editor\n");
        expected[state.changing] = "saved by an editor\n";
        if (editFirst) {
            writeFile(b.project / state.applied[0].path, "edited after the sync\n");
            expected[state.applied[0].path] = "edited after the sync\n";
        }
    });

    const RPCErrorInfo error = failure(b);
    const fs::path backup = newBackup(b.metadata, backups);
    EXPECT_EQ(error, stopped(!editFirst, backup, changedBeforeApplying));
    EXPECT_EQ(contentsOf(b.project), expected);
    EXPECT_EQ(TestSupport::readFile(backup / "files/p1.txt"), "1\n");
    // Neither the branch nor the index may keep a trace of the stopped sync: both must match the
    // head from before it.
    EXPECT_EQ(b.git({"rev-parse", "main"}), oldHead);
    EXPECT_EQ(b.index(), b.treeAsIndex(oldHead));
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EditedOrNot, GitRecoveryTest, ::testing::Bool());

// Another process takes "main" between the apply and the branch update: it moves it, or holds
// its lock.
class GitBranchRaceTest : public GitReconcileTest, public ::testing::WithParamInterface<bool> {};

// By the Applied step the files are already written and the branch update is still to come.
// Failing there must undo the files in both cases, whereas the index is put back only if "main"
// still names B's old head.
TEST_P(GitBranchRaceTest, TheBranchUpdateFailingRestoresFilesAndRepairsTheIndexOnlyWhileHeadIsLocal)
{
    const bool moved = GetParam();
    startSynced({{"p1.txt", "1\n"}, {"p2.txt", "2\n"}});
    writeFile(a.project / "p1.txt", "A's 1\n");
    fs::remove(a.project / "p2.txt");
    writeFile(a.project / "p3.txt", "A's 3\n");
    const std::string incoming = synchronize(a, true);
    const std::string oldHead = b.git({"rev-parse", "main"});
    const std::set<fs::path> backups = entriesOf(b.metadata / "sync-backups");
    const std::map<std::string, std::string> before = contentsOf(b.project);
    std::string elsewhere;
    observeB([&](GitReconcileStep step, const GitReconcileState&) {
        if (step != GitReconcileStep::Applied)
            return;
        if (moved) {
            // The new commit has the old head as its parent and the same tree, so the branch moves
            // while its content does not. The files to restore are therefore the same in both
            // cases.
            elsewhere = b.git({"commit-tree", oldHead + "^{tree}", "-p", oldHead, "-m", "elsewhere"});
            b.git({"update-ref", "refs/heads/main", elsewhere});
        } else {
            // Git locks a ref by creating this file and refuses the update if it already exists.
            // "main" itself keeps its old value here.
            writeFile(b.metadata / "refs/heads/main.lock", "");
        }
    });

    const RPCErrorInfo error = failure(b);
    const fs::path backup = newBackup(b.metadata, backups);
    EXPECT_EQ(error.code, RPCErrorInfo::Code::Unavailable);
    // Only the beginning is compared, so whatever follows the fixed sentences is left open.
    EXPECT_THAT(error.message, ::testing::StartsWith("Sync stopped. Original files restored. Recovery backup: "
                                                     + backup.string() + ". Sync did not finish. No task was restarted. "));
    EXPECT_EQ(contentsOf(b.project), before);
    EXPECT_EQ(b.git({"rev-parse", "main"}), moved ? elsewhere : oldHead);
    // Moved elsewhere, HEAD no longer names the local head: the index stays as read-tree left it.
    EXPECT_EQ(b.index(), b.treeAsIndex(moved ? incoming : oldHead));
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(MovedOrLocked, GitBranchRaceTest, ::testing::Bool());

// There is no earlier commit to go back to here, so undoing the download means removing the files
// it wrote and leaving the index empty.
TEST_F(GitReconcileTest, AFirstDownloadFailingWhileWritingEmptiesTheIndex)
{
    for (const char* path : {"p1.txt", "p2.txt", "p3.txt", "p4.txt"})
        writeFile(a.project / path, std::string(path) + "\n");
    synchronize(a, true);
    // A stray entry in B's index shows that the recovery empties it.
    fs::create_directories(b.metadata.parent_path());
    // The repository is made by hand because B has not synced yet and a repository must exist to
    // hold the stray entry.
    gitText(base, {"init", "-q", "--bare", "--initial-branch=main", b.metadata.string()});
    const std::string blob = gitText(base, {"--git-dir", b.metadata.string(), "hash-object", "-w", "--stdin"}, "stray\n");
    b.git({"update-index", "--add", "--cacheinfo", "100644," + blob + ",stray.txt"});
    // Guards the setup: if the stray entry had not been added, the check for an empty index at the
    // end would prove nothing.
    ASSERT_NE(b.index(), "");
    std::string saved;
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        // The edit lands on the third file, which B does not have yet, so the sync finds a file
        // where the plan had none.
        if (step == GitReconcileStep::Changing && state.applied.size() == 2) {
            saved = state.changing;
            writeFile(b.project / saved, "saved by an editor\n");
        }
    });

    const RPCErrorInfo error = failure(b);
    // B never synced before, so an empty set is the right listing to compare with. The two files
    // written before the stop are removed again and the editor's file is the only one left.
    EXPECT_EQ(error, stopped(true, newBackup(b.metadata, {}), changedBeforeApplying));
    EXPECT_EQ(contentsOf(b.project), (std::map<std::string, std::string>{{saved, "saved by an editor\n"}}));
    EXPECT_EQ(b.index(), "");
    // A failed first download must not create "main"; rev-parse --verify fails for a branch that
    // does not exist.
    EXPECT_NE(runGitIn(base, {"--git-dir", b.metadata.string(), "rev-parse", "--verify", "main"}).status, 0);
}

TEST_F(GitReconcileTest, AFolderSwappedInBeforeADeletionSurvivesWithItsContents)
{
    startSynced({{"gone.txt", "g\n"}, {"p.txt", "p\n"}});
    fs::remove(a.project / "gone.txt");
    writeFile(a.project / "p.txt", "A's p\n");
    synchronize(a, true);
    const std::set<fs::path> backups = entriesOf(b.metadata / "sync-backups");
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        // ChangeChecked comes after the file was compared with the plan and before it is deleted.
        // The comparison cannot notice the swap any more, so the deletion itself has to fail on a
        // folder and leave its contents alone.
        if (step == GitReconcileStep::ChangeChecked && state.changing == "gone.txt") {
            fs::remove(b.project / "gone.txt");
            writeFile(b.project / "gone.txt/inside.txt", "an agent's folder\n");
        }
    });

    const RPCErrorInfo error = failure(b);
    // The reason is the system's text for "is a directory", taken from the error code so that the
    // test does not depend on its wording. p.txt must hold B's old text at the end, whether or not
    // it had been written by then.
    EXPECT_EQ(error, stopped(true, newBackup(b.metadata, backups),
                         std::make_error_code(std::errc::is_a_directory).message()));
    EXPECT_EQ(TestSupport::readFile(b.project / "gone.txt/inside.txt"), "an agent's folder\n");
    EXPECT_EQ(TestSupport::readFile(b.project / "p.txt"), "p\n");
}

// The parameter is the path saved on B after planning: src/g.txt, which exists already, or
// src/new.txt, which is added.
class GitReconcileWriterTest : public GitReconcileTest, public ::testing::WithParamInterface<const char*> {};

// A saved file and one added beside the others: the check for a writer answers from the plan's
// scan only while the folders are as that scan found them.
TEST_P(GitReconcileWriterTest, AFileSavedAfterPlanningStopsBeforeAnyBackup)
{
    startSynced({{"f.txt", "f\n"}, {"src/g.txt", "g\n"}});
    // f.txt is the only file the sync would write on B, and neither saved path is that one. The
    // check for a writer must therefore look at the whole folder and not just at the files in the
    // plan.
    writeFile(a.project / "f.txt", "A's f\n");
    synchronize(a, true);
    const std::set<fs::path> backups = entriesOf(b.metadata / "sync-backups");
    observeB([&](GitReconcileStep step, const GitReconcileState&) {
        if (step == GitReconcileStep::Planned)
            writeFile(b.project / GetParam(), "saved after planning\n");
    });

    EXPECT_EQ(failure(b), unavailable("Another editor is still writing source. Save or pause it and retry sync. "
                                      "Existing edits were kept; no task was sent."));
    // The check comes before the backup, so a stop here adds no entry to the backups folder.
    EXPECT_EQ(entriesOf(b.metadata / "sync-backups"), backups);
    EXPECT_EQ(TestSupport::readFile(b.project / "f.txt"), "f\n");
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(SavedAndAdded, GitReconcileWriterTest, ::testing::Values("src/g.txt", "src/new.txt"));

TEST_F(GitReconcileTest, AFileChangedBeforeItsBackupCopyKeepsThePartialBackup)
{
    startSynced({{"p1.txt", "1\n"}, {"p2.txt", "2\n"}, {"p3.txt", "3\n"}});
    for (const char* path : {"p1.txt", "p2.txt", "p3.txt"})
        writeFile(a.project / path, std::string("A's ") + path + "\n");
    synchronize(a, true);
    const std::set<fs::path> backups = entriesOf(b.metadata / "sync-backups");
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        // The changed paths are p1.txt, p2.txt and p3.txt, so at(1) is p2.txt. The first copy
        // still succeeds and the second one meets the edit, which leaves a backup that is begun
        // but not finished.
        if (step == GitReconcileStep::WriterChecked)
            writeFile(b.project / state.changedPaths.at(1), "saved before its copy\n");
    });

    EXPECT_EQ(failure(b), unavailable("Source changed during backup. Nothing was applied; retry synchronization."));
    const fs::path backup = newBackup(b.metadata, backups);
    EXPECT_EQ(TestSupport::readFile(backup / "files/p1.txt"), "1\n");
    // The copies are made before the record and the ref, so a stop between them leaves p1.txt in
    // the backup and neither of the other two.
    EXPECT_FALSE(fs::exists(backup / "recovery.json"));
    EXPECT_EQ(b.git({"for-each-ref", "refs/ambrel"}), "");
    EXPECT_EQ(contentsOf(b.project), (std::map<std::string, std::string>{
                                         {"p1.txt", "1\n"}, {"p2.txt", "saved before its copy\n"}, {"p3.txt", "3\n"}}));
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

TEST_F(GitReconcileTest, TheProjectRefusesToolsAndTransfersWhileItSyncs)
{
    startSynced({{"f.txt", "f\n"}});
    writeFile(a.project / "f.txt", "A's f\n");
    synchronize(a, true);
    // Both stay empty if the probe never runs or its calls are accepted, and the comparisons at
    // the end fail in either case.
    std::optional<RPCErrorInfo> toolRefusal;
    std::optional<RPCErrorInfo> transferRefusal;
    FolderProjectSyncStore& store = b.syncStore;
    const fs::path root = b.project;
    // Handles the refusals inside itself, as it is spawned detached and nobody waits for its
    // result. endExecution() follows at once, so an accepted beginExecution() would not leave the
    // project marked as busy.
    auto probe = [&]() -> asio::awaitable<void> {
        try {
            store.beginExecution(root);
            store.endExecution(root);
        } catch (const RPCErrorInfo& error) {
            toolRefusal = error;
        }
        try {
            AmbrelProtocol::ProjectSyncRequest request;
            request.operation = AmbrelProtocol::ProjectSyncRequest::Operation::Manifest;
            request.projectId = "proj";
            co_await store.handle(std::move(request), root);
        } catch (const RPCErrorInfo& error) {
            transferRefusal = error;
        }
    };
    // The probe runs while the sync waits for git after the observer.
    observeB([&](GitReconcileStep step, const GitReconcileState&) {
        // The observer is an ordinary function and cannot await, so it queues the probe on the
        // strand that guards the store's marks. `probe` is captured by reference and outlives the
        // run, because synchronize() returns only when the context has no work left.
        if (step == GitReconcileStep::Applied)
            asio::co_spawn(context, Platform::onStrand(store.strand(), probe()), asio::detached);
    });

    synchronize(b, false);
    EXPECT_EQ(toolRefusal, unavailable("Project synchronization is in progress. Finish or cancel it before running tools."));
    EXPECT_EQ(transferRefusal, unavailable("Git synchronization is in progress."));
    EXPECT_EQ(TestSupport::readFile(b.project / "f.txt"), "A's f\n");
}

TEST_F(GitReconcileTest, UnrelatedHistoriesStopBeforeAnythingIsWritten)
{
    startSynced({{"f.txt", "one\n"}});
    // B's history starts again on its own.
    const std::string tree = b.git({"write-tree"});
    // commit-tree without "-p" makes a commit with no parent, so it has no ancestor in common with
    // A's history. Its tree is the one B already has, so B's working files still match its head.
    const std::string orphan = b.git({"commit-tree", tree, "-m", "own"});
    b.git({"update-ref", "refs/heads/main", orphan});
    writeFile(a.project / "f.txt", "two\n");
    synchronize(a, true);
    const std::string before = sha256Sums(b.project);
    bool staged = false;
    observeB([&staged](GitReconcileStep, const GitReconcileState&) { staged = true; });
    EXPECT_EQ(failure(b), invalid("The private project histories no longer share a base. Save both versions "
                                  "before re-linking this project."));
    // The missing base is found before the first step is reported, so the observer is not called
    // and no stage is made.
    EXPECT_FALSE(staged);
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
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
    // One fake tar fails at once, the other has to be stopped by the time limit. "exec" puts sleep
    // in the place of the shell, so the process that is killed is the one that hangs.
    const std::vector<std::pair<std::string, std::string>> endings{{"exits 2", "exit 2"}, {"hangs", "exec sleep 60"}};
    for (const auto& [name, ending] : endings) {
        SCOPED_TRACE(name);
        // Removes what the previous round recorded, which would otherwise satisfy the check even
        // if tar were not started this time.
        fs::remove(seen);
        // The length of the ending tells the scripts apart: "exit 2" gives fake-tar-6.sh and "exec
        // sleep 60" gives fake-tar-13.sh.
        const fs::path tar = base / ("fake-tar-" + std::to_string(ending.size()) + ".sh");
        writeFile(tar, "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$LC_ALL\" \"$TAR_OPTIONS\" \"$*\" > '" + seen.string()
                           + "'\n" + ending + "\n");
        fs::permissions(tar, fs::perms(0755));
        // The local limit is the git runs' too: long enough for them, short for the test.
        b.store.emplace(context.get_executor(), b.syncStore,
            GitRunLimits{.tar = tar, .local = std::chrono::seconds(3), .killGrace = std::chrono::milliseconds(100)});
        EXPECT_EQ(failure(b), unavailable("Could not stage incoming source. Working files were kept."));
        // The script wrote LC_ALL, TAR_OPTIONS and its arguments with "|" between them. "C||-xf "
        // means that the locale was set to C, that TAR_OPTIONS arrived empty although the test
        // process has it set, and that the arguments begin with "-xf".
        EXPECT_THAT(TestSupport::readFile(seen), ::testing::StartsWith("C||-xf "));
        // The parent folder exists while it has no entries, which shows that a stage was made and
        // then removed, rather than never made.
        EXPECT_TRUE(fs::exists(b.metadata / "reconcile-stage"));
        EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
    }
    EXPECT_EQ(TestSupport::readFile(b.project / "f.txt"), "one\n");
}

class GitReconcileRulesTest : public GitReconcileTest, public ::testing::WithParamInterface<bool> {};

// Both sides change gen/out.txt. Without the rules that is a conflict and B's sync stops; with A's
// new rule "gen/" the path is left out of the plan, B's version stays and the sync succeeds.
TEST_P(GitReconcileRulesTest, IncomingIgnoreRulesHoldPathsBack)
{
    const bool withRules = GetParam();
    startSynced({{"gen/out.txt", "generated 0\n"}, {"f.txt", "f\n"}});
    writeFile(a.project / "gen/out.txt", "generated by A\n");
    synchronize(a, true);
    // The rule is published after A's change to gen/out.txt. The remote still has that file with
    // A's text, as an ignored path is not deleted from the tree, so B really does receive a
    // differing version.
    if (withRules) {
        writeFile(a.project / ".ambrelignore", "gen/\n");
        synchronize(a, true);
        EXPECT_EQ(gitText(remote.repository("proj"), {"show", "main:gen/out.txt"}), "generated by A");
    }
    writeFile(b.project / "gen/out.txt", "generated by B\n");
    const std::string before = sha256Sums(b.project);

    // A copy of the state, kept so that the plan can be checked after the sync has returned.
    std::optional<GitReconcileState> plan;
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        if (step == GitReconcileStep::Planned)
            plan = state;
    });
    if (withRules) {
        synchronize(b, false);
        ASSERT_TRUE(plan);
        // Held and decided exclude each other here: the path is listed as held back, and there is
        // no decision or conflict for it.
        EXPECT_TRUE(plan->heldPaths.contains("gen/out.txt"));
        EXPECT_FALSE(plan->decisions.contains("gen/out.txt"));
        EXPECT_THAT(plan->conflicts, ::testing::IsEmpty());
        EXPECT_EQ(TestSupport::readFile(b.project / ".ambrelignore"), "gen/\n");
        EXPECT_EQ(TestSupport::readFile(b.project / "gen/out.txt"), "generated by B\n");
    } else {
        EXPECT_EQ(failure(b), invalid("Both sides changed 1 " + conflictSentence + "gen/out.txt"));
        EXPECT_EQ(sha256Sums(b.project), before);
    }
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutRules, GitReconcileRulesTest, ::testing::Bool());

// While the merge leaves every ignore-rule file as the working folder has it, the plan keeps
// the first scan of the folder; a changed rule file brings the scan under the merged rules.
TEST_F(GitReconcileTest, OnlyChangedIgnoreRulesScanTheFolderUnderTheMergedRules)
{
    startSynced({{".gitignore", "*.tmp\n"}, {"f.txt", "f\n"}});
    // Exists on B alone and is ignored by "*.tmp" in both rows, so it must be missing from the
    // manifest whichever scan produced it.
    writeFile(b.project / "x.tmp", "scratch\n");
    std::optional<GitReconcileState> plan;
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        if (step == GitReconcileStep::Planned)
            plan = state;
    });
    struct Case {
        const char* name;
        std::map<std::string, std::string> changed;
        bool keepsWorkingRules;
    };
    // The rows share one pair of folders: the second starts from what the first one synced.
    // Changing f.txt leaves the rules as B has them, so the first scan is kept; the new "*.bak"
    // line calls for a scan under the merged rules.
    const Case cases[] = {
        {"a source file", {{"f.txt", "f again\n"}}, true},
        {"the rules", {{".gitignore", "*.tmp\n*.bak\n"}}, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        for (const auto& [path, content] : row.changed)
            writeFile(a.project / path, content);
        synchronize(a, true);
        // Without the reset, the second row could pass on the plan left by the first.
        plan.reset();
        synchronize(b, false);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->keepsWorkingRules, row.keepsWorkingRules);
        EXPECT_FALSE(plan->mergedRulesManifest.contains("x.tmp"));
        for (const auto& [path, content] : row.changed)
            EXPECT_EQ(TestSupport::readFile(b.project / path), content);
    }
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

// Puts several kinds of path into one plan: a link and a file over the size limit are held back, a
// write below a file that is being deleted is allowed, and writes blocked by something on B become
// conflicts.
TEST_F(GitReconcileTest, PlanHoldsLinksAndLargeFilesAndRefusesBlockedWrites)
{
    startSynced({{"linked.txt", "v0\n"}, {"big.bin", "small\n"}, {"edge.bin", "small\n"}, {"old", "old\n"},
        {"web/package.json", "{}\n"}, {"f.txt", "f\n"}});
    writeFile(a.project / "linked.txt", "v1\n");
    writeFile(a.project / "big.bin", "changed\n");
    writeFile(a.project / "edge.bin", "changed\n");
    fs::remove(a.project / "old");
    writeFile(a.project / "old/new.txt", "below a removed file\n");
    writeFile(a.project / "dir-or-file", "a file here\n");
    writeFile(a.project / "note/a.txt", "below B's file\n");
    synchronize(a, true);

    fs::remove(b.project / "linked.txt");
    fs::create_symlink("f.txt", b.project / "linked.txt");
    // The two sizes differ by one byte: 33554432 is 32 * 1024 * 1024. The file of exactly that
    // size is still compared and ends up as a conflict, while the one a byte larger is held, so
    // the limit includes its own value.
    ProjectSyncTestSupport::writeSparseFile(b.project / "big.bin", 33554433);
    ProjectSyncTestSupport::writeSparseFile(b.project / "edge.bin", 33554432);
    // The two blocked writes mirror each other: A's file dir-or-file meets a folder on B, and A's
    // note/a.txt needs a folder where B has a file.
    writeFile(b.project / "dir-or-file/x.txt", "a folder here\n");
    writeFile(b.project / "note", "B's note\n");
    const std::string before = sha256Sums(b.project);

    std::optional<GitReconcileState> plan;
    bool markerMirrored = false;
    observeB([&](GitReconcileStep step, const GitReconcileState& state) {
        if (step != GitReconcileStep::Planned)
            return;
        plan = state;
        // The marker file is mirrored at its own relative path and with no content. A copy placed
        // at the top of the policy folder would apply to the wrong folder.
        markerMirrored = fs::file_size(state.policy() / "web/package.json") == 0
                         && !fs::exists(state.policy() / "package.json");
    });
    // The conflicts are counted and listed in sorted order. linked.txt and big.bin changed on both
    // sides too, but held paths do not count as conflicts.
    EXPECT_EQ(failure(b), invalid("Both sides changed 3 " + conflictSentence + "dir-or-file\nedge.bin\nnote/a.txt"));
    ASSERT_TRUE(plan);
    EXPECT_TRUE(markerMirrored);
    EXPECT_TRUE(plan->heldPaths.contains("linked.txt"));
    EXPECT_TRUE(plan->heldPaths.contains("big.bin"));
    EXPECT_FALSE(plan->heldPaths.contains("edge.bin"));
    EXPECT_FALSE(plan->decisions.contains("linked.txt"));
    // "old" is a file on B as well, but the same plan deletes it, so it does not block
    // old/new.txt.
    EXPECT_TRUE(plan->writes.contains("old/new.txt"));
    EXPECT_THAT(plan->deletions, ::testing::Contains("old"));
    EXPECT_THAT(plan->conflicts, ::testing::Not(::testing::Contains("old/new.txt")));
    // Checked separately because sha256Sums() leaves out links and would not notice if this one
    // were replaced or removed.
    EXPECT_TRUE(fs::is_symlink(b.project / "linked.txt"));
    EXPECT_EQ(sha256Sums(b.project), before);
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

// Carries out what the plan above only lists: the file "old" has to be gone before a folder of
// that name can be made for old/new.txt.
TEST_F(GitReconcileTest, AWriteBelowADeletedFileReplacesItWithAFolder)
{
    startSynced({{"old", "old\n"}, {"f.txt", "f\n"}});
    fs::remove(a.project / "old");
    writeFile(a.project / "old/new.txt", "below a removed file\n");
    synchronize(a, true);
    synchronize(b, false);
    EXPECT_EQ(sha256Sums(b.project), sha256Sums(a.project));
}

// The rules are changed after the sync has decided which ones apply, so a plan made from them
// would no longer fit the folder. A changed f.txt only, which makes the late save on B the one
// reason to stop.
TEST_F(GitReconcileTest, AnIgnoreFileSavedAfterItWasHashedStopsThePlan)
{
    startSynced({{".gitignore", "*.tmp\n"}, {"f.txt", "f\n"}});
    writeFile(a.project / "f.txt", "changed by A\n");
    synchronize(a, true);
    observeB([&](GitReconcileStep step, const GitReconcileState&) {
        if (step == GitReconcileStep::IgnoreRulesDecided)
            writeFile(b.project / ".gitignore", "*.log\n");
    });
    EXPECT_EQ(failure(b), unavailable("Ignore rules changed while comparing source. Save the other editor and "
                                      "retry; no working files were overwritten."));
    EXPECT_EQ(TestSupport::readFile(b.project / "f.txt"), "f\n");
    EXPECT_THAT(stagesIn(b.metadata), ::testing::IsEmpty());
}

// Each folder starts with a file of its own and no shared history, and both publish. The fixture
// is not used, as its context runs on a single thread; here four threads may resume the work, and
// the strands have to keep each store's state in order.
TEST(GitReconcileThreads, SyncsBothWaysOnAMultiThreadedContext)
{
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    TemporaryFolder folder;
    const fs::path base = fs::weakly_canonical(folder.path());
    GitHttpRemote remote(base / "remote", token);
    writeFile(base / "A" / "f.txt", "f\n");
    writeFile(base / "B" / "g.txt", "g\n");
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        FolderProjectSyncStore syncA(executor);
        FolderProjectSyncStore syncB(executor);
        GitCLIProjectStore storeA(executor, syncA);
        GitCLIProjectStore storeB(executor, syncB);
        // Returns the work bound to the store's strand without starting it; it runs when the loop
        // awaits it.
        const auto synchronize = [&](GitCLIProjectStore& store, const std::string& name) {
            return Platform::onStrand(store.strand(), store.synchronize(base / name, base / "meta" / (name + ".git"),
                                                          remote.url("proj"), token, true, {}, std::nullopt));
        };
        // Each run named first: g++ 12 may destroy a temporary of a co_await expression twice.
        for (const auto& [store, name] : {std::pair{&storeA, "A"}, std::pair{&storeB, "B"}, std::pair{&storeA, "A"}}) {
            // The syncs run one after another, never at the same time. A goes twice: first it
            // publishes f.txt, then B adds g.txt, and A's second run fetches that file.
            asio::awaitable<std::string> run = synchronize(*store, name);
            co_await std::move(run);
        }
    });
    // Equal folders together with g.txt on A show that files travelled in both directions.
    EXPECT_EQ(sha256Sums(base / "A"), sha256Sums(base / "B"));
    EXPECT_EQ(TestSupport::readFile(base / "A" / "g.txt"), "g\n");
}

} // namespace

} // namespace GitReconcileTests

/*
 * Drives GitCLIProjectStore with a real git program against a loopback HTTP remote, then inspects
 * the remote's bare repository with plain git commands. The fixture gives each test a temporary
 * folder with a project, a place for its metadata repository, and a store whose coroutines run to
 * their end on the test's own io_context. Tests either synchronize as a whole, to publish or to
 * pull, or make a repository by hand and call listTree or buildSourceIndex on it. The last two
 * tests leave the fixture and run stores on four threads.
 */
#include "AmbrelClient/HistorySync/GitCLIProjectStore.hpp"

#include "AmbrelClient/HistorySync/GitHttpRemote.hpp"
#include "AmbrelClient/ProjectSync/FolderProjectSyncStore.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/UnicodeText.hpp"
#include "GitCommandLine.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace GitCLIProjectStoreTests {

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

// Also the text that tests search for in git's arguments and in error messages, where it must not
// appear.
const std::string token = "device-token-7f3a";
const std::string credentialError = "Invalid Git server or device credential.";
const std::string metadataError = "Git metadata must be outside the project and cannot use symbolic links.";
const std::string unsupportedError = "Project history contains an unsupported file, symbolic link or file over 32 MiB.";
const std::string readmeCollision
    = "Case or Unicode path collision: README.md / readme.md. Rename one before synchronization.";
// Two encodings of the same visible name: é as one code point, or e followed by a combining
// accent. They are different file names byte for byte and equal once normalized.
const std::string composedE = "\u00e9.txt";
const std::string decomposedE = "e\u0301.txt";

// Makes a commit in the bare repository whose one-level tree holds the "mode type oid\tname"
// entries.
std::string commitOfEntries(const fs::path& repository, const std::vector<std::string>& entries)
{
    // With -z, mktree reads entries that end in a NUL and takes names as raw bytes, so unusual
    // names need no quoting.
    std::string input;
    for (const std::string& entry : entries)
        input += entry + '\0';
    // --missing keeps mktree from checking that the named objects exist.
    const std::string tree = gitText(repository, {"mktree", "-z", "--missing"}, input);
    // No parent is given and no ref is moved: each call makes a separate root commit, reachable
    // only by the id returned here.
    return gitText(repository, {"commit-tree", tree, "-m", "test"});
}

// -w stores the blob as well as naming it, so that trees made later can refer to content the
// repository really holds.
std::string blobOf(const fs::path& repository, const std::string& content)
{
    return gitText(repository, {"hash-object", "-w", "--stdin"}, content);
}

void makeExecutable(const fs::path& file)
{
    fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
}

// Turns an expected failure into a text to compare. If nothing is thrown, the test is marked
// failed here and the empty result fails the caller's comparison too. Exceptions of another type
// pass through to the test.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const RPCErrorInfo& error) {
        return error.message;
    }
    ADD_FAILURE() << "no RPCErrorInfo was thrown";
    return {};
}

// The context is driven only inside run, so nothing queued on it proceeds between two calls, and a
// test may change files there without racing the store.
class GitCLIProjectStoreTest : public ::testing::Test {
protected:
    GitCLIProjectStoreTest()
    {
        // The loopback remote must be reached directly.
        ::unsetenv("http_proxy");
        ::unsetenv("https_proxy");
        ::unsetenv("HTTP_PROXY");
        ::unsetenv("HTTPS_PROXY");
    }

    // Drives a coroutine to its end on the calling thread. An exception it throws is kept in the
    // future and comes out of get(), which is how messageOf receives it.
    template <typename T>
    T run(asio::awaitable<T> work)
    {
        auto done = asio::co_spawn(context, std::move(work), asio::use_future);
        // A context that has run out of work counts as stopped, and run() would then return at
        // once. Without the restart the second call of a test would wait in get() for a result
        // that nobody produces.
        context.restart();
        context.run();
        return done.get();
    }

    // Reports are added to messages across calls, so a test that looks at one synchronization
    // clears the list before it.
    std::string synchronize(const fs::path& root, const fs::path& metadata, const std::string& remote,
        const std::string& credential, bool publish)
    {
        GitProjectStore::Progress progress = [this](const ProjectSyncProgress& value) {
            // Keeps the list whole should a report arrive on another thread than the one driving
            // the context.
            std::lock_guard lock(progressMutex);
            messages.push_back(value.message);
        };
        // The store's coroutines are started on its own strand; the fixture's other calls into the
        // store are wrapped the same way.
        return run(Platform::onStrand(store->strand(),
                                      store->synchronize(root, metadata, remote, credential, publish, progress, std::nullopt)));
    }

    std::string publish(const std::string& name) { return synchronize(project, metadata, remote.url(name), token, true); }

    // The bare repository as options bind it to the project folder.
    std::vector<std::string> options() const
    {
        // -c holds for the one command it is given to, so the repository's own configuration stays
        // bare.
        return {"--git-dir", metadata.string(), "--work-tree", project.string(), "-c", "core.bare=false"};
    }

    GitHistoryRecords::Tree listTree(const std::string& commit)
    {
        return run(Platform::onStrand(store->strand(), store->listTree(commit, options(), project)));
    }

    // The manifest is taken here, before the store starts, and is what the store later verifies
    // the files against. A file saved after this line counts as changed during preparation.
    std::string buildSourceIndex(GitProjectStore::Progress progress)
    {
        const AmbrelProtocol::SyncManifest manifest = ProjectFileStates::manifest(project);
        return run(Platform::onStrand(store->strand(),
                                      store->buildSourceIndex(project, options(), manifest, std::nullopt, progress)));
    }

    // For tests that call listTree or buildSourceIndex without a publish, which would otherwise
    // have created the repository.
    void makeMetadataRepository()
    {
        fs::create_directories(project);
        gitText(folder.path(), {"init", "-q", "--bare", "--initial-branch=main", metadata.string()});
    }

    // Replaces the store with one that runs the given program as git. The earlier store is
    // destroyed, and with it what it knew of the repository, so call this before the publishes a
    // test wants to watch.
    void useGit(const fs::path& git)
    {
        store.emplace(context.get_executor(), syncStore, GitRunLimits{.git = git});
    }

    // The order of these members counts. Those below are built from the folder and the context,
    // and the store from syncStore; destruction runs backwards, so the store goes before what it
    // was given.
    TemporaryFolder folder;
    asio::io_context context;
    // Resolves links in the temporary folder's own path. Otherwise a linked temporary folder would
    // put a link into the metadata path, which the store refuses.
    fs::path project = fs::weakly_canonical(folder.path()) / "proj";
    fs::path metadata = fs::weakly_canonical(folder.path()) / "git-sync" / "proj.git";
    FolderProjectSyncStore syncStore{context.get_executor()};
    // Optional only so that useGit can put another store in its place.
    std::optional<GitCLIProjectStore> store{std::in_place, context.get_executor(), syncStore};
    GitHttpRemote remote{folder.path() / "remote", token};
    std::mutex progressMutex;
    std::vector<std::string> messages;
};

TEST_F(GitCLIProjectStoreTest, FirstPublishCommitsExactlyTheManifest)
{
    writeFile(project / "run.sh", "#!/bin/sh\necho hi\n");
    makeExecutable(project / "run.sh");
    writeFile(project / "src/nested/lib.cpp", "int f() { return 1; }\n");
    writeFile(project / ".gitignore", "secret.txt\n");
    writeFile(project / "secret.txt", "not for the history\n");
    fs::create_directory_symlink("src", project / "link");

    const std::string head = publish("first");

    const fs::path bare = remote.repository("first");
    EXPECT_EQ(gitText(bare, {"rev-parse", "refs/heads/main"}), head);
    EXPECT_EQ(gitText(bare, {"log", "--format=%an|%cn|%ce|%s", "main"}),
              "Ambrel|Ambrel|sync@ambrel.invalid|Ambrel source sync");
    std::map<std::string, std::string> expected;
    // The expectation comes from the manifest and from git's own hash of each file, so it does not
    // rest on the index the store built.
    for (const auto& [path, state] : ProjectFileStates::manifest(project))
        expected[path] = (state.executable ? "100755 blob " : "100644 blob ") + gitText(project, {"hash-object", path});
    std::map<std::string, std::string> listed;
    std::istringstream lines(gitText(bare, {"ls-tree", "-r", "main"}));
    // ls-tree prints mode, type and id, then a tab and the path. Cutting at the tab gives the path
    // as key and the rest as value, so one comparison covers names, modes and content.
    for (std::string line; std::getline(lines, line);)
        listed[line.substr(line.find('\t') + 1)] = line.substr(0, line.find('\t'));
    EXPECT_EQ(listed, expected);
    // run.sh, src/nested/lib.cpp and .gitignore. The ignored secret.txt and the symbolic link are
    // in neither map.
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_EQ(runGitIn(bare, {"fsck", "--strict"}).status, 0);
    // These attributes switch off filters, line-ending and encoding conversion and keyword
    // expansion for all paths, so a blob holds exactly the bytes of its file.
    EXPECT_EQ(TestSupport::readFile(metadata / "info" / "attributes"),
              "* -filter -text -ident -working-tree-encoding -export-ignore -export-subst\n");
    EXPECT_TRUE(TestSupport::readFile(metadata / "info" / "exclude").ends_with("\n.env\n.env.*\n"));
    EXPECT_EQ(TestSupport::permissionsOf(metadata / "info" / "exclude"), 0600u);
    EXPECT_THAT(messages, ::testing::Contains("Uploading Git objects…"));

    // Unchanged: nothing to download and no commit, but the push still runs and the head is the same.
    messages.clear();
    EXPECT_EQ(publish("first"), head);
    EXPECT_THAT(messages, ::testing::Not(::testing::Contains("Downloading changes to compare both sides…")));
    EXPECT_THAT(messages, ::testing::Contains("Uploading Git objects…"));
    EXPECT_EQ(gitText(bare, {"rev-list", "--count", "main"}), "1");
    // Without publishing, the same state is a pull with nothing new, and it returns the head that
    // is already there.
    EXPECT_EQ(synchronize(project, metadata, remote.url("first"), token, false), head);
}

TEST_F(GitCLIProjectStoreTest, PublishFalseWithoutHistoryIsNotFound)
{
    writeFile(project / "a.txt", "a");
    // Caught here rather than through messageOf, because the code has to match as well as the
    // message.
    try {
        synchronize(project, metadata, remote.url("empty"), token, false);
        ADD_FAILURE() << "no error";
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error, RPCErrorInfo(RPCErrorInfo::Code::NotFound, "This project has no published source yet. "
                                                                    "Synchronize both sides before starting a task."));
    }
    // The metadata repository is made before the remote turns out to be empty, and it is kept
    // after the failure.
    EXPECT_TRUE(fs::exists(metadata / "HEAD"));
    // The failure released the Git mark.
    run(Platform::onStrand(syncStore.strand(), [](ProjectSyncStore& sync, fs::path root) -> asio::awaitable<void> {
        // Nothing is asserted: an exception thrown here would come out of run and fail the test.
        sync.beginGit(root);
        co_return;
    }(syncStore, project)));
}

TEST_F(GitCLIProjectStoreTest, RefusesRemotesAndTokensBeforeWritingAnything)
{
    const std::string good = remote.url("checks");
    // The first six rows spoil the address and keep a good token: another scheme, plain http to a
    // host other than this machine, a user name with and without a password, a query, and no
    // scheme at all. The last three keep a good address and spoil the token, by leaving it empty
    // or putting a line break in it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ftp://h/x", token},
        {"http://example.com/x", token},
        {"http://u:p@127.0.0.1/x", token},
        {"http://u@localhost/x", token},
        {"https://h/x?q=1", token},
        {"127.0.0.1/x", token},
        {good, ""},
        {good, "a\nb"},
        {good, "a\rb"},
    };
    for (const auto& [url, credential] : cases) {
        SCOPED_TRACE(url + " " + credential);
        EXPECT_EQ(messageOf([&] { synchronize(project, metadata, url, credential, true); }), credentialError);
    }
    // The fixture only names these two folders and does not create them, so their absence shows
    // that the check came before any folder was made.
    EXPECT_FALSE(fs::exists(project));
    EXPECT_FALSE(fs::exists(metadata.parent_path()));
}

TEST_F(GitCLIProjectStoreTest, KeepsMetadataOutsideTheProjectAndOffLinks)
{
    fs::create_directories(project / "sub");
    fs::create_directories(folder.path() / "elsewhere");
    fs::create_directory_symlink(project, folder.path() / "project-link");
    fs::create_directory_symlink(folder.path() / "git-sync-real", folder.path() / "git-sync-link");
    fs::create_directories(folder.path() / "git-sync-real");
    const fs::path base = fs::weakly_canonical(folder.path());
    // In order: inside the project, deeper inside, inside by way of a link, behind a link that
    // leads elsewhere, inside once ".." is resolved, and the project itself. The fourth is not in
    // the project at all and is refused for its link alone.
    const std::vector<fs::path> refused{
        project / "meta.git",
        project / "sub" / "meta.git",
        base / "project-link" / "meta.git",
        base / "git-sync-link" / "proj.git",
        base / "elsewhere" / ".." / "proj" / "meta.git",
        project,
    };
    for (const fs::path& place : refused) {
        SCOPED_TRACE(place.string());
        EXPECT_EQ(messageOf([&] { synchronize(project, place, remote.url("m"), token, true); }), metadataError);
    }
    EXPECT_FALSE(fs::exists(project / "meta.git"));

    writeFile(project / "a.txt", "a");
    // proj-meta.git begins with the project's own name but lies beside it. It is accepted, so
    // being inside is decided by whole path components and not by a common beginning of the text.
    EXPECT_FALSE(synchronize(project, base / "proj-meta.git", remote.url("sibling"), token, true).empty());
}

TEST_F(GitCLIProjectStoreTest, ResolvesAProjectGivenThroughALink)
{
    writeFile(project / "a.txt", "a");
    fs::create_directory_symlink(project, folder.path() / "project-link");
    const std::string head = synchronize(folder.path() / "project-link", metadata, remote.url("linked"), token, true);
    EXPECT_EQ(gitText(remote.repository("linked"), {"rev-parse", "main"}), head);
    // The mark was taken and released on the resolved folder.
    run(Platform::onStrand(syncStore.strand(), [](ProjectSyncStore& sync, fs::path root) -> asio::awaitable<void> {
        sync.beginGit(root);
        co_return;
    }(syncStore, project)));
}

TEST_F(GitCLIProjectStoreTest, AWrongTokenCannotCheckTheHistory)
{
    writeFile(project / "a.txt", "a");
    // A publish with the right token first, so that there is a history to reach and the token is
    // the only thing wrong below.
    publish("guarded");
    // A pull fetches first; its refused fetch is told by the probe as a publish's is.
    for (const bool publishes : {true, false}) {
        SCOPED_TRACE(publishes);
        EXPECT_EQ(messageOf([&] { synchronize(project, metadata, remote.url("guarded"), "wrong-token", publishes); }),
                  "Could not check project history. Files were kept and no task was sent; reconnect and retry "
                  "synchronization.");
    }
}

TEST_F(GitCLIProjectStoreTest, TheTokenTravelsInNoArgumentAndIsRedactedFromHookOutput)
{
    const fs::path log = folder.path() / "arguments.log";
    const fs::path git = folder.path() / "git-wrapper.sh";
    // Logs each argument on a line of its own, then becomes the real git through exec, so the
    // store sees git's usual output and exit status.
    writeFile(git, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
    makeExecutable(git);
    useGit(git);
    writeFile(project / "a.txt", "a");
    publish("logged");
    const std::string arguments = TestSupport::readFile(log);
    // These two show that the log covers the commands that talk to the remote. Without them, not
    // finding the token would prove nothing.
    EXPECT_NE(arguments.find("ls-remote"), std::string::npos);
    EXPECT_NE(arguments.find("push"), std::string::npos);
    EXPECT_EQ(arguments.find(token), std::string::npos);

    const fs::path hook = folder.path() / "pre-receive";
    // The hook runs on the server and prints the token; git passes a hook's error output on to the
    // client. The token can thus come back in text that the store puts into its error message.
    writeFile(hook, "#!/bin/sh\necho \"refused for " + token + "\" >&2\nexit 1\n");
    GitHttpRemote hooked(folder.path() / "hooked-remote", token, hook);
    const std::string message
        = messageOf([&] { synchronize(project, metadata, hooked.url("hooked"), token, true); });
    EXPECT_THAT(message, ::testing::StartsWith("Sync did not finish. No task was restarted. "));
    EXPECT_THAT(message, ::testing::HasSubstr("[redacted]"));
    EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr(token)));
}

// A publish on the commit the last one made knows HEAD's tree without listing it, and still
// carries what HEAD holds and the rules now exclude.
TEST_F(GitCLIProjectStoreTest, APublishOnItsOwnCommitListsNoTreeAndCarriesExcludedFiles)
{
    const fs::path log = folder.path() / "commands.log";
    const fs::path git = folder.path() / "git-wrapper.sh";
    // "$*" puts a command's arguments on one line, so that a phrase such as "ls-tree -r -z HEAD"
    // can be found in the log.
    writeFile(git, "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
    makeExecutable(git);
    useGit(git);
    writeFile(project / "keep.txt", "kept\n");
    writeFile(project / "gen.txt", "generated\n");
    publish("own");
    const std::string generated = gitText(remote.repository("own"), {"rev-parse", "main:gen.txt"});
    // Counts the listings of HEAD in the whole log so far. An unchanged count between two moments
    // means none was made between them.
    const auto headListings = [&] {
        const std::string commands = TestSupport::readFile(log);
        std::size_t count = 0;
        for (std::size_t at = commands.find("ls-tree -r -z HEAD"); at != std::string::npos;
             at = commands.find("ls-tree -r -z HEAD", at + 1))
            ++count;
        return count;
    };
    const std::size_t listedBefore = headListings();

    // The rule takes gen.txt out of the manifest while the file stays in the folder and in HEAD.
    // HEAD's entry must be carried into the new commit, since leaving it out would publish a
    // deletion.
    writeFile(project / ".ambrelignore", "gen.txt\n");
    publish("own");
    writeFile(project / "keep.txt", "kept again\n");
    const std::string head = publish("own");

    EXPECT_EQ(headListings(), listedBefore);
    const fs::path bare = remote.repository("own");
    EXPECT_EQ(gitText(bare, {"rev-parse", "main"}), head);
    // The same blob id as after the first publish, so two further commits carried the entry
    // without touching it.
    EXPECT_EQ(gitText(bare, {"rev-parse", "main:gen.txt"}), generated);
    EXPECT_EQ(gitText(bare, {"show", "main:keep.txt"}), "kept again");
    // Each of the three publishes had a change to commit: the two files, the new rule, and the
    // edited keep.txt.
    EXPECT_EQ(gitText(bare, {"rev-list", "--count", "main"}), "3");
}

TEST_F(GitCLIProjectStoreTest, ListTreeRefusesWhatSyncCannotCarry)
{
    makeMetadataRepository();
    const std::string text = blobOf(metadata, "text\n");
    const fs::path large = folder.path() / "large";
    // 33554433 bytes is one more than 32 MiB. The file is hashed at that size, then cut to
    // 33554432 and hashed again, which gives one blob on each side of the limit.
    ProjectSyncTestSupport::writeSparseFile(large, 33554433);
    const std::string overLimit = gitText(metadata, {"hash-object", "-w", large.string()});
    fs::resize_file(large, 33554432);
    const std::string atLimit = gitText(metadata, {"hash-object", "-w", large.string()});
    const std::string commit = commitOfEntries(metadata, {"100644 blob " + text + "\ta.txt"});

    struct Case {
        std::string name;
        std::vector<std::string> entries;
        std::string error;
    };
    // Each tree breaks one rule. Mode 120000 is a symbolic link and 160000 a submodule. README.md
    // and readme.md differ only in case, and docs collides with Docs although one is a file and
    // the other a folder with a file in it.
    const std::vector<Case> cases{
        {"link", {"120000 blob " + text + "\tlink"}, unsupportedError},
        {"submodule", {"160000 commit " + commit + "\tmodule"}, unsupportedError},
        {"over 32 MiB", {"100644 blob " + overLimit + "\tbig.bin"}, unsupportedError},
        {"case", {"100644 blob " + text + "\tREADME.md", "100644 blob " + text + "\treadme.md"}, readmeCollision},
        {"folder and file", {"100644 blob " + text + "\tdocs", "040000 tree " + gitText(metadata, {"mktree"}, "100644 blob " + text + "\ta.txt\n") + "\tDocs"},
            "Case or Unicode path collision: Docs / docs. Rename one before synchronization."},
        {"excluded", {"100644 blob " + text + "\t.env"}, "Invalid or excluded project sync path: .env"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string tested = commitOfEntries(metadata, testCase.entries);
        EXPECT_EQ(messageOf([&] { listTree(tested); }), testCase.error);
    }

    const GitHistoryRecords::Tree accepted = listTree(commitOfEntries(metadata,
        {"100755 blob " + atLimit + "\tbig.bin", "100644 blob " + text + "\t" + composedE,
            "100644 blob " + blobOf(metadata, "other\n") + "\t" + decomposedE}));
    // Three entries give two: the composed and decomposed é names count as one here, although
    // their blobs differ, and no collision is reported. The other entry is the file of exactly 32
    // MiB, which is accepted.
    EXPECT_EQ(accepted.size(), 2u);
    EXPECT_EQ(accepted.at("big.bin"), (GitHistoryRecords::TreeEntry{"100755", atLimit}));
}

// A commit's tree is known once listed; a name that moves, and a refused tree, are listed anew.
TEST_F(GitCLIProjectStoreTest, ListTreeKnowsACommitsTreeAndNotWhereANameMoved)
{
    makeMetadataRepository();
    const std::string first = commitOfEntries(metadata, {"100644 blob " + blobOf(metadata, "a") + "\ta.txt"});
    const std::string second = commitOfEntries(metadata, {"100644 blob " + blobOf(metadata, "b") + "\tb.txt"});
    const std::string refused = commitOfEntries(metadata, {"100644 blob " + blobOf(metadata, "e") + "\t.env"});
    gitText(metadata, {"update-ref", "HEAD", first});
    EXPECT_TRUE(listTree("HEAD").contains("a.txt"));
    EXPECT_TRUE(listTree(first).contains("a.txt"));
    EXPECT_TRUE(listTree(first).contains("a.txt"));
    gitText(metadata, {"update-ref", "HEAD", second});
    EXPECT_TRUE(listTree("HEAD").contains("b.txt"));
    // Two rounds, because a tree remembered before it was checked would be refused the first time
    // and let through the second.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(messageOf([&] { listTree(refused); }), "Invalid or excluded project sync path: .env");
}

TEST_F(GitCLIProjectStoreTest, ListTreeHoldsTheFileLimit)
{
    makeMetadataRepository();
    const std::string text = blobOf(metadata, "text\n");
    std::vector<std::string> entries;
    // f0 to f4999 are exactly 5,000 files and still accepted; the entry added below is the first
    // one too many.
    for (int index = 0; index < 5000; ++index)
        entries.push_back("100644 blob " + text + "\tf" + std::to_string(index));
    EXPECT_EQ(listTree(commitOfEntries(metadata, entries)).size(), 5000u);
    entries.push_back("100644 blob " + text + "\tlast");
    EXPECT_EQ(messageOf([&] { listTree(commitOfEntries(metadata, entries)); }),
              "Project history exceeds the 5,000 source file limit.");
    // Every record is checked before the count.
    entries.push_back("120000 blob " + text + "\tlink");
    // The tree now has 5,002 entries and breaks both rules, and the link at its end is the one
    // reported.
    EXPECT_EQ(messageOf([&] { listTree(commitOfEntries(metadata, entries)); }), unsupportedError);
}

TEST_F(GitCLIProjectStoreTest, PublishRefusesPathsThatCollideElsewhere)
{
    struct Case {
        std::vector<std::string> files;
        std::string error;
    };
    // The messages name the smaller path in byte order first, whatever the order of writing: R
    // comes before r, and the decomposed name starts with e, 0x65, while the composed one starts
    // with 0xC3.
    const std::vector<Case> cases{
        {{"README.md", "readme.md"}, readmeCollision},
        {{composedE, decomposedE},
            "Case or Unicode path collision: " + decomposedE + " / " + composedE + ". Rename one before synchronization."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.files.front());
        fs::remove_all(project);
        // Both files of a pair must exist side by side, so the temporary folder has to be on a
        // file system that tells case and Unicode forms apart.
        for (const std::string& file : testCase.files)
            writeFile(project / file, file);
        EXPECT_EQ(messageOf([&] { publish("collisions"); }), testCase.error);
        // git ends with 128 when main names nothing, so the refused publish left no history on the
        // remote.
        EXPECT_EQ(runGitIn(remote.repository("collisions"), {"rev-parse", "--verify", "main"}).status, 128);
    }
}

// The paths found sound are not checked again while they stay the same; a new one is, also
// after a publish it refused.
TEST_F(GitCLIProjectStoreTest, APathAddedBesideCheckedOnesIsCheckedEachTime)
{
    writeFile(project / "README.md", "one");
    publish("checked");
    writeFile(project / "README.md", "two");
    publish("checked");
    writeFile(project / "readme.md", "three");
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(messageOf([&] { publish("checked"); }), readmeCollision) << attempt;
    // The remote still holds the second publish, so neither refused attempt pushed anything.
    EXPECT_EQ(gitText(remote.repository("checked"), {"show", "main:README.md"}), "two");
}

TEST_F(GitCLIProjectStoreTest, SourceIndexHashesInBatchesAndLoadsAsGitListsIt)
{
    makeMetadataRepository();
    // Together with tool.sh these make 129 files, one more than a batch takes. The progress must
    // therefore stop at 128 first and then reach 129.
    for (int index = 0; index < 128; ++index)
        writeFile(project / ("f" + std::to_string(index)), std::to_string(index));
    writeFile(project / "tool.sh", "#!/bin/sh\n");
    makeExecutable(project / "tool.sh");
    std::vector<ProjectSyncProgress> reports;
    const std::string index = buildSourceIndex([&reports](const ProjectSyncProgress& value) {
        if (value.message == "Preparing Git objects" || value.message.starts_with("Verifying"))
            reports.push_back(value);
    });
    EXPECT_EQ(reports, (std::vector<ProjectSyncProgress>{
                           {"Preparing Git objects", 128, 129, std::nullopt},
                           {"Preparing Git objects", 129, 129, std::nullopt},
                           {"Verifying source files before transfer…", std::nullopt, std::nullopt, std::nullopt}}));
    ASSERT_FALSE(index.empty());
    // The last record ends in a NUL like the others, which is the form update-index -z reads.
    EXPECT_EQ(index.back(), '\0');

    // Loading the text into git's own index shows that git accepts the format, and gives a listing
    // to compare with.
    gitText(project, {"--git-dir", metadata.string(), "--work-tree", project.string(), "update-index", "-z",
                         "--index-info"},
            index);
    std::string listed = gitText(project, {"--git-dir", metadata.string(), "ls-files", "-s", "-z"});
    std::string expected;
    for (const std::string_view record :
         Foundation::UnicodeText::split(index, '\0', Foundation::UnicodeText::EmptyPieces::Drop)) {
        // A record is "mode id", a tab and the path, while ls-files -s also prints the stage, 0
        // for an entry without a conflict. Putting " 0" before the tab turns the one into the
        // other: "100644 id<tab>f0" becomes "100644 id 0<tab>f0". The comparison also covers the
        // order of the records.
        const std::size_t tab = record.find('\t');
        expected += std::string(record.substr(0, tab)) + " 0" + std::string(record.substr(tab)) + '\0';
    }
    EXPECT_EQ(listed, expected);
    EXPECT_NE(listed.find("100755 "), std::string::npos);
}

TEST_F(GitCLIProjectStoreTest, SourceIndexHashesOnlyContentTheRepositoryDoesNotHold)
{
    makeMetadataRepository();
    writeFile(project / "a.txt", "alpha");
    writeFile(project / "b.txt", "beta");
    const std::string first = buildSourceIndex({});
    std::vector<ProjectSyncProgress> hashed;
    // Keeps only the reports made while hashing, so an empty list means that no file was hashed.
    const auto hashing = [&hashed](const ProjectSyncProgress& value) {
        if (value.message == "Preparing Git objects")
            hashed.push_back(value);
    };
    EXPECT_EQ(buildSourceIndex(hashing), first);
    EXPECT_THAT(hashed, ::testing::IsEmpty());

    // A blob the repository lost is written again rather than named.
    const std::string lost = gitText(project, {"hash-object", "a.txt"});
    // Git keeps a loose object in a folder named by the first two digits of its id, in a file
    // named by the rest. Removing that file loses this blob and no other.
    fs::remove(metadata / "objects" / lost.substr(0, 2) / lost.substr(2));
    EXPECT_EQ(buildSourceIndex(hashing), first);
    // A single report that starts at 2 of 2: b.txt is counted as done already, and only a.txt had
    // to be hashed again.
    EXPECT_EQ(hashed, (std::vector<ProjectSyncProgress>{{"Preparing Git objects", 2, 2, std::nullopt}}));
    EXPECT_EQ(runGitIn(metadata, {"cat-file", "-e", lost}).status, 0);

    // Content met under another path is the same blob.
    writeFile(project / "c.txt", "beta");
    hashed.clear();
    buildSourceIndex(hashing);
    EXPECT_THAT(hashed, ::testing::IsEmpty());
}

TEST_F(GitCLIProjectStoreTest, SourceIndexRefusesAFileSavedBetweenTheScans)
{
    makeMetadataRepository();
    writeFile(project / "a.txt", "first");
    const std::string message = messageOf([&] {
        // This report comes after the manifest was taken and before the files are verified, so
        // saving from inside it lands between the two scans. The new text also has another length,
        // so noticing it need not depend on the resolution of time stamps.
        buildSourceIndex([this](const ProjectSyncProgress& value) {
            if (value.message == "Preparing Git objects")
                writeFile(project / "a.txt", "saved again");
        });
    });
    EXPECT_EQ(message, "Source files changed while preparing sync. Finish saving files, then retry. No task was sent.");
}

TEST_F(GitCLIProjectStoreTest, SourceIndexCarriesExcludedHeadFilesAndDropsDeletedOnes)
{
    makeMetadataRepository();
    writeFile(project / "keep.txt", "kept");
    writeFile(project / ".ambrelignore", "ignored.bin\n");
    const std::string old = blobOf(metadata, "old");
    const std::string ignored = blobOf(metadata, "ignored");
    // HEAD holds three paths: keep.txt is also in the folder with other content, while gone.txt
    // and ignored.bin are both absent from it.
    const std::string commit = commitOfEntries(metadata, {"100644 blob " + old + "\tkeep.txt",
        "100644 blob " + old + "\tgone.txt", "100755 blob " + ignored + "\tignored.bin"});
    // The repository was made with main as its initial branch, so moving main gives HEAD this
    // commit.
    gitText(metadata, {"update-ref", "refs/heads/main", commit});

    const GitHistoryRecords::Tree tree = GitHistoryRecords::readSourceIndex(buildSourceIndex({}));
    // Of the two absent files only ignored.bin stays, with HEAD's blob and its executable mode.
    // The rules exclude it, so its absence from the manifest does not mean that it was deleted;
    // gone.txt has no such rule and is dropped. keep.txt takes the hash of the file on disk.
    EXPECT_EQ(tree, (GitHistoryRecords::Tree{
                        {".ambrelignore", {"100644", gitText(project, {"hash-object", ".ambrelignore"})}},
                        {"ignored.bin", {"100755", ignored}},
                        {"keep.txt", {"100644", gitText(project, {"hash-object", "keep.txt"})}},
                    }));
}

TEST(GitCLIProjectStoreThreads, SynchronizesTwoProjectsAtOnce)
{
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    TemporaryFolder folder;
    const fs::path base = fs::weakly_canonical(folder.path());
    GitHttpRemote remote(base / "remote", token);
    writeFile(base / "one" / "a.txt", "one");
    writeFile(base / "two" / "a.txt", "two");
    std::map<std::string, std::string> heads;
    std::mutex mutex;
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // Both stores live in this coroutine's frame, which stays until the two inner coroutines
        // below have ended, so these may hold them by reference.
        FolderProjectSyncStore syncStore(executor);
        GitCLIProjectStore store(executor, syncStore);
        auto synchronizeOne = [&](std::string name) -> asio::awaitable<void> {
            // Named before awaiting: g++ 12 may destroy a temporary in a co_await twice.
            asio::awaitable<std::string> work = store.synchronize(
                base / name, base / "sync" / (name + ".git"), remote.url(name), token, true, {}, std::nullopt);
            std::string head = co_await Platform::onStrand(store.strand(), std::move(work));
            // The two synchronizations may finish on different threads, and both write to the map.
            const std::lock_guard lock(mutex);
            heads[name] = head;
        };
        // && starts both and waits for both. If one throws, the other is cancelled and the
        // exception goes on to the caller.
        co_await (synchronizeOne("one") && synchronizeOne("two"));
    });
    EXPECT_EQ(gitText(remote.repository("one"), {"rev-parse", "main"}), heads["one"]);
    EXPECT_EQ(gitText(remote.repository("two"), {"rev-parse", "main"}), heads["two"]);
}

// A pull reads the working files while it fetches, on a context of several threads: what it
// read counts only when there is something to merge, as a pull with nothing new never needed
// the folder to be readable.
TEST(GitCLIProjectStoreThreads, APullReadsTheWorkingFilesWhileFetchingAndOnlyForAMerge)
{
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    TemporaryFolder folder;
    const fs::path base = fs::weakly_canonical(folder.path());
    GitHttpRemote remote(base / "remote", token);
    writeFile(base / "client" / "a.txt", "one");
    writeFile(base / "proxy" / "b.txt", "proxy");
    // Needs no lock although the context has several threads: the synchronizations that add to it
    // are awaited one after another.
    std::vector<std::string> outcomes;
    // f0 to f5000 are 5,001 files, one over the limit, so a manifest of the proxy folder can no
    // longer be made.
    const auto crowd = [&base] {
        for (int index = 0; index <= 5000; ++index)
            writeFile(base / "proxy" / "crowd" / ("f" + std::to_string(index) + ".txt"), "x");
    };
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        FolderProjectSyncStore syncStore(executor);
        GitCLIProjectStore store(executor, syncStore);
        auto sync = [&](std::string side, bool publish) -> asio::awaitable<void> {
            asio::awaitable<std::string> work = store.synchronize(
                base / side, base / "sync" / (side + ".git"), remote.url("p"), token, publish, {}, std::nullopt);
            // The outcome arrives as a value, with a failure kept inside it, so a refused
            // synchronization is noted like the others and does not end the sequence.
            auto settled = Platform::settled(Platform::onStrand(store.strand(), std::move(work)));
            Platform::Settled<std::string> outcome = co_await std::move(settled);
            if (outcome.failure) {
                try {
                    std::rethrow_exception(outcome.failure);
                } catch (const RPCErrorInfo& error) {
                    outcomes.push_back(error.message);
                }
            } else {
                // "head" stands for a returned id equal to the remote's main. Any other id is kept
                // in the text, so that a failed comparison shows it.
                outcomes.push_back(gitText(remote.repository("p"), {"rev-parse", "main"}) == *outcome.value
                    ? "head" : "other " + *outcome.value);
            }
        };
        // The client publishes, and the proxy pulls and gets a.txt. The crowd then makes the proxy
        // folder unreadable for sync, but the next pull has nothing new and still succeeds. Only
        // after the client publishes "two" is there something to merge, and the fifth
        // synchronization fails on the file limit.
        co_await sync("client", true);
        co_await sync("proxy", false);
        crowd();
        co_await sync("proxy", false);
        writeFile(base / "client" / "a.txt", "two");
        co_await sync("client", true);
        co_await sync("proxy", false);
    });
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_THAT(std::vector(outcomes.begin(), outcomes.begin() + 4), ::testing::Each("head"));
    EXPECT_THAT(outcomes[4], ::testing::HasSubstr("5,000"));
    // The failed pull changed nothing: a.txt still holds what the second synchronization brought,
    // not "two", and the proxy's own b.txt is still there.
    EXPECT_EQ(TestSupport::readFile(base / "proxy" / "a.txt"), "one");
    EXPECT_TRUE(fs::exists(base / "proxy" / "b.txt"));
}

} // namespace

} // namespace GitCLIProjectStoreTests

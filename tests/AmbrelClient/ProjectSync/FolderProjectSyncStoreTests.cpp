/*
 * Drives a folder-backed project sync store through its public calls and checks the files, errors
 * and leftovers that result. StoreDriver runs a call on the store's strand until the io_context
 * has no work left, so a test reads like plain sequential code and gets store exceptions as its
 * own. The fixture gives two stores a shared temporary folder, fake clock and hook, with one
 * project root for each side. An upload goes through begin, appends in offset order, then commit
 * or abort, tied together by the transfer id. The small builders make valid requests, which tests
 * then spoil one field at a time.
 */
#include "AmbrelClient/ProjectSync/FolderProjectSyncStore.hpp"

#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/Async.hpp"
#include "Platform/ProcessRun.hpp"
#include "Platform/SHA256.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace FolderProjectSyncStoreTests {

using namespace AmbrelClient;
using namespace ProjectSyncTestSupport;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::ProjectSyncResult;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::StreamFrame;
using AmbrelProtocol::SyncFileState;
using Operation = ProjectSyncRequest::Operation;
namespace fs = std::filesystem;

namespace {

// A well-formed digest of 64 hexadecimal digits, used where a test is about the size or the form
// of an announcement. Dropping the first digit leaves 63, which is refused.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string toolRunning = "A project tool is running. Wait for it to finish before synchronizing.";
const std::string uploadRefused = "Invalid project upload or too many pending transfers.";
const std::string chunkRefused = "Invalid upload chunk or duplicate/out-of-order request.";
const std::string notOwned = "Project upload is missing, expired or belongs to another project.";
// The most bytes that one append or stream frame may carry, 48 * 1024. A piece of exactly this
// size is accepted and one byte more is refused. It is signed because request offsets are signed.
constexpr std::int64_t chunk = 49152;

// The file is named by its path within the project, not by its full path on disk.
std::string conflictOf(const std::string& name)
{
    return "Sync conflict: " + name + " changed since the preview. Refresh and resolve before syncing.";
}

Foundation::Bytes bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::string textOf(const Foundation::Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Builds the state a file with this content should have, with the digest as lower-case hexadecimal
// text. Tests compare it with what the store reports and also announce uploads with it.
SyncFileState stateOf(const std::string& content, bool executable = false)
{
    return {Foundation::hexText(Platform::sha256(bytesOf(content))), static_cast<std::int64_t>(content.size()),
        executable};
}

// The same size and seed give the same bytes on each run, so a failure can be repeated. Another
// seed gives other content of equal size, which only a digest can tell apart.
std::string randomContent(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string content(size, '\0');
    // The cast keeps the low eight bits of each number, so the content may hold NUL bytes and must
    // be handled by length.
    for (auto& byte : content)
        byte = static_cast<char>(random());
    return content;
}

// The project id is the same throughout these tests. The folder a request works on comes from the
// root passed beside it.
ProjectSyncRequest requestOf(Operation operation, std::optional<std::string> path = std::nullopt)
{
    ProjectSyncRequest request;
    request.operation = operation;
    request.projectId = "app";
    request.path = std::move(path);
    return request;
}

// The manual mark changes limits, checks and backups, and a transfer begun with it must carry it
// in each later request.
ProjectSyncRequest manualRequest(Operation operation, std::optional<std::string> path = std::nullopt)
{
    ProjectSyncRequest request = requestOf(operation, std::move(path));
    request.manual = true;
    return request;
}

// The expected state is the one the reader saw earlier; the store serves bytes only while the file
// still matches it.
ProjectSyncRequest readRequest(const std::string& path, const SyncFileState& expected, std::int64_t offset)
{
    ProjectSyncRequest request = requestOf(Operation::Read, path);
    request.expected = expected;
    request.offset = offset;
    return request;
}

// Leaving the expected state out claims that the destination does not exist yet, so beginning over
// an existing file is a conflict.
ProjectSyncRequest beginRequest(const std::string& path, const SyncFileState& desired,
    std::optional<SyncFileState> expected = std::nullopt)
{
    ProjectSyncRequest request = requestOf(Operation::BeginWrite, path);
    request.desired = desired;
    request.expected = std::move(expected);
    return request;
}

// Later steps of an upload name no path: the transfer id alone leads the store to the destination
// given at begin.
ProjectSyncRequest transferRequest(Operation operation, const std::string& transferId)
{
    ProjectSyncRequest request = requestOf(operation);
    request.transferId = transferId;
    return request;
}

// The offset must equal the number of bytes the transfer already holds, so callers count from zero
// and add the length of each piece.
ProjectSyncRequest appendRequest(const std::string& transferId, std::int64_t offset, const std::string& data)
{
    ProjectSyncRequest request = transferRequest(Operation::AppendWrite, transferId);
    request.offset = offset;
    request.data = bytesOf(data);
    return request;
}

ProjectSyncRequest removeRequest(const std::string& path, const SyncFileState& expected)
{
    ProjectSyncRequest request = requestOf(Operation::Remove, path);
    request.expected = expected;
    return request;
}

// Lists one level with hidden names and folders included, so a stray temporary file beside a
// destination shows up. Sorting is needed because a directory iterator promises no order.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Hashes with the system's tool rather than the program's own code, so that an error in the latter
// could not hide itself. The tool prints 64 digits before the file name, and only those are kept.
std::string sha256sumOf(const fs::path& file)
{
    const auto run = Platform::runProcessToCompletion({.executable = "/usr/bin/sha256sum", .arguments = {file.string()}});
    return run.standardOutput.substr(0, 64);
}

// Waits, for a few milliseconds at most, until the clock that stamps files has passed the file's
// change time, so that a check made now may remember the file.
void waitPastChangeTime(const fs::path& file)
{
    struct stat attributes {};
    // A failed assertion returns from this helper only; the calling test records the failure and
    // carries on.
    ASSERT_EQ(::stat(file.c_str(), &attributes), 0);
    while (true) {
        // The coarse clock moves in kernel ticks, as ordinary file time stamps do. The precise
        // clock runs ahead of it and would end the wait while a new write could still get the same
        // stamp.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // The clock must be strictly later. With a change time of 5 s and 400 ns, a reading of 5 s
        // and 400 ns waits on, while 5 s and 401 ns or 6 s and 0 ns returns.
        if (now.tv_sec > attributes.st_ctim.tv_sec
            || (now.tv_sec == attributes.st_ctim.tv_sec && now.tv_nsec > attributes.st_ctim.tv_nsec))
            return;
        std::this_thread::yield();
    }
}

// One store on a context of its own, which each call runs until the store is idle again.
class StoreDriver {
public:
    explicit StoreDriver(FolderProjectSyncOptions options)
        : store(context.get_executor(), std::move(options))
    {
    }

    // Spawns the request on the strand, runs the context on the calling thread and hands back the
    // result. The root is borrowed, which is fine because the call returns only after the
    // coroutine has ended.
    ProjectSyncResult handle(ProjectSyncRequest request, const fs::path& root)
    {
        auto done = asio::co_spawn(store.strand(), store.handle(std::move(request), root), asio::use_future);
        // A context that ran out of work counts as stopped, and run would return at once. Without
        // this, the second call on a driver would do nothing and the get below would block.
        context.restart();
        context.run();
        // Rethrows what the store threw, which is how errorOf sees a refusal.
        return done.get();
    }

    // Runs the store's work on its strand until the store is idle again.
    template <typename T>
    T await(asio::awaitable<T> work)
    {
        // An awaitable does not start until it is awaited, so work created by the caller still
        // begins on the strand. Temporaries in the caller's expression live until this function
        // returns.
        auto done = asio::co_spawn(store.strand(), std::move(work), asio::use_future);
        context.restart();
        context.run();
        return done.get();
    }

    // For the store's plain functions, such as beginExecution, which are not coroutines but must
    // still run on the strand. An exception from the action reaches the caller through the future.
    void onStrand(std::function<void(FolderProjectSyncStore&)> action)
    {
        auto done = asio::co_spawn(
            store.strand(),
            [this, action]() -> asio::awaitable<void> {
                // The action is captured by value, and co_spawn keeps the lambda, with its
                // captures, until the coroutine ends.
                action(store);
                co_return;
            },
            asio::use_future);
        context.restart();
        context.run();
        done.get();
    }

    // Declared before the store, so it is built first and destroyed last; the store holds an
    // executor of this context.
    asio::io_context context;
    FolderProjectSyncStore store;
};

// Holds one side of a synchronization in rootA and the other in rootB. Both stores share the
// staging folder, the backups, the clock and the hook, so counts of staging files or copies cover
// both.
class FolderProjectSyncStoreTest : public testing::Test {
protected:
    // Runs after the members are built, so the stores are constructed before their folders exist.
    void SetUp() override
    {
        for (const auto& path : {rootA, rootB, staging, backups})
            fs::create_directories(path);
    }

    FolderProjectSyncOptions options()
    {
        // The store gets a pointer to the fixture's clock, so moving that clock forward is seen by
        // stores already built.
        return {.clock = &clock,
            .stagingFolder = staging,
            .backupsFolder = backups,
            .beforeReplacing =
                [this](const fs::path& file) {
                    // The member is looked up at each call, which lets a test set or clear its
                    // hook after the stores were built. The check matters because calling an empty
                    // std::function throws.
                    if (beforeReplacing)
                        beforeReplacing(file);
                },
            .streamStall = std::chrono::milliseconds(200)};
    }

    // Uploads the content to B through begin, appends of one chunk each and commit.
    void upload(const std::string& path, const std::string& content, std::optional<SyncFileState> expected,
        bool manual = false, bool executable = false)
    {
        // The announced state is derived from the content itself, so the final checksum matches.
        // The caller's expected state passes through unchanged, and no value means a new file.
        ProjectSyncRequest begin = beginRequest(path, stateOf(content, executable), std::move(expected));
        begin.manual = manual;
        const std::string transferId = *storeB.handle(begin, rootB).transferId;
        // Empty content gives no append at all, and nine bytes give one. Longer content is cut at
        // multiples of the chunk size, with the last piece taking the rest.
        for (std::size_t offset = 0; offset < content.size(); offset += chunk) {
            ProjectSyncRequest append = appendRequest(transferId, static_cast<std::int64_t>(offset),
                content.substr(offset, chunk));
            // Each step repeats the mark given at begin, since the store treats a step with the
            // other mark as one for a foreign transfer.
            append.manual = manual;
            storeB.handle(append, rootB);
        }
        ProjectSyncRequest commit = transferRequest(Operation::CommitWrite, transferId);
        commit.manual = manual;
        storeB.handle(commit, rootB);
    }

    // Searches below the backups folder because each copy lies in a subfolder of its own. Only
    // files are returned, so an empty subfolder does not count as a copy.
    std::vector<fs::path> backupCopies() const
    {
        std::vector<fs::path> copies;
        for (const auto& entry : fs::recursive_directory_iterator(backups)) {
            if (entry.is_regular_file())
                copies.push_back(entry.path());
        }
        return copies;
    }

    // The paths below are built from this folder, and the stores from those paths, so the order of
    // these members must stay.
    TestSupport::TemporaryFolder folder;
    FakeClock clock;
    const fs::path rootA = folder.path() / "A";
    const fs::path rootB = folder.path() / "B";
    const fs::path staging = folder.path() / "staging";
    const fs::path backups = folder.path() / "Backups";
    // Called by the stores in the last moment before a file is replaced or removed. Tests use it
    // to play another program that touches the file just then.
    std::function<void(const fs::path&)> beforeReplacing;
    StoreDriver storeA{options()};
    StoreDriver storeB{options()};
};

} // namespace

// Walks the whole path of an automatic transfer: manifest and reads on one side, then begin,
// appends and commit on the other. Along the way it checks where the staging file lives and that
// nothing is left afterwards.
TEST_F(FolderProjectSyncStoreTest, CarriesAFileFromOneRootToAnotherThroughHandle)
{
    // 102400 bytes need three pieces, at offsets 0, 49152 and 98304, the last of 4096 bytes. Full
    // and partial pieces are both covered.
    const std::string content = randomContent(100 * 1024, 1);
    writeFile(rootA / "f.bin", content);
    fs::permissions(rootA / "f.bin", static_cast<fs::perms>(0755));
    // A missing entry throws from at, so a manifest without the file fails the test here.
    const SyncFileState state = storeA.handle(requestOf(Operation::Manifest), rootA).manifest->at("f.bin");
    EXPECT_EQ(state, stateOf(content, true));

    std::string received;
    for (std::int64_t offset = 0; offset < state.size; offset += chunk)
        received += textOf(*storeA.handle(readRequest("f.bin", state, offset), rootA).data);
    EXPECT_EQ(received.size(), content.size());
    const std::string transferId = *storeB.handle(beginRequest("f.bin", state), rootB).transferId;
    EXPECT_TRUE(Foundation::isUUIDText(transferId));
    // The staging file exists from begin on, before the first byte arrives, and is named after the
    // transfer.
    EXPECT_EQ(namesIn(staging), std::vector<std::string>{"ambrel-sync-" + transferId});
    for (std::int64_t offset = 0; offset < state.size; offset += chunk)
        storeB.handle(appendRequest(transferId, offset, received.substr(static_cast<std::size_t>(offset), chunk)), rootB);
    const ProjectSyncResult committed = storeB.handle(transferRequest(Operation::CommitWrite, transferId), rootB);

    EXPECT_EQ(committed, ProjectSyncResult{});
    EXPECT_EQ(sha256sumOf(rootB / "f.bin"), sha256sumOf(rootA / "f.bin"));
    // Only the executable mark travels, not the mode. The source's 0755 arrives as 0700, without
    // access for group or others.
    EXPECT_EQ(TestSupport::permissionsOf(rootB / "f.bin"), 0700U);
    EXPECT_EQ(namesIn(rootB), std::vector<std::string>{"f.bin"}) << "no sibling left behind";
    EXPECT_TRUE(namesIn(staging).empty());
    EXPECT_TRUE(backupCopies().empty()) << "an automatic upload keeps no copy";
    EXPECT_EQ(errorOf([&] { storeB.handle(transferRequest(Operation::AbortWrite, transferId), rootB); }),
        forbidden(notOwned))
        << "the transfer is over";

    // An empty file needs no append, and missing folders are made private.
    upload("new/empty.txt", "", std::nullopt);
    EXPECT_EQ(TestSupport::readFile(rootB / "new" / "empty.txt"), "");
    EXPECT_EQ(TestSupport::permissionsOf(rootB / "new" / "empty.txt"), 0600U);
    EXPECT_EQ(TestSupport::permissionsOf(rootB / "new"), 0700U);
}

// The destination is compared with the expected state again during commit, not just at begin, and
// the check still holds after the hook has run. A person's edit must win over the upload in manual
// and automatic transfers alike.
TEST_F(FolderProjectSyncStoreTest, ACommitRefusesADestinationChangedUpToTheRename)
{
    struct Case {
        const char* name;
        bool manual;
        bool existing;
        // Edits the destination after beginWrite, or in the last moment before the rename.
        bool inTheLastMoment;
    };
    const Case cases[] = {
        {"edited after begin", false, true, false},
        {"edited before the rename", false, true, true},
        {"manual, edited before the rename", true, true, true},
        {"created before the rename", false, false, true},
        {"manual, created after begin", true, false, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path destination = rootB / "f.bin";
        // Clears what the case before left; removing a file that does not exist is no error.
        fs::remove(destination);
        if (testCase.existing)
            writeFile(destination, "old");
        const auto edit = [&] { writeFile(destination, "edited by hand"); };
        // The expected state describes the file as it is now, so begin passes and the later edit
        // is the sole cause of the conflict. In the first case it stands for "old", while commit
        // finds the 14 bytes of "edited by hand".
        ProjectSyncRequest begin = beginRequest("f.bin", stateOf("new content"),
            testCase.existing ? std::optional(stateOf("old")) : std::nullopt);
        begin.manual = testCase.manual;
        const std::string transferId = *storeB.handle(begin, rootB).transferId;
        ProjectSyncRequest append = appendRequest(transferId, 0, "new content");
        append.manual = testCase.manual;
        storeB.handle(append, rootB);
        // The hook fires inside commit, so this edit lands after begin and append have both
        // succeeded.
        if (testCase.inTheLastMoment)
            beforeReplacing = [&](const fs::path&) { edit(); };
        else
            edit();

        ProjectSyncRequest commit = transferRequest(Operation::CommitWrite, transferId);
        commit.manual = testCase.manual;
        EXPECT_EQ(errorOf([&] { storeB.handle(commit, rootB); }), invalid(conflictOf("f.bin")));
        // The hook refers to locals of this round and must be gone before they are.
        beforeReplacing = nullptr;

        EXPECT_EQ(TestSupport::readFile(destination), "edited by hand");
        EXPECT_EQ(namesIn(rootB), std::vector<std::string>{"f.bin"});
        // A refused commit leaves its transfer pending, so the abort is what clears the staging
        // file for the next case.
        ProjectSyncRequest abort = transferRequest(Operation::AbortWrite, transferId);
        abort.manual = testCase.manual;
        storeB.handle(abort, rootB);
        EXPECT_TRUE(namesIn(staging).empty());
    }
}

// The staging file itself goes into place where a rename reaches the project, a copy where it
// lies on another file system; either way a refused commit keeps the bytes for the next one.
TEST_F(FolderProjectSyncStoreTest, ACommitMovesItsStagingFileInOrCopiesItAndARefusalKeepsItsBytes)
{
    // A fresh UUID in the name keeps runs at the same time out of each other's folder.
    const fs::path elsewhere = fs::path("/dev/shm") / ("ambrel-staging-" + Foundation::newUpperCaseUUIDText());
    struct stat here {};
    struct stat there {};
    // Different device numbers mean different file systems. The folder is created last in the
    // chain, so it comes into being only where the second case can run; elsewhere the test covers
    // the first case alone.
    const bool otherFileSystem = ::stat(folder.path().c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0
        && here.st_dev != there.st_dev && fs::create_directory(elsewhere);
    // Removed also when a refusal ends the test early.
    const std::shared_ptr<void> removal(nullptr, [&elsewhere](void*) {
        // A shared_ptr runs its deleter even for a null pointer, which makes it a scope guard
        // here. The error is collected instead of thrown because an exception must not leave a
        // deleter.
        std::error_code ignored;
        fs::remove_all(elsewhere, ignored);
    });
    struct Case {
        const char* name;
        fs::path staging;
    };
    std::vector<Case> cases{{"beside the project", staging}};
    if (otherFileSystem)
        cases.push_back({"on another file system", elsewhere});
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The staging folder is fixed when a store is built, so each case needs a store of its
        // own.
        FolderProjectSyncOptions withStaging = options();
        withStaging.stagingFolder = testCase.staging;
        StoreDriver store{withStaging};
        const fs::path destination = rootB / "f.bin";
        writeFile(destination, "old");
        // 147463 bytes make three full pieces and a last one of 7, so a copy that stopped at a
        // piece boundary would show.
        const std::string content = randomContent(3 * chunk + 7, 9);
        const std::string transferId
            = *store.handle(beginRequest("f.bin", stateOf(content), stateOf("old")), rootB).transferId;
        for (std::size_t offset = 0; offset < content.size(); offset += chunk)
            store.handle(appendRequest(transferId, static_cast<std::int64_t>(offset), content.substr(offset, chunk)),
                rootB);
        beforeReplacing = [&](const fs::path&) { writeFile(destination, "edited by hand"); };
        const ProjectSyncRequest commit = transferRequest(Operation::CommitWrite, transferId);
        EXPECT_EQ(errorOf([&] { store.handle(commit, rootB); }), invalid(conflictOf("f.bin")));
        beforeReplacing = nullptr;
        EXPECT_EQ(namesIn(rootB), std::vector<std::string>{"f.bin"});
        // After the refusal the bytes are found under the transfer's own staging name again,
        // whichever way the commit had begun to place them.
        EXPECT_EQ(namesIn(testCase.staging), std::vector<std::string>{"ambrel-sync-" + transferId});

        // Writing "old" back makes the destination match the expected state again, although its
        // time stamps are new. The same commit request then succeeds without any piece being sent
        // twice.
        writeFile(destination, "old");
        EXPECT_EQ(store.handle(commit, rootB), ProjectSyncResult{});
        EXPECT_EQ(TestSupport::readFile(destination), content);
        EXPECT_EQ(TestSupport::permissionsOf(destination), 0600U);
        EXPECT_EQ(namesIn(rootB), std::vector<std::string>{"f.bin"});
        EXPECT_TRUE(namesIn(testCase.staging).empty());
    }
}

TEST_F(FolderProjectSyncStoreTest, AManualUploadKeepsACopyOfTheFileItReplaces)
{
    writeFile(rootB / "notes.txt", "old notes");
    // The replaced file is readable by others, so the later check for 0600 shows that its mode is
    // not inherited.
    fs::permissions(rootB / "notes.txt", static_cast<fs::perms>(0644));

    upload("notes.txt", "new notes", stateOf("old notes"), true);

    EXPECT_EQ(TestSupport::readFile(rootB / "notes.txt"), "new notes");
    EXPECT_EQ(TestSupport::permissionsOf(rootB / "notes.txt"), 0600U);
    const auto copies = backupCopies();
    // Stops the test here if no copy exists, since the lines below use the first element.
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(copies[0].filename(), "notes.txt");
    // A copy lies at Backups/<UUID>/notes.txt. A folder for each replacement keeps files of the
    // same name from overwriting each other.
    EXPECT_TRUE(Foundation::isUUIDText(copies[0].parent_path().filename().string()));
    EXPECT_EQ(copies[0].parent_path().parent_path(), backups);
    EXPECT_EQ(TestSupport::readFile(copies[0]), "old notes");
    EXPECT_EQ(TestSupport::permissionsOf(copies[0].parent_path()), 0700U);

    upload("fresh.txt", "fresh", std::nullopt, true);
    EXPECT_EQ(backupCopies().size(), 1U) << "a new file replaces nothing";
}

// Covers the form, the size limits and the number of pending transfers. These refusals share one
// message, while an existing destination is reported as a conflict.
TEST_F(FolderProjectSyncStoreTest, BeginRefusesBadAnnouncementsAndTheSeventeenthTransfer)
{
    // Gives no value when begin succeeds, so the same helper also proves that a request was
    // accepted.
    const auto refusedBegin = [&](ProjectSyncRequest request) {
        return errorOf([&] { storeB.handle(std::move(request), rootB); });
    };
    ProjectSyncRequest noPath = beginRequest("a", stateOf("x"));
    noPath.path.reset();
    ProjectSyncRequest noDesired = beginRequest("a", stateOf("x"));
    noDesired.desired.reset();
    // 33554433 bytes, one more than the 32 MiB that an automatic upload may announce.
    const SyncFileState tooLarge{emptyDigest, 32 * 1024 * 1024 + 1, false};
    ProjectSyncRequest manualLarge = beginRequest("a", tooLarge);
    manualLarge.manual = true;
    EXPECT_EQ(refusedBegin(noPath), invalid(uploadRefused));
    EXPECT_EQ(refusedBegin(noDesired), invalid(uploadRefused));
    EXPECT_EQ(refusedBegin(beginRequest("a", {emptyDigest, -1, false})), invalid(uploadRefused));
    EXPECT_EQ(refusedBegin(beginRequest("a", tooLarge)), invalid(uploadRefused));
    EXPECT_EQ(refusedBegin(beginRequest("a", {emptyDigest.substr(1), 0, false})), invalid(uploadRefused));
    // Still 64 characters long, but the last is not a hexadecimal digit, so here the alphabet is
    // refused rather than the length.
    EXPECT_EQ(refusedBegin(beginRequest("a", {emptyDigest.substr(1) + "g", 0, false})), invalid(uploadRefused));
    // This transfer stays pending and takes the first of the sixteen places.
    EXPECT_EQ(refusedBegin(manualLarge), std::nullopt) << "the manual limit is 1 GiB";
    writeFile(rootB / "exists", "x");
    EXPECT_EQ(refusedBegin(beginRequest("exists", stateOf("y"))), invalid(conflictOf("exists")));

    std::vector<std::string> pending;
    // Fifteen more, f1 to f15, fill the places up. The refused begins above took none, or one of
    // these would fail.
    for (int index = 1; index < 16; ++index)
        pending.push_back(*storeB.handle(beginRequest("f" + std::to_string(index), stateOf("x")), rootB).transferId);
    EXPECT_EQ(refusedBegin(beginRequest("f17", stateOf("x"))), invalid(uploadRefused));
    EXPECT_EQ(namesIn(staging).size(), 16U);
    // Ending one transfer frees its place at once, and the begin refused just before now passes.
    storeB.handle(transferRequest(Operation::AbortWrite, pending[0]), rootB);
    EXPECT_EQ(refusedBegin(beginRequest("f17", stateOf("x"))), std::nullopt);
}

// Follows one transfer through wrong and right requests in turn. A refusal must leave the count of
// received bytes as it was, since the right piece is expected to fit afterwards.
TEST_F(FolderProjectSyncStoreTest, ChunksComeStrictlyInOrderAndCommitChecksWhatArrived)
{
    const std::string content = randomContent(chunk + 10, 2);
    const std::string transferId = *storeB.handle(beginRequest("f.bin", stateOf(content)), rootB).transferId;
    // Both fields are optional here so that a request can be sent without them.
    const auto refusedAppend = [&](std::optional<std::int64_t> offset, std::optional<std::string> data) {
        ProjectSyncRequest request = transferRequest(Operation::AppendWrite, transferId);
        request.offset = offset;
        if (data)
            request.data = bytesOf(*data);
        return errorOf([&] { storeB.handle(request, rootB); });
    };
    EXPECT_EQ(errorOf([&] { storeB.handle(transferRequest(Operation::CommitWrite, transferId), rootB); }),
        invalid("Project upload is incomplete."));
    EXPECT_EQ(refusedAppend(std::nullopt, content.substr(0, chunk)), invalid(chunkRefused));
    EXPECT_EQ(refusedAppend(1, content.substr(0, chunk)), invalid(chunkRefused));
    // 49153 bytes are still within the announced 49162, so the limit on a single piece is what
    // refuses this.
    EXPECT_EQ(refusedAppend(0, content.substr(0, chunk + 1)), invalid(chunkRefused));
    EXPECT_EQ(refusedAppend(0, ""), invalid(chunkRefused));
    EXPECT_EQ(refusedAppend(0, std::nullopt), invalid(chunkRefused));
    EXPECT_EQ(refusedAppend(0, content.substr(0, chunk)), std::nullopt);
    EXPECT_EQ(refusedAppend(0, content.substr(0, chunk)), invalid(chunkRefused)) << "a resent chunk";
    // 49152 bytes are held and 10 are due; sending 11 would make 49163, one more than announced.
    EXPECT_EQ(refusedAppend(chunk, content.substr(chunk) + "!"), invalid(chunkRefused)) << "beyond the size";
    EXPECT_EQ(errorOf([&] { storeB.handle(transferRequest(Operation::CommitWrite, transferId), rootB); }),
        invalid("Project upload is incomplete."));
    // The refused requests in between stored nothing, so the last 10 bytes still go in at offset
    // 49152 and complete the file.
    EXPECT_EQ(refusedAppend(chunk, content.substr(chunk)), std::nullopt);
    storeB.handle(transferRequest(Operation::CommitWrite, transferId), rootB);
    EXPECT_EQ(TestSupport::readFile(rootB / "f.bin"), content);

    // Upper-case hexadecimal passes the announcement but never equals the computed digest, and
    // neither do bytes other than announced.
    SyncFileState upperCase = stateOf("data");
    // The parameter is an unsigned char because toupper is undefined for negative values.
    std::ranges::transform(upperCase.sha256, upperCase.sha256.begin(), [](unsigned char c) { return std::toupper(c); });
    // "DATA" has the same four bytes in length as "data", so the size check passes and only the
    // digest can catch it.
    for (const auto& [desired, sent] : {std::pair{upperCase, std::string("data")}, {stateOf("data"), "DATA"}}) {
        const std::string mismatched = *storeB.handle(beginRequest("g.txt", desired), rootB).transferId;
        storeB.handle(appendRequest(mismatched, 0, sent), rootB);
        EXPECT_EQ(errorOf([&] { storeB.handle(transferRequest(Operation::CommitWrite, mismatched), rootB); }),
            invalid("Project upload checksum mismatch."));
        EXPECT_FALSE(fs::exists(rootB / "g.txt"));
        // A checksum mismatch does not end the transfer either; it must be aborted before the next
        // round begins.
        storeB.handle(transferRequest(Operation::AbortWrite, mismatched), rootB);
    }
}

// Opens the first stream of two fresh stores under the same sender name and compares the numbers.
// If each store counted from the same fixed start, both would be equal.
TEST_F(FolderProjectSyncStoreTest, EachStoreNumbersItsStreamsAfresh)
{
    // As a program started again: the other side may still send frames of the stream the
    // program had before under the same sender, which must find no stream of the new one.
    const std::string content = randomContent(10, 4);
    const auto firstStream = [&](StoreDriver& store, const fs::path& root) {
        return *store.await(store.store.beginStreamedWrite(beginRequest("f.bin", stateOf(content)), root, "c", {})).streamId;
    };
    const std::uint32_t before = firstStream(storeA, rootA);
    const std::uint32_t after = firstStream(storeB, rootB);
    EXPECT_NE(before, after);
}

// The pieces arrive as frames matched by sender and stream number instead of append requests.
// Commit and abort still go by the transfer id.
TEST_F(FolderProjectSyncStoreTest, AStreamedUploadTakesItsSendersFramesAndItsCommitWaitsForThoseBehindIt)
{
    const std::string content = randomContent(2 * chunk + 10, 3);
    ProjectSyncRequest begin = beginRequest("s/f.bin", stateOf(content));
    const ProjectSyncResult opened = storeB.await(storeB.store.beginStreamedWrite(begin, rootB, "client/mac-ui", {}));
    ASSERT_TRUE(opened.transferId && opened.streamId);
    // Cuts the piece at the given offset. The content has 98314 bytes, so the frame at 98304
    // carries the last 10, because substr stops at the end.
    const auto frame = [&](std::int64_t offset) {
        return StreamFrame::SyncData{*opened.streamId, static_cast<std::uint64_t>(offset),
            bytesOf(content.substr(static_cast<std::size_t>(offset), chunk))};
    };
    // Another sender's frame for the same stream is not taken: the first piece still fits.
    storeB.await(storeB.store.receiveSyncData("other/mac-ui", frame(0)));

    // The commit comes before the frames, as a request may overtake frames on its way.
    auto committed = asio::co_spawn(storeB.store.strand(),
        storeB.store.handle(transferRequest(Operation::CommitWrite, *opened.transferId), rootB), asio::use_future);
    // Nothing runs while these are spawned; the frames queue up behind the commit on the same
    // strand.
    for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(content.size()); offset += chunk)
        asio::co_spawn(storeB.store.strand(), storeB.store.receiveSyncData("client/mac-ui", frame(offset)),
            asio::detached);
    storeB.context.restart();
    // Runs the commit and all frames together. A commit that did not wait would find no bytes and
    // report an incomplete upload below.
    storeB.context.run();
    EXPECT_EQ(committed.get(), ProjectSyncResult{});
    EXPECT_EQ(TestSupport::readFile(rootB / "s" / "f.bin"), content);
    EXPECT_TRUE(namesIn(staging).empty());
    EXPECT_NO_THROW(storeB.await(storeB.store.receiveSyncData("client/mac-ui", frame(0)))) << "the stream is over";
}

TEST_F(FolderProjectSyncStoreTest, TheFirstFrameAStreamedUploadRefusesStopsItAndItsCommitSaysWhy)
{
    // 98294 bytes make one full piece and a second one of 49142, so a surplus byte in the second
    // stays within the piece limit and exceeds only the announced size.
    const std::string content = randomContent(2 * chunk - 10, 4);
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> frames;
        RPCErrorInfo refusal;
    };
    // In the first case 49152 bytes are held when a frame arrives for 98289, which leaves a gap.
    // In the second the piece has 49153 bytes. In the third one byte too many follows. The last
    // sends nothing wrong but stops halfway.
    const Case cases[] = {
        {"a piece lost", {{0, content.substr(0, chunk)}, {2 * chunk - 15, content.substr(2 * chunk - 15)}},
            invalid(chunkRefused)},
        {"a piece over the limit", {{0, content.substr(0, chunk + 1)}}, invalid(chunkRefused)},
        {"bytes beyond the size", {{0, content.substr(0, chunk)}, {chunk, content.substr(chunk) + "!"}},
            invalid(chunkRefused)},
        {"the stream cut short", {{0, content.substr(0, chunk)}}, invalid("Project upload is incomplete.")},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        const ProjectSyncResult opened
            = storeB.await(storeB.store.beginStreamedWrite(beginRequest("f.bin", stateOf(content)), rootB, "c", {}));
        // A refused frame does not throw here, since a frame has no reply to carry an error. The
        // store keeps the reason for the commit.
        for (const auto& [offset, data] : example.frames)
            storeB.await(storeB.store.receiveSyncData(
                "c", StreamFrame::SyncData{*opened.streamId, static_cast<std::uint64_t>(offset), bytesOf(data)}));
        // Once stopped, even the right piece is not taken.
        if (example.refusal == invalid(chunkRefused))
            storeB.await(storeB.store.receiveSyncData(
                "c", StreamFrame::SyncData{*opened.streamId, chunk, bytesOf(content.substr(chunk))}));
        const auto commit = transferRequest(Operation::CommitWrite, *opened.transferId);
        EXPECT_EQ(errorOf([&] { storeB.handle(commit, rootB); }), example.refusal);
        EXPECT_FALSE(fs::exists(rootB / "f.bin"));
        // The stopped transfer can still be aborted, which removes its staging file before the
        // next case opens the same path.
        storeB.handle(transferRequest(Operation::AbortWrite, *opened.transferId), rootB);
        EXPECT_TRUE(namesIn(staging).empty());
    }
}

// A transfer id is not enough to use a transfer: the root and the manual mark must match those
// given at begin.
TEST_F(FolderProjectSyncStoreTest, ATransferBelongsToItsRootAndKindUntilItIdlesAway)
{
    ProjectSyncRequest begin = beginRequest("f.txt", stateOf("abc"));
    begin.manual = true;
    const std::string transferId = *storeB.handle(begin, rootB).transferId;

    ProjectSyncRequest automatic = appendRequest(transferId, 0, "abc");
    ProjectSyncRequest manual = automatic;
    manual.manual = true;
    ProjectSyncRequest unknown = manual;
    // A well-formed id that no begin has returned. It gets the same answer as a foreign or absent
    // one, so the reply does not tell whether a transfer exists.
    unknown.transferId = "0B0D1A6C-0000-4000-8000-000000000000";
    ProjectSyncRequest withoutId = manual;
    withoutId.transferId.reset();
    EXPECT_EQ(errorOf([&] { storeB.handle(automatic, rootB); }), forbidden(notOwned));
    EXPECT_EQ(errorOf([&] { storeB.handle(manual, rootA); }), forbidden(notOwned));
    EXPECT_EQ(errorOf([&] { storeB.handle(unknown, rootB); }), forbidden(notOwned));
    EXPECT_EQ(errorOf([&] { storeB.handle(withoutId, rootB); }), forbidden(notOwned));
    // The refused attempts above did no harm to the transfer, and its rightful owner can go on.
    EXPECT_EQ(errorOf([&] { storeB.handle(manual, rootB); }), std::nullopt);

    clock.time += 601;
    // Moving the clock deletes nothing by itself; the expired transfer is cleared away when the
    // next request comes in.
    EXPECT_TRUE(namesIn(staging).size() == 1U);
    ProjectSyncRequest commit = transferRequest(Operation::CommitWrite, transferId);
    commit.manual = true;
    // The three announced bytes had all arrived, so idling alone is what makes this commit fail.
    EXPECT_EQ(errorOf([&] { storeB.handle(commit, rootB); }), forbidden(notOwned));
    EXPECT_TRUE(namesIn(staging).empty()) << "the sweep deletes the staging file";
    EXPECT_FALSE(fs::exists(rootB / "f.txt"));
}

// The store keeps track, for each root, of running tools, Git work and pending uploads. What is
// refused depends on the operation and, for reads, on the manual mark.
TEST_F(FolderProjectSyncStoreTest, GatesServeOnlyWhatToolsAndGitLeaveAlone)
{
    writeFile(rootB / "f.txt", "content");
    const SyncFileState state = stateOf("content");
    storeB.onStrand([&](FolderProjectSyncStore& store) { store.beginExecution(rootB); });

    ProjectSyncRequest manualRead = readRequest("f.txt", state, 0);
    manualRead.manual = true;
    // While a tool runs, a manual read is refused, but an automatic read of the same file and a
    // manual listing are served.
    EXPECT_EQ(errorOf([&] { storeB.handle(manualRead, rootB); }), unavailable(toolRunning));
    EXPECT_EQ(textOf(*storeB.handle(readRequest("f.txt", state, 0), rootB).data), "content");
    EXPECT_EQ(storeB.handle(manualRequest(Operation::List, ""), rootB).entries->size(), 1U);
    // These requests lack fields their operations need, such as the baseline of a removal. The
    // answer still names the running tool, so the gate is checked before the fields.
    for (const auto operation : {Operation::Manifest, Operation::Inspect, Operation::Remove}) {
        SCOPED_TRACE(AmbrelProtocol::toWire(operation));
        EXPECT_EQ(errorOf([&] { storeB.handle(requestOf(operation, "f.txt"), rootB); }), unavailable(toolRunning));
    }
    EXPECT_EQ(storeB.handle(requestOf(Operation::Manifest), rootA).manifest, AmbrelProtocol::SyncManifest{})
        << "another root is free";
    // The tool must end before Git may begin on the same root. Both happen in one step on the
    // strand, so no request comes between them.
    storeB.onStrand([&](FolderProjectSyncStore& store) {
        store.endExecution(rootB);
        store.beginGit(rootB);
    });
    // Git closes more than a tool does: even a listing, served while the tool ran, is refused now.
    EXPECT_EQ(errorOf([&] { storeB.handle(requestOf(Operation::List, ""), rootB); }),
        unavailable("Git synchronization is in progress."));
    storeB.onStrand([&](FolderProjectSyncStore& store) { store.endGit(rootB); });

    // These three are known operations, but handle refuses them outright, whatever the state of
    // the root.
    for (const auto operation : {Operation::Register, Operation::GitPublish, Operation::GitPull}) {
        SCOPED_TRACE(AmbrelProtocol::toWire(operation));
        EXPECT_EQ(errorOf([&] { storeB.handle(requestOf(operation), rootB); }),
            invalid("Project registration must be authorized by Proxy."));
    }

    // A pending upload holds the root against tools and Git until it ends.
    const std::string transferId = *storeB.handle(beginRequest("g.txt", stateOf("g")), rootB).transferId;
    const std::string inProgress = "Project synchronization is in progress. Finish or cancel it before running tools.";
    EXPECT_EQ(errorOf([&] { storeB.onStrand([&](FolderProjectSyncStore& store) { store.beginExecution(rootB); }); }),
        unavailable(inProgress));
    storeB.handle(transferRequest(Operation::AbortWrite, transferId), rootB);
    // Passes only because the abort ended the upload; otherwise the exception would come out of
    // onStrand and fail the test.
    storeB.onStrand([&](FolderProjectSyncStore& store) { store.beginGit(rootB); });
}

// Uses a context run by four threads instead of a driver, so that begin and end calls really
// compete. The strand must put them in sequence, or the count for the root could end up wrong.
TEST(FolderProjectSyncStore, GateCallsFromManyThreadsLeaveNoCount)
{
    TestSupport::TemporaryFolder folder;
    const fs::path root = folder.path();
    asio::io_context context(4);
    FolderProjectSyncStore store(context.get_executor());
    // The action is a parameter by value, so it is kept in the coroutine's own frame until the
    // strand gets to it.
    const auto gateCall = [&](std::function<void()> action) -> asio::awaitable<void> {
        action();
        co_return;
    };
    std::atomic<int> failures = 0;
    for (int worker = 0; worker < 4; ++worker) {
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                // Four workers with 250 pairs each make 1000 begins and 1000 ends. Several workers
                // may be between the two calls at once, so the store has to count tools rather
                // than note a single one.
                for (int pair = 0; pair < 250; ++pair) {
                    co_await Platform::onStrand(store.strand(), gateCall([&] { store.beginExecution(root); }));
                    co_await Platform::onStrand(store.strand(), gateCall([&] { store.endExecution(root); }));
                }
            },
            [&](std::exception_ptr failure) {
                // Completion handlers may run on several threads at once, which is why the counter
                // is atomic.
                if (failure)
                    ++failures;
            });
    }
    std::vector<std::thread> threads;
    // The workers are spawned before the threads start, so run finds work and does not return
    // early.
    for (int index = 0; index < 4; ++index)
        threads.emplace_back([&] { context.run(); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);

    // Git may begin only when no tool is counted for the root, which makes it a probe for a count
    // of zero.
    auto done = asio::co_spawn(store.strand(), gateCall([&] { store.beginGit(root); }), asio::use_future);
    context.restart();
    context.run();
    EXPECT_NO_THROW(done.get()) << "a tool count was left behind";
}

// The folder holds each kind of entry that needs its own treatment: folders, plain files,
// protected names, a symbolic link and a pipe.
TEST_F(FolderProjectSyncStoreTest, ListsFoldersFirstInTheOrderOfAFileBrowser)
{
    for (const auto* name : {"file10", "file9", "File1", "app.log", ".env", "notes.txt"})
        writeFile(rootA / "src" / name, "x");
    fs::create_directories(rootA / "src" / "zeta");
    fs::create_directories(rootA / "src" / "Alpha");
    fs::create_directories(rootA / "src" / ".git");
    fs::create_symlink("/etc/hostname", rootA / "src" / "link");
    ::mkfifo((rootA / "src" / "pipe").c_str(), 0600);

    const ProjectSyncResult listing = storeA.handle(requestOf(Operation::List, "src"), rootA);

    std::vector<std::string> names;
    for (const auto& entry : *listing.entries)
        names.push_back(entry.name);
    // Letter case is ignored and digits compare as numbers, so File1, file9 and file10 follow each
    // other. The names .env and .git, the link and the pipe do not appear.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "app.log", "File1", "file9", "file10", "notes.txt"}));
    // Index 3 is File1, after two folders and app.log.
    const auto& file = listing.entries->at(3);
    EXPECT_EQ(file.path, "src/File1");
    EXPECT_FALSE(file.isDirectory);
    EXPECT_EQ(file.size, 1);
    EXPECT_TRUE(file.modifiedAt);
    EXPECT_FALSE(file.gitStatus);
    EXPECT_FALSE(file.absolutePath);
    EXPECT_TRUE(listing.entries->at(0).isDirectory);
    // An ignored file is still listed among the entries; its path is given here in addition.
    EXPECT_EQ(listing.ignoredPaths, std::vector<std::string>{"src/app.log"});
    EXPECT_EQ(listing.truncated, false);

    // An empty path means the project's root, whose entries have paths without a leading slash.
    const ProjectSyncResult top = storeA.handle(requestOf(Operation::List, ""), rootA);
    ASSERT_EQ(top.entries->size(), 1U);
    EXPECT_EQ(top.entries->at(0).path, "src");
    // A folder that does not exist gives an empty listing and no error.
    const ProjectSyncResult missing = storeA.handle(requestOf(Operation::List, "missing"), rootA);
    EXPECT_EQ(missing.entries, std::vector<AmbrelProtocol::FileEntry>{});
    EXPECT_EQ(missing.ignoredPaths, std::vector<std::string>{});
    EXPECT_FALSE(missing.truncated);
    EXPECT_EQ(errorOf([&] { storeA.handle(requestOf(Operation::List, "src/link"), rootA); }),
        forbidden("Project sync refuses symbolic links: src/link"));
}

TEST_F(FolderProjectSyncStoreTest, AListingStopsAtAThousandEntries)
{
    const fs::path many = rootA / "many";
    fs::create_directories(many / ".git");
    writeFile(many / ".env", "SECRET=1");
    // f0 to f999 fill the limit exactly, with .git and .env beside them.
    for (int index = 0; index < 1000; ++index)
        writeFile(many / ("f" + std::to_string(index)), "");

    const ProjectSyncResult full = storeA.handle(requestOf(Operation::List, "many"), rootA);
    EXPECT_EQ(full.entries->size(), 1000U);
    EXPECT_EQ(full.truncated, false) << "protected names are not counted";

    writeFile(many / "g", "");
    const ProjectSyncResult over = storeA.handle(requestOf(Operation::List, "many"), rootA);
    EXPECT_EQ(over.entries->size(), 1000U);
    EXPECT_EQ(over.truncated, true);
    // The cut follows the listing order: g sorts behind f999 and is the one left out, in whatever
    // order the directory returned the names.
    EXPECT_EQ(over.entries->back().name, "f999");
}

TEST_F(FolderProjectSyncStoreTest, ManifestsAndInspectionKeyByProjectPaths)
{
    writeFile(rootA / "src" / "main.c", "int main;");
    writeFile(rootA / "src" / "lib" / "util.c", "util");
    writeFile(rootA / "README", "read me");

    const auto scoped = [&](const std::string& path) {
        return *storeA.handle(manualRequest(Operation::ScopedManifest, path), rootA).manifest;
    };
    // The keys start at the project's root and not at the chosen folder, so src/main.c keeps its
    // prefix.
    EXPECT_EQ(scoped("src"), (AmbrelProtocol::SyncManifest{
                                 {"src/lib/util.c", stateOf("util")}, {"src/main.c", stateOf("int main;")}}));
    EXPECT_EQ(scoped("").size(), 3U);
    EXPECT_EQ(scoped("src/missing"), AmbrelProtocol::SyncManifest{});
    EXPECT_EQ(errorOf([&] { scoped("README"); }), invalid("Choose a canonical project folder, not a symbolic link."));

    const auto inspected = [&](const std::string& path) {
        return *storeA.handle(manualRequest(Operation::Inspect, path), rootA).manifest;
    };
    // Inspection describes a single file as a manifest with one entry; a file that is gone gives
    // an empty manifest, not an error.
    EXPECT_EQ(inspected("README"), (AmbrelProtocol::SyncManifest{{"README", stateOf("read me")}}));
    EXPECT_EQ(inspected("gone"), AmbrelProtocol::SyncManifest{});
}

// None of the files named here exists. Most answers still complain about the request itself, so
// the fields are checked before the disk is looked at.
TEST_F(FolderProjectSyncStoreTest, RefusesRequestsWithoutTheirFields)
{
    const SyncFileState state = stateOf("x");
    ProjectSyncRequest readWithoutOffset = readRequest("f", state, 0);
    readWithoutOffset.offset.reset();
    // The state has a size of 1, so a read at offset 2 lies beyond the end and is refused, as is
    // -1. Only the last case has all its fields, and so it gets as far as finding the file
    // missing.
    const std::pair<ProjectSyncRequest, std::string> cases[] = {
        {requestOf(Operation::List), "Missing folder path."},
        {requestOf(Operation::Inspect, "f"), "Select a file for manual transfer."},
        {manualRequest(Operation::Inspect), "Select a file for manual transfer."},
        {requestOf(Operation::ScopedManifest, ""), "Select a folder for manual transfer."},
        {manualRequest(Operation::ScopedManifest), "Select a folder for manual transfer."},
        {requestOf(Operation::Read, "f"), "Invalid project read request."},
        {readWithoutOffset, "Invalid project read request."},
        {readRequest("f", state, -1), "Invalid project read request."},
        {readRequest("f", state, 2), "Invalid project read request."},
        {requestOf(Operation::Remove, "f"), "Deleting a project file requires its baseline."},
        {removeRequest("f", state), conflictOf("f")},
    };
    for (const auto& [request, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(errorOf([&] { storeA.handle(request, rootA); }), invalid(message));
    }
}

TEST_F(FolderProjectSyncStoreTest, ReadsServeOnlyTheStateThePreviewSaw)
{
    const std::string content = randomContent(2 * chunk + 5, 3);
    writeFile(rootA / "f.bin", content);
    const SyncFileState state = stateOf(content);

    EXPECT_EQ(storeA.handle(readRequest("f.bin", state, 2 * chunk), rootA).data, bytesOf(content.substr(2 * chunk)));
    // Reading exactly at the end is allowed and gives empty data; only offsets beyond it are
    // invalid.
    EXPECT_EQ(storeA.handle(readRequest("f.bin", state, state.size), rootA).data, Foundation::Bytes{});

    // A file remembered as checked is hashed again once written, even when its size and
    // modification time are put back.
    waitPastChangeTime(rootA / "f.bin");
    storeA.handle(readRequest("f.bin", state, 0), rootA);
    struct stat before {};
    ::stat((rootA / "f.bin").c_str(), &before);
    {
        // Overwrites one byte in place, so the inode and the size stay the same.
        const Platform::UniqueFd file(::open((rootA / "f.bin").c_str(), O_WRONLY));
        ASSERT_EQ(::pwrite(file.get(), "!", 1, 7), 1);
        // Access and modification time can be set back, but the kernel moves the change time on
        // with each of these calls. That is the trace by which the edit can be noticed.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(file.get(), times), 0);
    }
    // This read follows directly on the one at offset 0, yet the change is still found.
    EXPECT_EQ(errorOf([&] { storeA.handle(readRequest("f.bin", state, chunk), rootA); }), invalid(conflictOf("f.bin")));

    // Later chunks of a manual read compare type and size only.
    ProjectSyncRequest manual = readRequest("f.bin", state, chunk);
    manual.manual = true;
    // The overwritten byte is still in the file, but the size is the announced one, so the chunk
    // is served.
    EXPECT_EQ(storeA.handle(manual, rootA).data->size(), static_cast<std::size_t>(chunk));
    fs::resize_file(rootA / "f.bin", 10);
    EXPECT_EQ(errorOf([&] { storeA.handle(manual, rootA); }), invalid("Source file changed during manual transfer."));
    fs::remove(rootA / "f.bin");
    EXPECT_EQ(errorOf([&] { storeA.handle(manual, rootA); }), invalid("Source file changed during manual transfer."));
    // The same missing file is a conflict for an automatic read, whose message differs from that
    // of a manual one.
    EXPECT_EQ(errorOf([&] { storeA.handle(readRequest("f.bin", state, 0), rootA); }), invalid(conflictOf("f.bin")));
    // A folder under the file's name gets an answer of its own instead of counting as a changed
    // file.
    fs::create_directories(rootA / "f.bin");
    EXPECT_EQ(errorOf([&] { storeA.handle(readRequest("f.bin", state, 0), rootA); }),
        invalid("Project sync requires a regular file: f.bin"));
}

// A chunk after one read here comes from the file that chunk opened only for the same state
// and the next offset; any other read proves the file again.
TEST_F(FolderProjectSyncStoreTest, AReadGoesOnFromItsOpenFileOnlyForTheSameStateAtTheNextOffset)
{
    const std::string content = randomContent(3 * chunk, 4);
    writeFile(rootA / "f.bin", content);
    const SyncFileState state = stateOf(content);
    // The same size as the file, so nothing but the digest tells the two states apart.
    const SyncFileState other = stateOf(randomContent(3 * chunk, 5));

    storeA.handle(readRequest("f.bin", state, 0), rootA);
    // The offset is the next one, but the state is another. Going on from the open file would
    // serve bytes the caller did not ask for.
    EXPECT_EQ(errorOf([&] { storeA.handle(readRequest("f.bin", other, chunk), rootA); }), invalid(conflictOf("f.bin")));
    // Starts a new sequence whose next offset is 49152; the following read asks for 98304 instead.
    storeA.handle(readRequest("f.bin", state, 0), rootA);
    EXPECT_EQ(storeA.handle(readRequest("f.bin", state, 2 * chunk), rootA).data, bytesOf(content.substr(2 * chunk)))
        << "a read that skips ahead still serves the file";
    // Goes back after a read that ended at 147456, so this is not a continuation either, and the
    // right bytes must still come.
    EXPECT_EQ(storeA.handle(readRequest("f.bin", state, chunk), rootA).data, bytesOf(content.substr(chunk, chunk)));
}

// A removal keeps its copy without being marked manual, unlike an upload.
TEST_F(FolderProjectSyncStoreTest, ARemovalKeepsACopyAndNeverTakesAFolder)
{
    const std::string content = randomContent(3000, 4);
    writeFile(rootB / "docs" / "old.txt", content);

    EXPECT_EQ(storeB.handle(removeRequest("docs/old.txt", stateOf(content)), rootB), ProjectSyncResult{});

    EXPECT_FALSE(fs::exists(rootB / "docs" / "old.txt"));
    EXPECT_TRUE(fs::is_directory(rootB / "docs")) << "emptied folders stay";
    const auto copies = backupCopies();
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(copies[0].filename(), "old.txt");
    // The content is written once more outside both roots, so that cmp can compare the copy with
    // it byte by byte; exit code 0 means equal.
    writeFile(folder.path() / "original", content);
    EXPECT_EQ(Platform::runProcessToCompletion({.executable = "/usr/bin/cmp",
                  .arguments = {copies[0].string(), (folder.path() / "original").string()}})
                  .exit->number,
        0);

    // A folder put in the file's place after the last check survives with what it holds.
    writeFile(rootB / "docs" / "f.txt", "f");
    // The hook also runs before a removal. By then the file has passed its check, so only the
    // removing call itself can still notice the folder.
    beforeReplacing = [&](const fs::path& file) {
        fs::remove(file);
        writeFile(file / "inside.txt", "kept");
    };
    // The failure comes from the system call and not as a refusal of the store, so it is caught by
    // its own type here.
    try {
        storeB.handle(removeRequest("docs/f.txt", stateOf("f")), rootB);
        ADD_FAILURE() << "a folder was removed";
    } catch (const std::system_error& error) {
        // Linux reports EISDIR when unlink meets a folder. A removal that also took folders, as a
        // recursive one does, would have deleted the file inside.
        EXPECT_EQ(error.code().value(), EISDIR);
    }
    EXPECT_EQ(TestSupport::readFile(rootB / "docs" / "f.txt" / "inside.txt"), "kept");
}

} // namespace FolderProjectSyncStoreTests

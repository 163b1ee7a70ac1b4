/*
 * Checks how the controller answers file requests: listing, reading and searching a project,
 * reading session attachments, and listing and writing the agent memory files. `FilesFixture`
 * holds the temporary folders, the policies, the clock and the log of execution calls. Its `run`
 * builds a new harness over them each time, so files on disk carry over between requests while the
 * controller's own state does not. Requests on a Client work on the local project folder, while a
 * gateway's forwarded project requests on a Proxy go to `RecordingExecution`, which answers from
 * `toolAnswer`.
 */
#include "Ambrel/Dispatch/HostController.hpp"

#include "DispatchHarness.hpp"

#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "AsyncTestSupport.hpp"
#include "Platform/ProcessRun.hpp"
#include "GitCommandLine.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace HostControllerFilesTests {

using namespace DispatchHarness;
using AmbrelProtocol::MacRole;
using Ambrel::Host::ClientExecutionMode;
using Code = RPCErrorInfo::Code;

namespace {

// Expected refusals, compared by code and text. Several share the Forbidden code, so only the text
// shows which check turned a request down.
const RPCErrorInfo outside{Code::Forbidden, "The path is outside the project folder"};
const RPCErrorInfo invalidPath{Code::Invalid, "Invalid path"};
const RPCErrorInfo internal{Code::InternalError, "The Mac couldn't complete the request."};
// Two texts for the same switch: listing, reading and searching files answer with the first, the
// memory file methods with the second.
const RPCErrorInfo browsingOff{Code::Forbidden, "File browsing is turned off on this Mac"};
const RPCErrorInfo browsingDisabled{Code::Forbidden, "File browsing is disabled."};
const RPCErrorInfo onlyMemoryFiles{Code::Forbidden, "Only agent memory files can be edited"};
const RPCErrorInfo tooLarge{Code::Invalid, "File is too large"};
const RPCErrorInfo noAccess{Code::Forbidden, "You don't have access to this project on this Mac"};
const RPCErrorInfo sessionNotFound{Code::NotFound, "Session not found"};

// Requester ids that `config` gives a policy of their own. The default requester, "phone-1", has
// none.
const std::string viewer = "phone-view";
const std::string filesOff = "phone-files-off";
const std::string workspaceRevision = "1d5c7a9e-2b4f-4c6d-8e0a-3f5b7d9c1e2a";

using TestSupport::writeFile;

// A fatal assertion returns only from the function it is in, so after a failed command the test is
// marked failed but carries on.
void git(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    const auto result = TestSupport::runGitIn(folder, std::move(arguments));
    ASSERT_EQ(result.status, 0) << result.error;
}

// An execution component that answers each tool with `answer` and records the calls.
class RecordingExecution : public Ambrel::Execution::VMExecution {
public:
    RecordingExecution(Setup setup, CallLog& log, Foundation::JSONValue answer)
        : setup_(std::move(setup))
        , log_(log)
        , answer_(std::move(answer))
    {
    }
    // The turn and snapshot steps do nothing and leave no entry, so the log can't show whether
    // they were called.
    asio::awaitable<Foundation::JSONValue> start() override { co_return Foundation::JSONValue(); }
    asio::awaitable<void> resumeTurn() override { co_return; }
    asio::awaitable<std::string> snapshotCode() override { co_return ""; }
    asio::awaitable<std::optional<std::string>> restoreCode(std::string) override { co_return std::nullopt; }
    asio::awaitable<void> finishIOSJobs() override { co_return; }
    asio::awaitable<Foundation::JSONValue> callTool(std::string name, Foundation::JSONValue arguments) override
    {
        // Puts the tool, its arguments and the setup into one entry, so a single comparison covers
        // where, for whom and with which rights the tool ran. The setup must carry a workspace, as
        // it is dereferenced unchecked.
        log_.add("tool " + name + " " + arguments.compactString() + " in " + setup_.workspace->workspacePath + " for "
            + setup_.gateway + " " + setup_.projectId + (setup_.readOnly ? " read-only" : ""));
        // The call is logged first, so a failing tool still leaves its entry. Null is also what
        // the fixture starts with, so a test that wants a result must set `toolAnswer`.
        if (answer_.isNull())
            throw RPCErrorInfo(Code::Timeout, "The execution component did not answer.");
        co_return answer_;
    }
    asio::awaitable<void> stopTurn() override { co_return; }
    asio::awaitable<void> verifyAccess() override { co_return; }
    asio::awaitable<void> close() override
    {
        log_.add("close");
        co_return;
    }

private:
    Setup setup_;
    CallLog& log_;
    Foundation::JSONValue answer_;
};

// A local project "p1" in a git repository, a Client-owned project "p2" for the gateway's
// forwarded requests, and the harness's data root, index clock and execution components.
class FilesFixture {
public:
    // Only the project folder is made here; the data root and the workspace folder are not.
    FilesFixture()
    {
        std::filesystem::create_directories(project);
    }

    Ambrel::Host::HostConfig config() const
    {
        Ambrel::Host::HostConfig config;
        // Both projects share one folder on disk and differ, apart from id and name, only in the
        // last field, the owner. That field sends p2's requests to an execution component.
        config.projects.push_back(Ambrel::Host::Project{"p1", "One", project.string(), std::nullopt, {}, std::nullopt});
        config.projects.push_back(Ambrel::Host::Project{"p2", "Two", project.string(), std::nullopt, {}, gateway});
        Ambrel::Host::DevicePolicy view;
        // Lets this requester see p1 but not change it, which the memory file test relies on for
        // its refused write.
        view.projectAccess["p1"] = AmbrelProtocol::AccessLevel::View;
        config.policies[viewer] = view;
        Ambrel::Host::DevicePolicy off;
        off.allowFiles = false;
        config.policies[filesOff] = off;
        Ambrel::Host::DevicePolicy workspace;
        // Names the folder the execution is told to work in; `RecordingExecution` puts this path
        // in its entries.
        workspace.executionWorkspace
            = AmbrelProtocol::ExecutionWorkspaceBinding{workspaceRevision, (folder.path() / "workspace").string()};
        config.policies[gateway] = workspace;
        return config;
    }

    // Runs `body` against a fresh harness of the role on three threads.
    template <typename T>
    T run(MacRole role, std::function<asio::awaitable<T>(Harness&)> body)
    {
        const auto mode = role == MacRole::Client ? std::optional(ClientExecutionMode::Local) : std::nullopt;
        return TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<T> {
            Harness harness(executor, folder.path(), role, mode, config(), {}, [&](Ambrel::Dispatch::HostServices& services, const Platform::Strand&) {
                services.dataRoot = dataRoot;
                // Time stands still unless a test adds to `seconds`. The counter is atomic because
                // the test and the controller may touch it from different threads.
                services.steadyNow = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load())); };
                // The answer is copied when the execution is made, so a later change to
                // `toolAnswer` reaches only the next one.
                services.makeExecution = [this](Ambrel::Execution::VMExecution::Setup setup) {
                    return std::make_shared<RecordingExecution>(std::move(setup), executions, toolAnswer);
                };
            });
            // Awaited here so that the harness, a local of this coroutine, lives until the body is
            // done.
            co_return co_await body(harness);
        });
    }

    // One request from `requester` in a fresh harness.
    RPCResponse call(MacRole role, RPCMethod method, const std::string& params, const std::string& requester = "phone-1")
    {
        return run<RPCResponse>(role, [&](Harness& harness) -> asio::awaitable<RPCResponse> {
            // An awaitable can't be copied and is used up by awaiting it, hence the move.
            auto answer = harness.handle(request("r-1", method, params), device(requester));
            co_return co_await std::move(answer);
        });
    }

    // Declared first because `project` and `dataRoot` are built from its path.
    TestSupport::TemporaryFolder folder;
    std::filesystem::path project = folder.path() / "project";
    std::filesystem::path dataRoot = folder.path() / "data";
    std::atomic<std::int64_t> seconds{1000};
    CallLog executions;
    Foundation::JSONValue toolAnswer;
};

// Reports an error without stopping the test, then decodes JSON null in place of the missing
// result. The message is read only when the check fails, so a response without an error is never
// dereferenced.
template <typename T>
T resultOf(const RPCResponse& response)
{
    EXPECT_FALSE(response.error) << response.error->message;
    return AmbrelProtocol::wireDecode<T>(response.result.value_or(Foundation::JSONValue()));
}

// Keeps the order of the entries, so comparing the paths also checks how the answer is sorted.
std::vector<std::string> entryPaths(const AmbrelProtocol::FilesListResult& result)
{
    std::vector<std::string> paths;
    for (const auto& entry : result.entries)
        paths.push_back(entry.path);
    return paths;
}

std::string json(const Foundation::JSONValue& value)
{
    return value.compactString();
}

} // namespace

TEST(HostControllerFiles, ListsAndReadsALocalGitProjectInsideItsFolderOnly)
{
    FilesFixture fixture;
    git(fixture.project, {"init", "-q"});
    writeFile(fixture.project / "README.md", "hello");
    writeFile(fixture.project / "src/main.cpp", "int main() {}");
    const auto client = MacRole::Client;

    const auto root = resultOf<AmbrelProtocol::FilesListResult>(
        fixture.call(client, RPCMethod::FilesList, R"({"projectId":"p1","path":""})"));
    // The folder comes before the file, and the `.git` folder that `git init` made is not listed.
    EXPECT_EQ(entryPaths(root), (std::vector<std::string>{"src", "README.md"}));
    // Git's mark for an untracked file; nothing was added to the index.
    EXPECT_EQ(root.entries[1].gitStatus, "??");

    const auto climbed = fixture.call(client, RPCMethod::FilesList, R"({"projectId":"p1","path":".."})");
    EXPECT_EQ(climbed.error, outside);

    // A leading slash means the project folder, not the root of the disk, and ".." is accepted as
    // long as the resolved path stays inside. The answer repeats the path as it was asked, not as
    // it was resolved.
    const auto content = resultOf<AmbrelProtocol::FileContent>(
        fixture.call(client, RPCMethod::FilesRead, R"({"projectId":"p1","path":"/src/../README.md","maxBytes":100})"));
    EXPECT_EQ(content.path, "/src/../README.md");
    EXPECT_EQ(content.text, "hello");

    // One step up from the project is the fixture's own folder, so this path leaves the project
    // even though it stays in the temporary tree.
    const auto escaped
        = fixture.call(client, RPCMethod::FilesRead, R"({"projectId":"p1","path":"../host.json","maxBytes":100})");
    EXPECT_EQ(escaped.error, outside);
}

TEST(HostControllerFiles, ReadsOnlyTheCheckedSessionsOwnAttachmentFolder)
{
    FilesFixture fixture;
    const auto attachments = fixture.dataRoot / "attachments";
    writeFile(attachments / "s-a/notes.txt", "from A");
    writeFile(attachments / "s-b/secret.txt", "from B");
    TestSupport::TemporaryFolder elsewhere;
    writeFile(elsewhere.path() / "leak.txt", "outside");
    // The session's folder is itself a link to a separate temporary folder, so a check on the path
    // text alone would let the file through.
    std::filesystem::create_directory_symlink(elsewhere.path(), attachments / "s-c");
    struct Case {
        const char* name;
        std::string path;
        std::optional<RPCErrorInfo> refusal;
    };
    // The first piece of the path names the session, and the rest is looked up in that session's
    // folder. Climbing from s-a into s-b is refused although the same gateway owns both, because
    // only s-a was checked. A session of another gateway is reported as not found, not as
    // forbidden, so the answer doesn't reveal that it exists.
    const Case cases[] = {
        {"own file", "s-a/notes.txt", std::nullopt},
        {"own file, extra slashes", "//s-a//notes.txt/", std::nullopt},
        {"climbing into another session", "s-a/../s-b/secret.txt", outside},
        {"a linked session folder", "s-c/leak.txt", outside},
        {"no piece", "///", invalidPath},
        {"empty", "", invalidPath},
        {"another gateway's session", "s-other/x", sessionNotFound},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto response = fixture.run<RPCResponse>(MacRole::Proxy, [&](Harness& harness) -> asio::awaitable<RPCResponse> {
            std::vector<ListedSession> listed{{"s-a", "p2", "u-1", gateway, 0}, {"s-b", "p2", "u-1", gateway, 0},
                {"s-c", "p2", "u-1", gateway, 0}, {"s-other", "p2", "u-1", workspaceGateway, 0}};
            // Each row has a harness of its own, so the sessions have to be entered again before
            // the request that names one.
            co_await enterSessions(harness, std::move(listed));
            auto params = Foundation::JSONValue::object({{"path", row.path}, {"maxBytes", 100}});
            auto answer = harness.handle(request("r-2", RPCMethod::FilesRead, json(params)), device(via(gateway)));
            co_return co_await std::move(answer);
        });
        if (row.refusal) {
            EXPECT_EQ(response.error, row.refusal);
            continue;
        }
        const auto content = resultOf<AmbrelProtocol::FileContent>(response);
        // The session's piece is gone from the answered path, and the extra slashes of the second
        // row leave no trace either.
        EXPECT_EQ(content.path, "notes.txt");
        EXPECT_EQ(content.text, "from A");
    }
}

TEST(HostControllerFiles, ReusesAProjectsSearchIndexForThirtySecondsAndBoundsTheLimit)
{
    FilesFixture fixture;
    // Fifty matching files, more than the largest limit of 40, so that the cap can show.
    for (int index = 0; index < 50; ++index)
        writeFile(fixture.project / ("file" + std::to_string(index) + ".txt"));
    // All searches share one harness; a new one for each would start without an index and hide the
    // reuse.
    const auto found = fixture.run<std::vector<std::size_t>>(MacRole::Client, [&](Harness& harness)
        -> asio::awaitable<std::vector<std::size_t>> {
        std::vector<std::size_t> counts;
        // A coroutine lambda reads its captures through the lambda object, so it is kept in a
        // local that outlives each awaited search.
        const auto search = [&](const std::string& query, int limit) -> asio::awaitable<std::size_t> {
            auto params = Foundation::JSONValue::object({{"projectId", "p1"}, {"query", query}, {"limit", limit}});
            auto answer = harness.handle(request("r-3", RPCMethod::FilesSearch, json(params)), device("phone-1"));
            const auto response = co_await std::move(answer);
            co_return resultOf<AmbrelProtocol::FilesListResult>(response).entries.size();
        };
        counts.push_back(co_await search("late", 10));
        // Written after the first search has built the index at second 1000. The next search, at
        // 1010, still misses the file.
        writeFile(fixture.project / "late.txt");
        fixture.seconds += 10;
        counts.push_back(co_await search("late", 10));
        // Now 1031, so the index is 31 seconds old and is built again. It was last used only 21
        // seconds ago, which shows that its age counts from when it was built, not from its last
        // use.
        fixture.seconds += 21;
        counts.push_back(co_await search("late", 10));
        // Limits below one are raised to one, so 0 and -5 each give a single entry, and 500 is
        // lowered to 40.
        counts.push_back(co_await search("file", 0));
        counts.push_back(co_await search("file", -5));
        counts.push_back(co_await search("file", 500));
        co_return counts;
    });
    EXPECT_EQ(found, (std::vector<std::size_t>{0, 0, 1, 1, 1, 40}));
}

TEST(HostControllerFiles, SearchEntriesCarryTheirPathAndAbsolutePathOnly)
{
    FilesFixture fixture;
    // No repository is set up here, so the search has to work in a plain folder as well.
    writeFile(fixture.project / "docs/guide.md");
    const auto result = resultOf<AmbrelProtocol::FilesListResult>(
        fixture.call(MacRole::Client, RPCMethod::FilesSearch, R"({"projectId":"p1","query":"doc","limit":5})"));
    // Fatal, since the entries are indexed below. The query "doc" finds both the folder and the
    // file in it, whose path contains the folder's name.
    ASSERT_EQ(result.entries.size(), 2u);
    const auto& folder = result.entries[0];
    // A folder's path ends in a slash while its absolute path does not. The optional fields in
    // between stay empty.
    EXPECT_EQ(folder, (AmbrelProtocol::FileEntry{"docs", "docs/", true, std::nullopt, std::nullopt, std::nullopt,
                          (fixture.project / "docs").string()}));
    EXPECT_EQ(result.entries[1].path, "docs/guide.md");
}

TEST(HostControllerFiles, ForwardsAGatewaysFileRequestsToOneReadOnlyExecutionEach)
{
    FilesFixture fixture;
    const std::string workspace = (fixture.folder.path() / "workspace").string();
    struct Case {
        const char* name;
        RPCMethod method;
        std::string params;
        Foundation::JSONValue answer; // Null: the tool fails.
        std::string toolCall;
        std::optional<RPCErrorInfo> refusal;
    };
    const auto listed = Foundation::JSONValue::object({{"entries", Foundation::JSONValue::array({})}});
    // The search limit is brought into 1 to 40 before the tool sees it: 500 becomes 40 and -3
    // becomes 1. A read's `maxBytes` of -1 goes through unchanged. The project's id is not among
    // the arguments; it reaches the execution through its setup. An answer of the wrong shape
    // becomes an internal error, while an error the tool throws is passed on as it is.
    const Case cases[] = {
        {"search bounds a large limit", RPCMethod::FilesSearch, R"({"projectId":"p2","query":"a","limit":500})",
            listed, R"(tool files_search {"limit":40,"query":"a"})", std::nullopt},
        {"search bounds a negative limit", RPCMethod::FilesSearch, R"({"projectId":"p2","query":"a","limit":-3})",
            listed, R"(tool files_search {"limit":1,"query":"a"})", std::nullopt},
        {"list", RPCMethod::FilesList, R"({"projectId":"p2","path":"src"})", listed,
            R"(tool files_list {"path":"src"})", std::nullopt},
        {"read", RPCMethod::FilesRead, R"({"projectId":"p2","path":"a.txt","maxBytes":-1})",
            Foundation::JSONValue::object({{"path", "a.txt"}, {"mimeType", "text/plain"}, {"size", 0}, {"truncated", false}}),
            R"(tool files_read {"maxBytes":-1,"path":"a.txt"})", std::nullopt},
        {"an answer that does not decode", RPCMethod::FilesSearch, R"({"projectId":"p2","query":"a","limit":1})",
            Foundation::JSONValue::object({{"entries", 5}}), R"(tool files_search {"limit":1,"query":"a"})", internal},
        {"a failing tool", RPCMethod::FilesList, R"({"projectId":"p2","path":""})", Foundation::JSONValue(),
            R"(tool files_list {"path":""})", RPCErrorInfo(Code::Timeout, "The execution component did not answer.")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The fixture is shared by the rows, so the last row's calls must go first. The answer has
        // to be set before the request, as the execution copies it when it is made.
        fixture.executions.clear();
        fixture.toolAnswer = row.answer;
        const auto response = fixture.call(MacRole::Proxy, row.method, row.params, via(gateway));
        EXPECT_EQ(response.error, row.refusal);
        // Exactly one tool call and one `close`, also for the rows that fail, so an execution is
        // not left open after an error.
        EXPECT_EQ(fixture.executions.calls(),
            (std::vector<std::string>{row.toolCall + " in " + workspace + " for " + gateway + " p2 read-only", "close"}));
    }
}

TEST(HostControllerFiles, AGatewaySeesPathsRelativeToItsWorkspaceNeverWhereThisComputerKeepsIt)
{
    FilesFixture fixture;
    const std::string workspace = (fixture.folder.path() / "workspace").string();
    // Name and path are the same for these entries, so only the absolute path tells the cases
    // apart.
    const auto entry = [](const std::string& path, const std::string& absolute) {
        return Foundation::JSONValue::object(
            {{"name", path}, {"path", path}, {"isDirectory", false}, {"absolutePath", absolute}});
    };
    // Three places for a file: in the workspace, elsewhere on the disk, and in a neighbouring
    // folder whose name merely starts with the workspace's. The last would pass a plain comparison
    // of the path's beginning.
    fixture.toolAnswer = Foundation::JSONValue::object({{"entries",
        Foundation::JSONValue::array({entry("a.txt", workspace + "/p2/a.txt"), entry("b.txt", "/etc/b.txt"),
            entry("c.txt", workspace + "-other/c.txt")})}});
    for (const auto& [method, params] : {std::pair(RPCMethod::FilesList, R"({"projectId":"p2","path":"/"})"),
             std::pair(RPCMethod::FilesSearch, R"({"projectId":"p2","query":"t","limit":5})")}) {
        const auto result
            = resultOf<AmbrelProtocol::FilesListResult>(fixture.call(MacRole::Proxy, method, params, via(gateway)));
        // An entry outside the workspace loses its absolute path but is still listed.
        ASSERT_EQ(result.entries.size(), 3u);
        EXPECT_EQ(result.entries[0].absolutePath, "p2/a.txt");
        EXPECT_EQ(result.entries[1].absolutePath, std::nullopt);
        EXPECT_EQ(result.entries[2].absolutePath, std::nullopt);
    }
}

TEST(HostControllerMemoryFiles, ListsTheFourFilesWithTextOnlyForSmallRegularUTF8Files)
{
    FilesFixture fixture;
    const auto empty = resultOf<AmbrelProtocol::MemoryFilesListResult>(
        fixture.call(MacRole::Client, RPCMethod::MemoryFilesList, R"({"projectId":"p1"})"));
    // A missing file is listed too, marked as absent with empty text, and the order is fixed.
    EXPECT_EQ(empty.files, (std::vector<AmbrelProtocol::MemoryFile>{
                               {"CLAUDE.md", false, ""}, {"AGENTS.md", false, ""}, {"GEMINI.md", false, ""},
                               {".cursorrules", false, ""}}));

    // The byte 0xFF never occurs in UTF-8, so this can't be shown as text.
    writeFile(fixture.project / "CLAUDE.md", "\xff\xfe not text");
    // Opening a pipe for reading normally waits for a writer, and none comes here, so a plain open
    // would hang the test.
    ASSERT_EQ(::mkfifo((fixture.project / "AGENTS.md").c_str(), 0600), 0);
    // Larger than the 512,000 bytes at which a write is refused in the next test.
    writeFile(fixture.project / "GEMINI.md", std::string(600'000, 'g'));
    writeFile(fixture.project / ".cursorrules", "Be brief.");
    const auto listed = resultOf<AmbrelProtocol::MemoryFilesListResult>(
        fixture.call(MacRole::Client, RPCMethod::MemoryFilesList, R"({"projectId":"p1"})"));
    // The three unsuitable files count as existing with empty text, and they don't keep the last
    // one from being read.
    EXPECT_EQ(listed.files, (std::vector<AmbrelProtocol::MemoryFile>{
                                {"CLAUDE.md", true, ""}, {"AGENTS.md", true, ""}, {"GEMINI.md", true, ""},
                                {".cursorrules", true, "Be brief."}}));
}

TEST(HostControllerMemoryFiles, WritesOnlyTheFourNamesUnderTheSizeLimitKeepingTheFilesMode)
{
    FilesFixture fixture;
    // Stricter than the 0644 a new file gets, so a write that replaced the file without restoring
    // its mode would show.
    writeFile(fixture.project / "CLAUDE.md", "old");
    ::chmod((fixture.project / "CLAUDE.md").c_str(), 0600);
    struct Case {
        const char* name;
        std::string path;
        std::size_t bytes;
        std::string requester;
        std::optional<RPCErrorInfo> refusal;
    };
    // The limit itself is excluded: 511,999 bytes pass and 512,000 don't. Names are matched
    // exactly, so "claude.md" is refused even where the volume would treat it as the same file,
    // and "./CLAUDE.md" is refused although it leads to an allowed one. The view-only row uses a
    // permitted name and size, leaving access as the only reason to refuse.
    const Case cases[] = {
        {"largest text", "CLAUDE.md", 511'999, "phone-1", std::nullopt},
        {"one byte more", "CLAUDE.md", 512'000, "phone-1", tooLarge},
        {"a new file", "AGENTS.md", 3, "phone-1", std::nullopt},
        {"another letter case", "claude.md", 3, "phone-1", onlyMemoryFiles},
        {"through the current folder", "./CLAUDE.md", 3, "phone-1", onlyMemoryFiles},
        {"in a subfolder", "sub/CLAUDE.md", 3, "phone-1", onlyMemoryFiles},
        {"view only", "GEMINI.md", 3, viewer, noAccess},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto params = Foundation::JSONValue::object(
            {{"projectId", "p1"}, {"path", row.path}, {"text", std::string(row.bytes, 'w')}});
        const auto response = fixture.call(MacRole::Client, RPCMethod::MemoryFileWrite, json(params), row.requester);
        EXPECT_EQ(response.error, row.refusal);
        if (!row.refusal) {
            // The rows share one folder, so this also shows that the text of the second write to a
            // path isn't mixed with older contents.
            EXPECT_EQ(TestSupport::readFile(fixture.project / row.path), std::string(row.bytes, 'w'));
        }
    }
    // Checked after the rows: the overwritten file keeps 0600, the new one has 0644, and the
    // refused view-only write left no file behind.
    EXPECT_EQ(TestSupport::permissionsOf(fixture.project / "CLAUDE.md"), 0600u);
    EXPECT_EQ(TestSupport::permissionsOf(fixture.project / "AGENTS.md"), 0644u);
    EXPECT_FALSE(std::filesystem::exists(fixture.project / "GEMINI.md"));
}

TEST(HostControllerFiles, ChecksFileBrowsingBeforeOrAfterDecodingByMethod)
{
    FilesFixture fixture;
    struct Case {
        const char* name;
        RPCMethod method;
        std::string params;
        std::string expectedPrefix;
    };
    // The memory methods look at the switch first, so even malformed parameters get the refusal.
    // The other methods decode first: a list without its path is reported as invalid, and only
    // well-formed requests reach the switch. The read names a session that was never entered and
    // still gets the switch's refusal, so that check comes before the session lookup.
    const Case cases[] = {
        {"memory list, malformed", RPCMethod::MemoryFilesList, R"({"projectId":5})", browsingDisabled.message},
        {"memory write, malformed", RPCMethod::MemoryFileWrite, "{}", browsingDisabled.message},
        {"files list, malformed", RPCMethod::FilesList, R"({"projectId":"p1"})", "Invalid parameters: "},
        {"files list", RPCMethod::FilesList, R"({"projectId":"p1","path":""})", browsingOff.message},
        {"files read", RPCMethod::FilesRead, R"({"path":"s/x","maxBytes":1})", browsingOff.message},
        {"files search", RPCMethod::FilesSearch, R"({"projectId":"p1","query":"","limit":1})", browsingOff.message},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto response = fixture.call(MacRole::Client, row.method, row.params, filesOff);
        // Fatal, because the next line dereferences the error.
        ASSERT_TRUE(response.error);
        // Only the beginning is compared, since a decoding error goes on with details after
        // "Invalid parameters: ".
        EXPECT_TRUE(response.error->message.starts_with(row.expectedPrefix)) << response.error->message;
    }
}

} // namespace HostControllerFilesTests

// The execution component as the host runs it: a workspace execution under the host's python3,
// its tools sent as bounded requests. Failed tool calls leave the execution open.
#include "ACP/JSONRPCError.hpp"
#include "AsyncTestSupport.hpp"
#include "ExecutionHarness.hpp"
#include "GitCommandLine.hpp"
#include "Platform/ProcessRun.hpp"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace GuestWorkerThroughExecutionTests {

using namespace TestSupport::Execution;
using Foundation::JSONValue;
using TestSupport::readFile;
using TestSupport::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tool's result as JSON, or the component's error message after "error: ".
asio::awaitable<nlohmann::json> call(std::shared_ptr<GuestWorkerExecution> execution, std::string method,
    nlohmann::json params = nlohmann::json::object())
{
    JSONValue sent = JSONValue::fromDocument(params);
    std::optional<std::string> refusal;
    JSONValue result;
    // Only ACP::JSONRPCError is turned into text. Any other exception leaves this coroutine and
    // reaches the test, so a different kind of failure does not pass for a refusal.
    try {
        auto asking = execution->request(std::move(method), std::move(sent), 30s);
        result = co_await std::move(asking);
    } catch (const ACP::JSONRPCError& error) {
        refusal = "error: " + error.message();
    }
    co_return refusal ? nlohmann::json(*refusal) : result.document();
}

// Tells a refusal from a result by the prefix that call puts before the message. A tool whose
// result was itself a string beginning that way would be mistaken for one.
bool isRefusal(const nlohmann::json& answer)
{
    return answer.is_string() && answer.get<std::string>().starts_with("error: ");
}

// Looks for the marker in the full command lines of running processes, so it has to be text no
// unrelated process carries; that is why the tests sleep for odd times such as 2731 seconds. If
// pgrep gives no exit status, the answer is false, the same as for no match.
bool running(const std::string& marker)
{
    const auto found = Platform::runProcessToCompletion(
        {.executable = "/usr/bin/pgrep", .arguments = {"-f", marker}, .timeout = std::chrono::seconds(10)});
    return found.exit && found.exit->succeeded();
}

// A started workspace execution of the real component in project "app".
asio::awaitable<std::shared_ptr<GuestWorkerExecution>> started(Harness& host)
{
    // The component has to be in place before the execution that runs it is started. The caller
    // closes the execution.
    host.installRealComponent();
    auto execution = host.workspaceExecution("app");
    co_await execution->start();
    co_return execution;
}

TEST(GuestWorkerThroughExecution, FileToolsStayInTheProject)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        const fs::path root = host.root("app");
        writeFile(root / "src/app.txt", "hello\n");
        // Outside the project but within the test's own folder, so the test can check later that a
        // refused write did not reach it.
        writeFile(host.folder() / "outside/x", "outside\n");
        fs::create_symlink("/etc/passwd", root / "passwd-link");
        fs::create_directory_symlink(host.folder() / "outside", root / "linked-folder");
        fs::create_symlink(host.folder() / "outside/x", root / "src/link.txt");
        ::mkfifo((root / "pipe").c_str(), 0600);
        const auto execution = co_await started(host);
        // These leave the project by a parent step, by an absolute path, by a link as the last
        // part and by a link in the middle. The pipe lies inside but is no regular file: opening a
        // FIFO for reading normally waits for a writer, and none comes here.
        for (const std::string path : {"../x", "/etc/passwd", "passwd-link", "linked-folder/x", "pipe"}) {
            SCOPED_TRACE(path);
            const nlohmann::json readOutside = {{"path", path}};
            EXPECT_TRUE(isRefusal(co_await call(execution, "vm_read_file", readOutside)));
        }
        // An absolute path is accepted as long as it lies within the project, unlike the one
        // refused above.
        const nlohmann::json readInside = {{"path", (root / "src/app.txt").string()}};
        const nlohmann::json read = co_await call(execution, "vm_read_file", readInside);
        EXPECT_EQ(read.value("content", ""), "hello\n");
        // The limit for the content is 65536 bytes, inclusive: this write fills it exactly and the
        // next one is a single byte longer. The refused write must not leave even an empty file,
        // which is checked further down.
        const nlohmann::json writeFull = {{"path", "src/full.txt"}, {"content", std::string(65536, 'x')}};
        const nlohmann::json full = co_await call(execution, "vm_write_file", writeFull);
        EXPECT_EQ(full.value("bytes", 0), 65536);
        const nlohmann::json writeOver = {{"path", "src/over.txt"}, {"content", std::string(65537, 'x')}};
        EXPECT_TRUE(isRefusal(co_await call(execution, "vm_write_file", writeOver)));
        // The link sits inside the project but its target does not. The refusal alone would not
        // show that nothing was written, so the target's content is read back as well.
        const nlohmann::json writeThroughLink = {{"path", "src/link.txt"}, {"content", "changed"}};
        EXPECT_TRUE(isRefusal(co_await call(execution, "vm_write_file", writeThroughLink)));
        EXPECT_EQ(readFile(host.folder() / "outside/x"), "outside\n");
        EXPECT_FALSE(fs::exists(root / "src/over.txt"));
        EXPECT_EQ(host.expiries, 0);
        // After all these refusals the execution still has to prove its access, which a closed one
        // could not.
        co_await execution->verifyAccess();
        co_await execution->close();
    });
}

TEST(GuestWorkerThroughExecution, CommandsEndWithTheirGroupAndStopTurnEndsThem)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        // Heartbeats go on while commands run; one unanswered would close the execution.
        host.services.timing.heartbeatInterval = 100ms;
        host.services.timing.heartbeatIdentity = 2s;
        const auto execution = co_await started(host);
        const nlohmann::json exitThree = {{"command", "exit 3"}};
        EXPECT_EQ((co_await call(execution, "vm_exec", exitThree)).value("exitCode", -1), 3);
        // The shell ends right after the echo and leaves the sleep behind in its group. The check
        // below does not wait, so the group has to be gone by the time the answer arrives.
        const nlohmann::json leaveBackground = {{"command", "sleep 2731 & echo ok"}};
        const nlohmann::json background = co_await call(execution, "vm_exec", leaveBackground);
        EXPECT_EQ(background.value("stdout", ""), "ok\n");
        EXPECT_FALSE(running("sleep 2731"));
        // Running out of time is a normal result with timedOut set, not a refusal.
        const nlohmann::json outlast = {{"command", "sleep 30"}, {"timeoutSeconds", 1}};
        const nlohmann::json timedOut = co_await call(execution, "vm_exec", outlast);
        EXPECT_TRUE(timedOut.value("timedOut", false));
        // One second spans about ten heartbeat intervals of 100 ms, so the command has to finish
        // normally while heartbeats are exchanged.
        const nlohmann::json sleepOne = {{"command", "sleep 1"}};
        EXPECT_EQ((co_await call(execution, "vm_exec", sleepOne)).value("exitCode", -1), 0);

        // Shared with the completion handler, which fills it once the spawned call ends. The call
        // runs beside this coroutine because stop_turn has to be sent while the command is still
        // going.
        auto longCall = std::make_shared<std::optional<nlohmann::json>>();
        const nlohmann::json sleepLong = {{"command", "sleep 2732"}};
        asio::co_spawn(executor, call(execution, "vm_exec", sleepLong),
            [longCall](std::exception_ptr, nlohmann::json answer) { *longCall = std::move(answer); });
        // Waits until the command is really running. A stop sent earlier could overtake it, and
        // the call would then be refused instead of ended.
        auto starting = eventually([] { return running("sleep 2732"); });
        EXPECT_TRUE(co_await std::move(starting));
        const nlohmann::json stopped = {{"stopped", true}};
        EXPECT_EQ(co_await call(execution, "stop_turn"), stopped);
        auto ending = eventually([longCall] { return longCall->has_value(); });
        EXPECT_TRUE(co_await std::move(ending));
        // 143 is 128 + 15, the shell convention for a process ended by SIGTERM. The stopped call
        // thus still gets an ordinary result with an exit code.
        EXPECT_EQ(longCall->value_or(nullptr).value("exitCode", -1), 143);
        // Between stop_turn and resume_turn new commands are refused; the same command succeeds
        // after the resume.
        const nlohmann::json whileStopped = {{"command", "true"}};
        EXPECT_TRUE(isRefusal(co_await call(execution, "vm_exec", whileStopped)));
        co_await call(execution, "resume_turn");
        const nlohmann::json afterResume = {{"command", "true"}};
        EXPECT_EQ((co_await call(execution, "vm_exec", afterResume)).value("exitCode", -1), 0);
        EXPECT_EQ(host.expiries, 0);
        co_await execution->close();
    });
}

TEST(GuestWorkerThroughExecution, ARestoreBringsTheSnapshotBackAndItsBackupTheLaterState)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        const fs::path root = host.root("app");
        fs::create_directories(root);
        TestSupport::gitText(root, {"init", "-q"});
        writeFile(root / ".gitignore", "ignored.log\n");
        writeFile(root / "edited.txt", "first\n");
        writeFile(root / "deleted.txt", "deleted\n");
        TestSupport::gitText(root, {"add", "-A"});
        TestSupport::gitText(root, {"commit", "-qm", "first"});
        // Joins the changed files with the commit HEAD names. Equal texts before and after mean
        // that the restore left neither a difference in the files or the index nor a moved HEAD.
        const auto status = [&root] {
            return TestSupport::gitText(root, {"status", "--porcelain"}) + TestSupport::gitText(root, {"rev-parse", "HEAD"});
        };
        const std::string before = status();
        const auto execution = co_await started(host);
        // The snapshot answers with the id of a tree, which is all that a later restore needs.
        const std::string tree = (co_await call(execution, "code_snapshot")).value("tree", "");
        // One change of each kind after the snapshot: a deletion, an edit, a new file and a file
        // that git ignores.
        fs::remove(root / "deleted.txt");
        writeFile(root / "edited.txt", "second\n");
        writeFile(root / "added.txt", "added\n");
        writeFile(root / "ignored.log", "ignored\n");
        // The restore is asked for while the turn is stopped, and no resume follows. Unlike
        // vm_exec, code_restore is answered in that state.
        co_await call(execution, "stop_turn");
        const nlohmann::json restoreSnapshot = {{"tree", tree}};
        // The answer names a tree with the state that the restore replaced, which makes the
        // restore itself reversible.
        const std::string backup = (co_await call(execution, "code_restore", restoreSnapshot)).value("backup", "");
        EXPECT_EQ(readFile(root / "deleted.txt"), "deleted\n");
        EXPECT_EQ(readFile(root / "edited.txt"), "first\n");
        EXPECT_FALSE(fs::exists(root / "added.txt"));
        // Ignored files are outside what a restore touches: this one came after the snapshot and
        // still stays, while added.txt is removed.
        EXPECT_EQ(readFile(root / "ignored.log"), "ignored\n");
        EXPECT_EQ(status(), before);
        // Going back to the backup repeats the deletion too, so deleted.txt has to vanish again
        // and not merely be left over from the first restore.
        const nlohmann::json restoreBackup = {{"tree", backup}};
        co_await call(execution, "code_restore", restoreBackup);
        EXPECT_EQ(readFile(root / "edited.txt"), "second\n");
        EXPECT_EQ(readFile(root / "added.txt"), "added\n");
        EXPECT_FALSE(fs::exists(root / "deleted.txt"));
        // Forty digits have the length of a SHA-1 object id, but no such tree exists in the
        // repository, so the request is refused and the execution stays open.
        const nlohmann::json restoreUnknown = {{"tree", std::string(40, '0')}};
        EXPECT_TRUE(isRefusal(co_await call(execution, "code_restore", restoreUnknown)));
        EXPECT_EQ(host.expiries, 0);
        co_await execution->close();
    });
}

} // namespace GuestWorkerThroughExecutionTests

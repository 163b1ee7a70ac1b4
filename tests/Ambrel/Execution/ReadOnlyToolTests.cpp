// The dispatcher's file tools for a Client gateway: one temporary read-only execution in the
// environment the gateway's policy binds, closed after its one call.
#include "Ambrel/Execution/ReadOnlyTool.hpp"

#include "ACP/JSONRPCError.hpp"
#include "AmbrelProtocol/FileEntry.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "AsyncTestSupport.hpp"
#include "ExecutionHarness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ReadOnlyToolTests {

using namespace TestSupport::Execution;
using Ambrel::Execution::runReadOnlyTool;
using Ambrel::Execution::VMExecution;
using Ambrel::Execution::VMExecutionFactory;
using AmbrelProtocol::AccessLevel;
using Foundation::JSONValue;

const std::string unbound = "Configure an execution workspace or VM for this Client first.";

// The harness's executions, noting what each was made for.
struct RecordingFactory {
    // Holds copies in the order of the calls, so it can still be read after the executions are
    // closed.
    std::vector<ExecutionSetup> made;

    VMExecutionFactory factory(asio::any_io_executor executor, const Harness& host)
    {
        VMExecutionFactory inner = GuestWorkerExecution::factory(std::move(executor), host.services);
        // The returned factory keeps a pointer to this recorder, which must therefore outlive it,
        // but it owns its copy of the inner factory.
        return [this, inner](ExecutionSetup setup) {
            // Copied before the move on the next line, which may leave the setup empty.
            made.push_back(setup);
            return inner(std::move(setup));
        };
    }
};

bool launchedThroughTart(const Harness& host)
{
    const std::vector<std::string> calls = host.tart.calls();
    // The blank after the name matters: without it a VM called vm10 would match too.
    return std::any_of(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("exec -i vm1 "); });
}

// The tool's result, or the error message after "error: ".
asio::awaitable<nlohmann::json> readOnlyOutcome(
    VMExecutionFactory factory, const Harness& host, std::string tool, JSONValue arguments)
{
    try {
        // The host is held by reference, so the caller has to keep it alive until the awaitable
        // has finished.
        auto running = runReadOnlyTool(std::move(factory), std::move(tool), std::move(arguments), gateway, "app", host.config);
        const JSONValue result = co_await std::move(running);
        co_return result.document();
    } catch (const RPCErrorInfo& error) {
        // Both error types become the same kind of JSON string, so one comparison serves success
        // and failure. Any other exception passes through to the test.
        co_return "error: " + error.message;
    } catch (const ACP::JSONRPCError& error) {
        co_return "error: " + error.message();
    }
}

TEST(ReadOnlyTool, RunsInTheBoundEnvironmentPreferringTheMachine)
{
    struct Row {
        std::string name;
        bool vm;
        bool workspace;
        std::string failure; // Empty: the call succeeds.
        bool throughTart;
    };
    // A policy with both bindings selects the machine, whose access check then refuses a
    // policy that also names a workspace: nothing runs anywhere.
    const std::vector<Row> rows{
        {"machine", true, false, "", true},
        {"workspace", false, true, "", false},
        {"both", true, true, "error: Execution environment changed.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            host.changePolicy([&](auto& policy) {
                if (row.vm)
                    policy.executionVM = host.vmBinding();
                if (row.workspace)
                    policy.executionWorkspace = host.workspaceBinding();
                // View is enough here, as the tool only reads.
                policy.defaultAccess = AccessLevel::View;
            });
            RecordingFactory recording;
            auto listing = readOnlyOutcome(
                recording.factory(executor, host), host, "files_list", JSONValue::object({{"path", "src"}}));
            const nlohmann::json outcome = co_await std::move(listing);
            // On success the component answers with the call it received, so this equality shows
            // that the tool name and the arguments arrive unchanged.
            const nlohmann::json expected = row.failure.empty()
                ? nlohmann::json::parse(R"({"method":"files_list","params":{"path":"src"}})")
                : nlohmann::json(row.failure);
            EXPECT_EQ(outcome, expected);
            EXPECT_EQ(launchedThroughTart(host), row.throughTart);
            // Holds for the row with both bindings too: its execution is made first and refused
            // afterwards, before anything is launched.
            EXPECT_EQ(recording.made.size(), 1u);
            // A googletest ASSERT contains a plain return, which a coroutine does not allow. The
            // checks therefore go on after a failure, and front() on an empty vector has to be
            // avoided.
            const ExecutionSetup made = recording.made.empty() ? ExecutionSetup{} : recording.made.front();
            EXPECT_EQ(made.vm.has_value(), row.vm);
            // With both bindings the setup names only the machine, although the policy still holds
            // the workspace.
            EXPECT_EQ(made.workspace.has_value(), !row.vm);
            EXPECT_TRUE(made.readOnly);
            EXPECT_FALSE(made.onExpire);
            EXPECT_FALSE(made.localProject);
            // The refused row never launched a component, so there is no exit to wait for.
            if (row.failure.empty()) {
                EXPECT_TRUE(co_await host.componentExited()) << "the execution is closed after its call";
            }
        });
    }
}

TEST(ReadOnlyTool, WithoutABindingNothingIsMadeOrLaunched)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        // Even full access does not replace a binding.
        host.changePolicy([](auto& policy) { policy.defaultAccess = AccessLevel::Full; });
        RecordingFactory recording;
        auto reading = readOnlyOutcome(
            recording.factory(executor, host), host, "files_read", JSONValue::object({{"path", "a"}, {"maxBytes", 10}}));
        EXPECT_EQ(co_await std::move(reading), "error: " + unbound);
        // The refusal comes before the factory is asked, unlike the row with both bindings above,
        // where one setup is recorded.
        EXPECT_TRUE(recording.made.empty());
        EXPECT_TRUE(host.tart.calls().empty());
        EXPECT_TRUE(host.componentLog().empty());
    });
}

TEST(ReadOnlyTool, AFailedCallStillEndsTheComponent)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        // Tells the component to answer files_read with this error, so the failure comes from the
        // call itself and not from the launch.
        host.control({{"errors", {{"files_read", {{"code", -32000}, {"message", "File not found"}}}}}});
        host.changePolicy([&](auto& policy) { policy.executionWorkspace = host.workspaceBinding(); });
        auto reading = readOnlyOutcome(GuestWorkerExecution::factory(executor, host.services), host, "files_read",
            JSONValue::object({{"path", "missing"}, {"maxBytes", 10}}));
        const nlohmann::json outcome = co_await std::move(reading);
        EXPECT_EQ(outcome, "error: File not found");
        // The component must also end on the error path, or each failed call would leave a process
        // running.
        EXPECT_TRUE(co_await host.componentExited());
        EXPECT_EQ(host.expiries, 0) << "a temporary execution tells no owner";
    });
}

TEST(ReadOnlyTool, TheRealComponentsAnswersDecodeAsTheDevicesRecords)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        // From here on the answers come from the real component instead of an echo of the call, so
        // their shape can be checked.
        host.installRealComponent();
        TestSupport::writeFile(host.root() / "src" / "main.c", "int main(void) { return 0; }\n");
        host.changePolicy([&](auto& policy) {
            policy.executionWorkspace = host.workspaceBinding();
            policy.defaultAccess = AccessLevel::View;
        });
        // One factory serves both calls below, and each call makes its own execution from it.
        const VMExecutionFactory factory = GuestWorkerExecution::factory(executor, host.services);

        auto listing = runReadOnlyTool(factory, "files_list", JSONValue::object({{"path", "src"}}), gateway, "app", host.config);
        const JSONValue listed = co_await std::move(listing);
        const auto list = AmbrelProtocol::wireDecode<AmbrelProtocol::FilesListResult>(listed);
        // A wrong count does not stop the test, so the loop below visits what is there instead of
        // indexing the first entry.
        EXPECT_EQ(list.entries.size(), 1u);
        for (const AmbrelProtocol::FileEntry& entry : list.entries) {
            // The path is relative to the workspace root and includes the listed folder, not just
            // the file name.
            EXPECT_EQ(entry.path, "src/main.c");
            EXPECT_FALSE(entry.isDirectory);
        }

        // The file has 29 bytes and the limit is 9, which cuts the text right after "int main("
        // and sets the truncated flag.
        auto reading = runReadOnlyTool(
            factory, "files_read", JSONValue::object({{"path", "src/main.c"}, {"maxBytes", 9}}), gateway, "app", host.config);
        const JSONValue read = co_await std::move(reading);
        const auto content = AmbrelProtocol::wireDecode<AmbrelProtocol::FileContent>(read);
        EXPECT_EQ(content.path, "src/main.c");
        EXPECT_EQ(content.text, std::optional<std::string>("int main("));
        EXPECT_TRUE(content.truncated);
    });
}

} // namespace ReadOnlyToolTests

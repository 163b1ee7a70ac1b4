/*
 * Runs project registration against a fixture whose Proxy answers are scripted, and checks both
 * what the synchronizer publishes and what was sent. The first test follows one synchronizer
 * through three registrations of the same folder, so its steps depend on their order: a new
 * binding, the same binding found again, then a refusal once the workspace revision has moved on.
 * The second test builds a fresh fixture per row and shows that a registration without a usable
 * project leaves the bindings, the state file and the refresh list untouched.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "TestSupport.hpp"
#include "TwoWayHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ProjectSynchronizerRegistrationTests {

using namespace TwoWayHarness;
using TestSupport::writeFile;
using Code = RPCErrorInfo::Code;

namespace {

// The general status text both tests expect after a refusal; the specific reason is read from
// error() instead.
constexpr const char* failed = "Project registration failed.";

} // namespace

// Covers the whole life of one registration. The later steps reuse the binding, the call count and
// the scheduling count left by the earlier ones.
TEST(ProjectSynchronizerRegistration, BindsTheResolvedFolderOnceAndRefusesItUnderANewWorkspace)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        auto& proxy = *fixture.gateway;
        // Without a bound workspace the registration is refused before anything is sent, as the
        // first row of the next test shows.
        fixture.model.proxyHost->executionWorkspaceBound = true;
        const fs::path projects = fixture.folder.path() / "proxy-projects";
        answerRegistration(proxy, projects);
        writeFile(fixture.folder.path() / "real" / "proj" / "main.c", "int main() {}\n");
        fs::create_directory_symlink(fixture.folder.path() / "real", fixture.folder.path() / "link");
        // The folder is passed through a symbolic link, so the path given (link/proj) differs from
        // the path the binding must hold (real/proj).
        const fs::path linked = fixture.folder.path() / "link" / "proj";

        auto registering = synchronizer.registerProject(linked, fixture.model);
        const auto binding = co_await fixture.onMain(std::move(registering));
        EXPECT_EQ(binding.localPath, fs::canonical(linked).string());
        EXPECT_EQ(binding.localPath, (fixture.folder.path() / "real" / "proj").string());
        EXPECT_EQ(binding.name, "proj");
        EXPECT_EQ(binding.transport, "git");
        EXPECT_EQ(binding.proxyID, proxyID);
        EXPECT_EQ(binding.clientID, clientID);
        EXPECT_EQ(binding.environmentRevision, revision);
        EXPECT_TRUE(binding.baseline.empty());
        EXPECT_FALSE(binding.pendingSessions);
        EXPECT_TRUE(fs::is_directory(projects / binding.projectID));
        EXPECT_EQ(proxy.operations(), std::vector<Operation>{Operation::Register});
        // A failed EXPECT does not end the test, so the size is checked again before calls[0] is
        // read.
        if (proxy.calls.size() == 1) {
            const ProjectSyncRequest& sent = *proxy.calls[0].sync;
            EXPECT_EQ(sent.projectId, binding.id);
            EXPECT_EQ(sent.name, "proj");
            EXPECT_EQ(sent.workspaceRevision, revision);
            EXPECT_EQ(proxy.calls[0].timeout.count(), 90);
        }
        EXPECT_TRUE(Foundation::isUUIDText(binding.id));
        // The identifier must also contain no lower-case letter, so its hexadecimal letters are
        // all A to F.
        EXPECT_TRUE(std::none_of(binding.id.begin(), binding.id.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
        // The new binding is appended, which is why it is looked for at the back: the fixture
        // already holds one, and the count further down is 2.
        EXPECT_EQ(synchronizer.bindings().get().back(), binding);
        EXPECT_EQ(synchronizer.status().get(), "Project directory ready on Proxy.");
        EXPECT_EQ(synchronizer.selectedProjectID().get(), binding.projectID);
        EXPECT_EQ(fixture.model.refreshes, std::vector<bool>{false});
        EXPECT_FALSE(synchronizer.busy().get());

        // Again: the same binding, nothing sent and the file left as it was.
        const std::string written = TestSupport::commandOutput("sha256sum < '" + synchronizer.stateFile().string() + "'");
        // The selection is cleared first, so finding it set afterwards proves that the repeated
        // call selects the project itself.
        ProjectSynchronizerTestAccess::selectedProjectID(synchronizer).set(std::nullopt);
        auto again = synchronizer.registerProject(linked, fixture.model);
        const auto found = co_await fixture.onMain(std::move(again));
        EXPECT_EQ(found, binding);
        EXPECT_EQ(synchronizer.status().get(), "Project already linked.");
        EXPECT_EQ(synchronizer.selectedProjectID().get(), binding.projectID);
        EXPECT_EQ(proxy.calls.size(), 1u);
        EXPECT_EQ(TestSupport::commandOutput("sha256sum < '" + synchronizer.stateFile().string() + "'"), written);
        EXPECT_EQ(fixture.model.refreshes.size(), 1u);

        // The Proxy's workspace was replaced since.
        fixture.model.proxyHost->executionWorkspaceRevision = "rev-2";
        // Model and Proxy both move to rev-2, so the only stale revision left is the one stored in
        // the binding.
        proxy.currentRevision = "rev-2";
        auto replaced = refusalOf(synchronizer.registerProject(linked, fixture.model));
        const std::string message = "The Proxy workspace changed. Unlink and re-add this project before starting a task.";
        const auto refusal = co_await fixture.onMain(std::move(replaced));
        EXPECT_EQ(refusal, RPCErrorInfo(Code::Unavailable, message));
        EXPECT_EQ(synchronizer.error().get(), message);
        EXPECT_EQ(synchronizer.status().get(), failed);
        EXPECT_EQ(proxy.calls.size(), 1u);
        EXPECT_EQ(synchronizer.bindings().get().size(), 2u);
        // Each of the three calls scheduled once: the new registration, the repeated one and the
        // refused one.
        EXPECT_EQ(fixture.model.scheduled, 3);
    });
}

TEST(ProjectSynchronizerRegistration, AddsNoBindingWhenTheProxyGivesNoUsableProject)
{
    struct Case {
        const char* name;
        bool workspaceBound;
        // The project identifier the Proxy answers with; none stands for an answer that lacks it.
        std::optional<std::string> answered;
        RPCErrorInfo failure;
        // Tells a refusal made before any request from one made after the Proxy's answer.
        bool sent;
    };
    const RPCErrorInfo noIdentifier(Code::InternalError, "Proxy did not return the imported project identifier.");
    const Case cases[] = {
        {"no dedicated workspace", false, "P-1",
            RPCErrorInfo(Code::Unavailable, "Enable a dedicated Proxy workspace before importing a local project."),
            false},
        {"no identifier", true, std::nullopt, noIdentifier, true},
        {"an identifier that is no plain name", true, "../x", noIdentifier, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            auto& synchronizer = *fixture.synchronizer;
            fixture.model.proxyHost->executionWorkspaceBound = row.workspaceBound;
            answerRegistration(*fixture.gateway, fixture.folder.path() / "proxy-projects", [&row] { return row.answered; });
            writeFile(fixture.folder.path() / "proj" / "main.c", "int main() {}\n");
            // The bindings are copied before the call, so the comparison catches an added entry as
            // well as a changed one.
            const auto before = synchronizer.bindings().get();
            auto registering = refusalOf(synchronizer.registerProject(fixture.folder.path() / "proj", fixture.model));
            const auto failure = co_await fixture.onMain(std::move(registering));
            EXPECT_EQ(failure, row.failure);
            EXPECT_EQ(synchronizer.error().get(), row.failure.message);
            EXPECT_EQ(synchronizer.status().get(), failed);
            EXPECT_EQ(synchronizer.bindings().get(), before);
            // The fixture's own binding is in memory only at this point, so a state file could
            // exist only if the failed registration had written one.
            EXPECT_FALSE(fs::exists(synchronizer.stateFile()));
            EXPECT_EQ(fixture.gateway->calls.size(), row.sent ? 1u : 0u);
            EXPECT_TRUE(fixture.model.refreshes.empty());
            EXPECT_FALSE(synchronizer.busy().get());
            // A failed registration still schedules once, just as a successful one does.
            EXPECT_EQ(fixture.model.scheduled, 1);
        });
    }
}

} // namespace ProjectSynchronizerRegistrationTests

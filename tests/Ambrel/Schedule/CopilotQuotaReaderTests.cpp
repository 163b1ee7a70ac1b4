/*
 * Asks for the Copilot plan through a fake program that is found the way a real one would be, by a
 * PATH that the user's login shell sets up. The fake logs its starts, so the tests can tell shared
 * queries from separate ones and a failed query from one that never started. Every kind of failure
 * is expected to end in the same failure plan.
 */
#include "Ambrel/Schedule/CopilotQuotaReader.hpp"

#include "AsyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace CopilotQuotaReaderTests {

using namespace Ambrel::Schedule;
using namespace asio::experimental::awaitable_operators;
using AmbrelProtocol::PlanUsage;
namespace fs = std::filesystem;

namespace {

constexpr const char* failureNote = "Copilot quota query failed. Check Proxy's network, CLI version and sign-in status.";

// A user whose login profile puts $HOME/bin first on PATH, where the fake program may lie.
class CopilotHome {
public:
    // The process environment's PATH lacks the home's bin folder, and only .bash_profile adds it,
    // so the program is found only if the login environment is really read.
    explicit CopilotHome(bool installed)
        : shell_(ACP::ShellEnvironment::Host{
            .processEnvironment = {{"HOME", home_.path().string()}, {"SHELL", "/bin/bash"}, {"PATH", "/usr/bin:/bin"}},
            .userHome = home_.path(),
            .passwordShell = "",
        })
    {
        std::ofstream(home_.path() / ".bash_profile") << "export PATH=\"$HOME/bin:$PATH\"\n";
        // When not installed, the link still exists but lies in a folder that is not on PATH.
        const fs::path folder = home_.path() / (installed ? "bin" : "elsewhere");
        fs::create_directories(folder);
        fs::create_symlink(TestSupport::fixturePath("copilot/fake-copilot.py"), folder / "copilot");
    }

    void setMode(const std::string& mode) { std::ofstream(home_.path() / "copilot-mode") << mode; }

    // Counts one line for each start. A log that was never written cannot be opened, and the count
    // stays 0.
    std::size_t starts() const
    {
        std::ifstream log(home_.path() / "copilot-starts.log");
        std::size_t count = 0;
        for (std::string line; std::getline(log, line);)
            ++count;
        return count;
    }

    std::shared_ptr<CopilotQuotaReader> reader(asio::any_io_executor executor)
    {
        Ambrel::Agents::AgentCatalogServices catalog;
        catalog.background = background_.get_executor();
        // Captures this object, so the home has to outlive the readers it hands out.
        catalog.loginEnvironment = [this](std::chrono::duration<double> limit) { return shell_.login(limit); };
        return CopilotQuotaReader::make(std::move(executor), CopilotQuotaReader::Services::standard(std::move(catalog)));
    }

private:
    // Must be declared before the shell environment, whose initialiser already uses this folder's
    // path.
    TestSupport::TemporaryFolder home_;
    ACP::ShellEnvironment shell_;
    asio::thread_pool background_{1};
};

} // namespace

TEST(CopilotQuotaReader, ConcurrentCallersShareOneQuery)
{
    CopilotHome home(true);
    const auto plans = TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<std::vector<PlanUsage>> {
        auto reader = home.reader(executor);
        // The operator runs both calls side by side and resumes when both are done, so the later
        // call cannot overlap them.
        auto [first, second] = co_await (reader->plan() && reader->plan());
        auto later = co_await reader->plan();
        co_return std::vector<PlanUsage>{first, second, later};
    });
    EXPECT_EQ(plans[0], plans[1]);
    EXPECT_EQ(plans[0].limits.size(), 1u);
    // Only the limits are compared for the later call, while the two overlapping ones must get
    // plans equal in every field. The three calls together start the program twice.
    EXPECT_EQ(plans[2].limits, plans[0].limits);
    EXPECT_EQ(home.starts(), 2u);
}

TEST(CopilotQuotaReader, AFailedQueryGivesTheFailurePlan)
{
    CopilotHome home(true);
    home.setMode("version:4");
    const auto plan = TestSupport::runToEnd(
        [&](asio::any_io_executor executor) { return home.reader(executor)->plan(); });
    // The query runs on the real clock, so the expected plan borrows the time of the actual one.
    EXPECT_EQ(plan, CopilotQuotaReader::failurePlan(plan.updatedAt));
    EXPECT_EQ(plan.note, failureNote);
    EXPECT_EQ(plan.agentId, "copilot");
    EXPECT_EQ(home.starts(), 1u);
}

TEST(CopilotQuotaReader, WithoutTheProgramNothingStarts)
{
    CopilotHome home(false);
    const auto plan = TestSupport::runToEnd(
        [&](asio::any_io_executor executor) { return home.reader(executor)->plan(); });
    EXPECT_EQ(plan.note, failureNote);
    EXPECT_EQ(home.starts(), 0u);
}

} // namespace CopilotQuotaReaderTests

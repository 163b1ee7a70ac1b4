/*
 * Checks what the usage service answers for a list of agents, in which order, and whether it
 * touches the Claude Code sign-in file. A bench with its own home folder and a clock fixed at 3 PM
 * UTC builds the service around readers that fail at once. Plan texts alone can't show whether the
 * file was read, so an inotify watch, begun after the bench has written it, reports any opening.
 */
#include "Ambrel/Schedule/LocalUsageService.hpp"

#include "AsyncTestSupport.hpp"
#include "Platform/UniqueFd.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <fstream>

namespace LocalUsageServiceTests {

using namespace Ambrel::Schedule;
using AmbrelProtocol::PlanUsage;
using Foundation::Date;

namespace {

const Date threePM = *Date::fromRFC3339("2029-06-01T15:00:00Z");

// A home folder with a Claude Code sign-in and no agent logs; Claude's endpoint is a closed
// port and Copilot's program is missing, so that every reader answers at once.
class ServiceBench {
public:
    ServiceBench()
    {
        std::filesystem::create_directories(credentials().parent_path());
        std::ofstream(credentials()) << R"({"claudeAiOauth":{"accessToken":"token-1"}})";
    }

    std::filesystem::path credentials() const { return ClaudeCredentials::file(home_.path()); }

    // Builds the service and its readers anew on each call, so a cache in a reader lasts for one
    // call. To meet the same cache, agents have to be asked for together.
    std::vector<PlanUsage> reports(std::vector<UsageService::Agent> agents, bool enabled)
    {
        return TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<std::vector<PlanUsage>> {
            LocalUsageService service(executor, readers(executor));
            auto entries = agents;
            co_return co_await service.reports(std::move(entries), enabled);
        });
    }

    // Read through `this` when the service asks, so a test may change it after building the bench.
    bool localExecution = true;

private:
    TestSupport::ClosedPort closedPort;

    LocalUsageService::Readers readers(asio::any_io_executor executor)
    {
        auto now = [] { return threePM; };
        const ClaudeUsageClient::Endpoint closed{"127.0.0.1", std::to_string(closedPort.port()), std::nullopt};
        CopilotQuotaReader::Services copilot;
        copilot.loginEnvironment = []() -> asio::awaitable<CopilotQuotaReader::Environment> {
            co_return CopilotQuotaReader::Environment{{"PATH", "/nonexistent"}};
        };
        return LocalUsageService::Readers{.home = home_.path(),
            .claude = ClaudeQuotaReader::make(executor, home_.path(), ClaudeUsageClient(now, closed), now),
            .copilot = CopilotQuotaReader::make(executor, std::move(copilot)),
            .localExecutionAllowed = [this] { return localExecution; },
            .now = now};
    }

    // The notes print local time; in UTC the fixed clock gives "3:01 PM".
    TestSupport::ScopedEnvironment zone_{"TZ", "UTC"};
    TestSupport::TemporaryFolder home_;
};

// Tells whether a file was opened since the watch began.
class OpenWatch {
public:
    // The file must exist already, or the watch can't be added. IN_NONBLOCK lets a later read
    // return at once when nothing has happened.
    explicit OpenWatch(const std::filesystem::path& file)
        : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (!descriptor_ || ::inotify_add_watch(descriptor_.get(), file.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("Cannot watch " + file.string());
    }

    // The watch reports nothing but opens, and repeated ones as one.
    bool wasOpened() const
    {
        // The kernel writes inotify_event records here, hence the alignment. Reading takes them
        // off the queue, so a second call tells only of openings since the first.
        alignas(inotify_event) char buffer[4096];
        return ::read(descriptor_.get(), buffer, sizeof buffer) > 0;
    }

private:
    Platform::UniqueFd descriptor_;
};

// The plan expected when an agent has no figures: a note, stamped with the fixed time.
PlanUsage noted(const std::string& id, const std::string& name, const std::string& note)
{
    return PlanUsage{id, name, std::nullopt, {}, threePM, note};
}

} // namespace

TEST(LocalUsageService, AnswersEachAgentInOrderAndLeavesTheSignInAloneWhenTurnedOff)
{
    ServiceBench bench;
    const OpenWatch watch(bench.credentials());
    // Ids match by exact case: "Claude" is as unknown as "gemini" and gets the general note, while
    // "claude" gets the hint to turn it on.
    const auto plans = bench.reports(
        {{"codex", "Codex"}, {"claude", "Claude"}, {"gemini", "Gemini"}, {"Claude", "Claude"}, {"copilot", "Copilot"}},
        false);
    // The Copilot reader is given no fixed clock, so its expected plan borrows the time from the
    // answer itself.
    EXPECT_EQ(plans,
        (std::vector<PlanUsage>{
            noted("codex", "Codex", "Codex hasn't reported usage yet (sign in with ChatGPT and run a task first)"),
            noted("claude", "Claude", "Turn it on in Ambrel on the Mac \u2192 Settings \u2192 Usage"),
            noted("gemini", "Gemini", "Usage not available"),
            noted("Claude", "Claude", "Usage not available"),
            CopilotQuotaReader::failurePlan(plans.at(4).updatedAt),
        }));
    EXPECT_FALSE(watch.wasOpened());
}

TEST(LocalUsageService, TurnedOnAsksTheReaderWhoseCacheServesTheSameAgentTwice)
{
    ServiceBench bench;
    const OpenWatch watch(bench.credentials());
    const auto plans = bench.reports({{"claude", "Claude"}, {"claude", "Claude"}}, true);
    ASSERT_EQ(plans.size(), 2U);
    // The name is "Claude Code" although "Claude" was asked for, so it comes from the reader. The
    // next request is due one minute after the fixed 3 PM.
    EXPECT_EQ(plans[0],
        noted("claude", "Claude Code",
            "Could not reach Anthropic. Usage is temporarily unavailable. Next request after 3:01 PM. Refreshing "
            "during this interval uses the same cached report."));
    EXPECT_EQ(plans[1], plans[0]);
    EXPECT_TRUE(watch.wasOpened());
}

TEST(LocalUsageService, ReportsNothingWhereAgentsDoNotRunLocally)
{
    ServiceBench bench;
    bench.localExecution = false;
    // Gives an empty list, not plans with notes, even though usage is turned on.
    EXPECT_TRUE(bench.reports({{"claude", "Claude Code"}, {"codex", "Codex"}}, true).empty());
    EXPECT_TRUE(bench.reports({}, true).empty());
}

} // namespace LocalUsageServiceTests

/*
 * Checks that the catalog probes agents in the background, reports them as loading meanwhile, and
 * keeps each outcome for a limited time. In the fixture a probe stops at a gate, so a test calls
 * take to start probes, finishProbes to end them, and take again to see the outcome. A hand-set
 * clock controls expiry, and the probe counts tell a kept result from a new probe. The last test
 * drops the gates and runs the catalog on several threads.
 */
#include "Ambrel/Agents/ProviderSettingsCatalog.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <stdexcept>

namespace ProviderSettingsCatalogTests {

using namespace Ambrel::Agents;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SessionSetting;
using Snapshot = ProviderSettingsCatalog::Snapshot;
using Settings = ProviderSettingsCatalog::Settings;

namespace {

class FakeClock final : public Platform::UptimeClock {
public:
    double now() const override { return time; }
    double time = 1000;
};

// Two calls with the same id but different commands give a changed definition of one agent, which
// the refresh test relies on.
AgentDefinition agent(const std::string& id, const std::string& command = "agent")
{
    return AgentDefinition::custom({id, id, command, {}});
}

// The id is part of the values, as in "codex-1", so settings stored under the wrong agent would
// not compare equal.
Settings modelsOf(const std::string& id)
{
    return {SessionSetting{"model", "Model", "model", id + "-1", {{id + "-1", "One", std::nullopt}}}};
}

// A catalog whose probes wait until the test finishes them, each with the outcome set for its
// agent: the settings modelsOf(id), or the error in `failures`.
class ProviderSettingsCatalogTest : public testing::Test {
protected:
    ProviderSettingsCatalogTest()
        : catalog(ProviderSettingsCatalog::make(
            context.get_executor(), [this](AgentDefinition definition) { return probe(std::move(definition)); }, clock))
    {
    }

    Snapshot take(std::vector<AgentDefinition> definitions, std::optional<std::string> refresh = std::nullopt)
    {
        auto done = asio::co_spawn(catalog->strand(), catalog->snapshot(std::move(definitions), std::move(refresh)),
                                   asio::use_future);
        // An earlier finishProbes leaves the context stopped, and run_one would then return at
        // once without doing any work.
        context.restart();
        // Steps only until the snapshot is ready. A plain run() would not return while a probe
        // waits at its gate, since that wait counts as work.
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            context.run_one();
        return done.get();
    }

    // Lets every waiting probe end and records their outcomes.
    void finishProbes()
    {
        for (const auto& gate : gates)
            gate->cancel();
        // Each probe holds its own reference to its timer, so the list can be emptied before the
        // probes resume.
        gates.clear();
        context.restart();
        context.run();
    }

    asio::awaitable<Settings> probe(AgentDefinition definition)
    {
        // Counts starts, not ends. Nothing suspends between here and the wait, so a probe that has
        // been counted already has a gate to cancel.
        ++probes[definition.id];
        // The timer is set never to expire, so the probe goes on only when finishProbes cancels
        // it.
        auto gate = std::make_shared<asio::steady_timer>(context, asio::steady_timer::time_point::max());
        gates.push_back(gate);
        co_await gate->async_wait(Platform::noThrow);
        // The outcome is looked up after the gate opens, so a test can still change it while the
        // probe waits.
        auto failure = failures.find(definition.id);
        if (failure == failures.end())
            co_return modelsOf(definition.id);
        // This id fails with an ordinary exception, to show that its text is reported just like
        // that of an RPCErrorInfo.
        if (definition.id == "plain")
            throw std::runtime_error(failure->second);
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, failure->second);
    }

    asio::io_context context;
    FakeClock clock;
    std::map<std::string, int> probes;
    std::map<std::string, std::string> failures;
    std::vector<std::shared_ptr<asio::steady_timer>> gates;
    // Declared last so that the context and clock it is given exist before it and are destroyed
    // after it.
    std::shared_ptr<ProviderSettingsCatalog> catalog;
};

Snapshot loading(std::vector<std::string> ids)
{
    return {{}, std::move(ids), {}};
}

} // namespace

TEST_F(ProviderSettingsCatalogTest, ReportsLoadingThenTheSettings)
{
    EXPECT_EQ(take({}), Snapshot{});
    EXPECT_TRUE(probes.empty());

    EXPECT_EQ(take({agent("codex"), agent("gemini")}), loading({"codex", "gemini"}));
    // The loading list follows the order of the request, and asking again joins the probes already
    // running.
    EXPECT_EQ(take({agent("gemini"), agent("codex")}), loading({"gemini", "codex"})) << "one probe per agent";
    finishProbes();
    const Snapshot ready{{{"codex", modelsOf("codex")}, {"gemini", modelsOf("gemini")}}, {}, {}};
    EXPECT_EQ(take({agent("codex"), agent("gemini")}), ready);
    EXPECT_EQ(probes, (std::map<std::string, int>{{"codex", 1}, {"gemini", 1}}));
    EXPECT_EQ(take({agent("codex")}), (Snapshot{{{"codex", modelsOf("codex")}}, {}, {}})) << "only the agents asked for";
}

TEST_F(ProviderSettingsCatalogTest, KeepsResultsForTheirLifetimeCountedFromCompletion)
{
    failures = {{"failing", "Sign in first."}, {"plain", "Connection closed"}};
    const std::vector<AgentDefinition> agents{agent("working"), agent("failing"), agent("plain")};
    take(agents);
    clock.time += 5; // The lifetimes count from the end of the probe, not its start.
    finishProbes();
    const double finished = clock.time;
    const Snapshot settled{{{"working", modelsOf("working")}},
                           {},
                           {{"failing", "Sign in first."}, {"plain", "Connection closed"}}};
    struct Case {
        double age;
        Snapshot expected;
        int probes; // of each failing agent and of the working one so far
        int workingProbes;
    };
    // The clock stood at 1000 when the probes started and at 1005 when they ended. Failures are
    // still kept at 1035, 30 after the end, and probed again at 1036; counted from the start they
    // would have expired at 1035 already.
    const Case cases[] = {
        {10, settled, 1, 1},
        {30, settled, 1, 1},
        {31, Snapshot{{{"working", modelsOf("working")}}, {"failing", "plain"}, {}}, 2, 1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.age);
        clock.time = finished + testCase.age;
        EXPECT_EQ(take(agents), testCase.expected);
        EXPECT_EQ(probes["failing"], testCase.probes);
        EXPECT_EQ(probes["plain"], testCase.probes);
        EXPECT_EQ(probes["working"], testCase.workingProbes);
    }
    // The second probes of the failing agents are still waiting, so clearing the map now lets them
    // succeed.
    failures.clear();
    finishProbes();
    for (const double age : {299.0, 300.0}) {
        clock.time = finished + age;
        EXPECT_EQ(take({agent("working")}), (Snapshot{{{"working", modelsOf("working")}}, {}, {}})) << age;
    }
    // Settings outlast failures: they are kept through 300 and probed again at 301.
    clock.time = finished + 301;
    EXPECT_EQ(take({agent("working")}), loading({"working"}));
    EXPECT_EQ(probes["working"], 2);
}

TEST_F(ProviderSettingsCatalogTest, RefreshAndChangedDefinitionsProbeAgain)
{
    take({agent("a"), agent("b")});
    finishProbes();
    struct Case {
        const char* name;
        std::vector<AgentDefinition> definitions;
        std::optional<std::string> refresh;
        std::map<std::string, int> probes;
    };
    // The counts add up from case to case, starting at one probe each. The changed command for b
    // raises only b to 2, and the cases after it keep that command so that it does not count as a
    // change again.
    const Case cases[] = {
        {"no refresh", {agent("a"), agent("b")}, std::nullopt, {{"a", 1}, {"b", 1}}},
        {"refresh of an agent not asked for", {agent("a")}, "b", {{"a", 1}, {"b", 1}}},
        {"refresh names one", {agent("a"), agent("b")}, "a", {{"a", 2}, {"b", 1}}},
        {"changed command", {agent("a"), agent("b", "other-agent")}, std::nullopt, {{"a", 2}, {"b", 2}}},
        {"every agent", {agent("a"), agent("b", "other-agent")}, "*", {{"a", 3}, {"b", 3}}},
        {"case matters", {agent("a"), agent("b", "other-agent")}, "A", {{"a", 3}, {"b", 3}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        take(testCase.definitions, testCase.refresh);
        // Compared while the new probes still wait, so it is the starts that are checked;
        // finishing them afterwards keeps the next case from meeting a running probe.
        EXPECT_EQ(probes, testCase.probes);
        finishProbes();
    }

    EXPECT_EQ(take({agent("a")}, "*"), loading({"a"}));
    EXPECT_EQ(take({agent("a")}, "a"), loading({"a"})) << "a running probe is not started again";
    EXPECT_EQ(probes["a"], 4);
    finishProbes();
}

TEST(ProviderSettingsCatalog, ProbesEachAgentOnceUnderConcurrentSnapshots)
{
    // Atomic because probes may run on different threads. The clock never moves in this test, so
    // no result expires and a fourth probe could only be a duplicate.
    std::atomic<int> probes = 0;
    FakeClock clock;
    const auto finalSnapshot = TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<Snapshot> {
        auto catalog = ProviderSettingsCatalog::make(
            executor,
            [&probes](AgentDefinition definition) -> asio::awaitable<Settings> {
                ++probes;
                co_return modelsOf(definition.id);
            },
            clock);
        const std::vector<AgentDefinition> agents{agent("a"), agent("b"), agent("c")};
        std::vector<std::future<Snapshot>> snapshots;
        // The 40 snapshots are spawned without waiting for one another, and each enters the
        // catalog through its strand, which guards its state.
        for (int index = 0; index < 40; ++index)
            snapshots.push_back(asio::co_spawn(executor, Platform::onStrand(catalog->strand(), catalog->snapshot(agents, {})),
                                               asio::use_future));
        asio::steady_timer pause(executor);
        Snapshot latest;
        // Polls until no agent is loading, since a snapshot reports running probes instead of
        // waiting for them.
        do {
            pause.expires_after(std::chrono::milliseconds(1));
            co_await pause.async_wait(asio::use_awaitable);
            latest = co_await Platform::onStrand(catalog->strand(), catalog->snapshot(agents, {}));
        } while (!latest.loading.empty());
        co_return latest;
    });
    EXPECT_EQ(probes.load(), 3);
    EXPECT_EQ(finalSnapshot.settings.size(), 3u);
}

} // namespace ProviderSettingsCatalogTests

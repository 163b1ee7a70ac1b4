// The model over the application's own services, started as a launch starts it, with HOME and
// the data and settings folders in a temporary folder.
#include "Ambrel/App/AppModelWiring.hpp"

#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "Ambrel/Schedule/LocalCronScheduler.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "CommandOutput.hpp"
#include "ManualWaitClock.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace AppModelWiredTests {

using Ambrel::App::AppModel;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::ScheduledTask;
namespace fs = std::filesystem;

namespace {

// Runs the test's coroutine on three threads and stops the context once it has ended: the
// application's services keep loops of their own (the scheduler's minute, the display
// environment) that a launch never ends.
template <typename Start>
void runUntilDone(Start start)
{
    asio::io_context context(3);
    auto done = asio::co_spawn(context, start(context.get_executor()), asio::use_future);
    std::vector<std::thread> runners;
    for (int index = 0; index < 3; ++index)
        runners.emplace_back([&context] { context.run_for(std::chrono::seconds(60)); });
    const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    context.stop();
    for (auto& runner : runners)
        runner.join();
    ASSERT_TRUE(ended) << "The test had not ended by its deadline.";
    done.get();
}

// Waits until the condition, read on the strand, holds.
template <typename Read>
asio::awaitable<void> untilOn(const Platform::Strand& strand, Read condition)
{
    asio::steady_timer poll(co_await asio::this_coro::executor);
    for (;;) {
        auto reading = [&]() -> asio::awaitable<bool> { co_return condition(); };
        if (co_await Platform::onStrand(strand, reading()))
            co_return;
        poll.expires_after(std::chrono::milliseconds(5));
        co_await poll.async_wait(asio::use_awaitable);
    }
}

template <typename Read>
asio::awaitable<std::invoke_result_t<Read>> readOn(const Platform::Strand& strand, Read read)
{
    auto reading = [&]() -> asio::awaitable<std::invoke_result_t<Read>> { co_return read(); };
    co_return co_await Platform::onStrand(strand, reading());
}

ScheduledTask everyMinute()
{
    ScheduledTask task;
    task.id = "every-minute";
    task.projectId = "p";
    task.agentId = "fake";
    task.prompt = "Summarise the day";
    task.cron = "* * * * *";
    task.enabled = true;
    return task;
}

} // namespace

TEST(AppModelWired, LaunchStartsTheSchedulerItsTasksAreSavedInTheDataRootAndADueOneStartsASession)
{
    TestSupport::TemporaryFolder folder;
    const TestSupport::ScopedEnvironment home("HOME", (folder.path() / "home").string());
    const TestSupport::ScopedEnvironment config("XDG_CONFIG_HOME", (folder.path() / "config").string());
    fs::create_directories(folder.path() / "home");
    fs::create_directories(folder.path() / "project");
    const fs::path cronFile = Ambrel::Support::appDataRoot() / "cron.json";
    // A task the scheduler finds on disk: its next run is set only once the scheduler starts.
    TestSupport::writeFile(cronFile, "[" + AmbrelProtocol::wire(everyMinute()).compactString() + "]");
    // This computer runs its agents itself, as the user chose.
    Ambrel::Support::userDefaults().set(std::string(Ambrel::Host::executionModeDefaultsKey), "local");

    runUntilDone([&](asio::any_io_executor pool) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(pool);
        const auto link = std::make_shared<Ambrel::App::AppModelLink>();
        const Ambrel::Host::ExecutionMode mode = Ambrel::Host::ExecutionMode::current();
        EXPECT_TRUE(mode.localExecutionAllowed());
        auto services = Ambrel::App::makeAppModelServices(pool, main, mode, link);
        // A project and an agent that ends at once.
        services.host->update([&](Ambrel::Host::HostConfig& config) {
            Ambrel::Host::Project project;
            project.id = "p";
            project.name = "Project";
            project.path = (folder.path() / "project").string();
            config.projects.push_back(project);
            config.customAgents.push_back(Ambrel::Host::CustomAgent{"fake", "Fake", "/bin/true", {}});
            config.enabledAgents.push_back("fake");
        });
        services.waitClock = std::make_shared<TestSupport::ManualWaitClock>();
        const auto cron = std::dynamic_pointer_cast<Ambrel::Schedule::LocalCronScheduler>(services.cron);
        EXPECT_NE(cron, nullptr);
        const auto model = std::make_shared<AppModel>(main, std::move(services));
        link->attach(model);

        const auto before = co_await cron->tasks();
        EXPECT_EQ(before.at(0).nextRunAt, std::nullopt);
        co_await Platform::onStrand(main, model->start());
        const auto started = co_await cron->tasks();
        EXPECT_NE(started.at(0).nextRunAt, std::nullopt);

        // A signed-in user.
        const auto manager = model->sessions();
        // Named: g++ 12 may destroy a temporary of a co_await expression twice.
        auto signingIn = manager->setCurrentUserId(std::string("user-1"));
        co_await Platform::onStrand(manager->strand(), std::move(signingIn));

        // A device saves a task: it lands in the data root's file.
        ScheduledTask saved = everyMinute();
        saved.id = "";
        saved.cron = "0 9 * * *";
        saved.prompt = "Plan the week";
        const RPCRequest save{"save-1", RPCMethod::CronSave, AmbrelProtocol::wire(saved)};
        const auto phone = RoutingHarness::phoneDevice();
        auto saving = model->controller()->handle(save, phone);
        const auto saveAnswer = co_await Platform::onStrand(main, std::move(saving));
        EXPECT_FALSE(saveAnswer.error.has_value());
        EXPECT_EQ(TestSupport::commandOutput("jq -r '.[] | select(.cron == \"0 9 * * *\") | .prompt' '"
                      + cronFile.string() + "'"),
            "Plan the week\n");

        // A due minute starts a session of the task's project and agent through the model.
        const Foundation::Date due{Foundation::Date::now().secondsSince1970 + 3600};
        co_await cron->tick(due);
        const auto ticked = co_await cron->tasks();
        const auto fired = std::find_if(
            ticked.begin(), ticked.end(), [](const ScheduledTask& task) { return task.id == "every-minute"; });
        EXPECT_TRUE(fired != ticked.end() && fired->lastSessionId.has_value());
        if (fired != ticked.end() && fired->lastSessionId) {
            const std::string sessionId = *fired->lastSessionId;
            const auto summary = co_await readOn(main, [&]() -> std::optional<AmbrelProtocol::SessionSummary> {
                for (const auto& listed : model->summaries().get())
                    if (listed.id == sessionId)
                        return listed;
                return std::nullopt;
            });
            EXPECT_TRUE(summary.has_value());
            if (summary) {
                EXPECT_EQ(summary->projectId, "p");
                EXPECT_EQ(summary->agentId, "fake");
            }
            EXPECT_EQ(TestSupport::commandOutput(
                          "jq -r '.[] | select(.id == \"every-minute\") | .lastSessionId' '" + cronFile.string() + "'"),
                sessionId + "\n");
        }

        // "usage.get" answers a report per enabled agent and keeps it for later answers.
        co_await untilOn(main, [&] {
            for (const auto& agent : model->agentInfos()->get())
                if (agent.id == "fake")
                    return true;
            return false;
        });
        const RPCRequest usage{"usage-1", RPCMethod::UsageGet, AmbrelProtocol::wire(AmbrelProtocol::Empty{})};
        auto asking = model->controller()->handle(usage, phone);
        const auto usageAnswer = co_await Platform::onStrand(main, std::move(asking));
        EXPECT_TRUE(usageAnswer.result.has_value());
        if (usageAnswer.result) {
            const auto report = AmbrelProtocol::wireDecode<AmbrelProtocol::UsageReport>(*usageAnswer.result);
            // A refresh of the running model may store newer figures meanwhile: the same agents.
            const auto agentIds = [](const AmbrelProtocol::UsageReport& kept) {
                std::vector<std::string> ids;
                for (const auto& entry : kept.plans)
                    ids.push_back(entry.agentId);
                return ids;
            };
            EXPECT_EQ(agentIds(report), agentIds(model->controller()->usage().get()));
            const auto plan = std::find_if(report.plans.begin(), report.plans.end(),
                [](const AmbrelProtocol::PlanUsage& entry) { return entry.agentId == "fake"; });
            EXPECT_TRUE(plan != report.plans.end());
        }
        co_await Platform::onStrand(manager->strand(), manager->shutdown());
    });
}

// A Client wired in Proxy mode while its stored setting names local agents: the sessions
// follow the mode the model was given, as the rest of the model does.
TEST(AppModelWired, SessionsFollowTheModelsModeRatherThanTheStoredOne)
{
    TestSupport::TemporaryFolder folder;
    const TestSupport::ScopedEnvironment home("HOME", (folder.path() / "home").string());
    const TestSupport::ScopedEnvironment config("XDG_CONFIG_HOME", (folder.path() / "config").string());
    fs::create_directories(folder.path() / "home");
    Ambrel::Support::userDefaults().set(std::string(Ambrel::Host::executionModeDefaultsKey), "local");

    runUntilDone([&](asio::any_io_executor pool) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(pool);
        const Ambrel::Host::ExecutionMode mode(AmbrelProtocol::MacRole::Client, Ambrel::Host::ClientExecutionMode::Proxy);
        auto services = Ambrel::App::makeAppModelServices(pool, main, mode, std::make_shared<Ambrel::App::AppModelLink>());
        const auto manager = services.sessions;
        std::optional<AmbrelProtocol::RPCErrorInfo> refusal;
        try {
            auto creating = manager->createSession("p", "fake", std::nullopt, {});
            co_await Platform::onStrand(manager->strand(), std::move(creating));
        } catch (const AmbrelProtocol::RPCErrorInfo& error) {
            refusal = error;
        }
        EXPECT_EQ(refusal, Ambrel::Host::localExecutionDisabled());
        co_await Platform::onStrand(manager->strand(), manager->shutdown());
    });
}

} // namespace AppModelWiredTests

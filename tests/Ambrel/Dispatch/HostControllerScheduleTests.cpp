/*
 * Sends scheduled-task, usage and companion requests from a phone to the host controller, then
 * checks both the reply and the order of calls that reached the fake services. The first three
 * tests go through run, which takes a config, a device, a request and a callback that fills the
 * fakes, and gives back the response with a log of strings such as "cron.save a-1 A". That log
 * shows how far a request got before it was refused. The last test builds its own harness, because
 * it sends several requests to one controller and reads the state they leave behind.
 */
#include "Ambrel/Dispatch/HostController.hpp"

#include "DispatchHarness.hpp"
#include "GrantServiceFakes.hpp"

#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace HostControllerScheduleTests {

using namespace DispatchHarness;
using namespace GrantServiceFakes;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::ScheduledTask;
using Code = RPCErrorInfo::Code;

namespace {

// Only the id and the project vary, as the access checks here turn on those two. An empty id marks
// a task that is not stored yet; saving one is logged as "new-task".
ScheduledTask task(std::string id, std::string projectId)
{
    ScheduledTask made;
    made.id = std::move(id);
    made.projectId = std::move(projectId);
    made.agentId = "claude";
    made.prompt = "Summarise the day";
    made.cron = "0 9 * * *";
    made.enabled = true;
    return made;
}

// The phone interacts with A, only views B and cannot see C; project D is gone.
Ambrel::Host::HostConfig scheduleConfig(const std::filesystem::path& folder)
{
    Ambrel::Host::HostConfig config;
    // D is missing here, so the stored task "d-1" points to a project the config does not know. A
    // gets no projectAccess entry below and therefore shows what the default access permits.
    for (const char* id : {"A", "B", "C"})
        config.projects.push_back(project(id, id, folder / id));
    Ambrel::Host::DevicePolicy phone;
    phone.projectAccess["B"] = AccessLevel::View;
    phone.projectAccess["C"] = AccessLevel::Hidden;
    config.policies[phoneID] = phone;
    return config;
}

// Assigning the whole list replaces what the fake held, so a row that saves or deletes a task
// cannot affect a later row.
std::function<void(Harness&, GrantServices&)> storedTasks()
{
    return [](Harness&, GrantServices& grants) {
        grants.cron->stored = {task("a-1", "A"), task("b-1", "B"), task("c-1", "C"), task("d-1", "D")};
    };
}

std::string json(const auto& record)
{
    return AmbrelProtocol::wire(record).compactString();
}

} // namespace

TEST(HostControllerSchedule, ListLeavesOutTasksOfHiddenProjects)
{
    TestSupport::TemporaryFolder folder;
    const auto [response, calls]
        = run(folder.path(), scheduleConfig(folder.path()), device(phoneID), request("c-1", RPCMethod::CronList), storedTasks());
    // The result is dereferenced next, so a failed request has to end the test here.
    ASSERT_TRUE(response.result);
    const auto listed = AmbrelProtocol::wireDecode<AmbrelProtocol::CronListResult>(*response.result);
    // The ids are compared as a vector, which checks the order of the stored tasks as well as
    // which ones remain.
    std::vector<std::string> ids;
    for (const auto& kept : listed.tasks)
        ids.push_back(kept.id);
    // A gone project is not hidden: the default access applies.
    EXPECT_EQ(ids, (std::vector<std::string>{"a-1", "b-1", "d-1"}));
}

TEST(HostControllerSchedule, SaveAndDeleteNeedInteractOnEveryProjectTheyTouch)
{
    TestSupport::TemporaryFolder folder;
    const auto config = scheduleConfig(folder.path());
    const std::string notFound = "Project not found";
    const std::string noAccess = "You don't have access to this project on this Mac";
    struct Case {
        const char* name;
        RPCMethod method;
        std::string params;
        // Empty when the request must succeed; otherwise both code and message have to match.
        std::optional<RPCErrorInfo> refusal;
        std::vector<std::string> calls;
    };
    // Saving with an empty id checks only the project in the parameters, so "cron.tasks" is not
    // logged. With an id, the stored list is read too, because the task's present project counts
    // as well: saving "b-1" into A passes for A but is refused for B, which the phone may only
    // view. Deleting sends just an id, so the project always comes from the stored list.
    const Case cases[] = {
        {"new task in A", RPCMethod::CronSave, json(task("", "A")), std::nullopt, {"cron.save new-task A"}},
        {"replace A's own task", RPCMethod::CronSave, json(task("a-1", "A")), std::nullopt,
            {"cron.tasks", "cron.save a-1 A"}},
        {"overwrite B's task through A", RPCMethod::CronSave, json(task("b-1", "A")), RPCErrorInfo{Code::Forbidden, noAccess},
            {"cron.tasks"}},
        {"move C's hidden task into A", RPCMethod::CronSave, json(task("c-1", "A")), RPCErrorInfo{Code::Forbidden, noAccess},
            {"cron.tasks"}},
        {"save into view-only B", RPCMethod::CronSave, json(task("", "B")), RPCErrorInfo{Code::Forbidden, noAccess}, {}},
        {"bad cron parameters", RPCMethod::CronSave, R"({"id":""})",
            RPCErrorInfo{Code::Invalid, R"(Invalid parameters: projectId: No value associated with key "projectId".)"}, {}},
        {"delete A's task", RPCMethod::CronDelete, R"({"id":"a-1"})", std::nullopt, {"cron.tasks", "cron.delete a-1"}},
        {"delete B's task", RPCMethod::CronDelete, R"({"id":"b-1"})", RPCErrorInfo{Code::Forbidden, noAccess},
            {"cron.tasks"}},
        {"delete a task of a gone project", RPCMethod::CronDelete, R"({"id":"d-1"})",
            RPCErrorInfo{Code::NotFound, notFound}, {"cron.tasks"}},
        {"delete an unknown id", RPCMethod::CronDelete, R"({"id":"x-1"})",
            RPCErrorInfo{Code::NotFound, "Scheduled task not found"}, {"cron.tasks"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto [response, calls] = run(folder.path(), config, device(phoneID), request("c-2", row.method, row.params), storedTasks());
        EXPECT_EQ(calls, row.calls);
        // The message after EXPECT_FALSE is evaluated only when the check fails, so error is known
        // to be set when it is dereferenced.
        if (row.refusal)
            expectError(response, row.refusal->code, row.refusal->message);
        else
            EXPECT_FALSE(response.error) << response.error->message;
    }
}

TEST(HostControllerSchedule, UsageReportsTheEnabledAgentsAndKeepsTheReport)
{
    TestSupport::TemporaryFolder folder;
    for (const bool anyEnabled : {false, true}) {
        SCOPED_TRACE(anyEnabled ? "codex and claude enabled" : "none enabled");
        Ambrel::Host::HostConfig config;
        config.enabledAgents = anyEnabled ? std::vector<std::string>{"codex", "claude"} : std::vector<std::string>{};
        config.showClaudePlanUsage = anyEnabled;
        const auto [response, calls] = run(folder.path(), config, device(phoneID), request("u-1", RPCMethod::UsageGet),
            [&](Harness& harness, GrantServices&) {
                // Copilot is present but never enabled, so it must not show up in the call. The
                // expected "claude codex" follows the order of this list, not the "codex, claude"
                // of the config.
                harness.agents->set({{"claude", "Claude Code", true, {}, {}}, {"copilot", "Copilot", true, {}, {}},
                    {"codex", "Codex", true, {}, {}}});
            });
        ASSERT_TRUE(response.result);
        const auto report = AmbrelProtocol::wireDecode<AmbrelProtocol::UsageReport>(*response.result);
        // The usage service is called even with no agent enabled, just without agent names.
        EXPECT_EQ(calls,
            (std::vector<std::string>{anyEnabled ? "usage.reports claude codex enabled" : "usage.reports disabled"}));
        EXPECT_EQ(report.plans.size(), anyEnabled ? 2u : 0u);
    }
}

TEST(HostControllerSchedule, UsageStoresTheLatestReportAndCompanionsAnnounceEveryChange)
{
    const auto [plans, companions, notices] = TestSupport::runOnThreads(3, [](asio::any_io_executor executor)
        -> asio::awaitable<std::tuple<std::size_t, std::map<std::string, std::string>, int>> {
        TestSupport::TemporaryFolder folder;
        GrantServices grants(executor);
        Ambrel::Host::HostConfig config;
        config.enabledAgents = {};
        Harness harness(executor, folder.path(), AmbrelProtocol::MacRole::Client,
            Ambrel::Host::ClientExecutionMode::Local, config, {}, grants.adder());
        // Starts with one plan in the store, so that finding none at the end proves the request
        // replaced the report.
        harness.controller->usage().set({{AmbrelProtocol::PlanUsage{}}});
        static_cast<void>(co_await harness.handle(request("u-2", RPCMethod::UsageGet), device(phoneID)));

        // Atomic because the observer and the polling loop may run on different threads of the
        // three.
        std::atomic<int> seen = 0;
        // Registration runs on the main strand and is awaited before the first companion request,
        // or early notices could be missed.
        auto observe = Platform::onStrand(
            harness.main, [&] { harness.controller->companionsChanged().observe([&seen] { ++seen; }); });
        co_await std::move(observe);
        // Gives three notices: the first name, the same name again, and the empty parameters that
        // remove the phone's entry. The request from "phone-2" below adds the fourth.
        for (const char* params : {R"({"watch":"Watch"})", R"({"watch":"Watch"})", "{}"})
            static_cast<void>(co_await harness.handle(request("w", RPCMethod::ClientCompanions, params), device(phoneID)));
        static_cast<void>(co_await harness.handle(
            request("w", RPCMethod::ClientCompanions, R"({"watch":"Other watch"})"), device("phone-2")));
        asio::steady_timer timer(executor);
        // Polls with a timer rather than expecting the notices to have arrived when handle
        // returns; awaiting it leaves the thread free to deliver them.
        while (seen < 4) {
            timer.expires_after(std::chrono::milliseconds(1));
            co_await timer.async_wait(asio::use_awaitable);
        }
        // The tuple holds its own copies, so the values outlive the harness, which is destroyed
        // with this coroutine.
        co_return std::tuple(harness.controller->usage().get().plans.size(), harness.controller->companions().get(), seen.load());
    });
    EXPECT_EQ(plans, 0u);
    EXPECT_EQ(companions, (std::map<std::string, std::string>{{"phone-2", "Other watch"}}));
    EXPECT_EQ(notices, 4);
}

} // namespace HostControllerScheduleTests

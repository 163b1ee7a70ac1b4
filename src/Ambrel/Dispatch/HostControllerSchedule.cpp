// Scheduled prompts, plan usage and companion watches.
#include "Ambrel/Dispatch/HostController.hpp"

#include "Ambrel/Dispatch/ServiceAvailability.hpp"
#include "Ambrel/Dispatch/WrittenSuccess.hpp"
#include "Ambrel/Host/AccessChecks.hpp"
#include "Ambrel/Schedule/CronScheduler.hpp"
#include "Ambrel/Schedule/UsageService.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace Ambrel::Dispatch {

using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;
using AmbrelProtocol::ScheduledTask;

namespace {

using RequireProject = std::function<void(const std::string& projectID)>;

// Returns a copy, so the result does not depend on the list it was found in.
std::optional<ScheduledTask> storedTask(const std::vector<ScheduledTask>& tasks, const std::string& id)
{
    const auto found = std::ranges::find(tasks, id, &ScheduledTask::id);
    if (found == tasks.end())
        return std::nullopt;
    return *found;
}

// Runs on the scheduler's strand, so no other change comes between the look-up and the save.
// A task that replaces a stored one needs access to the stored task's project too: otherwise a
// device could overwrite another project's task, or move it, through a project of its own.
asio::awaitable<ScheduledTask> saveCheckedTask(Schedule::CronScheduler& cron, ScheduledTask task, RequireProject require)
{
    // An empty id means a new task, with nothing stored to compare. An id that matches no stored
    // task also passes, on the strength of the project check that cronSave has already made.
    if (!task.id.empty()) {
        const auto tasks = co_await cron.tasks();
        if (const auto stored = storedTask(tasks, task.id))
            require(stored->projectId);
    }
    auto save = cron.save(std::move(task));
    co_return co_await std::move(save);
}

// Runs on the scheduler's strand.
asio::awaitable<void> deleteCheckedTask(Schedule::CronScheduler& cron, std::string id, RequireProject require)
{
    // The request carries only an id, so the project to check has to come from the stored task.
    // The look-up, the check and the deletion follow one another on the scheduler's strand, and an
    // unknown id is answered as not found before any access check.
    const auto tasks = co_await cron.tasks();
    const auto stored = storedTask(tasks, id);
    if (!stored)
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Scheduled task not found");
    require(stored->projectId);
    auto remove = cron.deleteTask(std::move(id));
    co_await std::move(remove);
}

// Refuses a project the requester cannot change; the context must outlive the check.
RequireProject interactAccess(const HostController::RequestContext& context)
{
    // The context is captured by reference. Both callers hold it in their own coroutine frame and
    // await the check before returning, which keeps the reference valid. The check speaks by
    // throwing; its return value is dropped.
    return [&context](const std::string& projectID) {
        static_cast<void>(Host::requireProjectAccess(
            *context.config, projectID, AccessLevel::Interact, context.requester.id, context.policy));
    };
}

} // namespace

asio::awaitable<RPCResponse> HostController::cronList(RequestContext context)
{
    auto& cron = givenService(services_.cron);
    auto listing = cron.tasks();
    AmbrelProtocol::CronListResult result;
    result.tasks = co_await Platform::onStrand(cron.strand(), std::move(listing));
    // The scheduler lists the tasks of all projects, so those in projects hidden from this
    // requester are taken out here. A task in a project open for viewing stays listed, though
    // changing it needs Interact.
    std::erase_if(result.tasks, [&policy = context.policy](const ScheduledTask& task) {
        return policy.access(task.projectId) == AccessLevel::Hidden;
    });
    co_return writtenSuccess(context.request.id, result);
}

asio::awaitable<RPCResponse> HostController::cronSave(RequestContext context)
{
    auto task = AmbrelProtocol::decodeParams<RPCMethod::CronSave>(context.request.params);
    auto& cron = givenService(services_.cron);
    const RequireProject require = interactAccess(context);
    // Checks the project the task is to belong to; saveCheckedTask then checks the one it belongs
    // to now. If task t1 is stored under project A and the request puts it under B, the requester
    // needs Interact on both.
    require(task.projectId);
    auto save = saveCheckedTask(cron, std::move(task), require);
    // The answer is the task as the scheduler returns it, not the one that was sent in.
    const ScheduledTask stored = co_await Platform::onStrand(cron.strand(), std::move(save));
    co_return writtenSuccess(context.request.id, stored);
}

asio::awaitable<RPCResponse> HostController::cronDelete(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::CronDelete>(context.request.params);
    auto& cron = givenService(services_.cron);
    const RequireProject require = interactAccess(context);
    // No access check has been made yet: it happens inside, once the stored task is known, and a
    // refusal comes back through the await below.
    auto remove = deleteCheckedTask(cron, std::move(params.id), require);
    co_await Platform::onStrand(cron.strand(), std::move(remove));
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

// Asks for the plan usage of the enabled agents only, and keeps the finished report in usage_
// before answering. If the reading fails, the method ends there and usage_ keeps its earlier
// value.
asio::awaitable<RPCResponse> HostController::usageGet(RequestContext context)
{
    auto& reader = givenService(services_.usageReports);
    const auto& config = context.config;
    std::vector<Schedule::UsageService::Agent> enabled;
    for (const auto& agent : services_.agents->get())
        if (config->isAgentEnabled(agent.id))
            enabled.push_back({agent.id, agent.name});
    auto reading = reader.reports(std::move(enabled), config->showClaudePlanUsage);
    AmbrelProtocol::UsageReport report;
    report.plans = co_await std::move(reading);
    usage_.set(report);
    co_return writtenSuccess(context.request.id, report);
}

asio::awaitable<RPCResponse> HostController::clientCompanions(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::ClientCompanions>(context.request.params);
    // There is one entry for each requester id: a new watch replaces the earlier one, and a
    // request without a watch removes it. Removing an entry that does not exist does nothing.
    companions_.withLock([&](std::map<std::string, std::string>& entries) {
        if (params.watch)
            entries[context.requester.id] = std::move(*params.watch);
        else
            entries.erase(context.requester.id);
    });
    // Announced after the lock is released, so a listener that reads the companions at once does
    // not meet a lock still held here. It is announced even when the entry is the same as before.
    companionsChanged_.announce();
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

} // namespace Ambrel::Dispatch

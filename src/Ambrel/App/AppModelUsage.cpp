// Keeping the computer out of idle sleep while turns run, and keeping plan usage current.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Agents/AgentRegistry.hpp"
#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Schedule/UsageService.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "AmbrelProtocol/Empty.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <exception>
#include <utility>

namespace Ambrel::App {

using AmbrelProtocol::PlanUsage;

// The one running usage loop: cancelling it ends its current wait and its next round.
struct AppModel::UsageLoop {
    // Null until startUsageTask fills it, which it does before the loop is spawned; cancel() and
    // the loop use it unchecked.
    std::unique_ptr<Platform::WaitTimer> timer;
    bool cancelled = false;

    // The flag covers a loop that is inside a refresh, when no wait is pending for the timer to
    // cut short. The timer covers a loop that is waiting, which would otherwise notice the flag
    // only after the full interval.
    void cancel()
    {
        cancelled = true;
        timer->cancel();
    }
};

namespace {

const Platform::Logger& usageLog()
{
    static const Platform::Logger log("app");
    return log;
}

// Counted from the end of one refresh to the start of the next, so a slow refresh pushes the
// following one back.
constexpr std::chrono::seconds usageLoopInterval{300};
constexpr std::chrono::seconds usageAfterTurnDelay{3};

// The shortest text that reads back as the same number.
std::string numberText(double value)
{
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room. It writes no terminating zero, hence the end pointer below.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace

std::string AppModel::planSignature(const PlanUsage& plan)
{
    std::string text = plan.agentId + "|" + plan.plan.value_or("") + "|" + plan.note.value_or("") + "|";
    bool first = true;
    for (const auto& limit : plan.limits) {
        if (!first)
            text += ",";
        first = false;
        text += limit.id + "=" + numberText(limit.percent) + ":" + limit.detail.value_or("") + "@"
            + numberText(limit.resetsAt ? limit.resetsAt->secondsSince1970 : 0);
    }
    return text;
}

// The order of the plans counts: the same plans in another order give another text. An empty list
// gives an empty text.
std::string AppModel::usageSignature(const std::vector<PlanUsage>& plans)
{
    std::string text;
    for (std::size_t index = 0; index < plans.size(); ++index) {
        if (index > 0)
            text += ";";
        text += planSignature(plans[index]);
    }
    return text;
}

// Each session is asked on its own strand, one after another, so the count is not a snapshot: a
// turn may start or end while later sessions are still being asked.
asio::awaitable<std::size_t> AppModel::runningTurnCount() const
{
    const auto manager = sessions();
    auto listing = manager->loadedSessions();
    const auto loaded = co_await Platform::onStrand(manager->strand(), std::move(listing));
    std::size_t running = 0;
    for (const auto& [id, session] : loaded) {
        // The session is a parameter, not a capture, so the coroutine itself keeps it alive until
        // it has run on the strand.
        auto check = [](std::shared_ptr<Sessions::AgentSession> held) -> asio::awaitable<bool> {
            co_return held->isTurnRunning();
        };
        auto checking = check(session);
        if (co_await Platform::onStrand(session->strand(), std::move(checking)))
            ++running;
    }
    co_return running;
}

asio::awaitable<void> AppModel::updateSleepAssertion()
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    const std::size_t running = co_await runningTurnCount();
    // Read after the count, so a setting changed during that wait already applies.
    if (running == 0 || !host().config()->keepAwakeWhileRunning) {
        // Closing the descriptor ends the assertion.
        sleepAssertion_.reset();
        co_return;
    }
    // Nothing suspends between this check and the assignment, so overlapping updates cannot both
    // take an assertion.
    if (sleepAssertion_ || !services_.sleepInhibitor)
        co_return;
    sleepAssertion_ = services_.sleepInhibitor->preventIdleSleep("Ambrel", "Ambrel agent is working");
    if (!sleepAssertion_ && !sleepAssertionFailureLogged_) {
        // The next update tries again, without another line.
        sleepAssertionFailureLogged_ = true;
        usageLog().warning("Could not keep the computer awake while the agent works");
    }
}

// A host reads its own agents' usage and passes changes on to its devices; a client that uses the
// proxy asks for the report instead. In any other mode nothing changes.
asio::awaitable<void> AppModel::refreshUsage()
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    if (mode().localExecutionAllowed()) {
        const auto config = host().config();
        std::vector<Schedule::UsageService::Agent> agents;
        if (const auto known = registry())
            for (const auto& definition : known->definitions())
                if (std::find(config->enabledAgents.begin(), config->enabledAgents.end(), definition.id)
                    != config->enabledAgents.end())
                    agents.push_back({definition.id, definition.name});
        const auto reader = services_.usageReports;
        if (!reader)
            co_return;
        auto reading = reader->reports(std::move(agents), config->showClaudePlanUsage);
        // The comparison must come before the plans are moved into the report and before the
        // stored usage is replaced.
        std::vector<PlanUsage> plans = co_await std::move(reading);
        // Compared with the list as it is now: other refreshes may have finished meanwhile.
        const bool changed = usageSignature(plans) != usageSignature(usage_.get().plans);
        AmbrelProtocol::UsageReport report{std::move(plans)};
        usage_.set(report);
        // Stored even when the signatures match; the signature decides only whether the devices
        // are told.
        controller()->usage().set(report);
        if (!changed)
            co_return;
        for (const AmbrelClient::Device& device : pairedDevices()) {
            if (!device.online)
                continue;
            AmbrelProtocol::HostEvent event{AmbrelProtocol::HostEvent::Usage{report}};
            auto sending = sendEvent(std::move(event), device.id, AmbrelClient::OutgoingOptions::none());
            co_await std::move(sending);
        }
        co_return;
    }
    if (!mode().clientUsesProxy())
        co_return;
    std::exception_ptr failure;
    try {
        auto asking = routing_->proxyRequest<AmbrelProtocol::UsageReport>(
            AmbrelProtocol::RPCMethod::UsageGet, AmbrelProtocol::Empty{});
        AmbrelProtocol::UsageReport report = co_await std::move(asking);
        usage_.set(std::move(report));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Old figures are dropped on failure, not left standing beside the error.
        usage_.set({});
        lastError_.set(errorMessage(failure));
    }
}

asio::awaitable<void> AppModel::refreshUsageSoon()
{
    assert(main_.running_in_this_thread());
    // Keeps the model alive through the delay. Each call has its own timer, so two turns that end
    // within three seconds cause two refreshes.
    const auto self = shared_from_this();
    const auto timer = services_.waitClock->makeTimer(main_);
    // A cancelled wait refreshes all the same.
    co_await timer->wait(usageAfterTurnDelay);
    co_await refreshUsage();
}

// Calling this again replaces the loop. The old one keeps its own flag and timer, so cancelling it
// cannot touch the new one.
void AppModel::startUsageTask()
{
    assert(main_.running_in_this_thread());
    if (usageTask_)
        usageTask_->cancel();
    usageTask_ = std::make_shared<UsageLoop>();
    usageTask_->timer = services_.waitClock->makeTimer(main_);
    asio::co_spawn(main_, runUsageLoop(weak_from_this(), usageTask_), Platform::logFailure(usageLog(), "Usage loop"));
}

asio::awaitable<void> AppModel::runUsageLoop(std::weak_ptr<AppModel> weak, std::shared_ptr<UsageLoop> loop)
{
    while (!loop->cancelled) {
        // Without its model the loop has nothing left to refresh.
        auto model = weak.lock();
        if (!model)
            co_return;
        co_await model->refreshUsage();
        // A cancel during the refresh found no wait to end; without this check the loop would
        // linger for another whole interval.
        if (loop->cancelled)
            co_return;
        // The timer belongs to the loop object, which this coroutine shares, so the wait outlives
        // the model's release.
        auto waiting = loop->timer->wait(usageLoopInterval);
        // Not held across the wait: the loop must not keep the model alive.
        model.reset();
        co_await std::move(waiting);
    }
}

} // namespace Ambrel::App

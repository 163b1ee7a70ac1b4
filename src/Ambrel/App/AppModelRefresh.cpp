// Recomputing what the model derives from its services: the agents offered, its own session
// list, the privacy permissions, and the last work before the process ends.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Agents/AgentRegistry.hpp"
#include "Ambrel/App/OffMainStrand.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Screen/InputService.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionFileWriters.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Tunnels/PreviewRunner.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>

namespace Ambrel::App {

using AmbrelProtocol::AgentInfo;
using AmbrelProtocol::SessionSummary;

// Derives the model's published state from its services and reports changes through
// hostConfigDidChange. Values are read on the strand of the registry, manager or session that owns
// them, carried back, and set on the main strand. Agent lists come by an explicit refresh or by
// the registry's observer, and both pass through one filter. Session summaries are rebuilt as a
// whole, permissions are polled for a limited time, and the shutdown saves the sessions before it
// stops previews and joins the writers.
AgentInfo AppModel::proxyAgentPlaceholder()
{
    AgentInfo info;
    // The id cannot meet a real entry in the list: updateAgentInfos adds the placeholder only
    // while "copilot" is not enabled, and then the filter has dropped the real one.
    info.id = "copilot";
    info.name = "GitHub Copilot";
    info.available = false;
    info.detail = "No supported remote agent enabled. Open Proxy Settings → Coding Agent and add Claude Code or "
                  "GitHub Copilot for workspace execution.";
    return info;
}

asio::awaitable<void> AppModel::refreshAgents()
{
    assert(main_.running_in_this_thread());
    if (const auto agents = registry())
        co_await agents->refresh();
    // Runs without a registry too: the list then becomes empty, or holds just the placeholder on a
    // Proxy.
    refreshAgentInfos();
}

void AppModel::followAgentStatuses()
{
    const auto agents = registry();
    if (!agents)
        return;
    // The statuses are read on the registry's strand, where they change.
    auto follow = [agents, weak = weak_from_this(), main = main_] {
        // The observer lives in the registry: it holds it only by address.
        agents->addObserver([raw = agents.get(), weak, main] {
            // The list is copied here, while the observer runs, and only the copy travels to the
            // main strand. The executor was captured by value, so posting needs no live model.
            asio::post(main, [weak, known = raw->agentInfos()]() mutable {
                const auto model = weak.lock();
                if (model && model->updateAgentInfos(std::move(known)))
                    model->hostConfigDidChange();
            });
        });
    };
    // The posted step owns the registry until it has run, so the address it hands to the observer
    // is valid at registration.
    asio::post(agents->strand(), std::move(follow));
}

void AppModel::refreshAgentInfos()
{
    const auto agents = registry();
    // The result is ignored on purpose: an explicit refresh announces the host configuration even
    // when the agents are the same, while the observer announces only a real change.
    updateAgentInfos(agents ? agents->agentInfos() : std::vector<AgentInfo>{});
    hostConfigDidChange();
}

bool AppModel::updateAgentInfos(std::vector<AmbrelProtocol::AgentInfo> known)
{
    assert(main_.running_in_this_thread());
    // Held for the whole method, since enabled refers into this configuration.
    const auto config = host().config();
    const auto& enabled = config->enabledAgents;
    const auto isEnabled = [&](const std::string& id) { return std::find(enabled.begin(), enabled.end(), id) != enabled.end(); };
    std::vector<AgentInfo> offered;
    // Keeps the registry's order and drops agents that are not enabled. On a Proxy with "x" as the
    // only enabled agent, a registry list of "claude" and "x" leaves "x", and the placeholder is
    // added after it.
    for (AgentInfo& info : known)
        if (isEnabled(info.id))
            offered.push_back(std::move(info));
    // A Proxy serves workspaces only through these two agents.
    if (mode().role() == AmbrelProtocol::MacRole::Proxy && !isEnabled("copilot") && !isEnabled("claude"))
        offered.push_back(proxyAgentPlaceholder());
    // An equal list is not set again, so neither its observers nor the caller's announcement run
    // for nothing.
    if (agentInfos()->get() == offered)
        return false;
    agentInfos()->set(std::move(offered));
    return true;
}

asio::awaitable<void> AppModel::refreshSummaries()
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    if (mode().localExecutionAllowed()) {
        const auto manager = sessions();
        // Captures nothing and takes the manager as a parameter: parameters are kept in the
        // coroutine's frame, so the closure may go before the coroutine ends.
        auto listing = [](std::shared_ptr<Sessions::SessionManager> held)
            -> asio::awaitable<std::vector<std::shared_ptr<Sessions::AgentSession>>> {
            const auto user = co_await held->currentUserId();
            std::vector<std::shared_ptr<Sessions::AgentSession>> owned;
            // With nobody signed in the list is empty, and the code below then clears the
            // published summaries and gateways.
            if (!user)
                co_return owned;
            const auto loaded = co_await held->loadedSessions();
            for (const auto& [id, session] : loaded)
                if (session->ownerUserId() == user)
                    owned.push_back(session);
            co_return owned;
        };
        auto reading = listing(manager);
        const auto owned = co_await Platform::onStrand(manager->strand(), std::move(reading));

        std::vector<SessionSummary> listed;
        std::map<std::string, std::string> gateways;
        // Each summary is read on its session's strand, one after the other. The results gather in
        // locals and are published only when all are read, so nobody sees half a list.
        for (const auto& session : owned) {
            auto read = [](std::shared_ptr<Sessions::AgentSession> held) -> asio::awaitable<SessionSummary> {
                co_return held->summary(AmbrelProtocol::AccessLevel::Full);
            };
            auto summary = read(session);
            listed.push_back(co_await Platform::onStrand(session->strand(), std::move(summary)));
            if (const auto& gateway = session->clientGatewayId())
                gateways[session->id()] = *gateway;
        }
        // Set before the summaries, so whoever reacts to the new list finds the gateways of the
        // same pass.
        localSessionGateways_.set(std::move(gateways));
        sortSummariesNewestFirst(listed);
        summaries_.set(std::move(listed));
        co_return;
    }
    if (mode().clientUsesProxy())
        co_await routing_->refreshProxyStatus(false);
}

void AppModel::refreshPermissions()
{
    assert(main_.running_in_this_thread());
    if (!mode().localExecutionAllowed())
        return;
    // An absent service counts as a permission not granted.
    const bool screen = services_.screen && services_.screen->hasScreenCapturePermission();
    const bool input = services_.input && services_.input->hasInputPermissions();
    if (screen == screenPermission_.get() && input == accessibilityPermission_.get())
        return;
    screenPermission_.set(screen);
    accessibilityPermission_.set(input);
    hostConfigDidChange();
}

asio::awaitable<void> AppModel::watchPermissions()
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    const auto timer = services_.waitClock->makeTimer(main_);
    // Waits first, then checks. Rounds 0 to 119 make 120 waits of 2 seconds, so the watch ends
    // after about four minutes if the permissions are not both granted earlier. Until then self
    // keeps the model alive.
    for (int round = 0;; ++round) {
        co_await timer->wait(std::chrono::seconds(2));
        refreshPermissions();
        if ((screenPermission_.get() && accessibilityPermission_.get()) || round == 119)
            co_return;
    }
}

asio::awaitable<void> AppModel::shutdown()
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    const auto manager = sessions();
    auto listing = manager->loadedSessions();
    const auto loaded = co_await Platform::onStrand(manager->strand(), std::move(listing));
    // Goes through a copy of the list and awaits each save on its session's strand, so every
    // saveNow has returned before the writers are joined below.
    for (const auto& [id, session] : loaded) {
        auto save = [](std::shared_ptr<Sessions::AgentSession> held) -> asio::awaitable<void> {
            held->saveNow();
            co_return;
        };
        auto saving = save(session);
        co_await Platform::onStrand(session->strand(), std::move(saving));
    }
    if (const auto previews = services_.previews) {
        auto running = previews->runningProjects();
        const auto projects = co_await Platform::onStrand(previews->strand(), std::move(running));
        for (const std::string& projectId : projects) {
            auto stopping = previews->stop(projectId);
            co_await Platform::onStrand(previews->strand(), std::move(stopping));
        }
    }
    // Last, and off the main strand: a write stuck on its disk must not hold up the quit's
    // time limit, which runs there.
    if (const auto writers = services_.sessionWriters) {
        // Named first: g++ 12 may destroy a temporary twice inside a co_await expression.
        auto joining = offMainStrand<void>(services_.background, [writers] { writers->join(); });
        co_await std::move(joining);
    }
}

} // namespace Ambrel::App

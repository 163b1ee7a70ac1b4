// What follows a change of the host configuration: the managed display, the Proxy's re-sync on
// a Client, the end of grants whose policy changed, and the news for paired devices.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Screen/RemoteDisplayEnvironment.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"

#include <boost/asio/post.hpp>

#include <cassert>
#include <utility>

namespace Ambrel::App {

using AmbrelProtocol::HostEvent;

namespace {

const Platform::Logger& hostChangeLog()
{
    static const Platform::Logger log("app");
    return log;
}

} // namespace

// The setting is read here and captured as a plain bool, so the posted handler needs neither the
// model nor the configuration. Posts to one strand run in order, so after several quick changes
// the last value stands.
void AppModel::applyManagedDisplaySetting()
{
    if (const auto environment = services_.remoteDisplay) {
        const bool enabled = host().config()->managedRemoteDisplay;
        asio::post(environment->strand(), [environment, enabled] { environment->setEnabled(enabled); });
    }
}

// The display setting is applied before the mode checks and so in every mode. After that a Client
// working through a Proxy only re-syncs, a mode without local execution does nothing more, and
// otherwise two separate tasks start, whose steps may interleave at their awaits.
void AppModel::hostConfigDidChange()
{
    assert(main_.running_in_this_thread());
    applyManagedDisplaySetting();
    // The tasks run after this returns; nothing keeps them.
    const auto self = shared_from_this();
    if (mode().clientUsesProxy()) {
        asio::co_spawn(main_, self->syncProxyAfterHostChange(), Platform::logFailure(hostChangeLog(), "Proxy re-sync"));
        return;
    }
    if (!mode().localExecutionAllowed())
        return;
    asio::co_spawn(
        main_, self->reconcilePoliciesAfterHostChange(), Platform::logFailure(hostChangeLog(), "Policy reconciliation"));
    // Comparing also replaces the stored filing, so this is called once per change: a session
    // moved from group A to B is in this set, and a second call straight after would return an
    // empty one. The early returns above leave the stored filing as it was.
    std::set<std::string> changed = takeChangedSessionGroups();
    asio::co_spawn(
        main_, self->publishHostChange(std::move(changed)), Platform::logFailure(hostChangeLog(), "Host change broadcast"));
}

asio::awaitable<void> AppModel::syncProxyAfterHostChange()
{
    const auto self = shared_from_this();
    co_await routing_->syncProxyUpstream();
    co_await routing_->refreshProxyStatus(false);
}

asio::awaitable<void> AppModel::reconcilePoliciesAfterHostChange()
{
    const auto self = shared_from_this();
    co_await controller()->enforcePolicyChanges();
}

asio::awaitable<void> AppModel::publishHostChange(std::set<std::string> changedSessions)
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    // Asked again because the task runs later than the check that started it.
    if (mode().localExecutionAllowed())
        co_await broadcastHostInfo();
    co_await refreshSummaries();
    for (const std::string& sessionId : changedSessions) {
        auto sending = sendSessionChanged(sessionId);
        co_await std::move(sending);
    }
}

asio::awaitable<void> AppModel::broadcastHostInfo()
{
    for (const AmbrelClient::Device& device : pairedDevices()) {
        // An offline device is passed over and nothing is kept for it here.
        if (!device.online)
            continue;
        // Built anew for each device, as the answer is asked for by device id; the next device
        // waits until this one's event is sent.
        auto reading = controller()->hostInfo(device.id, std::nullopt);
        AmbrelProtocol::HostInfo info = co_await std::move(reading);
        HostEvent event{HostEvent::HostChanged{std::move(info)}};
        auto sending = sendEvent(std::move(event), device.id, AmbrelClient::OutgoingOptions::none());
        co_await std::move(sending);
    }
}

// Skips a session of another user and one without a project, silently.
asio::awaitable<void> AppModel::sendSessionChanged(std::string sessionId)
{
    // Looked up when the task gets here, not when the change was noticed, so a session gone by
    // then is skipped.
    auto found = sessions()->ownedSessionNow(sessionId);
    if (!found)
        co_return;
    auto sending = sendSessionSummaries(std::move(found->session), std::move(found->projectId),
        AmbrelProtocol::AccessLevel::View, AmbrelClient::OutgoingOptions::none());
    co_await std::move(sending);
}

} // namespace Ambrel::App

// Reaching one device: events and stream frames, wrapped for an origin behind a Client gateway,
// the notices of ended streams and tunnels, scheduled prompts and the session-group resolver.
#include "Ambrel/App/AppModel.hpp"

#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/WireCoding.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::App {

using AmbrelProtocol::EnvelopeKind;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::StreamFrame;

namespace {

// Delivers events and stream frames to one device through the hub. Both senders split the device
// id first: an id naming an origin behind a gateway has its payload wrapped with that origin and
// addressed to the gateway, while any other id is addressed as it stands. Events are best effort,
// because a failed send is swallowed; a stream frame that cannot be sent throws to its caller. The
// screen and tunnel notices go through the event path and so share its silence. Both senders must
// be entered on the main strand.
std::optional<AmbrelProtocol::ProxyNotification> proxyNotificationOf(const AmbrelClient::OutgoingOptions& options)
{
    if (!options.push)
        return std::nullopt;
    const auto& push = *options.push;
    return AmbrelProtocol::ProxyNotification{push.category, push.alert, push.collapseId, push.threadId};
}

// The event as the Client Mac reads it back; one that cannot be coded still goes, as null.
Foundation::JSONValue proxiedPayload(const HostEvent& event)
{
    try {
        return AmbrelProtocol::wire(event);
    } catch (const std::exception&) {
        return Foundation::JSONValue(nullptr);
    }
}

// The send holds the hub, not the model: a device that takes nothing keeps no model alive.
asio::awaitable<void> sendThroughHub(std::shared_ptr<AmbrelClient::PeerHub> peerHub, AmbrelProtocol::AppMessage message,
    std::string target, EnvelopeKind kind, AmbrelClient::OutgoingOptions options)
{
    if (!peerHub)
        co_return;
    try {
        auto sending = peerHub->send(std::move(message), std::move(target), kind, std::move(options));
        co_await std::move(sending);
    } catch (const std::exception&) {
        // An unreachable device misses the event; the caller carries on.
    }
}

} // namespace

// Not a coroutine: the event is wrapped at the call, and what is returned uses nothing of the
// model.
asio::awaitable<void> AppModel::sendEvent(
    HostEvent event, std::string deviceId, AmbrelClient::OutgoingOptions options)
{
    assert(main_.running_in_this_thread());
    const auto proxied = AmbrelProtocol::ProxyPrincipal::split(deviceId);
    AmbrelProtocol::AppMessage message;
    std::string target;
    EnvelopeKind kind = EnvelopeKind::Event;
    if (proxied) {
        // The push rides inside the event: the Client Mac decides how to tell its phone.
        HostEvent::ProxyEvent wrapped{proxied->origin, proxiedPayload(event), proxyNotificationOf(options)};
        message.value = HostEvent{std::move(wrapped)};
        options.push.reset();
        target = proxied->gateway;
    } else {
        kind = options.push ? EnvelopeKind::Alert : EnvelopeKind::Event;
        message.value = std::move(event);
        target = std::move(deviceId);
    }
    return sendThroughHub(relay_.hub, std::move(message), std::move(target), kind, std::move(options));
}

asio::awaitable<void> AppModel::sendStreamFrame(StreamFrame frame, std::string deviceId)
{
    assert(main_.running_in_this_thread());
    const auto peerHub = relay_.hub;
    if (!peerHub)
        throw AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Unavailable, "offline");
    if (auto proxied = AmbrelProtocol::ProxyPrincipal::split(deviceId)) {
        StreamFrame wrapped{StreamFrame::Proxy{std::move(proxied->origin), frame.encoded()}};
        auto sending = peerHub->sendStream(std::move(wrapped), std::move(proxied->gateway));
        co_await std::move(sending);
        co_return;
    }
    auto sending = peerHub->sendStream(std::move(frame), std::move(deviceId));
    co_await std::move(sending);
}

asio::awaitable<void> AppModel::notifyScreenStopped(std::string deviceId, std::uint32_t streamId, std::string reason)
{
    HostEvent event{HostEvent::ScreenStopped{streamId, std::move(reason)}};
    auto sending = sendEvent(std::move(event), std::move(deviceId), AmbrelClient::OutgoingOptions::none());
    co_await std::move(sending);
}

asio::awaitable<void> AppModel::notifyTunnelClosed(
    std::string deviceId, std::uint32_t tunnelId, std::optional<std::string> reason)
{
    HostEvent event{HostEvent::TunnelClosed{tunnelId, std::move(reason)}};
    auto sending = sendEvent(std::move(event), std::move(deviceId), AmbrelClient::OutgoingOptions::none());
    co_await std::move(sending);
}

asio::awaitable<std::optional<std::string>> AppModel::startScheduledTask(AmbrelProtocol::ScheduledTask task)
{
    AmbrelProtocol::PromptInput prompt;
    prompt.text = std::move(task.prompt);
    // An empty result means no session was started. An id does not prove that the prompt arrived:
    // through the Proxy the session can exist although sending its prompt failed.
    auto starting = startSession(std::move(task.projectId), std::move(task.agentId), std::move(prompt), {});
    co_return co_await std::move(starting);
}

std::optional<std::string> AppModel::sessionGroupID(
    const Host::HostConfigSnapshot& snapshot, const std::string& sessionId)
{
    const auto config = snapshot.get();
    if (!config)
        return std::nullopt;
    const auto filed = config->sessionGroups.find(sessionId);
    if (filed == config->sessionGroups.end())
        return std::nullopt;
    // The filed id counts only while its group still exists: a session filed under "g2" when the
    // groups hold just "g1" resolves to nothing.
    for (const auto& group : config->groups)
        if (group.id == filed->second)
            return group.id;
    return std::nullopt;
}

} // namespace Ambrel::App

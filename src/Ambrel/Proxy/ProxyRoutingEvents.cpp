/*
 * Routes events and stream frames that arrive from peers, choosing by this Mac's role, its
 * execution mode and the sender. A relayed message comes in a wrapper that names an origin. On a
 * Client, the macUI origin means this Mac's own interface, so the picture or the registered
 * handlers take the content, while another origin has to be a paired device's id. Events for a
 * phone are first held against its policy, with remoteSessionProjects_ supplying the project of
 * sessions that an event names only by id. Both entry points must run on the main_ thread, and a
 * message that fails a test is dropped without an answer to its sender.
 */
#include "Ambrel/Proxy/ProxyRouting.hpp"

#include "Ambrel/Proxy/ReplyFilter.hpp"
#include "AmbrelProtocol/AppMessage.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <variant>

namespace Ambrel::Proxy {

using AmbrelClient::Device;
using AmbrelClient::DeviceKind;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::StreamFrame;

namespace {

constexpr std::int64_t alertLifetimeSeconds = 86400;

// Unwrapping goes one level deep: a ProxyEvent inside a ProxyEvent is refused, so the origin that
// receivePeerEvent checks is the only one that counts. A payload that does not decode gives the
// same empty result, which leaves callers one test for both cases.
std::optional<HostEvent> innerEvent(const Foundation::JSONValue& payload)
{
    try {
        auto inner = AmbrelProtocol::wireDecode<HostEvent>(payload);
        if (std::holds_alternative<HostEvent::ProxyEvent>(inner.value))
            return std::nullopt;
        return inner;
    } catch (...) {
        return std::nullopt;
    }
}

// The counterpart of innerEvent for binary frames, with the same rule against nesting. It serves
// both directions: receiveClientFrame on a Proxy and receiveUpstreamFrame on a Client.
std::optional<StreamFrame> innerFrame(const Foundation::Bytes& payload)
{
    try {
        auto inner = StreamFrame::decode(payload);
        if (std::holds_alternative<StreamFrame::Proxy>(inner.value))
            return std::nullopt;
        return inner;
    } catch (...) {
        return std::nullopt;
    }
}

// An alert the Proxy attached reaches the phone as a push kept for a day; anything else as a
// plain event that is not stored.
AmbrelClient::OutgoingOptions phoneEventOptions(const std::optional<AmbrelProtocol::ProxyNotification>& notification)
{
    AmbrelClient::OutgoingOptions options;
    if (!notification)
        return options;
    options.store = true;
    options.ttl = alertLifetimeSeconds;
    options.push = AmbrelClient::OutgoingOptions::Push{
        notification->category, notification->alert, notification->collapseID, notification->threadID};
    return options;
}

} // namespace

// The id alone does not make a sender trusted: its agreement key must equal the one saved under
// that id. A configured upstream whose key has not been saved yet therefore gets false, and an
// unset upstreamProxyID equals no device's id.
bool ProxyRouting::isTrustedUpstream(const Device& device) const
{
    const auto config = host_.hostConfig();
    if (!host_.executionMode().clientUsesProxy() || config->upstreamProxyID != device.id
        || device.macRole != AmbrelProtocol::MacRole::Proxy)
        return false;
    const auto key = config->trustedProxyKeys.find(device.id);
    return key != config->trustedProxyKeys.end() && key->second == device.agreementKey;
}

bool ProxyRouting::isPairedDevice(const std::string& deviceID) const
{
    const auto paired = relay_.pairedDevices();
    return std::any_of(paired.begin(), paired.end(), [&](const Device& device) { return device.id == deviceID; });
}

asio::awaitable<void> ProxyRouting::receivePeerEvent(HostEvent event, Device from)
{
    assert(main_.running_in_this_thread());
    if (!host_.executionMode().clientUsesProxy() || host_.switchingClientMode() || !isTrustedUpstream(from))
        co_return;
    // Even the trusted upstream must wrap its events; a bare one names no origin to route by and
    // is dropped.
    auto* wrapped = std::get_if<HostEvent::ProxyEvent>(&event.value);
    if (!wrapped)
        co_return;
    auto inner = innerEvent(wrapped->payload);
    if (!inner)
        co_return;
    if (wrapped->origin == AmbrelProtocol::ProxyPrincipal::macUI) {
        // The picture changes before the handlers run, so a handler that reads it finds this event
        // already applied.
        applyOwnEvent(*inner);
        // A handler may unregister itself or another while it runs.
        const auto handlers = remoteEventHandlers_;
        for (const auto& entry : handlers)
            entry.second(*inner);
        co_return;
    }
    // The origin is text from the message, so it must match a paired device before it serves as a
    // phone id for the policy and the queue.
    if (!isPairedDevice(wrapped->origin))
        co_return;
    // The wrapper lives inside event, which this coroutine holds by value, so origin and
    // notification are still valid here; the callee takes its own copies.
    auto forward = forwardEventToPhone(std::move(*inner), wrapped->origin, wrapped->notification);
    co_await std::move(forward);
}

// Session lists are read as a copy, changed and set back whole. Event kinds without a branch here
// leave the picture as it is and reach only the handlers.
void ProxyRouting::applyOwnEvent(const HostEvent& event)
{
    if (const auto* changed = std::get_if<HostEvent::HostChanged>(&event.value)) {
        picture_.setRemoteHost(changed->host);
    } else if (const auto* session = std::get_if<HostEvent::SessionChanged>(&event.value)) {
        auto summaries = picture_.summaries();
        // A known session is replaced where it stands and a new one goes to the front: with A, B,
        // C listed, a change to B keeps the order, while a change to D gives D, A, B, C.
        const auto known = std::find_if(summaries.begin(), summaries.end(),
            [&](const AmbrelProtocol::SessionSummary& summary) { return summary.id == session->session.id; });
        if (known != summaries.end())
            *known = session->session;
        else
            summaries.insert(summaries.begin(), session->session);
        picture_.setSummaries(std::move(summaries));
        picture_.updateRemoteSessionSync(session->session);
    } else if (const auto* removed = std::get_if<HostEvent::SessionRemoved>(&event.value)) {
        auto summaries = picture_.summaries();
        // An id that is not listed erases nothing, so a repeated removal sets the same list again.
        std::erase_if(summaries,
            [&](const AmbrelProtocol::SessionSummary& summary) { return summary.id == removed->sessionId; });
        picture_.setSummaries(std::move(summaries));
    } else if (const auto* timeline = std::get_if<HostEvent::Timeline>(&event.value)) {
        picture_.showLocalTimeline(timeline->sessionId, timeline->ops);
    } else if (const auto* usage = std::get_if<HostEvent::Usage>(&event.value)) {
        picture_.setUsage(usage->usage);
    }
}

// The phone sees only what its policy shows: sessions of visible projects at most at its
// level, and the host record narrowed as its "host.info" answer is.
asio::awaitable<void> ProxyRouting::forwardEventToPhone(
    HostEvent event, std::string phoneID, std::optional<AmbrelProtocol::ProxyNotification> notification)
{
    const Host::DevicePolicy policy = host_.hostConfig()->policy(phoneID);
    // Removals and timelines carry a session id but no project. For a session that was never
    // recorded the result is empty and the event is dropped, since no access level can be worked
    // out without a project.
    const auto recordedProject = [&](const std::string& sessionID) -> std::optional<std::string> {
        const auto found = remoteSessionProjects_.find(sessionID);
        return found == remoteSessionProjects_.end() ? std::nullopt : std::optional(found->second);
    };
    if (auto* session = std::get_if<HostEvent::SessionChanged>(&event.value)) {
        auto& summary = session->session;
        const AccessLevel access = policy.access(summary.projectId);
        if (access == AccessLevel::Hidden)
            co_return;
        remoteSessionProjects_[summary.id] = summary.projectId;
        // The lower level wins: a summary at Interact goes to a phone with View as View, and one
        // at View stays at View even if the phone has Interact.
        summary.access = std::min(summary.access, access);
    } else if (const auto* removed = std::get_if<HostEvent::SessionRemoved>(&event.value)) {
        const auto project = recordedProject(removed->sessionId);
        if (!project || policy.access(*project) == AccessLevel::Hidden)
            co_return;
    } else if (const auto* timeline = std::get_if<HostEvent::Timeline>(&event.value)) {
        const auto project = recordedProject(timeline->sessionId);
        if (!project || policy.access(*project) == AccessLevel::Hidden)
            co_return;
    } else {
        // Kinds outside the three session branches pass once the policy grants any access; of
        // these, only HostChanged is altered on the way.
        if (!grantsAnyAccess(policy))
            co_return;
        if (auto* changed = std::get_if<HostEvent::HostChanged>(&event.value))
            changed->host = narrowHostInfo(std::move(changed->host), policy);
    }
    auto hub = relay_.hub();
    if (!hub)
        co_return;
    // One notification decides both the envelope kind and, through phoneEventOptions, storage and
    // push, so the two cannot disagree.
    const auto kind = notification ? AmbrelProtocol::EnvelopeKind::Alert : AmbrelProtocol::EnvelopeKind::Event;
    // Queued, not awaited: a phone that takes nothing must hold neither the other phones nor the
    // Proxy's later events.
    PhoneEventFeeds::Event queued{std::move(event), kind, phoneEventOptions(notification)};
    phoneEvents_->enqueue(std::move(hub), phoneID, std::move(queued));
}

// The first route whose condition holds decides; a test failing inside it drops the frame.
asio::awaitable<void> ProxyRouting::receivePeerStream(StreamFrame frame, Device from)
{
    assert(main_.running_in_this_thread());
    if (host_.switchingClientMode())
        co_return;
    const auto mode = host_.executionMode();
    // The role is tested first, so a Proxy never reaches the local branch below: each frame it
    // accepts has to come wrapped from a Client Mac.
    if (mode.role() == AmbrelProtocol::MacRole::Proxy) {
        auto receive = receiveClientFrame(std::move(frame), std::move(from));
        co_await std::move(receive);
    } else if (mode.localExecutionAllowed()) {
        if (!admitsPhoneFrame(frame, from))
            co_return;
        auto deliver = deliverLocalStream(std::move(frame), from.id);
        co_await std::move(deliver);
    } else if (isTrustedUpstream(from)) {
        // A sender that fails the trust test falls through to the next branch, where it must pass
        // as a paired phone or be dropped.
        auto receive = receiveUpstreamFrame(std::move(frame), from.id);
        co_await std::move(receive);
    } else if (mode.clientUsesProxy()) {
        const auto gateway = relay_.gateway();
        if (!gateway || !admitsPhoneFrame(frame, from))
            co_return;
        try {
            auto forward = gateway->stream(std::move(frame), from.id);
            co_await std::move(forward);
        } catch (...) {
            // A lost tunnel chunk or keyframe request is the tunnel's or the stream's to recover.
        }
    }
}

// Phones send only tunnel frames and keyframe requests, each behind its switch.
bool ProxyRouting::admitsPhoneFrame(const StreamFrame& frame, const Device& from) const
{
    if (!isPairedPhone(from))
        return false;
    const Host::DevicePolicy policy = host_.hostConfig()->policy(from.id);
    // These frames are not matched to a project here, so the default level decides: a phone whose
    // default is Hidden is refused whatever single projects allow.
    if (policy.defaultAccess == AccessLevel::Hidden)
        return false;
    if (std::holds_alternative<StreamFrame::TunnelData>(frame.value)
        || std::holds_alternative<StreamFrame::TunnelEnd>(frame.value))
        return policy.allowTunnels;
    if (std::holds_alternative<StreamFrame::KeyframeRequest>(frame.value))
        return policy.allowScreen;
    // Kinds not named above are refused, a wrapped Proxy frame included.
    return false;
}

// On a Proxy: a Client Mac's frame for one of its origins that is still attached.
asio::awaitable<void> ProxyRouting::receiveClientFrame(StreamFrame frame, Device from)
{
    if (from.kind != DeviceKind::Mac || from.macRole != AmbrelProtocol::MacRole::Client)
        co_return;
    const auto* wrapped = std::get_if<StreamFrame::Proxy>(&frame.value);
    if (!wrapped)
        co_return;
    std::string principal;
    try {
        // The first part is the sender's own id, not something the message claims, so a Client can
        // address only origins under itself. An origin that cannot form a principal throws, and
        // the frame is dropped.
        principal = AmbrelProtocol::ProxyPrincipal::id(from.id, wrapped->origin);
    } catch (...) {
        co_return;
    }
    // An entry may still exist with online false; it then counts as absent.
    const auto origin = proxyOrigins_.find(principal);
    if (origin == proxyOrigins_.end() || !origin->second.online)
        co_return;
    auto inner = innerFrame(wrapped->payload);
    if (!inner)
        co_return;
    // From here the frame takes the same path as a phone's frame on a Mac that executes locally,
    // with the principal in place of the device id.
    auto deliver = deliverLocalStream(std::move(*inner), std::move(principal));
    co_await std::move(deliver);
}

// On a Client: the trusted Proxy's frame for this Mac's own windows or one of its phones.
asio::awaitable<void> ProxyRouting::receiveUpstreamFrame(StreamFrame frame, std::string upstream)
{
    const auto* wrapped = std::get_if<StreamFrame::Proxy>(&frame.value);
    if (!wrapped)
        co_return;
    auto inner = innerFrame(wrapped->payload);
    if (!inner)
        co_return;
    if (wrapped->origin == AmbrelProtocol::ProxyPrincipal::macUI) {
        // A download's bytes go to the local write that awaits this Proxy's stream.
        if (auto* data = std::get_if<StreamFrame::SyncData>(&inner->value)) {
            auto deliver = deliverSyncData(std::move(upstream), std::move(*data));
            co_await std::move(deliver);
            // Download bytes end here, so the registered stream handlers do not receive them.
            co_return;
        }
        // Looping over a copy lets a handler change the registrations while it runs, as with the
        // event handlers.
        const auto handlers = remoteStreamHandlers_;
        for (const auto& entry : handlers)
            entry.second(*inner);
        co_return;
    }
    const auto hub = relay_.hub();
    if (!hub || !isPairedDevice(wrapped->origin))
        co_return;
    try {
        // Awaited in place, whereas events for phones are queued through phoneEvents_; this
        // coroutine ends only when the send has finished or failed.
        auto send = hub->sendStream(std::move(*inner), wrapped->origin);
        co_await std::move(send);
    } catch (...) {
        // Video and format frames are not resent; the phone asks for a keyframe.
    }
}

} // namespace Ambrel::Proxy

/*
 * Relays a device's screen requests to the desktop of the VM bound to it, and passes video and
 * stream endings back. A request finds or opens the device's link, is checked against current
 * policy, goes out over the link, and its response is adjusted and checked again before it
 * returns. Links in use sit in links_ and unfinished ones in openings_, both keyed by device.
 * Closing removes the map entry first, so coroutines that wake later must look at their cancelled
 * flag or lock their weak pointer before touching the service.
 */
#include "Ambrel/Screen/TartGuestDesktopService.hpp"

#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/UUIDText.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/system/system_error.hpp>

#include <utility>
#include <vector>

namespace Ambrel::Screen {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;
using Host::GuestDesktopBinding;

namespace {

using DesktopCode = RPCErrorInfo::Code;

// Methods that need allowControl on top of allowScreen. Stopping is left out, so a device that may
// only watch can still end its stream.
bool isControlMethod(RPCMethod method)
{
    return method == RPCMethod::ScreenInput || method == RPCMethod::ScreenFocus;
}

// Methods that use an open link and never open one.
bool isLinkOnlyMethod(RPCMethod method)
{
    return method == RPCMethod::ScreenStop || isControlMethod(method);
}

// Reported to callers waiting on an opening that was closed, or whose service is gone.
boost::system::system_error openingCancelled()
{
    return boost::system::system_error(asio::error::operation_aborted);
}

// Thrown into the link's send callback for a single frame. Unlike validate, this path does not
// close the link itself.
RPCErrorInfo desktopPermissionsChanged()
{
    return {DesktopCode::Forbidden, "Desktop permissions changed."};
}

} // namespace

// The constructor is private, so make_shared cannot reach it. The object must be owned by a
// shared_ptr because handle and the callbacks use shared_from_this and weak_from_this.
std::shared_ptr<TartGuestDesktopService> TartGuestDesktopService::create(Options options)
{
    return std::shared_ptr<TartGuestDesktopService>(new TartGuestDesktopService(std::move(options)));
}

TartGuestDesktopService::TartGuestDesktopService(Options options)
    : options_(std::move(options))
{
}

// Reads the configuration anew on each call, so a changed policy takes effect at the next check.
Host::DevicePolicy TartGuestDesktopService::policy(const std::string& deviceID) const
{
    return options_.config->get()->policy(deviceID);
}

void TartGuestDesktopService::validate(
    const std::string& deviceID, const GuestDesktopBinding& binding, RPCMethod method)
{
    // Held for the whole check, so the device's own policy and the scan over the others come from
    // one configuration.
    const auto config = options_.config->get();
    const Host::DevicePolicy current = config->policy(deviceID);
    const char* refusal = nullptr;
    if (!current.desktopVM || *current.desktopVM != binding || !current.allowScreen
        || (isControlMethod(method) && !current.allowControl))
        refusal = "Desktop binding or permissions changed. Reopen the desktop.";
    if (!refusal) {
        // A phone behind a Client Mac shares the VM of its gateway's own policy.
        const auto principal = AmbrelProtocol::ProxyPrincipal::split(deviceID);
        for (const auto& [owner, other] : config->policies) {
            // For a deviceID that splits into a gateway and a client, the gateway's entry is
            // skipped as well as its own. A third device naming that VM still causes a refusal.
            if (owner == deviceID || (principal && owner == principal->gateway))
                continue;
            // Compares VM names only. Two bindings with different ids but the same vmName still
            // collide.
            if (other.desktopVM && other.desktopVM->vmName == binding.vmName) {
                refusal = "This VM is assigned to another device. Choose a separate VM for each device.";
                break;
            }
        }
    }
    if (!refusal)
        return;
    // Closing comes before the throw, so a refusal also cancels an opening in progress. A stop
    // request refused here therefore still ends the device's link.
    closeLink(deviceID);
    throw RPCErrorInfo(DesktopCode::Forbidden, refusal);
}

asio::awaitable<RPCResponse> TartGuestDesktopService::handle(
    AmbrelProtocol::RPCRequest request, std::string deviceID, GuestDesktopBinding binding)
{
    // Keeps the service alive across the suspensions below, even if its owner lets go of it
    // meanwhile.
    const auto self = shared_from_this();
    const RPCMethod method = request.method;
    std::shared_ptr<GuestDesktopLink> link;
    if (isLinkOnlyMethod(method)) {
        // A missing, closed or differently bound link is an error here rather than a reason to
        // open one: a fresh link would know nothing of the stream being stopped or controlled.
        const auto found = links_.find(deviceID);
        if (found == links_.end() || found->second->binding() != binding || found->second->closed())
            throw RPCErrorInfo(DesktopCode::Unavailable, "VM desktop disconnected. Reopen the desktop.");
        link = found->second;
    } else {
        auto lookup = this->link(deviceID, binding);
        link = co_await std::move(lookup);
    }
    // Opening may have taken a while, and link only checked viewing rights, so the actual method
    // is checked now.
    validate(deviceID, binding, method);
    auto asking = link->request(std::move(request));
    RPCResponse response = co_await std::move(asking);
    response = rewritten(std::move(response), deviceID, binding, method);
    // The policy may have changed while the request was out.
    validate(deviceID, binding, method);
    co_return response;
}

// Adjusts successful answers to listing and starting; errors and other methods pass through
// untouched. The start case reads the policy at the time of the answer, so a device that lost
// control while waiting gets no lease.
RPCResponse TartGuestDesktopService::rewritten(
    RPCResponse response, const std::string& deviceID, const GuestDesktopBinding& binding, RPCMethod method) const
{
    if (!response.result)
        return response;
    if (method == RPCMethod::ScreenList) {
        // Devices know the desktop by the binding, not by what the guest calls itself.
        auto listing = AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenListResult>(*response.result);
        listing.desktopID = binding.id;
        response.result = AmbrelProtocol::wire(listing);
    } else if (method == RPCMethod::ScreenStart && !policy(deviceID).allowControl) {
        auto started = AmbrelProtocol::wireDecode<AmbrelProtocol::ScreenStartResult>(*response.result);
        started.inputLease.reset();
        response.result = AmbrelProtocol::wire(started);
    }
    return response;
}

// Returns the device's usable link, joins an opening already under way, or starts one. Callers
// that arrive together share one outcome, so the guest check runs once for them.
asio::awaitable<std::shared_ptr<GuestDesktopLink>> TartGuestDesktopService::link(
    std::string deviceID, GuestDesktopBinding binding)
{
    // ScreenList stands for plain viewing rights, as opening a link needs no control permission.
    validate(deviceID, binding, RPCMethod::ScreenList);
    if (const auto found = links_.find(deviceID);
        found != links_.end() && found->second->binding() == binding && !found->second->closed())
        co_return found->second;
    std::shared_ptr<LinkOutcome> outcome;
    if (const auto opening = openings_.find(deviceID); opening != openings_.end()) {
        // Joined whatever binding it opens.
        outcome = opening->second.outcome;
    } else {
        // What remains in links_ at this point is closed or has another binding. It is finished
        // first so that the device never holds two links.
        closeLink(deviceID);
        Opening started{Foundation::newUUIDText(), std::make_shared<LinkOutcome>(options_.mainStrand),
            std::make_shared<bool>(false)};
        outcome = started.outcome;
        // The map's copy and the coroutine's copy share the outcome and the cancelled flag through
        // their pointers, which is how closeLink reaches a running opening. The entry is stored
        // before the spawn so that open can erase it.
        openings_.emplace(deviceID, started);
        asio::co_spawn(
            options_.mainStrand, open(weak_from_this(), deviceID, binding, std::move(started)), asio::detached);
    }
    auto waiting = outcome->wait();
    co_return co_await std::move(waiting);
}

// Runs apart from the callers that wait for it and holds the service only weakly, so a slow guest
// check does not keep a discarded service alive. Each path settles the outcome exactly once;
// otherwise the waiting callers would hang.
asio::awaitable<void> TartGuestDesktopService::open(
    std::weak_ptr<TartGuestDesktopService> weak, std::string deviceID, GuestDesktopBinding binding, Opening opening)
{
    std::shared_ptr<GuestDesktopLink> link;
    std::exception_ptr failure;
    try {
        // Takes just the runtime out of the service, and the strong reference ends with the
        // lambda.
        const auto runtime = [&weak] {
            const auto self = weak.lock();
            if (!self)
                throw openingCancelled();
            return self->options_.runtime;
        }();
        auto check = runtime->ensureGuestCommands(binding.vmName);
        co_await std::move(check);
        // The service may have gone or the device been closed during the guest check, so both are
        // tested before a link is started.
        const auto self = weak.lock();
        if (!self || *opening.cancelled)
            throw openingCancelled();
        // Policy may have changed during the check too. A refusal calls closeLink, which cancels
        // this very opening, and the Forbidden error then travels on through failure.
        self->validate(deviceID, binding, RPCMethod::ScreenList);
        link = self->startLink(deviceID, binding);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = weak.lock();
    const bool current = self && !*opening.cancelled;
    // Erases only its own entry. Once cancelled, that entry has already been extracted, and the
    // same device may have a newer opening under its key.
    if (current)
        self->openings_.erase(deviceID);
    // Tested before current, so a refusal from validate reaches the waiters instead of a plain
    // cancellation.
    if (failure) {
        opening.outcome->fail(failure);
        co_return;
    }
    if (!current) {
        // Closed or replaced while it ran: the link it made is not wanted.
        link->finish(std::string(GuestDesktopLink::disconnectedReason));
        opening.outcome->fail(std::make_exception_ptr(openingCancelled()));
        co_return;
    }
    // Stored before the waiters are told, so a request that follows at once finds the link.
    self->links_[deviceID] = link;
    opening.outcome->succeed(std::move(link));
}

std::shared_ptr<GuestDesktopLink> TartGuestDesktopService::startLink(
    const std::string& deviceID, const GuestDesktopBinding& binding)
{
    GuestDesktopLink::Options link(options_.mainStrand);
    link.tart = options_.runtime->tartURL();
    link.binding = binding;
    link.clock = options_.clock;
    link.limits = options_.limits;
    // Both callbacks hold the service weakly. The service owns the link and the link owns its
    // callbacks, so a strong pointer would form a cycle that never frees either.
    link.send = [weak = weak_from_this(), deviceID, binding](AmbrelProtocol::StreamFrame frame) {
        return forward(weak, deviceID, binding, std::move(frame));
    };
    link.stopped = [weak = weak_from_this(), deviceID](std::uint32_t streamId, std::string reason) {
        return tellStopped(weak, deviceID, streamId, std::move(reason));
    };
    return GuestDesktopLink::start(std::move(link));
}

// Checks viewing rights and the binding for every frame, so withdrawn permission stops video at
// the next frame even before reconcileLinks runs. The scan for shared VMs is left to validate.
asio::awaitable<void> TartGuestDesktopService::forward(std::weak_ptr<TartGuestDesktopService> weak,
    std::string deviceID, GuestDesktopBinding binding, AmbrelProtocol::StreamFrame frame)
{
    const auto self = weak.lock();
    if (!self)
        throw desktopPermissionsChanged();
    const Host::DevicePolicy current = self->policy(deviceID);
    if (!current.desktopVM || *current.desktopVM != binding || !current.allowScreen)
        throw desktopPermissionsChanged();
    auto sending = self->options_.send(std::move(deviceID), std::move(frame));
    co_await std::move(sending);
}

// Makes no policy check, so a device that just lost its permission still learns that its stream
// ended.
asio::awaitable<void> TartGuestDesktopService::tellStopped(
    std::weak_ptr<TartGuestDesktopService> weak, std::string deviceID, std::uint32_t streamId, std::string reason)
{
    const auto self = weak.lock();
    if (!self)
        co_return;
    auto telling = self->options_.stopped(std::move(deviceID), streamId, std::move(reason));
    co_await std::move(telling);
}

// Does nothing for a device with neither a link nor an opening. Entries leave the maps before the
// link is finished, so code running during finish no longer finds them. A cancelled opening fails
// its waiters once its current step returns.
void TartGuestDesktopService::closeLink(const std::string& deviceID)
{
    if (const auto opening = openings_.extract(deviceID))
        *opening.mapped().cancelled = true;
    if (const auto link = links_.extract(deviceID))
        link.mapped()->finish(std::string(GuestDesktopLink::disconnectedReason));
}

void TartGuestDesktopService::stopAll()
{
    // Names are copied first because closeLink removes entries from the maps being walked. A name
    // collected twice is harmless, as the second call finds nothing.
    std::vector<std::string> devices;
    for (const auto& [device, link] : links_)
        devices.push_back(device);
    for (const auto& [device, opening] : openings_)
        devices.push_back(device);
    for (const auto& device : devices)
        closeLink(device);
}

// Ends links whose device lost the screen permission or whose binding changed. Losing control
// alone keeps the link open, as validate then refuses just the control methods.
void TartGuestDesktopService::reconcileLinks()
{
    std::vector<std::string> ended;
    for (const auto& [device, link] : links_) {
        const Host::DevicePolicy current = policy(device);
        if (!current.desktopVM || *current.desktopVM != link->binding() || !current.allowScreen)
            ended.push_back(device);
    }
    for (const auto& device : ended)
        closeLink(device);
}

void TartGuestDesktopService::requestKeyframe(std::uint32_t streamId, const std::string& deviceID)
{
    const auto found = links_.find(deviceID);
    if (found == links_.end())
        return;
    // A copy of the pointer, because a failed validate erases the entry that found refers to.
    const auto link = found->second;
    try {
        validate(deviceID, link->binding(), RPCMethod::ScreenList);
    } catch (const RPCErrorInfo&) {
        // No caller waits for an answer to a keyframe request, so the refusal is dropped; validate
        // has already closed the link.
        return;
    }
    link->requestKeyframe(streamId);
}

} // namespace Ambrel::Screen

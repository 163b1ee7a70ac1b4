// This computer's own screen: listing, streams under the control lease, input and snapshots.
// Streams live on the screen service's strand, the lease on the main strand; the order of the
// hops between them matters.
#include "Ambrel/Dispatch/HostController.hpp"

#include "Ambrel/Dispatch/ServiceAvailability.hpp"
#include "Ambrel/Dispatch/WrittenSuccess.hpp"
#include "Ambrel/Host/RequestSwitches.hpp"
#include "Ambrel/Screen/NativeControlLease.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <utility>

namespace Ambrel::Dispatch {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;

namespace {

using ScreenCode = RPCErrorInfo::Code;

} // namespace

// The switches are checked before the parameters are decoded, so a request they refuse fails for
// that reason even when its parameters are malformed too. The listing itself runs on the screen
// service's strand.
asio::awaitable<RPCResponse> HostController::screenList(RequestContext context)
{
    context.requireSwitches();
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::ScreenList>(context.request.params);
    auto& screen = givenService(services_.screen);
    auto listing = screen.list(params.boundedThumbnailWidth());
    const auto result = co_await Platform::onStrand(screen.strand(), std::move(listing));
    co_return writtenSuccess(context.request.id, result);
}

asio::awaitable<RPCResponse> HostController::screenStart(RequestContext context)
{
    context.requireSwitches();
    auto params = AmbrelProtocol::decodeParams<RPCMethod::ScreenStart>(context.request.params);
    auto& screen = givenService(services_.screen);
    auto& lease = givenService(services_.nativeControl);
    // The stream is made first because the lease is acquired for a stream id, which exists only
    // once this work has finished on the service's strand.
    auto start = screen.start(context.requester.id, std::move(params));
    auto result = co_await Platform::onStrand(screen.strand(), std::move(start));
    // Without allowControl no lease is asked for here, and the requester gets a stream to watch
    // but not to steer.
    if (context.policy.allowControl) {
        auto acquire = Platform::onStrand(mainStrand_,
            [&lease, peer = context.requester.id, stream = result.streamId] { return lease.acquire(peer, stream); });
        result.inputLease = co_await std::move(acquire);
    }
    // Context and result go by reference. Both live in this coroutine's frame, which stays
    // suspended until the recheck is done, so a lease cleared there is also missing from the
    // reply, and a refusal thrown there replaces the reply.
    auto recheck = recheckScreenStart(context, result);
    co_await std::move(recheck);
    co_return writtenSuccess(context.request.id, result);
}

// An enforcement run while the stream or the lease was being made could not see them yet, so
// they are measured against the policy once more.
asio::awaitable<void> HostController::recheckScreenStart(
    const RequestContext& context, AmbrelProtocol::ScreenStartResult& result)
{
    // This reads the configuration as it is now, while context.policy is still the one the request
    // came in with.
    const Host::DevicePolicy now = currentPolicy(context.requester.id);
    // A desktopVM set now but not at the start ends viewing. If it was set both times, the second
    // half is false and only allowScreen decides.
    const bool viewingEnded = !now.allowScreen || (now.desktopVM && !context.policy.desktopVM);
    auto& lease = *services_.nativeControl;
    // Losing control alone does not end the stream: with allowScreen still on and allowControl now
    // off, the lease is released, the stream goes on and the start still succeeds.
    if (result.inputLease && (viewingEnded || !now.allowControl)) {
        auto release = Platform::onStrand(mainStrand_, [&lease, peer = context.requester.id] { lease.release(peer); });
        co_await std::move(release);
        // Cleared so that the reply does not announce a lease that has just been given back.
        result.inputLease.reset();
    }
    if (!viewingEnded)
        co_return;
    // The refusal below takes the place of the reply that would have carried the stream id, so the
    // new stream is stopped before it is thrown.
    auto& screen = *services_.screen;
    auto stop = screen.stop(result.streamId, "stopped", false);
    co_await Platform::onStrand(screen.strand(), std::move(stop));
    throw Host::switchOffRefusal(Host::SwitchGate::Host, RPCMethod::ScreenStart);
}

asio::awaitable<RPCResponse> HostController::screenStop(RequestContext context)
{
    // No switch is checked here, unlike in the other screen requests, so that viewing can be ended
    // after its switch went off.
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::ScreenStop>(context.request.params);
    auto& screen = givenService(services_.screen);
    auto& lease = givenService(services_.nativeControl);
    auto lookup = screen.streamTarget(params.streamId, context.requester.id);
    // When the lookup finds no stream for this requester there is nothing to undo, and the answer
    // is still success. A repeated stop is therefore harmless.
    if (co_await Platform::onStrand(screen.strand(), std::move(lookup))) {
        // The lease goes first, so no input reaches a stream that is being stopped.
        auto release = Platform::onStrand(mainStrand_, [&lease, peer = context.requester.id] { lease.release(peer); });
        co_await std::move(release);
        auto stop = screen.stop(params.streamId, "stopped", false);
        co_await Platform::onStrand(screen.strand(), std::move(stop));
    }
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

asio::awaitable<RPCResponse> HostController::screenInput(RequestContext context)
{
    context.requireSwitches();
    auto params = AmbrelProtocol::decodeParams<RPCMethod::ScreenInput>(context.request.params);
    auto& screen = givenService(services_.screen);
    auto& lease = givenService(services_.nativeControl);
    // Input needs two hops: the stream's target is known on the service's strand, while the lease
    // that judges the input lives on the main strand. The target is copied into the second hop.
    auto lookup = screen.streamTarget(params.streamId, context.requester.id);
    const auto target = co_await Platform::onStrand(screen.strand(), std::move(lookup));
    if (!target)
        throw RPCErrorInfo(ScreenCode::NotFound, "The screen stream has ended");
    // The stream may end meanwhile; the lease check of the input then refuses it.
    auto input = Platform::onStrand(
        mainStrand_, [&lease, &params, peer = context.requester.id, at = *target] { lease.input(params, peer, at); });
    co_await std::move(input);
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

asio::awaitable<RPCResponse> HostController::screenSnapshot(RequestContext context)
{
    context.requireSwitches();
    auto params = AmbrelProtocol::decodeParams<RPCMethod::ScreenSnapshot>(context.request.params);
    auto& screen = givenService(services_.screen);
    // The target is moved out and maxSize only read, so params must not be used for the target
    // after this call.
    auto snapshot = screen.snapshot(std::move(params.target), params.maxSize);
    const auto result = co_await Platform::onStrand(screen.strand(), std::move(snapshot));
    co_return writtenSuccess(context.request.id, result);
}

} // namespace Ambrel::Dispatch

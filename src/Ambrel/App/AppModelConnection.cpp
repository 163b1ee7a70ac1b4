// The relay link while a user is signed in: building and tearing down the relay connection,
// the peer hub, its bridge and the Client's gateway to its Proxy.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/HubBridge.hpp"
#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Screen/GuestDesktopService.hpp"
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/AmbrelConnection.hpp"
#include "AmbrelClient/Service/CredentialStore.hpp"

#include <cassert>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace Ambrel::App {

namespace {

// A vault that did not read was set aside: the devices paired with the old keys reach this
// computer no more.
constexpr std::string_view vaultResetNotice
    = "Ambrel couldn't read this computer's saved keys and made new ones. Paired devices must pair again.";

asio::awaitable<void> handleEventOfModel(
    std::weak_ptr<AppModel> weakModel, Platform::Strand main, AmbrelClient::AmbrelConnectionEvent event)
{
    const auto model = weakModel.lock();
    if (!model)
        co_return;
    auto handling = model->handleConnectionEvent(std::move(event));
    co_await Platform::onStrand(main, std::move(handling));
}

asio::awaitable<void> refreshPairingsOfModel(std::weak_ptr<AppModel> weakModel, Platform::Strand main)
{
    const auto model = weakModel.lock();
    if (!model)
        co_return;
    auto refreshing = model->refreshPairings();
    co_await Platform::onStrand(main, std::move(refreshing));
}

} // namespace

asio::awaitable<void> AppModel::connect(std::string deviceId)
{
    assert(main_.running_in_this_thread());
    // A sign-out or another connect while this one waits moves the generation on.
    const std::uint64_t generation = ++stackGeneration_;
    co_await tearDownStack();
    if (!isCurrentStack(generation))
        co_return;
    controller()->gitAPI().withLock([&](auto& box) { box = api_; });

    std::optional<AmbrelProtocol::DeviceIdentity> identity;
    try {
        identity = credentials()->identity();
    } catch (...) {
        lastError_.set("Couldn't read the device keys: " + errorMessage(std::current_exception()));
        co_return;
    }
    if (credentials()->takeVaultReset())
        lastError_.set(std::string(vaultResetNotice));

    RelayStack::Parts parts{main_.get_inner_executor(), api_, *identity, deviceId, dataRoot() / "received-envelopes",
        mode().clientUsesProxy(), std::make_shared<HubBridge>(weak_from_this(), controller())};
    const RelayStack built = RelayStack::build(services_.relayOptions, std::move(parts));
    relay_ = built;
    localDeviceId_ = deviceId;

    const std::weak_ptr<AppModel> weakModel = weak_from_this();
    const Platform::Strand main = main_;
    // The coroutines take the model by value: a lambda's captures do not outlive its call.
    AmbrelClient::PeerHub::ControlHandler onEvent = [weakModel, main](AmbrelClient::AmbrelConnectionEvent event) {
        return handleEventOfModel(weakModel, main, std::move(event));
    };
    AmbrelClient::PeerHub::UnknownPeerHandler onUnknownPeer
        = [weakModel, main](std::string) { return refreshPairingsOfModel(weakModel, main); };
    const auto& peerHub = built.hub;
    auto delegating = peerHub->setDelegate(built.bridge);
    co_await std::move(delegating);
    auto handlingEvents = peerHub->setControlHandler(std::move(onEvent));
    co_await std::move(handlingEvents);
    auto handlingUnknown = peerHub->setUnknownPeerHandler(std::move(onUnknownPeer));
    co_await std::move(handlingUnknown);
    co_await peerHub->start();
    if (isCurrentStack(generation))
        co_await refreshPairings();
    // A sign-out while the pairings were fetched must not leave a relay connection nothing owns.
    if (!isCurrentStack(generation)) {
        RelayStack abandoned = built;
        co_await abandoned.stop();
        co_return;
    }
    co_await built.connection->start();
    if (!isCurrentStack(generation))
        co_return;
    co_await refreshPairings();
}

asio::awaitable<void> AppModel::disconnect()
{
    assert(main_.running_in_this_thread());
    ++stackGeneration_;
    co_await tearDownStack();
}

asio::awaitable<void> AppModel::tearDownStack()
{
    remoteTaskWorkflow_->relayStackEnded();
    controller()->gitAPI().withLock([](auto& box) { box.reset(); });
    services_.desktop->stopAll();

    const auto origins = routing_->proxyOrigins();
    for (const auto& entry : origins) {
        auto release = routing_->releaseDevice(entry.first);
        co_await std::move(release);
    }
    routing_->relayRebuilt();

    if (mode().clientUsesProxy()) {
        remoteHost_.set(std::nullopt);
        usage_.set({});
        summaries_.set({});
    }
    cancelPairingQRRefresh();
    pairing_.pairingQR.set(std::nullopt);
    pairing_.pairingConnectionCode.set(std::nullopt);
    pairing_.pairingOfferError.set(std::nullopt);

    // Unlisted before they stop, so that nothing sends through them meanwhile.
    RelayStack ending = std::exchange(relay_, RelayStack{});
    co_await ending.stop();
    account_.connection.set(AmbrelClient::ConnectionState{});
}

} // namespace Ambrel::App

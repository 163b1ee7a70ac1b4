// Sending to one device.
#include "Ambrel/App/AppModel.hpp"

#include "AmbrelClient/PeerHub.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <utility>

namespace Ambrel::App {

asio::awaitable<void> AppModel::sendEvent(
    AmbrelProtocol::HostEvent event, std::string deviceId, AmbrelClient::OutgoingOptions options)
{
    const auto peerHub = hub;
    if (!peerHub)
        co_return;
    const auto kind = options.push ? AmbrelProtocol::EnvelopeKind::Alert : AmbrelProtocol::EnvelopeKind::Event;
    try {
        auto sending = peerHub->send(AmbrelProtocol::AppMessage{std::move(event)}, std::move(deviceId), kind, options);
        co_await std::move(sending);
    } catch (const std::exception&) {
        // A device out of reach misses the event.
    }
}

asio::awaitable<void> AppModel::sendStreamFrame(AmbrelProtocol::StreamFrame frame, std::string deviceId)
{
    const auto peerHub = hub;
    if (!peerHub)
        throw AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Unavailable, "offline");
    auto sending = peerHub->sendStream(std::move(frame), std::move(deviceId));
    co_await std::move(sending);
}

} // namespace Ambrel::App

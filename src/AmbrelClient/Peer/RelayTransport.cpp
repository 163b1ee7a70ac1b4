#include "AmbrelClient/Peer/RelayTransport.hpp"

namespace AmbrelClient {

RelayTransport::RelayTransport(std::shared_ptr<PeerRelay> relay)
    : relay_(std::move(relay))
{
}

// The transport outlives every send of its hub: the link is itself, not owned.
std::shared_ptr<PeerLink> RelayTransport::usableLink(const std::string&)
{
    return std::shared_ptr<PeerLink>(std::shared_ptr<void>(), static_cast<PeerLink*>(this));
}

void RelayTransport::refused(PeerLink&, const std::exception_ptr&)
{
}

asio::awaitable<void> RelayTransport::send(AmbrelProtocol::EnvelopeFrame& frame)
{
    co_await relay_->send(std::move(frame));
}

} // namespace AmbrelClient

#pragma once

#include "AmbrelClient/Peer/PeerTransport.hpp"
#include "AmbrelClient/Relay/PeerRelay.hpp"

#include <memory>

namespace AmbrelClient {

// The relay as a transport: one link that reaches every peer, never dropped for a failed send,
// whose error is the sender's. The last way to a peer: its send takes the frame's body.
class RelayTransport final : public PeerTransport, private PeerLink {
public:
    explicit RelayTransport(std::shared_ptr<PeerRelay> relay);

    std::shared_ptr<PeerLink> usableLink(const std::string& peerId) override;
    void refused(PeerLink& link, const std::exception_ptr& error) override;

private:
    asio::awaitable<void> send(AmbrelProtocol::EnvelopeFrame& frame) override;
    std::shared_ptr<LanLink> direct() const override { return nullptr; }

    const std::shared_ptr<PeerRelay> relay_;
};

} // namespace AmbrelClient

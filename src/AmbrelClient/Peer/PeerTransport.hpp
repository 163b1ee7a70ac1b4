#pragma once

#include "AmbrelClient/Lan/LanLink.hpp"
#include "AmbrelProtocol/EnvelopeFrame.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <string>

namespace AmbrelClient {

// A link that can carry envelopes to one peer now.
class PeerLink {
public:
    virtual ~PeerLink() = default;
    // Hands the frame over; throws when it cannot. A link that is the last way to the peer may
    // take the frame's body; any other leaves the frame as it was for the next.
    virtual asio::awaitable<void> send(AmbrelProtocol::EnvelopeFrame& frame) = 0;
    // The direct link it is, none for the relay: a call binds to the link its request took.
    virtual std::shared_ptr<LanLink> direct() const = 0;
};

// One way to reach peers, offering a usable link to a peer when it has one: the relay, or the
// direct LAN links. The hub sends through the first transport with a usable link.
class PeerTransport {
public:
    virtual ~PeerTransport() = default;
    virtual std::shared_ptr<PeerLink> usableLink(const std::string& peerId) = 0;
    // Told that the link failed a send with the error: the transport keeps or drops it.
    virtual void refused(PeerLink& link, const std::exception_ptr& error) = 0;
};

} // namespace AmbrelClient

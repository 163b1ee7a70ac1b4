#pragma once

#include "AmbrelClient/Relay/AmbrelConnectionEvent.hpp"
#include "AmbrelProtocol/EnvelopeFrame.hpp"
#include "Platform/Async.hpp"
#include "Platform/BoundedQueue.hpp"

#include <boost/asio/awaitable.hpp>

namespace AmbrelClient {

// What the peer hub needs of the relay: the ordered events of the connection and a way to hand
// it one envelope frame. AmbrelConnection is the real one; tests join hubs in memory.
class PeerRelay {
public:
    using EventQueue = Platform::BoundedQueue<AmbrelConnectionEvent>;

    virtual ~PeerRelay() = default;

    // State changes, control frames and envelope frames in the order they happened. One
    // consumer. A relay that reads from a socket stops reading while the queue is full.
    virtual EventQueue& events() = 0;
    // Hands the frame to the relay. Throws when it cannot be sent; nothing is queued.
    virtual asio::awaitable<void> send(AmbrelProtocol::EnvelopeFrame frame) = 0;
};

} // namespace AmbrelClient

#pragma once

#include "AmbrelProtocol/AlertContent.hpp"
#include "AmbrelProtocol/AppMessage.hpp"
#include "AmbrelProtocol/EnvelopeKind.hpp"
#include "AmbrelProtocol/PushHint.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace AmbrelClient {

// How one envelope travels through the relay: stored for an offline peer, with a time to live,
// with a push notification whose alert is sealed for the peer.
struct OutgoingOptions {
    struct Push {
        AmbrelProtocol::PushHint::Category category = AmbrelProtocol::PushHint::Category::Info;
        AmbrelProtocol::AlertContent alert;
        std::optional<std::string> collapseId;
        std::optional<std::string> threadId;
    };
    bool store = false;
    std::optional<std::int64_t> ttl;
    std::optional<Push> push;

    // Nothing stored, no time to live, no push: what the hub uses for what it sends itself.
    static OutgoingOptions none() { return {}; }
};

// What the application sends through the peer hub to its paired devices, for callers that
// tests give a recording stand-in. Every member may be awaited from any executor.
class PeerMessenger {
public:
    virtual ~PeerMessenger() = default;

    // Seals and hands one message to the relay. Throws RPCErrorInfo "Not paired with this
    // device" without a channel, the coding and sealing errors, and the relay's send error.
    virtual asio::awaitable<void> send(AmbrelProtocol::AppMessage message, std::string peerId,
        AmbrelProtocol::EnvelopeKind kind, OutgoingOptions options)
        = 0;
    // Sends one frame to one paired device; throws when it cannot.
    virtual asio::awaitable<void> sendStream(AmbrelProtocol::StreamFrame frame, std::string peerId) = 0;
    // Fails every pending call to the peer with "Proxy connection closed.".
    virtual asio::awaitable<void> cancelCalls(std::string peerId) = 0;
};

} // namespace AmbrelClient

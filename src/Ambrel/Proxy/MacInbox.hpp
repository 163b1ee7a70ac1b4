#pragma once

#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

namespace Ambrel::Proxy {

// The receiving side of a Client-side feature: what the other Mac sends it unasked.
class MacInbox {
public:
    virtual ~MacInbox();

    virtual asio::awaitable<void> receive(AmbrelProtocol::HostEvent event) = 0;
    virtual asio::awaitable<void> receiveStream(AmbrelProtocol::StreamFrame frame) = 0;
};

} // namespace Ambrel::Proxy

#pragma once

#include "AmbrelClient/Relay/Frames/ControlFrame.hpp"
#include "AmbrelProtocol/EnvelopeFrame.hpp"

#include <string>
#include <variant>

namespace AmbrelClient {

// The relay connection's state as the user sees it.
struct ConnectionState {
    // The last attempt failed; the next one starts after `retryIn` seconds.
    struct Waiting {
        double retryIn = 0;
        bool operator==(const Waiting&) const = default;
    };
    // Given up for good: signedOut, revoked or replaced.
    struct Stopped {
        std::string reason;
        bool operator==(const Stopped&) const = default;
    };
    // Not started, or stopped by the owner.
    struct Disconnected {
        bool operator==(const Disconnected&) const = default;
    };
    // An attempt is under way, until the relay's hello.
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };
    // The relay's hello arrived on the current socket.
    struct Connected {
        bool operator==(const Connected&) const = default;
    };

    static constexpr const char* signedOut = "signed_out";
    static constexpr const char* revoked = "revoked";
    static constexpr const char* replaced = "replaced";

    std::variant<Waiting, Stopped, Disconnected, Connecting, Connected> value = Disconnected{};

    template <typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(value);
    }
    bool operator==(const ConnectionState&) const = default;
};

// One item of the connection's event stream: a state change, a control frame (a text message
// that parsed, the hello included) or an envelope frame (a binary message that decoded).
struct AmbrelConnectionEvent {
    std::variant<ConnectionState, ControlFrame, AmbrelProtocol::EnvelopeFrame> value;
};

} // namespace AmbrelClient

#pragma once

#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/ProxyNotification.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace AmbrelProtocol {

// A change that a host tells its paired devices about without being asked. Coded as one flat
// object whose "e" names the case, the case's fields beside it.
struct HostEvent {
    // An event that a Proxy Mac produced for `origin`, forwarded to a Client Mac. `payload` is
    // the Proxy's own event as a JSONValue, read back with wireDecode.
    struct ProxyEvent {
        std::string origin;
        Foundation::JSONValue payload;
        std::optional<ProxyNotification> notification;
        bool operator==(const ProxyEvent&) const = default;
    };
    struct HostChanged {
        HostInfo host;
        bool operator==(const HostChanged&) const = default;
    };
    struct SessionChanged {
        SessionSummary session;
        bool operator==(const SessionChanged&) const = default;
    };
    struct SessionRemoved {
        std::string sessionId;
        bool operator==(const SessionRemoved&) const = default;
    };
    // Operations to apply in order to the session's timeline.
    struct Timeline {
        std::string sessionId;
        std::vector<TimelineOp> ops;
        bool operator==(const Timeline&) const = default;
    };
    struct ScreenStopped {
        std::uint32_t streamId = 0;
        // A sentence for the user; empty when the sender gave none.
        std::string reason;
        bool operator==(const ScreenStopped&) const = default;
    };
    struct TunnelClosed {
        std::uint32_t tunnelId = 0;
        std::optional<std::string> reason;
        bool operator==(const TunnelClosed&) const = default;
    };
    struct Usage {
        UsageReport usage;
        bool operator==(const Usage&) const = default;
    };

    std::variant<ProxyEvent, HostChanged, SessionChanged, SessionRemoved, Timeline, ScreenStopped, TunnelClosed, Usage> value;

    bool operator==(const HostEvent&) const = default;
};

// Any "e" that is not one of the other cases reads as TunnelClosed, so an unknown event
// decodes only when it carries "tunnelId". Reading throws DecodeError.
void mapping(Foundation::FieldIO& io, HostEvent& event);

} // namespace AmbrelProtocol

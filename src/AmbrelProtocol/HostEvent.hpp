#pragma once

#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/ProxyNotification.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/JSONValue.hpp"

#include <nlohmann/json_fwd.hpp>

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
    };
    struct HostChanged {
        HostInfo host;
    };
    struct SessionChanged {
        SessionSummary session;
    };
    struct SessionRemoved {
        std::string sessionId;
    };
    // Operations to apply in order to the session's timeline.
    struct Timeline {
        std::string sessionId;
        std::vector<TimelineOp> ops;
    };
    struct ScreenStopped {
        std::uint32_t streamId = 0;
        // A sentence for the user; empty when the sender gave none.
        std::string reason;
    };
    struct TunnelClosed {
        std::uint32_t tunnelId = 0;
        std::optional<std::string> reason;
    };
    struct Usage {
        UsageReport usage;
    };

    std::variant<ProxyEvent, HostChanged, SessionChanged, SessionRemoved, Timeline, ScreenStopped, TunnelClosed, Usage> value;
};

void to_json(nlohmann::json& json, const HostEvent& event);
// Any "e" that is not one of the other cases reads as TunnelClosed, so an unknown event
// decodes only when it carries "tunnelId". Throws DecodeError.
void from_json(const nlohmann::json& json, HostEvent& event);

} // namespace AmbrelProtocol

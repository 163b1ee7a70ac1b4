#pragma once

#include "AmbrelProtocol/HostInfo.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The "Proxy Setup" sheet's texts for the Proxy's host record (none while it is unknown): the
// subtitle and, while a session cannot start there, the panel that says what is missing.
struct RemoteSessionSetupViewModel {
    struct Requirement {
        std::string title;
        std::string detail;
        // Under the agents row: one line per agent the Proxy reports.
        std::vector<std::string> agentLines;
        bool operator==(const Requirement&) const = default;
    };

    struct Panel {
        std::string heading;
        // The reconnect text without a host record; else empty.
        std::string offlineText;
        std::vector<Requirement> requirements;
        std::string hint;
        bool operator==(const Panel&) const = default;
    };

    std::string subtitle;
    // None when everything a session needs is in place.
    std::optional<Panel> panel;

    bool operator==(const RemoteSessionSetupViewModel&) const = default;

    static RemoteSessionSetupViewModel make(const std::optional<AmbrelProtocol::HostInfo>& remoteHost);
};

} // namespace Ambrel::UI

#pragma once

#include "Ambrel/Proxy/RemoteWebController.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/PortInfo.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// The whole text as a decimal integer: one optional leading "+" or "-", then ASCII digits
// only. None for anything else, for the empty text and for values beyond 64 bits.
std::optional<std::int64_t> parseCustomPort(std::string_view text);
// A custom port text opens a port only when its value lies in 1...65535.
bool isValidCustomPort(std::string_view text);

// What the web preview pane reads of the Proxy's web controller.
struct RemoteWebState {
    using SiteForward = Proxy::RemoteWebController::SiteForward;

    std::vector<AmbrelProtocol::PortInfo> ports;
    std::vector<AmbrelProtocol::StaticSiteInfo> sites;
    std::map<std::int64_t, std::int64_t> mappings;
    std::map<std::string, SiteForward> siteForwards;
    std::optional<std::string> openingSite;
    bool loading = false;
    std::optional<std::int64_t> opening;
    std::optional<std::string> error;

    bool operator==(const RemoteWebState&) const = default;

    // The mirror's copy of the controller's fields.
    static RemoteWebState from(const ModelState& state);
};

// The "No running services" placeholder: no ports, no sites, not loading and no error.
bool showsWebEmptyState(const RemoteWebState& state);

// The web preview pane: its lines, site rows and port rows; none of them while no
// controller exists yet.
struct RemoteWebViewModel {
    struct SiteRow {
        std::string id;
        std::string path;
        std::string projectName;
        // The forward's address, shown with "Stop Forwarding"; none without a forward.
        std::optional<std::string> url;
        std::optional<std::int64_t> forwardedRemotePort;
        bool opening = false;
        bool openEnabled = true;
        bool operator==(const SiteRow&) const = default;
    };
    struct PortRow {
        std::int64_t port = 0;
        // The label when present, else the process.
        std::string title;
        std::string subtitle;
        // "127.0.0.1:" and the local port, shown with "Stop Forwarding"; none without a forward.
        std::optional<std::string> forward;
        std::string openTitle;
        bool openEnabled = true;
        bool operator==(const PortRow&) const = default;
    };

    bool hasController = false;
    bool refreshEnabled = true;
    bool showsProgress = false;
    std::optional<std::string> error;
    bool showsSitesSection = false;
    std::vector<SiteRow> sites;
    std::vector<PortRow> ports;
    bool showsEmptyState = false;
    bool openPortEnabled = false;

    bool operator==(const RemoteWebViewModel&) const = default;

    static RemoteWebViewModel make(const std::optional<RemoteWebState>& controller, std::string_view customPort);
};

} // namespace Ambrel::UI

/*
 * Checks a typed port and builds the web preview pane from a copy of the web state. `from` takes
 * that copy, and `make` turns it into site and port rows plus the flags for progress, errors and
 * the empty placeholder. Rows are looked up against the forwards and the opening in progress, so
 * each one shows its own address and whether it can be opened.
 */
#include "Ambrel/UIModels/Remote/RemoteWebViewModel.hpp"

#include <limits>

namespace Ambrel::UI {

std::optional<std::int64_t> parseCustomPort(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulated negatively so that the 64-bit minimum still fits.
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined. Division rounds toward zero,
        // which makes the bound exact: at -922337203685477580 a digit 8 still fits and reaches the
        // minimum, while a digit 9 is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart, so 9223372036854775808 is accepted only with a
    // minus sign.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

bool isValidCustomPort(std::string_view text)
{
    const auto value = parseCustomPort(text);
    // The test is on the value and not the spelling, so "+0080" passes as 80, while "0" and "-80"
    // fail.
    return value && *value >= 1 && *value <= 65535;
}

RemoteWebState RemoteWebState::from(const ModelState& state)
{
    // The values are matched to the fields by position, so their order must follow the declaration
    // in the struct.
    return RemoteWebState{state.webPorts, state.webSites, state.webMappings, state.webSiteForwards,
        state.webOpeningSite, state.webLoading, state.webOpening, state.webError};
}

bool showsWebEmptyState(const RemoteWebState& state)
{
    return state.ports.empty() && state.sites.empty() && !state.loading && !state.error;
}

namespace {

RemoteWebViewModel::SiteRow siteRow(const RemoteWebState& state, const AmbrelProtocol::StaticSiteInfo& site)
{
    RemoteWebViewModel::SiteRow row;
    row.id = site.id();
    row.path = site.path;
    row.projectName = site.projectName;
    // A site without an entry here keeps both forward fields empty.
    if (const auto forward = state.siteForwards.find(row.id); forward != state.siteForwards.end()) {
        row.url = forward->second.url;
        row.forwardedRemotePort = forward->second.remotePort;
    }
    row.opening = state.openingSite == row.id;
    // One site being opened disables the button on every site row, not just its own. Port rows
    // depend on `opening` instead, so the two kinds do not block each other.
    row.openEnabled = !state.openingSite;
    return row;
}

RemoteWebViewModel::PortRow portRow(const RemoteWebState& state, const AmbrelProtocol::PortInfo& port)
{
    RemoteWebViewModel::PortRow row;
    row.port = port.port;
    row.title = port.label.value_or(port.process);
    row.subtitle = "Proxy port " + std::to_string(port.port);
    if (const auto local = state.mappings.find(port.port); local != state.mappings.end())
        row.forward = "127.0.0.1:" + std::to_string(local->second);
    row.openTitle = state.opening == port.port ? "Opening…" : "Open";
    row.openEnabled = !state.opening;
    return row;
}

} // namespace

RemoteWebViewModel RemoteWebViewModel::make(const std::optional<RemoteWebState>& controller, std::string_view customPort)
{
    RemoteWebViewModel vm;
    // Computed before the controller is looked at, so it follows the typed text even when there is
    // none.
    vm.openPortEnabled = isValidCustomPort(customPort);
    if (!controller)
        return vm;
    const auto& state = *controller;
    vm.hasController = true;
    vm.refreshEnabled = !state.loading;
    vm.showsProgress = state.loading;
    vm.error = state.error;
    vm.showsSitesSection = !state.sites.empty();
    for (const auto& site : state.sites)
        vm.sites.push_back(siteRow(state, site));
    for (const auto& port : state.ports)
        vm.ports.push_back(portRow(state, port));
    vm.showsEmptyState = showsWebEmptyState(state);
    return vm;
}

} // namespace Ambrel::UI

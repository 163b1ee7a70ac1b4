/*
 * Derives what the connection view shows from the model state: a status title, the security code
 * details of the upstream pairing and the other saved Proxy pairings. make() works out trust once
 * and hands it to statusTitleOf(), which checks the cases in order of priority and falls back to
 * outageTitle(). joined() applies the same trust and replacement checks for callers that need a
 * yes or no, and canJoin() tests the invitation text in the form invitationToJoin() returns.
 */
#include "Ambrel/UIModels/Workspace/ProxyConnectionViewModel.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"
#include "Foundation/UnicodeText.hpp"

#include <variant>

namespace Ambrel::UI {

namespace {

using AmbrelClient::Pairing;
using AmbrelClient::PairingStatus;

constexpr const char* pendingNote = "Approve this Client on Proxy after checking that both security codes match.";
constexpr const char* activeNote = "This connection is authorized. Keep Proxy running to use remote features.";
constexpr const char* compareRequest =
    "Check that this code matches the one shown on Proxy, then choose Codes Match.";

// True only for a connection that has stopped with the reason "replaced"; a stop for another
// reason is left to the outage title.
bool replacedElsewhere(const AmbrelClient::ConnectionState& connection)
{
    const auto* stopped = std::get_if<AmbrelClient::ConnectionState::Stopped>(&connection.value);
    return stopped && stopped->reason == AmbrelClient::ConnectionState::replaced;
}

// The first match wins, so the order matters: an untrusted pairing asks for the code comparison
// even while a remote host is present, and "Connected" hides a status that is still pending.
std::string statusTitleOf(const ModelState& state, bool trusted)
{
    const auto& upstream = state.upstreamProxyPairing;
    if (replacedElsewhere(state.connection))
        return "This Client is open in another instance";
    if (upstream && !trusted)
        return "Compare Security Codes";
    if (state.remoteHost)
        return "Connected";
    if (upstream && upstream->status == PairingStatus::Pending)
        return "Awaiting Approval";
    if (!upstream)
        return "Not Connected";
    // Dereferencing needs a value here: outageTitle() returns none only when remoteHost is set,
    // and that case has returned above. Keep that check ahead of this line.
    return *ProxyConnectionViewModel::outageTitle(state);
}

} // namespace

// Trust belongs to the key, not just the device: a Proxy that now presents a different agreement
// key than the one stored for its id no longer matches, and the comparison is asked for again.
bool ProxyConnectionViewModel::isTrusted(const ModelState& state, const Pairing& pairing)
{
    const auto found = state.host.trustedProxyKeys.find(pairing.macDeviceId);
    return found != state.host.trustedProxyKeys.end() && found->second == pairing.mac.agreementKey;
}

// Does not look at remoteHost, so an active, trusted pairing still counts as joined while the
// Proxy is offline.
bool ProxyConnectionViewModel::joined(const ModelState& state)
{
    const auto& upstream = state.upstreamProxyPairing;
    return upstream && upstream->status == PairingStatus::Active && isTrusted(state, *upstream)
        && !replacedElsewhere(state.connection);
}

std::optional<std::string> ProxyConnectionViewModel::outageTitle(const ModelState& state)
{
    if (state.remoteHost)
        return std::nullopt;
    // Without the relay nothing reaches the Proxy, whatever state the Proxy is in.
    if (!state.connection.is<AmbrelClient::ConnectionState::Connected>())
        return connectionStatusText(state.connection);
    return "Proxy Offline";
}

ProxyConnectionViewModel ProxyConnectionViewModel::make(const ModelState& state)
{
    ProxyConnectionViewModel model;
    const auto& upstream = state.upstreamProxyPairing;
    const bool trusted = upstream && isTrusted(state, *upstream);
    model.statusTitle = statusTitleOf(state, trusted);
    model.connected = state.remoteHost.has_value();
    if (upstream) {
        model.upstreamStatus = upstream->status;
        Security security;
        security.pairingId = upstream->id;
        security.proxyName = upstream->mac.name;
        security.code = upstream->sasCode();
        security.note = upstream->status == PairingStatus::Pending ? pendingNote : activeNote;
        // Left unset once the key is trusted, while the code and note are still filled in.
        if (!trusted)
            security.compareRequest = compareRequest;
        model.security = std::move(security);
    }
    // Without a local device id no pairing can be matched to this computer, so no saved
    // connections are listed.
    if (state.localDeviceId) {
        for (const Pairing& pairing : state.pairings) {
            if (pairing.iosDeviceId != *state.localDeviceId || pairing.mac.macRole != AmbrelProtocol::MacRole::Proxy)
                continue;
            // The upstream pairing is already described by the security details and would
            // otherwise appear twice.
            if (upstream && upstream->id == pairing.id)
                continue;
            model.savedConnections.push_back(
                {pairing, pairing.mac.name + (pairing.mac.online ? " \u00B7 Online" : " \u00B7 Offline")});
        }
    }
    return model;
}

std::string ProxyConnectionViewModel::invitationToJoin(const std::string& invitation)
{
    return std::string(Foundation::UnicodeText::trimmed(invitation, Foundation::UnicodeText::Spaces::White));
}

// An invitation of nothing but white space trims to empty and cannot be joined.
bool ProxyConnectionViewModel::canJoin(const std::string& invitation, bool connecting)
{
    return !connecting && !invitationToJoin(invitation).empty();
}

} // namespace Ambrel::UI

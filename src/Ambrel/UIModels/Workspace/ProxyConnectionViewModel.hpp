#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelClient/Service/Pairing.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What the Proxy connection screen shows, derived afresh from the model each time: the status
// row, the security section of the upstream pairing, the saved connections and the join rule.
struct ProxyConnectionViewModel {
    // The security section while an upstream pairing exists.
    struct Security {
        std::string pairingId;
        std::string proxyName;
        // Four digits, leading zeros kept.
        std::string code;
        std::string note;
        // While the Proxy's key is not trusted yet: the request to compare the codes, beside
        // "Codes Match". Empty once trusted.
        std::string compareRequest;
        bool operator==(const Security&) const = default;
    };

    struct SavedConnection {
        AmbrelClient::Pairing pairing;
        // "Name · Online" or "Name · Offline".
        std::string title;
        bool operator==(const SavedConnection&) const = default;
    };

    std::string statusTitle;
    // The check mark in the success colour while the Proxy's host record is known, else the
    // dashed circle.
    bool connected = false;
    std::optional<Security> security;
    std::vector<SavedConnection> savedConnections;
    // The approval poll's key: none, or the upstream pairing's status.
    std::optional<AmbrelClient::PairingStatus> upstreamStatus;

    bool operator==(const ProxyConnectionViewModel&) const = default;

    static ProxyConnectionViewModel make(const ModelState& state);

    // The text the join takes: the field without white space and newlines at both ends.
    static std::string invitationToJoin(const std::string& invitation);
    // Whether Join may run: not while one runs, and not for a blank field.
    static bool canJoin(const std::string& invitation, bool connecting);
    // Whether this Client has joined its Proxy for good: an active, trusted upstream pairing
    // while this instance holds the relay. The workspace stays up then, also while offline.
    static bool joined(const ModelState& state);
    // While the Proxy's host record is unknown: the relay's status text when the relay is not
    // connected, else "Proxy Offline". None while the record is known.
    static std::optional<std::string> outageTitle(const ModelState& state);
    // Whether the Proxy's key stands verified for the pairing's Mac.
    static bool isTrusted(const ModelState& state, const AmbrelClient::Pairing& pairing);
};

} // namespace Ambrel::UI

#pragma once

#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/MacRole.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What one card remembers of the user's choices while it shows.
struct PairingRequestCardState {
    // An approval runs.
    bool busy = false;
    bool fullAccess = true;
    bool useVM = false;
    // Empty: none chosen.
    std::string vmName;
    // As last listed.
    std::vector<Execution::TartDesktopRuntime::VM> vms;
    // Why the last Allow or Deny failed.
    std::optional<std::string> error;
};

// What the approval is called with.
struct PairingApproval {
    bool fullAccess = true;
    std::optional<std::string> vmName;
    bool operator==(const PairingApproval&) const = default;
};

// A pending pairing as its approval card shows it: who asks and how, the code to compare and,
// on a Proxy, the Client's access and where its commands run.
struct PairingRequestCardViewModel {
    struct VMChoice {
        std::string label;
        // Empty for the entry that stands for none.
        std::string name;
        bool operator==(const VMChoice&) const = default;
    };

    std::string symbol;
    std::string name;
    std::string subtitle;
    std::string caption;
    std::string code;
    // A phone asking a Proxy: what the Proxy gives phones; empty otherwise.
    std::string accessNote;
    // On a Proxy only.
    bool showsOptions = false;
    bool fullAccess = true;
    bool useVM = false;
    std::vector<VMChoice> vmChoices;
    // The chosen VM's entry of `vmChoices`, or none.
    std::optional<std::size_t> chosenVM;
    std::string allowLabel;
    bool allowBusy = false;
    bool allowEnabled = true;
    std::optional<std::string> error;

    static constexpr const char* phoneOnProxyNote
        = "This Proxy answers only Client Macs. Pair this phone with a Client Mac to reach its sessions through "
          "this Proxy; paired here directly, it is refused every request.";

    static PairingRequestCardViewModel make(
        AmbrelProtocol::MacRole role, const AmbrelClient::Pairing& pairing, const PairingRequestCardState& state);
    // What "Allow" passes on: the VM only while the VM toggle is on.
    static PairingApproval approval(const PairingRequestCardState& state);
    bool operator==(const PairingRequestCardViewModel&) const = default;
};

} // namespace Ambrel::UI

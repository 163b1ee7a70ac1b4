/*
 * Turns a pending pairing, this Mac's role and the card's remembered choices into what the card
 * shows, and those choices into the values an approval passes on. `make` first settles whether a
 * device other than a phone asks a Proxy; the symbol, most texts, the options and the VM condition
 * on the Allow button follow from that flag.
 */
#include "Ambrel/UIModels/MenuBar/PairingRequestCardViewModel.hpp"

namespace Ambrel::UI {

namespace {

// The entry that stands for no VM, then the running VMs in listed order; a chosen name a newer
// listing lacks keeps its entry, so the choice stays what the user made.
std::vector<PairingRequestCardViewModel::VMChoice> choicesFor(const PairingRequestCardState& state)
{
    std::vector<PairingRequestCardViewModel::VMChoice> choices{{"Choose a running VM", ""}};
    // With no name chosen, the first entry already stands for the choice, so nothing is appended
    // below.
    bool chosenListed = state.vmName.empty();
    for (const auto& vm : state.vms) {
        if (!vm.running)
            continue;
        choices.push_back({vm.name, vm.name});
        chosenListed = chosenListed || vm.name == state.vmName;
    }
    // A chosen VM that has stopped is kept too: with "a" running, "b" stopped and "b" chosen, the
    // entries are the placeholder, "a", "b".
    if (!chosenListed)
        choices.push_back({state.vmName, state.vmName});
    return choices;
}

std::optional<std::size_t> chosenIndex(
    const std::vector<PairingRequestCardViewModel::VMChoice>& choices, const std::string& vmName)
{
    // An empty name matches the placeholder, so no choice gives index 0 rather than none.
    for (std::size_t index = 0; index < choices.size(); ++index)
        if (choices[index].name == vmName)
            return index;
    return std::nullopt;
}

std::string subtitleOf(const AmbrelClient::Pairing& pairing)
{
    // An unset flag counts as false, and the connection code flag matters only for a pairing made
    // through an offer.
    if (!pairing.viaOffer.value_or(false))
        return "Same account \u00b7 wants to pair";
    return pairing.viaConnectionCode.value_or(false) ? "Wants to pair by connection code" : "Wants to pair by QR code";
}

} // namespace

PairingRequestCardViewModel PairingRequestCardViewModel::make(
    AmbrelProtocol::MacRole role, const AmbrelClient::Pairing& pairing, const PairingRequestCardState& state)
{
    // A phone that asks a Proxy is still a phone: it gets no Client's access or workspace.
    const bool phone = pairing.ios.kind == AmbrelClient::DeviceKind::IOS;
    const bool proxy = role == AmbrelProtocol::MacRole::Proxy && !phone;
    PairingRequestCardViewModel model;
    model.symbol = proxy ? "desktopcomputer" : "iphone";
    model.name = pairing.ios.name;
    model.subtitle = subtitleOf(pairing);
    model.caption = proxy ? "The code on the Client Mac should be" : "Your phone should show";
    if (phone && role == AmbrelProtocol::MacRole::Proxy)
        model.accessNote = phoneOnProxyNote;
    model.code = pairing.sasCode();
    model.allowLabel = proxy ? "Allow & Connect" : "They match, allow";
    model.allowBusy = state.busy;
    model.showsOptions = proxy;
    if (proxy) {
        model.fullAccess = state.fullAccess;
        model.useVM = state.useVM;
        model.vmChoices = choicesFor(state);
        // The index refers to `vmChoices`, so that list must be filled first.
        model.chosenVM = chosenIndex(model.vmChoices, state.vmName);
    }
    // On a Proxy, turning the VM toggle on without a name disables Allow; for a phone the toggle
    // is ignored.
    model.allowEnabled = !state.busy && !(proxy && state.useVM && state.vmName.empty());
    model.error = state.error;
    return model;
}

PairingApproval PairingRequestCardViewModel::approval(const PairingRequestCardState& state)
{
    PairingApproval approval{state.fullAccess, std::nullopt};
    // An empty name would be passed on as a set value, not as none, so callers rely on
    // `allowEnabled` here.
    if (state.useVM)
        approval.vmName = state.vmName;
    return approval;
}

} // namespace Ambrel::UI

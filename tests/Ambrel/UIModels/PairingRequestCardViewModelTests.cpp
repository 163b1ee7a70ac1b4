/*
 * Builds pairing requests and card states by hand and checks what
 * PairingRequestCardViewModel::make turns them into, then what approval passes on when the user
 * allows. The role of this Mac, the kind of the asking device and how the request came pick the
 * wording; the state supplies the busy flag, the access choice and the VM. make is a plain
 * function of its arguments, so each test changes one input and calls it again. approval takes the
 * state alone and knows nothing of the role.
 */
#include "Ambrel/UIModels/MenuBar/PairingRequestCardViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;

namespace PairingRequestCardViewModelTests {

using AmbrelProtocol::MacRole;
using VM = Ambrel::Execution::TartDesktopRuntime::VM;
using Choice = PairingRequestCardViewModel::VMChoice;

namespace {

// The device kind is left at its default, which a Proxy shows as a Mac; tests about phones set it
// afterwards. The name carries markup to prove that the model hands it on unescaped.
AmbrelClient::Pairing pairing(std::optional<bool> viaOffer)
{
    AmbrelClient::Pairing pairing;
    pairing.id = "pairing-1";
    // Fixed keys make two separately built pairings give the same code, which the comparison with
    // pairing(true).sasCode() relies on.
    pairing.mac.agreementKey = "mac-key";
    pairing.ios.agreementKey = "phone-key";
    pairing.ios.name = "<b>Pixel & Co</b>";
    pairing.viaOffer = viaOffer;
    return pairing;
}

// Leaves fullAccess at its default, true. Nothing here ties vmName to vms, so a state can name a
// VM that no listing holds.
PairingRequestCardState cardState(bool busy, bool useVM, std::string vmName = {}, std::vector<VM> vms = {})
{
    PairingRequestCardState state;
    state.busy = busy;
    state.useVM = useVM;
    state.vmName = std::move(vmName);
    state.vms = std::move(vms);
    return state;
}

} // namespace

// A Client shows the phone symbol although the pairing has no kind set, so there the role alone
// decides. The options appear only for a Proxy, with full access on and the VM off to begin with.
TEST(PairingRequestCardViewModel, VariantsByRoleAndHowTheRequestCame)
{
    const auto client = PairingRequestCardViewModel::make(MacRole::Client, pairing(true), {});
    EXPECT_EQ(client.symbol, "iphone");
    EXPECT_EQ(client.name, "<b>Pixel & Co</b>");
    EXPECT_EQ(client.subtitle, "Wants to pair by QR code");
    EXPECT_EQ(client.caption, "Your phone should show");
    EXPECT_EQ(client.allowLabel, "They match, allow");
    EXPECT_FALSE(client.showsOptions);
    EXPECT_EQ(client.code, pairing(true).sasCode());
    EXPECT_EQ(client.code.size(), 4u);

    const auto proxy = PairingRequestCardViewModel::make(MacRole::Proxy, pairing(std::nullopt), {});
    EXPECT_EQ(proxy.symbol, "desktopcomputer");
    EXPECT_EQ(proxy.subtitle, "Same account · wants to pair");
    EXPECT_EQ(proxy.caption, "The code on the Client Mac should be");
    EXPECT_EQ(proxy.allowLabel, "Allow & Connect");
    EXPECT_TRUE(proxy.showsOptions);
    EXPECT_TRUE(proxy.fullAccess);
    EXPECT_FALSE(proxy.useVM);

    // viaOffer set to false reads the same as leaving it unset: only true means that the request
    // came from an offer.
    EXPECT_EQ(PairingRequestCardViewModel::make(MacRole::Client, pairing(false), {}).subtitle,
        "Same account · wants to pair");
}

// On a Proxy the device kind overrides the usual Mac wording and takes the options away, leaving a
// note about access in their place. The note needs both conditions: the last two checks drop the
// Proxy role and the phone kind in turn, and each gives an empty note.
TEST(PairingRequestCardViewModel, APhoneAskingAProxyIsShownAsAPhoneWithWhatAProxyGivesPhones)
{
    auto phone = pairing(true);
    phone.ios.kind = AmbrelClient::DeviceKind::IOS;
    const auto model = PairingRequestCardViewModel::make(MacRole::Proxy, phone, {});
    EXPECT_EQ(model.symbol, "iphone");
    EXPECT_EQ(model.caption, "Your phone should show");
    EXPECT_EQ(model.allowLabel, "They match, allow");
    EXPECT_FALSE(model.showsOptions) << "no Client access or workspace to choose";
    EXPECT_EQ(model.accessNote, PairingRequestCardViewModel::phoneOnProxyNote);
    EXPECT_EQ(PairingRequestCardViewModel::make(MacRole::Client, phone, {}).accessNote, "");
    EXPECT_EQ(PairingRequestCardViewModel::make(MacRole::Proxy, pairing(true), {}).accessNote, "");
}

// viaOffer is looked at first. The last row has viaConnectionCode true without an offer, and the
// subtitle still speaks of the same account.
TEST(PairingRequestCardViewModel, SubtitleSaysHowTheRequestWasAskedFor)
{
    struct Case {
        std::optional<bool> viaOffer;
        std::optional<bool> viaConnectionCode;
        const char* subtitle;
    };
    const Case cases[] = {
        {true, true, "Wants to pair by connection code"},
        {true, false, "Wants to pair by QR code"},
        // A service that does not say how keeps the QR code.
        {true, std::nullopt, "Wants to pair by QR code"},
        {std::nullopt, true, "Same account \u00b7 wants to pair"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtitle);
        auto asked = pairing(c.viaOffer);
        asked.viaConnectionCode = c.viaConnectionCode;
        EXPECT_EQ(PairingRequestCardViewModel::make(MacRole::Proxy, asked, {}).subtitle, c.subtitle);
    }
}

// Allow is enabled when the card is not busy and, on a Proxy with the VM toggle on, a VM name is
// present. The third row names "a" with an empty listing and is still enabled, so the name is not
// checked against the running VMs.
TEST(PairingRequestCardViewModel, AllowButton)
{
    struct Case {
        MacRole role;
        PairingRequestCardState state;
        bool enabled;
        bool busy;
    };
    const Case cases[] = {
        {MacRole::Proxy, cardState(false, false), true, false},
        {MacRole::Proxy, cardState(false, true), false, false},
        {MacRole::Proxy, cardState(false, true, "a"), true, false},
        {MacRole::Proxy, cardState(true, false), false, true},
        // The Client has no VM toggle to be caught by.
        {MacRole::Client, cardState(false, true), true, false},
        {MacRole::Client, cardState(true, false), false, true},
    };
    // The rows have no names of their own, so the index in the trace tells which one failed.
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(index);
        const auto model = PairingRequestCardViewModel::make(cases[index].role, pairing(true), cases[index].state);
        EXPECT_EQ(model.allowEnabled, cases[index].enabled);
        EXPECT_EQ(model.allowBusy, cases[index].busy);
    }
}

TEST(PairingRequestCardViewModel, PickerOffersRunningVMsAndKeepsAChoiceALaterListingLacks)
{
    // "b" is not running and gets no entry. Entry 0 is the prompt with an empty value, and an
    // empty vmName selects it.
    PairingRequestCardState state = cardState(false, true, "", {VM{"a", true}, VM{"b", false}});
    auto model = PairingRequestCardViewModel::make(MacRole::Proxy, pairing(true), state);
    EXPECT_EQ(model.vmChoices, (std::vector<Choice>{{"Choose a running VM", ""}, {"a", "a"}}));
    EXPECT_EQ(model.chosenVM, 0u);

    // The new listing has "a" stopped and "c" running. The chosen "a" is appended after the
    // running ones, giving prompt, c, a and index 2, so a refresh does not silently drop or move
    // the user's choice.
    state.vmName = "a";
    state.vms = {VM{"a", false}, VM{"c", true}};
    model = PairingRequestCardViewModel::make(MacRole::Proxy, pairing(true), state);
    EXPECT_EQ(model.vmChoices, (std::vector<Choice>{{"Choose a running VM", ""}, {"c", "c"}, {"a", "a"}}));
    EXPECT_EQ(model.chosenVM, 2u);
    EXPECT_TRUE(model.allowEnabled);
    EXPECT_EQ(PairingRequestCardViewModel::approval(state), (PairingApproval{true, "a"}));
}

// vmName stays in the state when the toggle goes off, so approval has to test useVM before it
// passes the name on. An absent VM is nullopt, not an empty string.
TEST(PairingRequestCardViewModel, ApprovalArguments)
{
    // The default, on either role: full access and no VM.
    EXPECT_EQ(PairingRequestCardViewModel::approval({}), (PairingApproval{true, std::nullopt}));
    PairingRequestCardState viewOnly;
    viewOnly.fullAccess = false;
    EXPECT_EQ(PairingRequestCardViewModel::approval(viewOnly), (PairingApproval{false, std::nullopt}));
    // A VM chosen, then the toggle off: none.
    EXPECT_EQ(PairingRequestCardViewModel::approval(cardState(false, false, "a")), (PairingApproval{true, std::nullopt}));
    EXPECT_EQ(PairingRequestCardViewModel::approval(cardState(false, true, "a")), (PairingApproval{true, "a"}));
}

} // namespace PairingRequestCardViewModelTests

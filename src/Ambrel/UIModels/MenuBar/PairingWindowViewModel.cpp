/*
 * Builds the pairing window's content from the model state as a plain value, with no state kept
 * between calls. The role picks the wording, then sign-in, a pending request, a missing QR code
 * and an available offer are tested in that order, and the first that applies decides the body.
 * The text helpers for the code and the countdown stand apart, and the countdown takes its current
 * time from the caller.
 */
#include "Ambrel/UIModels/MenuBar/PairingWindowViewModel.hpp"

#include "Ambrel/UIModels/Kit/OutsideText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <cmath>

namespace Ambrel::UI {

namespace {

using AmbrelProtocol::MacRole;

bool signedIn(const App::AppModel::Auth& auth)
{
    return std::holds_alternative<App::AppModel::Auth::SignedIn>(auth.value);
}

// Reads `pairingQR` without a test, so it may be called only when that is set; `make` does so in
// its last branch.
PairingWindowViewModel::Offer offerOf(const ModelState& state, bool proxy)
{
    PairingWindowViewModel::Offer offer;
    // The connection code is filled in for a Proxy only, even when the state holds one in another
    // role.
    if (proxy && state.pairingConnectionCode) {
        offer.code = state.pairingConnectionCode;
        offer.groupedCode = groupedCode(*state.pairingConnectionCode);
    }
    offer.link = std::string(state.pairingQR->url().buffer());
    offer.showsInvitation = proxy;
    offer.expiresAt = state.pairingQRExpiresAt;
    return offer;
}

} // namespace

std::string groupedCode(std::string_view code)
{
    std::string result;
    std::size_t position = 0;
    std::string_view rest = code;
    while (!rest.empty()) {
        // Takes one whole character, which may be several bytes, so a group is never split inside
        // a UTF-8 sequence.
        const std::string character = Foundation::UnicodeText::prefixCharacters(rest, 1);
        rest.remove_prefix(character.size());
        if (character == " " || character == "-")
            continue;
        // `position` counts kept characters only, and the blank goes in before the next one, so
        // none trails: "AB-CDEF" gives "ABC DEF", and "ABC" stays as it is.
        if (position > 0 && position % 3 == 0)
            result += ' ';
        result += character;
        ++position;
    }
    return result;
}

std::string countdownText(Foundation::Date expiresAt, Foundation::Date now)
{
    // Truncation drops the started second: 9.9 s left reads 9. An expiry already past gives a
    // negative value, which becomes 0 below.
    const double left = std::trunc(expiresAt.secondsSince1970 - now.secondsSince1970);
    const long long seconds = left > 0 ? static_cast<long long>(left) : 0;
    return "QR code refreshes in " + std::to_string(seconds) + " s";
}

PairingWindowViewModel PairingWindowViewModel::make(const ModelState& state)
{
    const bool proxy = state.mode.role() == MacRole::Proxy;
    PairingWindowViewModel model;
    model.title = proxy ? "Connect a Client Mac" : "Scan with your iPhone";
    model.subtitle = proxy ? "Enter this connection code on Client and click Join. Review the request here and click Allow."
                           : "Open Ambrel on your iPhone \u2192 the Mac bar at the bottom of Sessions \u2192 Pair a new "
                             "Mac, and scan the QR code below.";
    // Leaves the body at its default, the sign-in form, with only title and subtitle set.
    if (!signedIn(state.auth))
        return model;

    // A waiting request comes before the QR code, and only the first one is shown; the next
    // appears once it has left the list.
    if (!state.pendingPairingRequests.empty()) {
        model.body = Body::Request;
        model.request = state.pendingPairingRequests.front();
    } else if (!state.pairingQR) {
        model.body = Body::Waiting;
        if (state.pairingOfferError)
            model.offerError = visibleLines(*state.pairingOfferError);
    } else {
        model.body = Body::Offer;
        model.offer = offerOf(state, proxy);
    }
    if (!state.activePairings.empty())
        model.pairedCount
            = (proxy ? "Paired clients \u00b7 " : "Paired devices \u00b7 ") + std::to_string(state.activePairings.size());
    if (!proxy)
        model.watchNote = "Apple Watch connects through its paired iPhone. Pair the iPhone here; no separate Watch "
                          "pairing with this Mac is required.";
    return model;
}

} // namespace Ambrel::UI

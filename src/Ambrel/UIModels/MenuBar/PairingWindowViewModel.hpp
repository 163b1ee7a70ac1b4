#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "Foundation/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::UI {

// The connection code in groups of three characters, as the user types it: blanks and
// hyphens the service put in are dropped first ("ABC-DEF" reads "ABC DEF").
std::string groupedCode(std::string_view code);

// "QR code refreshes in 10 s": whole seconds left, never below zero.
std::string countdownText(Foundation::Date expiresAt, Foundation::Date now);

// What the pairing window shows: the role's title and subtitle, then the sign-in form, the
// first request's card, the spinner until an offer arrives (with why the last request failed
// and a retry, when it did), or the offer itself; and, signed
// in, the paired count and (on a Client) the watch note.
struct PairingWindowViewModel {
    enum class Body { SignIn, Request, Waiting, Offer };

    struct Offer {
        // The code as held, and as shown; none on a Client or without a code.
        std::optional<std::string> code;
        std::optional<std::string> groupedCode;
        // The invitation link the QR code encodes.
        std::string link;
        bool showsInvitation = false;
        std::optional<Foundation::Date> expiresAt;
        bool operator==(const Offer&) const = default;
    };

    std::string title;
    std::string subtitle;
    Body body = Body::SignIn;
    std::optional<AmbrelClient::Pairing> request;
    std::optional<Offer> offer;
    // While waiting: why no offer came, shown with "Try Again".
    std::optional<std::string> offerError;
    std::optional<std::string> pairedCount;
    std::optional<std::string> watchNote;

    static PairingWindowViewModel make(const ModelState& state);
    bool operator==(const PairingWindowViewModel&) const = default;
};

} // namespace Ambrel::UI

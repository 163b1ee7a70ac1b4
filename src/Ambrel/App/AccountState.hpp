#pragma once

#include "Ambrel/Support/Observed.hpp"
#include "AmbrelClient/Relay/AmbrelConnectionEvent.hpp"
#include "AmbrelClient/Service/User.hpp"

#include <variant>

namespace Ambrel::App {

// The sign-in state.
struct Auth {
    struct SignedIn {
        AmbrelClient::User user;
        bool operator==(const SignedIn&) const = default;
    };
    // While the stored sign-in is restored at start-up.
    struct Restoring {
        bool operator==(const Restoring&) const = default;
    };
    struct SignedOut {
        bool operator==(const SignedOut&) const = default;
    };

    std::variant<SignedIn, Restoring, SignedOut> value = Restoring{};
    bool operator==(const Auth&) const = default;
};

// The account as the windows show it: who is signed in, and how the relay link of that
// sign-in stands. Main strand.
struct AccountState {
    Support::Observed<Auth> auth;
    Support::Observed<AmbrelClient::ConnectionState> connection;
};

} // namespace Ambrel::App

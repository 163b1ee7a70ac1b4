#pragma once

#include "Ambrel/App/SignIn/WebAuthenticator.hpp"
#include "Platform/UserFacingError.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/url/url_view.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::App::SignIn {

// A failed Sign in with Apple; what() is the sentence the user sees.
class AppleSignInError : public Platform::UserFacingError {
public:
    enum class Kind { Apple, MissingToken, StateMismatch };

    // Apple refused with its error value.
    static AppleSignInError apple(const std::string& value);
    static AppleSignInError missingToken();
    static AppleSignInError stateMismatch();

    Kind kind() const { return kind_; }

private:
    AppleSignInError(Kind kind, const std::string& sentence);
    Kind kind_;
};

// Sign in with Apple through the browser: the authorize request, and the reading of the
// answer that the service's web callback sends back to "ambrel://auth/apple".
namespace AppleSignIn {

struct Credential {
    std::string identityToken;
    std::optional<std::string> authorizationCode;
    std::optional<std::string> displayName;
    bool operator==(const Credential&) const = default;
};

// A credential and the raw nonce whose digest was sent to Apple; the service sign-in takes
// both.
struct Authorization {
    Credential credential;
    std::string nonce;
};

// Runs the flow in the authenticator, with the service's built-in address in the redirect.
// Absent when the user cancelled. Throws AppleSignInError for a refused or unusable answer,
// and the authenticator's failures unchanged. On the main strand.
asio::awaitable<std::optional<Authorization>> signIn(std::shared_ptr<WebAuthenticator> authenticator);

// Apple's authorize address for the nonce's digest and the state, answering to the service
// at `serviceBase`.
std::string authorizeURL(std::string_view nonceDigest, std::string_view state, boost::urls::url_view serviceBase);

// Reads the address the flow came back with, for the state that was sent. Absent when the
// user cancelled at Apple; throws AppleSignInError as signIn() does.
std::optional<Credential> credentialFrom(std::string_view returnedURL, std::string_view state);

// 32 secure random bytes in URL-safe Base64 without padding: 43 characters.
std::string randomToken();
// The lower-case hexadecimal SHA-256 of the text's bytes: 64 characters.
std::string sha256Hex(std::string_view text);
// The value of the first query item of that name (compared exactly), even when that item has
// no value and a later one has.
std::optional<std::string> queryValue(std::string_view name, boost::urls::url_view url);
// The given and family names of Apple's user record, joined by a blank with empty parts left
// out. Absent for no record, a record that does not read, no name, or an empty result.
std::optional<std::string> displayName(const std::optional<std::string>& userJSON);

} // namespace AppleSignIn

} // namespace Ambrel::App::SignIn

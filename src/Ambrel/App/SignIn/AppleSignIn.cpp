/*
 * Builds Apple's authorize address, runs it in a WebAuthenticator and turns the address that comes
 * back into a credential. signIn() makes two random tokens for each attempt: the nonce goes out
 * only as its digest and is returned raw with the credential, while the state goes out as it is
 * and must come back unchanged. credentialFrom() reads the answer in a fixed order, error first,
 * then state, then token. A cancellation ends with an absent result, and an unusable answer throws
 * AppleSignInError.
 */
#include "Ambrel/App/SignIn/AppleSignIn.hpp"

#include "Ambrel/Support/QueryItems.hpp"
#include "Ambrel/Support/ServiceAddress.hpp"
#include "Foundation/Base64URL.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/SecureRandom.hpp"
#include "Platform/SHA256.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

namespace Ambrel::App::SignIn {

namespace {

constexpr std::string_view appleAuthorizeAddress = "https://appleid.apple.com/auth/authorize";
constexpr std::string_view appleClientID = "com.velmora.ambrel.signin";
constexpr std::string_view webCallbackPath = "/v1/auth/apple/web/callback";
// Apple's error value when the user backed out on its page.
constexpr std::string_view userCancelledAtApple = "user_cancelled_authorize";
// Query items as the platform reads and writes them: a blank is "%20", and "+" is a plus.
const boost::urls::encoding_opts appleQueryEncoding(false, false, false);

// Appends the callback path to the service's own path instead of replacing it, so a service that
// lives below a path keeps it.
std::string webCallbackAddress(boost::urls::url_view serviceBase)
{
    boost::urls::url callback(serviceBase);
    std::string path(callback.encoded_path());
    // webCallbackPath starts with a slash, so the base must not end in one: "/api/" becomes "/api"
    // and then "/api/v1/auth/apple/web/callback". A base path of "/" or none leaves the callback
    // path alone.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    // The path is read and written in encoded form, so an escape in the base is not encoded a
    // second time.
    callback.set_encoded_path(path + std::string(webCallbackPath));
    return std::string(callback.buffer());
}

// A member of Apple's user record that is absent or null reads as no name; one of another
// kind makes the record unreadable.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    // Throws a JSON type error when the member is not a string; displayName() catches it.
    return found->get<std::string>();
}

} // namespace

AppleSignInError::AppleSignInError(Kind kind, const std::string& sentence)
    : Platform::UserFacingError(sentence)
    , kind_(kind)
{
}

AppleSignInError AppleSignInError::apple(const std::string& value)
{
    return {Kind::Apple, "Sign in with Apple failed (" + value + "). Please try again."};
}

AppleSignInError AppleSignInError::missingToken()
{
    return {Kind::MissingToken, "Apple didn't return a sign-in credential. Please try again."};
}

// The sentence is the same as for a missing token; only kind() tells the two apart.
AppleSignInError AppleSignInError::stateMismatch()
{
    return {Kind::StateMismatch, "Apple didn't return a sign-in credential. Please try again."};
}

namespace AppleSignIn {

std::string randomToken()
{
    return Foundation::Base64URL::encode(Foundation::secureRandomBytes(32));
}

std::string sha256Hex(std::string_view text)
{
    const auto digest = Platform::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return Foundation::hexText(digest);
}

std::optional<std::string> queryValue(std::string_view name, boost::urls::url_view url)
{
    // The query is handed over still encoded: decoding it first would turn an escaped "&" inside a
    // value into a separator.
    return Support::firstQueryValue(url.encoded_query(), name);
}

std::optional<std::string> displayName(const std::optional<std::string>& userJSON)
{
    if (!userJSON)
        return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so leaves at the next check.
    const auto record = nlohmann::json::parse(*userJSON, nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    const auto name = record.find("name");
    if (name == record.end() || name->is_null())
        return std::nullopt;
    if (!name->is_object())
        return std::nullopt;
    std::string joined;
    // The try spans both parts, so a bad last name also drops a first name already joined: "Ann"
    // with a last name of 5 gives no name, not "Ann".
    try {
        for (const char* part : {"firstName", "lastName"}) {
            const auto text = optionalText(*name, part);
            if (!text || text->empty())
                continue;
            // The blank is added only after an earlier part: "Ann" and "Lee" give "Ann Lee", while
            // an empty first name gives plain "Lee".
            joined += joined.empty() ? *text : " " + *text;
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // A name part that is not text: the record does not read.
    }
    if (joined.empty())
        return std::nullopt;
    return joined;
}

std::string authorizeURL(std::string_view nonceDigest, std::string_view state, boost::urls::url_view serviceBase)
{
    boost::urls::url url(appleAuthorizeAddress);
    // A view that edits `url` in place, so each append shows in the buffer returned below. The
    // encoding options matter for the values with a blank: "name email" is written "name%20email".
    auto params = url.params(appleQueryEncoding);
    params.append({"client_id", appleClientID});
    params.append({"redirect_uri", webCallbackAddress(serviceBase)});
    params.append({"response_type", "code id_token"});
    params.append({"scope", "name email"});
    // Apple requires the answer to be posted to the redirect address when name or email is asked
    // for.
    params.append({"response_mode", "form_post"});
    params.append({"nonce", nonceDigest});
    params.append({"state", state});
    return std::string(url.buffer());
}

std::optional<Credential> credentialFrom(std::string_view returnedURL, std::string_view state)
{
    const auto parsed = boost::urls::parse_uri_reference(returnedURL);
    // An address that does not parse has no items, and so neither state nor token.
    const boost::urls::url_view url = parsed ? *parsed : boost::urls::url_view();
    // Read before the state, so that a refusal is reported as Apple's error even when no matching
    // state comes with it.
    if (const auto error = queryValue("error", url)) {
        if (*error == userCancelledAtApple)
            return std::nullopt;
        throw AppleSignInError::apple(*error);
    }
    // Compared as optionals, so an answer without a state differs from every state that was sent,
    // even an empty one.
    if (queryValue("state", url) != std::optional<std::string>(state))
        throw AppleSignInError::stateMismatch();
    auto token = queryValue("id_token", url);
    if (!token)
        throw AppleSignInError::missingToken();
    // Only the identity token is required. Apple sends the user record just at the first
    // authorization, so a missing name is ordinary.
    return Credential{std::move(*token), queryValue("code", url), displayName(queryValue("user", url))};
}

asio::awaitable<std::optional<Authorization>> signIn(std::shared_ptr<WebAuthenticator> authenticator)
{
    // Not const, because the raw nonce is moved into the result at the end; only its digest goes
    // into the address.
    auto nonce = randomToken();
    const auto state = randomToken();
    const auto serviceBase = Support::serverBaseURL();
    auto url = authorizeURL(sha256Hex(nonce), state, serviceBase);
    const auto returned = co_await authenticator->run(std::move(url));
    if (!returned)
        co_return std::nullopt;
    auto credential = credentialFrom(*returned, state);
    // The browser did come back here, but with Apple's cancellation; the caller sees the same
    // absent result as for a cancelled wait.
    if (!credential)
        co_return std::nullopt;
    co_return Authorization{std::move(*credential), std::move(nonce)};
}

} // namespace AppleSignIn

} // namespace Ambrel::App::SignIn

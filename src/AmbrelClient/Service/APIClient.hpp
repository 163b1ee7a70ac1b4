#pragma once

#include "AmbrelClient/Service/APIError.hpp"
#include "AmbrelClient/Service/AuthResponse.hpp"
#include "AmbrelClient/Service/CodePurpose.hpp"
#include "AmbrelClient/Service/CredentialStore.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelClient/Service/DeviceRegistration.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelClient/Service/PairingOffer.hpp"
#include "AmbrelClient/Service/PairingQR.hpp"
#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "AmbrelClient/Service/Tokens.hpp"
#include "AmbrelClient/Service/User.hpp"
#include "Platform/Async.hpp"
#include "Platform/HTTPSession.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace AmbrelClient {

// The timings and clocks of an APIClient; tests set their own.
struct APIClientOptions {
    using Duration = std::chrono::steady_clock::duration;
    // The waits between attempts of one exchange while the network is out of reach.
    std::vector<Duration> networkRetryDelays = {std::chrono::seconds(1), std::chrono::seconds(1),
        std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(3), std::chrono::seconds(3),
        std::chrono::seconds(4), std::chrono::seconds(4)};
    Duration requestTimeout = std::chrono::seconds(20);
    Duration pingTimeout = std::chrono::seconds(10);
    // Waits between attempts; a cancelled caller ends the wait by throwing. By default a timer
    // on the caller's executor.
    std::function<asio::awaitable<void>(Duration)> sleep;
    // The wall clock that token expiry is measured against.
    std::function<Foundation::Date()> now = Foundation::Date::now;
};

// The address with the "/"-separated parts of `path` appended as segments, escaped where
// needed; a final empty segment of the address (a trailing "/") is dropped first, so no empty
// segment appears between the two.
boost::urls::url appendingPath(boost::urls::url url, std::string_view path);

// The one client of the account service at one address. It holds the signed-in session in
// memory and mirrors it to the credential vault, keeps the access token fresh with one refresh
// shared by every caller, and sends every call: bearer token, JSON body, time-out, retries
// while the network is out of reach, the service's error envelope, and one refresh and repeat
// on an expired token. Its state lives on its strand; every member may be awaited from any
// executor, and a call in progress keeps the client alive.
//
// Passwords and tokens never travel in clear: an "http" address works only for a loopback
// host (127.0.0.0/8, ::1, "localhost"); with any other address that is not "https" every call
// fails with APIError::insecure() before anything is sent. An address that does not read as an
// absolute URL with a host fails every call with APIError::invalidAddress().
class APIClient : public std::enable_shared_from_this<APIClient> {
public:
    using Duration = std::chrono::steady_clock::duration;
    using Options = APIClientOptions;

    // Adopts the vault's session only when it was made against this same address.
    static std::shared_ptr<APIClient> make(asio::any_io_executor executor, boost::urls::url baseURL,
        std::shared_ptr<CredentialStore> credentials, std::shared_ptr<Platform::HTTPSession> http, Options options = {});
    APIClient(const APIClient&) = delete;
    APIClient& operator=(const APIClient&) = delete;

    // Fixed at construction; readable from any thread.
    const boost::urls::url& baseURL() const { return baseURL_; }
    // Why every call to the address would be refused (APIError::invalidAddress() or
    // APIError::insecure()), or none when it is usable.
    static std::optional<APIError> addressProblem(const boost::urls::url_view& url);

    // Replaces both callbacks; an empty one is removed. They run on the client's strand, at most
    // once per event, and must not wait on the client. onSessionInvalidated: the service refused
    // the refresh token and the session is gone. onTokensChanged: a sign-in or a refresh gave
    // new tokens while a session is held.
    asio::awaitable<void> setHandlers(
        std::function<void()> onSessionInvalidated, std::function<void(const Tokens&)> onTokensChanged);

    // The session held, else why the stored one could not be read at start (until a sign-in
    // or a sign-out); neither when nothing was stored.
    asio::awaitable<CredentialStore::SessionRead> currentSession();
    // Forgets the session in memory and in the vault; tells no callback.
    asio::awaitable<void> clearSession();
    // Makes a sign-in's answer the session, stores it and tells onTokensChanged.
    asio::awaitable<void> storeSession(AuthResponse response);

    // An access token that stays valid for more than a minute, refreshed first when needed.
    // Throws APIError ({401, "unauthorized", "Not signed in"} without a session).
    asio::awaitable<std::string> accessToken();
    // One refresh of the token pair, shared by every caller that asks while it runs. A refresh
    // token that the service refuses (401) ends the session and tells onSessionInvalidated.
    asio::awaitable<Tokens> refresh();

    // Sends one call and returns the body of a 2xx answer (possibly empty). `path` begins with
    // "/" and is appended to the address segment by segment, escaped where needed. Throws
    // APIError.
    asio::awaitable<std::string> sendRequest(std::string method, std::string path, bool authorized);
    // The same with a JSON body; a body that cannot be written throws Foundation::EncodeError
    // and nothing is sent.
    template <typename Body>
    asio::awaitable<std::string> sendRequest(std::string method, std::string path, const Body& body, bool authorized)
    {
        return sendEncoded(std::move(method), std::move(path), serviceEncode(body), authorized);
    }

    // sendRequest, then reads the answer as Result; an unreadable answer throws
    // {0, "decode", "Unexpected server response: ..."}.
    template <typename Result>
    asio::awaitable<Result> sendAndDecode(std::string method, std::string path, bool authorized)
    {
        co_return decodeAnswer<Result>(co_await sendRequest(std::move(method), std::move(path), authorized));
    }
    template <typename Result, typename Body>
    asio::awaitable<Result> sendAndDecode(std::string method, std::string path, const Body& body, bool authorized)
    {
        co_return decodeAnswer<Result>(co_await sendRequest(std::move(method), std::move(path), body, authorized));
    }

    // The relay's address: "v1/ws" appended, scheme "wss" for "https" and "ws" otherwise.
    // Throws the APIError of calls where they are refused.
    boost::urls::url webSocketURL() const;
    // The address of a call's path.
    boost::urls::url requestURL(std::string_view path) const;

    // A GET of the health address; its outcome is ignored and it never throws.
    asio::awaitable<void> ping();

    // The account. Every call throws APIError, except logout. A sign-in (registerAccount,
    // signInWithApple, login) becomes the session, is stored and told to onTokensChanged before
    // it returns; a failed call changes no session.
    asio::awaitable<AuthResponse> registerAccount(std::string email, std::string password,
        std::optional<std::string> displayName, std::optional<std::string> code, DeviceRegistration device);
    asio::awaitable<void> sendEmailCode(std::string email, CodePurpose purpose);
    // Does not sign in.
    asio::awaitable<void> resetPassword(std::string email, std::string code, std::string password);
    asio::awaitable<AuthResponse> signInWithApple(std::string identityToken, std::string nonce,
        std::optional<std::string> authorizationCode, std::optional<std::string> displayName, DeviceRegistration device);
    asio::awaitable<AuthResponse> login(std::string email, std::string password, DeviceRegistration device);
    // Ends the session at the service if it can, and here whatever happens there.
    asio::awaitable<void> logout();
    // Leaves the session as it is, whatever the answer says.
    asio::awaitable<User> me();
    // Absent arguments leave the profile's values as they are. The answer replaces the
    // session's user, if a session is still held when it arrives.
    asio::awaitable<User> updateProfile(std::optional<std::string> displayName, std::optional<std::string> avatar);
    asio::awaitable<User> updateDisplayName(std::string displayName);
    // An account without a password (hasPassword false) sets one without a current password;
    // the session's user then says it has one.
    asio::awaitable<void> changePassword(std::optional<std::string> currentPassword, std::string newPassword);
    // Both forms end the session once the service has deleted the account.
    asio::awaitable<void> deleteAccount(std::string password);
    asio::awaitable<void> deleteAccount(std::string appleIdentityToken, std::string nonce);

    // Devices and pairings; no call changes the session. Identifiers travel as one path
    // segment: an empty one, "." and ".." and any holding "/" throw
    // {0, "invalid", "Invalid identifier."} before anything is sent.
    asio::awaitable<std::vector<Device>> devices();
    asio::awaitable<Device> renameDevice(std::string deviceId, std::string name);
    asio::awaitable<void> revokeDevice(std::string deviceId);
    // For the device that is signed in.
    asio::awaitable<void> registerPushToken(std::string token, std::string environment, std::string topic);
    asio::awaitable<PairingOffer> createPairingOffer();
    // The link content behind a connection code as the user typed it: the offer token is the
    // code without its spaces and hyphens, and the server is always this client's address.
    asio::awaitable<PairingQR> resolvePairingCode(std::string code);
    asio::awaitable<Pairing> createPairing(std::string macDeviceId, std::optional<std::string> offerToken);
    asio::awaitable<std::vector<Pairing>> pairings();
    asio::awaitable<Pairing> confirmPairing(std::string pairingId);
    asio::awaitable<void> deletePairing(std::string pairingId);

private:
    struct RefreshFlight;

    APIClient(asio::any_io_executor executor, boost::urls::url baseURL, std::shared_ptr<CredentialStore> credentials,
        std::shared_ptr<Platform::HTTPSession> http, Options options);

    template <typename Result>
    static Result decodeAnswer(const std::string& answer)
    {
        try {
            return serviceDecode<Result>(answer);
        } catch (const std::exception& error) {
            throw APIError::decode(error.what());
        }
    }

    asio::awaitable<std::string> sendEncoded(
        std::string method, std::string path, std::optional<std::string> body, bool authorized);
    // One call of an endpoint with its body, if any, already written.
    asio::awaitable<std::string> call(
        std::string_view method, std::string_view path, std::optional<std::string> body, bool authorized);
    template <typename Result>
    asio::awaitable<Result> callAndDecode(
        std::string_view method, std::string_view path, std::optional<std::string> body, bool authorized)
    {
        const auto answer = co_await call(method, path, std::move(body), authorized);
        co_return decodeAnswer<Result>(answer);
    }
    asio::awaitable<AuthResponse> signIn(std::string_view path, std::string body);
    asio::awaitable<User> updateUser(std::string body);
    asio::awaitable<void> deleteAccountConfirmedBy(std::string body);
    // Changes to the held session's user, on the strand; nothing without a session.
    asio::awaitable<void> replaceUser(User user);
    asio::awaitable<void> markPasswordSet();

    // The members below run on the strand.
    asio::awaitable<std::string> send(
        std::string method, std::string path, std::optional<std::string> body, bool authorized, bool retried);
    asio::awaitable<Platform::HTTPResponse> fetchWithRetry(Platform::HTTPRequest request, std::string address);
    asio::awaitable<std::string> currentAccessToken();
    asio::awaitable<Tokens> refreshTokens();
    asio::awaitable<Tokens> joinRefresh(std::shared_ptr<RefreshFlight> flight);
    void finishRefresh(const std::shared_ptr<RefreshFlight>& flight);
    void forgetSession();
    Platform::HTTPRequest httpRequest(const boost::urls::url& url, std::string method, Duration timeout) const;

    const boost::urls::url baseURL_;
    const std::optional<APIError> addressProblem_;
    const std::shared_ptr<CredentialStore> credentials_;
    const std::shared_ptr<Platform::HTTPSession> http_;
    const Options options_;
    Platform::Strand strand_;
    std::optional<CredentialStore::Session> session_;
    std::optional<std::string> sessionUnreadable_;
    std::shared_ptr<RefreshFlight> refreshTask_;
    std::function<void()> onSessionInvalidated_;
    std::function<void(const Tokens&)> onTokensChanged_;
    Platform::Logger log_{"api"};
};

} // namespace AmbrelClient

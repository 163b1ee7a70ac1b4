/*
 * Calls the account service over HTTPS and keeps the signed-in session, in memory and in the
 * credential store. Endpoint methods encode a body and pass it on; the request then runs on one
 * strand, which also guards the session, the handlers and the token refresh. There send adds the
 * access token, fetchWithRetry repeats attempts that failed offline, and an expired token leads to
 * one refresh and one more try. Callers that need a refresh at the same moment share a single one.
 * An unacceptable service address does not fail construction but makes each request throw.
 */
#include "AmbrelClient/Service/APIClient.hpp"

#include "Foundation/FieldIO.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace AmbrelClient {

namespace urls = boost::urls;

// A refresh in flight: its outcome, and a timer that never fires and is cancelled to wake
// every caller that joined it.
struct APIClient::RefreshFlight {
    explicit RefreshFlight(const Platform::Strand& strand)
        : done(strand, std::chrono::steady_clock::time_point::max())
    {
    }
    asio::steady_timer done;
    // Tells a caller that wakes up whether the refresh ended or the caller itself was cancelled.
    bool finished = false;
    // Once the flight has finished, either this or `failure` is set, not both.
    std::optional<Tokens> tokens;
    std::exception_ptr failure;
};

namespace {

struct RefreshBody {
    std::string refreshToken;
};
void mapping(Foundation::FieldIO& io, RefreshBody& body) { io.required("refreshToken", body.refreshToken); }

// The service wraps the new tokens in an object, so the answer needs a type of its own around
// Tokens.
struct RefreshAnswer {
    Tokens tokens;
};
void mapping(Foundation::FieldIO& io, RefreshAnswer& answer) { io.required("tokens", answer.tokens); }

// The host as a resolver takes it: an IPv6 address without brackets, else the decoded name or
// address text. The text is read here rather than trusting the parser's host kind, which
// Boost.URL 1.81 gives as IPv4 for names such as "127.0.0.1.example.com".
std::string hostText(const urls::url_view& url)
{
    if (url.host_type() == urls::host_type::ipv6)
        return url.host_ipv6_address().to_string();
    return url.host_address();
}

bool isLoopbackHost(const urls::url_view& url)
{
    // For IPv6 this accepts "::1" alone.
    if (url.host_type() == urls::host_type::ipv6)
        return url.host_ipv6_address().is_loopback();
    auto host = hostText(url);
    boost::system::error_code notAnAddress;
    // Takes nothing but a complete dotted address, so "127.0.0.1.example.com" fails here and is
    // then compared as a name.
    const auto address = asio::ip::make_address_v4(host, notAnAddress);
    if (!notAnAddress)
        return address.to_bytes()[0] == 127;
    // Host names ignore case, so "LocalHost" counts too. The parameter is an unsigned char because
    // tolower is undefined for negative values.
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host == "localhost";
}


asio::awaitable<void> sleepOnTimer(APIClient::Duration duration)
{
    // Runs on the executor of the awaiting coroutine, so a wait begun on the strand resumes there.
    // If the wait is cancelled, the co_await below throws.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Whether the service refused the refresh token.
bool isRefusal(const std::exception_ptr& failure)
{
    // No failure at all means that the refresh succeeded; rethrowing a null pointer would be
    // undefined.
    if (!failure)
        return false;
    try {
        // An exception_ptr gives access to its exception only by throwing it again.
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        // Any other status, such as 500, says nothing about the token, so the session survives it.
        return error.status() == 401;
    } catch (...) {
        return false;
    }
}

bool isStatusSuccess(unsigned status) { return status >= 200 && status <= 299; }

} // namespace

urls::url appendingPath(urls::url url, std::string_view path)
{
    auto segments = url.segments();
    // A base that ends in "/" has an empty last segment. Kept, it would put "//" into the result.
    if (!segments.empty() && segments.back().empty())
        segments.pop_back();
    while (!path.empty()) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        // After the last "/" nothing is left and the loop ends, so a path "a/" adds just "a". A
        // double slash inside the path does add an empty segment.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return url;
}

// Why calls to the address are refused, if they are. Passwords and tokens may travel in clear
// only to this machine. Boost.URL 1.81 ends the host of "http://127.0.0.1.example.com" after
// "127.0.0.1" and reads the rest as a path without its "/"; such a misread address is refused
// rather than sent to the wrong host.
std::optional<APIError> APIClient::addressProblem(const urls::url_view& url)
{
    const auto path = url.encoded_path();
    if (!url.has_authority() || url.encoded_host().empty() || (!path.empty() && path.front() != '/'))
        return APIError::invalidAddress();
    if (url.scheme_id() == urls::scheme::https || (url.scheme_id() == urls::scheme::http && isLoopbackHost(url)))
        return std::nullopt;
    return APIError::insecure();
}

// Most methods call shared_from_this(), so the client must be owned by a shared_ptr from the
// start.
std::shared_ptr<APIClient> APIClient::make(asio::any_io_executor executor, urls::url baseURL,
    std::shared_ptr<CredentialStore> credentials, std::shared_ptr<Platform::HTTPSession> http, Options options)
{
    return std::shared_ptr<APIClient>(new APIClient(
        std::move(executor), std::move(baseURL), std::move(credentials), std::move(http), std::move(options)));
}

// The check reads the member baseURL_, as the parameter has been moved from; baseURL_ must
// therefore be initialised before addressProblem_, which the order of declaration decides.
APIClient::APIClient(asio::any_io_executor executor, urls::url baseURL, std::shared_ptr<CredentialStore> credentials,
    std::shared_ptr<Platform::HTTPSession> http, Options options)
    : baseURL_(std::move(baseURL))
    , addressProblem_(addressProblem(baseURL_))
    , credentials_(std::move(credentials))
    , http_(std::move(http))
    , options_(std::move(options))
    , strand_(asio::make_strand(executor))
{
    // The problem is logged here and kept; send and webSocketURL throw it later.
    if (addressProblem_)
        log_.error("The service address " + std::string(baseURL_.buffer()) + " is refused: " + addressProblem_->what());
    auto stored = credentials_->readSession();
    if (stored.session && stored.session->serverURL == baseURL_.buffer())
        session_ = std::move(stored.session);
    // Kept for currentSession(), so the caller can tell a session that could not be read from none
    // at all.
    sessionUnreadable_ = std::move(stored.unreadable);
}

asio::awaitable<void> APIClient::setHandlers(
    std::function<void()> onSessionInvalidated, std::function<void(const Tokens&)> onTokensChanged)
{
    auto self = shared_from_this();
    // The lambda captures nothing and gets its data as parameters. A coroutine copies parameters
    // into its own frame, whereas captures would live only as long as the lambda object. The other
    // strand calls below do the same.
    co_await Platform::onStrand(strand_, [](std::shared_ptr<APIClient> client, std::function<void()> invalidated,
                                             std::function<void(const Tokens&)> changed) -> asio::awaitable<void> {
        client->onSessionInvalidated_ = std::move(invalidated);
        client->onTokensChanged_ = std::move(changed);
        co_return;
    }(std::move(self), std::move(onSessionInvalidated), std::move(onTokensChanged)));
}

asio::awaitable<CredentialStore::SessionRead> APIClient::currentSession()
{
    auto self = shared_from_this();
    co_return co_await Platform::onStrand(strand_,
        [](std::shared_ptr<APIClient> client) -> asio::awaitable<CredentialStore::SessionRead> {
            // Returns a copy. While there is a session, an earlier reading problem is not
            // mentioned.
            if (client->session_)
                co_return CredentialStore::SessionRead{client->session_, std::nullopt};
            co_return CredentialStore::SessionRead{std::nullopt, client->sessionUnreadable_};
        }(std::move(self)));
}

asio::awaitable<void> APIClient::clearSession()
{
    auto self = shared_from_this();
    co_await Platform::onStrand(strand_, [](std::shared_ptr<APIClient> client) -> asio::awaitable<void> {
        // The onSessionInvalidated handler is not called, since here the caller ended the session
        // itself.
        client->forgetSession();
        co_return;
    }(std::move(self)));
}

// Must run on the strand. Also drops the reading problem, so that currentSession() then reports
// plainly that there is no session.
void APIClient::forgetSession()
{
    session_.reset();
    sessionUnreadable_.reset();
    // Tells the store too; otherwise the next start would read the old session again.
    credentials_->saveSession(std::nullopt);
}

asio::awaitable<void> APIClient::storeSession(AuthResponse response)
{
    auto self = shared_from_this();
    co_await Platform::onStrand(
        strand_, [](std::shared_ptr<APIClient> client, AuthResponse response) -> asio::awaitable<void> {
            // Replaces whatever session there was. A refresh still under way for the old one
            // notices the different refresh token and leaves this session alone.
            client->session_ = CredentialStore::Session{
                std::string(client->baseURL_.buffer()), response.user, response.device.id, response.tokens};
            client->credentials_->saveSession(client->session_);
            // Called on the strand after the session has been stored, so whoever reacts to the
            // tokens finds the matching session. A handler that blocks holds up all other work of
            // the client.
            if (client->onTokensChanged_)
                client->onTokensChanged_(response.tokens);
            co_return;
        }(std::move(self), std::move(response)));
}

asio::awaitable<std::string> APIClient::accessToken()
{
    auto self = shared_from_this();
    co_return co_await Platform::onStrand(strand_, [](std::shared_ptr<APIClient> client) -> asio::awaitable<std::string> {
        co_return co_await client->currentAccessToken();
    }(std::move(self)));
}

// Fetches new tokens even when the current access token has not expired, or joins a refresh that
// is already under way.
asio::awaitable<Tokens> APIClient::refresh()
{
    auto self = shared_from_this();
    co_return co_await Platform::onStrand(strand_, [](std::shared_ptr<APIClient> client) -> asio::awaitable<Tokens> {
        co_return co_await client->refreshTokens();
    }(std::move(self)));
}

asio::awaitable<std::string> APIClient::sendRequest(std::string method, std::string path, bool authorized)
{
    // No coroutine itself; it can simply return the awaitable because the strings are moved into
    // the parameters of the one it calls.
    return sendEncoded(std::move(method), std::move(path), std::nullopt, authorized);
}

asio::awaitable<std::string> APIClient::sendEncoded(
    std::string method, std::string path, std::optional<std::string> body, bool authorized)
{
    auto self = shared_from_this();
    co_return co_await Platform::onStrand(strand_,
        [](std::shared_ptr<APIClient> client, std::string method, std::string path, std::optional<std::string> body,
            bool authorized) -> asio::awaitable<std::string> {
            // The final false marks a first try, which may still be repeated after a refresh.
            co_return co_await client->send(std::move(method), std::move(path), std::move(body), authorized, false);
        }(std::move(self), std::move(method), std::move(path), std::move(body), authorized));
}

// Must run on the strand, as it reads the session and may start a refresh.
asio::awaitable<std::string> APIClient::currentAccessToken()
{
    if (!session_)
        throw APIError::notSignedIn();
    const double left = session_->tokens.accessExpiresAt.secondsSince1970 - options_.now().secondsSince1970;
    // A token about to expire could run out on its way to the service. With expiry at 1000 and the
    // time at 930, 70 seconds are left and the token is used; at 940 exactly 60 are left and it is
    // refreshed.
    if (left > 60)
        co_return session_->tokens.accessToken;
    co_return (co_await refreshTokens()).accessToken;
}

asio::awaitable<Tokens> APIClient::refreshTokens()
{
    // Nothing suspends between this check and the assignment of refreshTask_ below, so on the
    // strand two callers cannot both start a refresh.
    if (refreshTask_)
        co_return co_await joinRefresh(refreshTask_);
    if (!session_)
        throw APIError::notSignedIn();
    // Copied because the session may be cleared or replaced during the request. The copy later
    // shows whether it is still the same one.
    const std::string refreshToken = session_->tokens.refreshToken;
    auto flight = std::make_shared<RefreshFlight>(strand_);
    refreshTask_ = flight;
    try {
        // Named first: g++ 12 destroys some temporaries of a co_await expression twice.
        std::optional<std::string> body = serviceEncode(RefreshBody{refreshToken});
        std::string method = "POST";
        std::string path = "/v1/auth/refresh";
        // Sent as unauthorized: the refresh token in the body is the proof. An authorized request
        // could ask for an access token, come back to this method and wait for the very refresh it
        // belongs to.
        const auto answer = co_await send(std::move(method), std::move(path), std::move(body), false, false);
        flight->tokens = decodeAnswer<RefreshAnswer>(answer).tokens;
    } catch (...) {
        // Kept instead of thrown on, because the session must be dealt with and the waiting
        // callers woken first.
        flight->failure = std::current_exception();
    }

    // Only the session that the refresh started from is changed: one cleared meanwhile gets no
    // tokens back (nor tells of them), and one replaced by a new sign-in is left alone.
    const bool sameSession = session_ && session_->tokens.refreshToken == refreshToken;
    // A standard exception from a handler or the store is logged and goes no further, so it cannot
    // keep finishRefresh from running.
    try {
        if (flight->tokens && sameSession) {
            // Replaces the tokens alone; the user and the device id stay. The session is saved
            // before the handler hears of the change.
            session_->tokens = *flight->tokens;
            credentials_->saveSession(session_);
            if (onTokensChanged_)
                onTokensChanged_(*flight->tokens);
        } else if (isRefusal(flight->failure) && (sameSession || !session_)) {
            log_.warning("The service refused the refresh token; the session has ended");
            // Done before the handler is called, so that the handler already finds the client
            // signed out.
            forgetSession();
            if (onSessionInvalidated_)
                onSessionInvalidated_();
        }
    } catch (const std::exception& error) {
        log_.error(std::string("A session callback failed: ") + error.what());
    }
    // Comes before the failure is rethrown, since the callers that joined must wake in that case
    // too.
    finishRefresh(flight);
    if (flight->failure)
        std::rethrow_exception(flight->failure);
    // This caller gets the new tokens even if the session was cleared or replaced meanwhile and
    // they were not stored.
    co_return *flight->tokens;
}

void APIClient::finishRefresh(const std::shared_ptr<RefreshFlight>& flight)
{
    // Must be set by the time the waiting callers run, because they take an unfinished flight for
    // their own cancellation.
    flight->finished = true;
    flight->done.cancel();
    // Clears the entry for this flight alone. From here the next caller starts a new refresh.
    if (refreshTask_ == flight)
        refreshTask_.reset();
}

// Takes the shared pointer by value, so the flight and its outcome outlive the reset of
// refreshTask_.
asio::awaitable<Tokens> APIClient::joinRefresh(std::shared_ptr<RefreshFlight> flight)
{
    // Cancelling a timer wakes just the waits that have begun. A wait started after the refresh
    // ended would not return, hence the check.
    if (!flight->finished)
        co_await flight->done.async_wait(Platform::noThrow);
    if (!flight->finished) // The timer was not cancelled by the refresh: this caller was.
        throw boost::system::system_error(asio::error::operation_aborted);
    // Each waiting caller gets the same exception as the one that sent the request.
    if (flight->failure)
        std::rethrow_exception(flight->failure);
    co_return *flight->tokens;
}

urls::url APIClient::requestURL(std::string_view path) const
{
    // appendingPath would turn the leading "/" into an empty segment, and "/v1/me" would end up as
    // "//v1/me".
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return appendingPath(baseURL_, path);
}

urls::url APIClient::webSocketURL() const
{
    if (addressProblem_)
        throw *addressProblem_;
    auto url = appendingPath(baseURL_, "v1/ws");
    // The address check lets "http" through for this machine alone, so an unencrypted "ws" is
    // limited to loopback too.
    url.set_scheme_id(baseURL_.scheme_id() == urls::scheme::https ? urls::scheme::wss : urls::scheme::ws);
    return url;
}

Platform::HTTPRequest APIClient::httpRequest(const urls::url& url, std::string method, Duration timeout) const
{
    Platform::HTTPRequest request;
    request.method = std::move(method);
    request.secure = url.scheme_id() == urls::scheme::https;
    // Without brackets for IPv6, unlike the host in the URL text.
    request.host = hostText(url);
    // An explicit port wins; otherwise "https" gives 443 and "http" gives 80.
    request.port = url.has_port() ? std::string(url.port()) : (request.secure ? "443" : "80");
    // A request line needs at least "/", so an empty target is replaced.
    request.target = url.encoded_target().empty() ? "/" : std::string(url.encoded_target());
    request.timeout = timeout;
    return request;
}

// Must run on the strand. Returns the body of a 2xx answer and throws an APIError for any other
// status. `retried` marks the second try, which does not lead to a third.
asio::awaitable<std::string> APIClient::send(
    std::string method, std::string path, std::optional<std::string> body, bool authorized, bool retried)
{
    if (addressProblem_)
        throw *addressProblem_;
    const auto url = requestURL(path);
    // The method is copied here, as is the body below, because both are needed again if the
    // request is repeated.
    auto request = httpRequest(url, method, options_.requestTimeout);
    request.headers.emplace_back("Accept", "application/json");
    if (body) {
        request.body = *body;
        request.headers.emplace_back("Content-Type", "application/json");
    }
    if (authorized) {
        // Asked for anew on each pass, so the repeated request carries the refreshed token. Throws
        // when nobody is signed in, before anything is sent.
        const auto token = co_await currentAccessToken();
        request.headers.emplace_back("Authorization", "Bearer " + token);
    }

    auto response = co_await fetchWithRetry(std::move(request), std::string(url.buffer()));
    if (isStatusSuccess(response.status))
        co_return std::move(response.body);
    auto error = APIError::fromResponse(response.status, response.body);
    // A 401 can have other causes than a stale token. One with a different code goes straight to
    // the caller, since new tokens would not help.
    const bool expired = error.code() == "token_expired" || error.code() == "unauthorized";
    if (error.status() != 401 || !authorized || retried || !expired)
        throw error;
    // The result is not needed, because the next pass reads the token from the session. If the
    // refresh fails, the caller sees that failure instead of the 401.
    co_await refreshTokens();
    co_return co_await send(std::move(method), std::move(path), std::move(body), authorized, true);
}

asio::awaitable<Platform::HTTPResponse> APIClient::fetchWithRetry(Platform::HTTPRequest request, std::string address)
{
    // The address is named so that a user whose service does not answer sees which one was tried.
    for (std::size_t attempt = 0;; ++attempt) {
        // Carries the finding out of the handlers below: co_await is not allowed inside a catch
        // block, so the wait has to come after them.
        bool offline = false;
        try {
            // Passed without a move, as the next attempt needs the request again.
            co_return co_await http_->perform(request);
        } catch (const Platform::HTTPTransportError& error) {
            log_.info("A request to " + address + " failed: " + error.what());
            offline = error.kind() == Platform::HTTPTransportError::Kind::Offline;
        } catch (const std::exception& error) {
            log_.info("A request to " + address + " failed: " + error.what());
        }
        // With two delays, attempts 0 and 1 are followed by a wait and a failure of attempt 2 is
        // final, which makes three tries. With no delays there is one. A failure that is not
        // Offline ends the loop at once.
        if (!offline || attempt >= options_.networkRetryDelays.size())
            throw APIError::network();
        const auto wait = options_.networkRetryDelays[attempt];
        // A sleep function in the options takes the place of the real timer, which lets a caller
        // control the waiting.
        if (options_.sleep)
            co_await options_.sleep(wait);
        else
            co_await sleepOnTimer(wait);
    }
}

// Goes straight to the HTTP session, so it sends no token, starts no refresh and is not repeated.
// The outcome is dropped, and a failure shows only in the debug log.
asio::awaitable<void> APIClient::ping()
{
    if (addressProblem_)
        co_return;
    // Keeps the client alive until the request has ended.
    auto self = shared_from_this();
    auto request = httpRequest(requestURL("healthz"), "GET", options_.pingTimeout);
    try {
        co_await Platform::onStrand(strand_, self->http_->perform(std::move(request)));
    } catch (const std::exception& error) {
        log_.debug(std::string("The health check failed: ") + error.what());
    }
}

// Endpoints ---------------------------------------------------------------------------------

namespace {

struct RegisterBody {
    std::string email;
    std::string password;
    std::optional<std::string> displayName;
    std::optional<std::string> code;
    DeviceRegistration device;
};
void mapping(Foundation::FieldIO& io, RegisterBody& body)
{
    io.required("email", body.email);
    io.required("password", body.password);
    io.optional("displayName", body.displayName);
    io.optional("code", body.code);
    io.required("device", body.device);
}

struct EmailCodeBody {
    std::string email;
    CodePurpose purpose = CodePurpose::Register;
};
void mapping(Foundation::FieldIO& io, EmailCodeBody& body)
{
    io.required("email", body.email);
    io.required("purpose", body.purpose);
}

struct ResetPasswordBody {
    std::string email;
    std::string code;
    std::string password;
};
void mapping(Foundation::FieldIO& io, ResetPasswordBody& body)
{
    io.required("email", body.email);
    io.required("code", body.code);
    io.required("password", body.password);
}

struct AppleSignInBody {
    std::string identityToken;
    std::string nonce;
    std::optional<std::string> authorizationCode;
    std::optional<std::string> displayName;
    DeviceRegistration device;
};
void mapping(Foundation::FieldIO& io, AppleSignInBody& body)
{
    io.required("identityToken", body.identityToken);
    io.required("nonce", body.nonce);
    io.optional("authorizationCode", body.authorizationCode);
    io.optional("displayName", body.displayName);
    io.required("device", body.device);
}

struct LoginBody {
    std::string email;
    std::string password;
    DeviceRegistration device;
};
void mapping(Foundation::FieldIO& io, LoginBody& body)
{
    io.required("email", body.email);
    io.required("password", body.password);
    io.required("device", body.device);
}

struct ProfileBody {
    std::optional<std::string> displayName;
    std::optional<std::string> avatar;
};
void mapping(Foundation::FieldIO& io, ProfileBody& body)
{
    io.optional("displayName", body.displayName);
    io.optional("avatar", body.avatar);
}

struct PasswordChangeBody {
    std::optional<std::string> currentPassword;
    std::string newPassword;
};
void mapping(Foundation::FieldIO& io, PasswordChangeBody& body)
{
    io.optional("currentPassword", body.currentPassword);
    io.required("newPassword", body.newPassword);
}

struct PasswordDeletionBody {
    std::string password;
};
void mapping(Foundation::FieldIO& io, PasswordDeletionBody& body) { io.required("password", body.password); }

struct AppleDeletionBody {
    std::string appleIdentityToken;
    std::string appleNonce;
};
void mapping(Foundation::FieldIO& io, AppleDeletionBody& body)
{
    io.required("appleIdentityToken", body.appleIdentityToken);
    io.required("appleNonce", body.appleNonce);
}

struct RenameBody {
    std::string name;
};
void mapping(Foundation::FieldIO& io, RenameBody& body) { io.required("name", body.name); }

struct PushTokenBody {
    std::string token;
    std::string environment;
    std::string topic;
};
void mapping(Foundation::FieldIO& io, PushTokenBody& body)
{
    io.required("token", body.token);
    io.required("environment", body.environment);
    io.required("topic", body.topic);
}

struct CodeBody {
    std::string code;
};
void mapping(Foundation::FieldIO& io, CodeBody& body) { io.required("code", body.code); }

// What the service knows about a pairing code; resolvePairingCode adds the address and the code
// itself.
struct CodeReply {
    std::string macDeviceId;
    std::string macAgreementKey;
};
void mapping(Foundation::FieldIO& io, CodeReply& reply)
{
    io.required("macDeviceId", reply.macDeviceId);
    io.required("macAgreementKey", reply.macAgreementKey);
}

struct NewPairingBody {
    std::string macDeviceId;
    std::optional<std::string> offerToken;
};
void mapping(Foundation::FieldIO& io, NewPairingBody& body)
{
    io.required("macDeviceId", body.macDeviceId);
    io.optional("offerToken", body.offerToken);
}

// The service sends the list inside an object. devices() unwraps it, as pairings() does with
// PairingList.
struct DeviceList {
    std::vector<Device> devices;
};
void mapping(Foundation::FieldIO& io, DeviceList& list) { io.required("devices", list.devices); }

struct PairingList {
    std::vector<Pairing> pairings;
};
void mapping(Foundation::FieldIO& io, PairingList& list) { io.required("pairings", list.pairings); }

// An identifier as one segment of a path. The request splits paths at "/" and escapes each
// segment, so an identifier holding "/" (or being a dot segment) could address another
// resource; servers that decode "%2F" before routing make even an escaped "/" unsafe.
std::string pathSegment(const std::string& identifier)
{
    // An empty identifier is refused because "/v1/devices/" loses its last "/" when the URL is
    // built, so a DELETE meant for one device would address the whole collection.
    if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find('/') != std::string::npos)
        throw APIError(0, "invalid", "Invalid identifier.");
    // Returned unescaped; characters such as a space are escaped when appendingPath adds the
    // segment.
    return identifier;
}

std::string withoutSpacesAndHyphens(std::string code)
{
    // "12-34 56" becomes "123456". Other white space and other kinds of dashes stay in.
    std::erase_if(code, [](char c) { return c == ' ' || c == '-'; });
    return code;
}

} // namespace

// An asio coroutine does not start until it is awaited, so the text behind both views must last
// until then. Callers that need no result simply drop the returned body.
asio::awaitable<std::string> APIClient::call(
    std::string_view method, std::string_view path, std::optional<std::string> body, bool authorized)
{
    // Named first: g++ 12 destroys some temporaries of a co_await expression twice.
    std::string methodText(method);
    std::string pathText(path);
    co_return co_await sendEncoded(std::move(methodText), std::move(pathText), std::move(body), authorized);
}

// Shared by the calls that end in a new session. They are sent without a token, as there may be no
// session yet.
asio::awaitable<AuthResponse> APIClient::signIn(std::string_view path, std::string body)
{
    auto response = co_await callAndDecode<AuthResponse>("POST", path, std::move(body), false);
    // Stored before the answer is returned, so the caller's next authorized call already uses the
    // new tokens. A failed request has thrown before this and leaves an existing session as it
    // was.
    co_await storeSession(response);
    co_return response;
}

// Also signs the new account in, so no separate login is needed afterwards.
asio::awaitable<AuthResponse> APIClient::registerAccount(std::string email, std::string password,
    std::optional<std::string> displayName, std::optional<std::string> code, DeviceRegistration device)
{
    auto body = serviceEncode(RegisterBody{
        std::move(email), std::move(password), std::move(displayName), std::move(code), std::move(device)});
    co_return co_await signIn("/v1/auth/register", std::move(body));
}

asio::awaitable<void> APIClient::sendEmailCode(std::string email, CodePurpose purpose)
{
    auto body = serviceEncode(EmailCodeBody{std::move(email), purpose});
    co_await call("POST", "/v1/auth/email/code", std::move(body), false);
}

// Neither signs in nor touches a stored session; the user logs in with the new password
// afterwards.
asio::awaitable<void> APIClient::resetPassword(std::string email, std::string code, std::string password)
{
    auto body = serviceEncode(ResetPasswordBody{std::move(email), std::move(code), std::move(password)});
    co_await call("POST", "/v1/auth/password/reset", std::move(body), false);
}

asio::awaitable<AuthResponse> APIClient::signInWithApple(std::string identityToken, std::string nonce,
    std::optional<std::string> authorizationCode, std::optional<std::string> displayName, DeviceRegistration device)
{
    auto body = serviceEncode(AppleSignInBody{std::move(identityToken), std::move(nonce), std::move(authorizationCode),
        std::move(displayName), std::move(device)});
    co_return co_await signIn("/v1/auth/apple", std::move(body));
}

asio::awaitable<AuthResponse> APIClient::login(std::string email, std::string password, DeviceRegistration device)
{
    auto body = serviceEncode(LoginBody{std::move(email), std::move(password), std::move(device)});
    co_return co_await signIn("/v1/auth/login", std::move(body));
}

asio::awaitable<void> APIClient::logout()
{
    try {
        // As an authorized call it may refresh the tokens first, and that failing is caught here
        // as well.
        co_await call("POST", "/v1/auth/logout", std::nullopt, true);
    } catch (const std::exception& error) {
        // The session ends here all the same; the service lets its tokens expire.
        log_.info(std::string("Signing out at the service failed: ") + error.what());
    }
    // Stands after the handler because it has to run in both cases and a catch block may not
    // contain co_await.
    co_await clearSession();
}

// Leaves the user in the stored session as it is, unlike updateUser.
asio::awaitable<User> APIClient::me()
{
    co_return co_await callAndDecode<User>("GET", "/v1/me", std::nullopt, true);
}

asio::awaitable<User> APIClient::updateUser(std::string body)
{
    auto user = co_await callAndDecode<User>("PATCH", "/v1/me", std::move(body), true);
    // Stores the user as the service answered, not the values that were sent, so the session
    // follows what the service accepted.
    co_await replaceUser(user);
    co_return user;
}

asio::awaitable<User> APIClient::updateProfile(std::optional<std::string> displayName, std::optional<std::string> avatar)
{
    auto body = serviceEncode(ProfileBody{std::move(displayName), std::move(avatar)});
    co_return co_await updateUser(std::move(body));
}

asio::awaitable<User> APIClient::updateDisplayName(std::string displayName)
{
    // Sets no avatar in the body; updateProfile is the way to change both at once.
    auto body = serviceEncode(ProfileBody{std::move(displayName), std::nullopt});
    co_return co_await updateUser(std::move(body));
}

asio::awaitable<void> APIClient::changePassword(std::optional<std::string> currentPassword, std::string newPassword)
{
    auto body = serviceEncode(PasswordChangeBody{std::move(currentPassword), std::move(newPassword)});
    co_await call("POST", "/v1/me/password", std::move(body), true);
    // Reached only when the service accepted the change, as call throws otherwise.
    co_await markPasswordSet();
}

asio::awaitable<void> APIClient::deleteAccountConfirmedBy(std::string body)
{
    co_await call("DELETE", "/v1/me", std::move(body), true);
    // Unlike logout, this requires success: if the service refuses the confirmation, the user
    // stays signed in.
    co_await clearSession();
}

asio::awaitable<void> APIClient::deleteAccount(std::string password)
{
    auto body = serviceEncode(PasswordDeletionBody{std::move(password)});
    co_await deleteAccountConfirmedBy(std::move(body));
}

// Told apart from the password overload by its second argument; both send the same request with a
// different proof in the body.
asio::awaitable<void> APIClient::deleteAccount(std::string appleIdentityToken, std::string nonce)
{
    auto body = serviceEncode(AppleDeletionBody{std::move(appleIdentityToken), std::move(nonce)});
    co_await deleteAccountConfirmedBy(std::move(body));
}

asio::awaitable<void> APIClient::replaceUser(User user)
{
    auto self = shared_from_this();
    co_await Platform::onStrand(strand_, [](std::shared_ptr<APIClient> client, User user) -> asio::awaitable<void> {
        // The session may have been cleared while the request ran. The answer is then dropped
        // rather than bringing a session back.
        if (client->session_) {
            client->session_->user = std::move(user);
            client->credentials_->saveSession(client->session_);
        }
        co_return;
    }(std::move(self), std::move(user)));
}

asio::awaitable<void> APIClient::markPasswordSet()
{
    auto self = shared_from_this();
    co_await Platform::onStrand(strand_, [](std::shared_ptr<APIClient> client) -> asio::awaitable<void> {
        // Writes to the store only if the flag really changes from false to true.
        if (client->session_ && client->session_->user.hasPassword == false) {
            client->session_->user.hasPassword = true;
            client->credentials_->saveSession(client->session_);
        }
        co_return;
    }(std::move(self)));
}

asio::awaitable<std::vector<Device>> APIClient::devices()
{
    auto list = co_await callAndDecode<DeviceList>("GET", "/v1/devices", std::nullopt, true);
    // A member of a local variable is not moved by itself on return; without std::move the whole
    // list would be copied.
    co_return std::move(list.devices);
}

asio::awaitable<Device> APIClient::renameDevice(std::string deviceId, std::string name)
{
    // Checks the identifier before anything is encoded or sent; a bad one throws with status 0,
    // which is no HTTP status.
    const auto path = "/v1/devices/" + pathSegment(deviceId);
    auto body = serviceEncode(RenameBody{std::move(name)});
    co_return co_await callAndDecode<Device>("PATCH", path, std::move(body), true);
}

asio::awaitable<void> APIClient::revokeDevice(std::string deviceId)
{
    const auto path = "/v1/devices/" + pathSegment(deviceId);
    // The local session is left alone, even when the identifier is that of this device.
    co_await call("DELETE", path, std::nullopt, true);
}

asio::awaitable<void> APIClient::registerPushToken(std::string token, std::string environment, std::string topic)
{
    auto body = serviceEncode(PushTokenBody{std::move(token), std::move(environment), std::move(topic)});
    co_await call("PUT", "/v1/devices/current/push", std::move(body), true);
}

asio::awaitable<PairingOffer> APIClient::createPairingOffer()
{
    // A POST without a body, so send adds no Content-Type header either.
    co_return co_await callAndDecode<PairingOffer>("POST", "/v1/pairing-offers", std::nullopt, true);
}

asio::awaitable<PairingQR> APIClient::resolvePairingCode(std::string code)
{
    // The code is copied because it is needed again below. It goes to the service as typed, and
    // the spaces and hyphens are taken out just for the result.
    auto body = serviceEncode(CodeBody{code});
    const auto reply = co_await callAndDecode<CodeReply>("POST", "/v1/pairing-codes/resolve", std::move(body), true);
    // The reply names no address, so the client's own is filled in. The result has the same type
    // as a scanned code would give.
    co_return PairingQR{baseURL_, reply.macDeviceId, withoutSpacesAndHyphens(std::move(code)), reply.macAgreementKey};
}

asio::awaitable<Pairing> APIClient::createPairing(std::string macDeviceId, std::optional<std::string> offerToken)
{
    auto body = serviceEncode(NewPairingBody{std::move(macDeviceId), std::move(offerToken)});
    co_return co_await callAndDecode<Pairing>("POST", "/v1/pairings", std::move(body), true);
}

asio::awaitable<std::vector<Pairing>> APIClient::pairings()
{
    auto list = co_await callAndDecode<PairingList>("GET", "/v1/pairings", std::nullopt, true);
    co_return std::move(list.pairings);
}

asio::awaitable<Pairing> APIClient::confirmPairing(std::string pairingId)
{
    // For the identifier "p1" this gives "/v1/pairings/p1/confirm". The check on the identifier
    // keeps "confirm" the last of exactly four segments.
    const auto path = "/v1/pairings/" + pathSegment(pairingId) + "/confirm";
    co_return co_await callAndDecode<Pairing>("POST", path, std::nullopt, true);
}

asio::awaitable<void> APIClient::deletePairing(std::string pairingId)
{
    // Without the check an empty identifier would turn this into a DELETE of "/v1/pairings".
    const auto path = "/v1/pairings/" + pathSegment(pairingId);
    co_await call("DELETE", path, std::nullopt, true);
}

} // namespace AmbrelClient

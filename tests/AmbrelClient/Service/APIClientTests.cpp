/*
 * Runs an API client against a fake HTTP service on the local machine, and against ports where
 * nobody listens, to pin down how it sends requests, refreshes tokens, retries, and keeps or drops
 * its session. The fixtures own the secret storage, credential store, HTTP session, recorded
 * pauses and callback counters, and the clients made by their helper share them. A typical test
 * builds its client inside a coroutine, hands it a session with storeSession, makes its calls and
 * carries failures out as exception pointers. Once the coroutine has run to its end, the test
 * compares the fake's request log, the counters and the stored session with what it expects. Order
 * matters throughout: callbacks are mostly registered after the first storeSession, so that only
 * later token changes are counted, and scripted answers are queued before the call that should
 * receive them.
 */
#include "AmbrelClient/Service/APIClient.hpp"

#include "AmbrelClient/Service/FakeService.hpp"
#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/FieldIO.hpp"
#include "Platform/InMemorySecretStorage.hpp"
#include "Platform/Logger.hpp"
#include "TestSupport.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <mutex>

namespace APIClientTests {

using namespace AmbrelClient;
using namespace std::chrono_literals;
using TestSupport::FakeService;
using Duration = APIClientOptions::Duration;

namespace {

// The pauses the client asked for, in the order it asked. The mutex is there because some tests
// run their client on four threads, so a pause may be recorded on a thread other than the one
// reading the list.
struct Waits {
    std::mutex mutex;
    std::vector<Duration> recorded;
    // Returns a copy made under the lock, so the caller can compare or print the list without
    // holding the mutex.
    std::vector<Duration> list()
    {
        std::lock_guard lock(mutex);
        return recorded;
    }
};

// Takes the place of a real timer: it notes the duration and completes without waiting. The
// closed-port test asks for 1+1+2+2+3+3+4+4 = 20 seconds of pauses and still ends quickly. The
// shared pointer is taken by value because an awaitable starts running only when it is awaited,
// and its frame must keep the list alive until then.
asio::awaitable<void> recordWait(std::shared_ptr<Waits> waits, Duration duration)
{
    std::lock_guard lock(waits->mutex);
    waits->recorded.push_back(duration);
    co_return;
}

// Gets at the typed error by rethrowing the captured exception and catching it as APIError. A
// failure of another type is not caught here and leaves the function, which fails the test with
// that exception.
APIError apiErrorOf(const std::exception_ptr& failure)
{
    // std::rethrow_exception must not be given a null pointer. Throwing here instead turns a call
    // that unexpectedly succeeded into an ordinary test failure with a readable message.
    if (!failure)
        throw std::runtime_error("The call did not fail");
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        return error;
    }
}

// Awaits the work, drops its result and returns the exception it threw, or null if it succeeded.
// As a plain value the failure can leave the coroutine and be examined after the event loop has
// ended, and a test can go on to further calls after one that is meant to fail.
template <typename T>
asio::awaitable<std::exception_ptr> failureOf(asio::awaitable<T> work)
{
    try {
        co_await std::move(work);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

// Two calls of the client at the same moment; their failures, if any.
asio::awaitable<std::array<std::exception_ptr, 2>> twoCalls(std::shared_ptr<APIClient> client)
{
    const auto executor = co_await asio::this_coro::executor;
    // With asio::deferred neither call starts until async_wait launches the group, so both are
    // under way together. The group yields the order of completion first, then an exception
    // pointer and a response body for the first call and the same pair for the second.
    // wait_for_all lets both finish, so the failure of one does not cancel the other.
    auto [order, first, firstBody, second, secondBody]
        = co_await asio::experimental::make_parallel_group(
              asio::co_spawn(executor, client->sendRequest("GET", "/v1/me", true), asio::deferred),
              asio::co_spawn(executor, client->sendRequest("GET", "/v1/me", true), asio::deferred))
              .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    co_return std::array{first, second};
}

// A login body with the two credentials and no device, enough to provoke a refusal through the
// general sendRequest.
struct LoginBody {
    std::string email;
    std::string password;
};
// Gives the JSON keys of the two fields. It stands in the same namespace as LoginBody, where
// argument-dependent lookup can find it from code in other namespaces; moved elsewhere, it could
// drop out of sight.
void mapping(Foundation::FieldIO& io, LoginBody& body)
{
    io.required("email", body.email);
    io.required("password", body.password);
}

// Signs the client out, or in again, while its refresh is on its way.
asio::awaitable<void> changeSessionSoon(std::shared_ptr<APIClient> api, std::optional<AuthResponse> signIn)
{
    // The pause lets the refresh get under way first. It must stay well below the delay scripted
    // for the refresh answer, or the session would change only after the refresh had finished and
    // the test would no longer cover the overlap.
    asio::steady_timer soon(co_await asio::this_coro::executor, 50ms);
    co_await soon.async_wait(asio::use_awaitable);
    // An empty optional stands for signing out, a filled one for signing in with those tokens.
    if (signIn)
        co_await api->storeSession(std::move(*signIn));
    else
        co_await api->clearSession();
}

// How often the client called its two handlers. The counts are atomic because a handler may run on
// one of several threads, and they are held by shared pointer so that a handler still held by a
// client has something valid to count in.
struct Counters {
    std::atomic<int> invalidated = 0;
    std::atomic<int> tokensChanged = 0;
};

// Base fixture for tests that need no fake from the start. GoogleTest builds a new fixture object
// for each test, so storage, counters and recorded pauses begin empty every time. Within one test
// they are shared: a second client made there sees the session that the first one saved.
struct ClientTest : ::testing::Test {
    // Declared before the credential store because members are initialised in order of declaration
    // and the store is built on it. Tests also open a second CredentialStore on this storage, to
    // see what was really written to it.
    std::shared_ptr<Platform::InMemorySecretStorage> storage = std::make_shared<Platform::InMemorySecretStorage>();
    std::shared_ptr<CredentialStore> credentials = std::make_shared<CredentialStore>(storage);
    // A test that needs other trust settings replaces this pointer. That has to happen before
    // client() is called, since the pointer is passed on at that moment.
    std::shared_ptr<Platform::HTTPSession> http = std::make_shared<Platform::HTTPSession>();
    std::shared_ptr<Waits> waits = std::make_shared<Waits>();
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();

    // Options whose pauses are only recorded and whose clock can be chosen. The lambda captures
    // its own copy of the shared pointer instead of the fixture, so the options don't depend on
    // the fixture's lifetime. By default the real clock is used.
    APIClientOptions options(std::function<Foundation::Date()> now = Foundation::Date::now)
    {
        APIClientOptions options;
        options.sleep = [waits = waits](Duration duration) { return recordWait(waits, duration); };
        options.now = std::move(now);
        return options;
    }

    // Makes a client on the fixture's credential store and HTTP session. The address goes through
    // the boost::urls::url constructor, which accepts any URI reference and throws on text that
    // cannot be parsed. An address without a scheme therefore still reaches the client, which has
    // to refuse it itself.
    std::shared_ptr<APIClient> client(asio::any_io_executor executor, const std::string& address,
        APIClientOptions clientOptions)
    {
        return APIClient::make(
            std::move(executor), boost::urls::url(address), credentials, http, std::move(clientOptions));
    }

    // Registers handlers that do nothing but count. Tests call it after storeSession because
    // storing a session reports a token change too. With the opposite order, the test that expects
    // exactly one change from a shared refresh would count two.
    asio::awaitable<void> countCallbacks(std::shared_ptr<APIClient> client)
    {
        // Named first: g++ 12 mishandles some temporaries of a co_await expression.
        std::function<void()> invalidated = [counted = counters] { ++counted->invalidated; };
        std::function<void(const Tokens&)> changed = [counted = counters](const Tokens&) { ++counted->tokensChanged; };
        co_await client->setHandlers(std::move(invalidated), std::move(changed));
    }
};

// Adds a running fake service. As a fixture member it is new for each test, so its accounts,
// scripts and request log start afresh.
struct FakeServiceTest : ClientTest {
    FakeService fake;

    // Creates the session at the fake and decodes the document with the service's own coding. No
    // client takes part: the session becomes a client's only through storeSession, or through the
    // credential store before the client is made.
    AuthResponse signIn(const std::string& email = "ada@example.com")
    {
        return serviceDecodeDocument<AuthResponse>(fake.signedInAccount(email));
    }

    // The requests that carry the session's access token. Only these surely come from this
    // test: a client of another test, in another process, may still be trying a port that the
    // system has since given to this fake.
    nlohmann::json requestsOf(const AuthResponse& auth)
    {
        auto own = nlohmann::json::array();
        for (const auto& request : fake.requests())
            if (request.value("authorization", "") == "Bearer " + auth.tokens.accessToken)
                own.push_back(request);
        return own;
    }
};

// A clock that shows the given time left before the access token expires.
std::function<Foundation::Date()> clockWithTimeLeft(const AuthResponse& auth, double seconds)
{
    // The clock stands still at the expiry time minus the given seconds: 60 shows the moment
    // exactly one minute before expiry, and -5 a moment five seconds after it. Only the computed
    // number is captured, so the AuthResponse need not outlive the clock.
    return [at = auth.tokens.accessExpiresAt.secondsSince1970 - seconds] { return Foundation::Date{at}; };
}

} // namespace

} // namespace APIClientTests

namespace AmbrelClient {
// GoogleTest finds this printer by argument-dependent lookup, so it has to be in the namespace of
// APIError itself. It tells absent fields apart from an empty set, because two errors that differ
// only in that are unequal and a failure message must show why.
void PrintTo(const APIError& error, std::ostream* out)
{
    *out << "{" << error.status() << ", " << error.code() << ", " << error.message() << ", "
         << (error.fields() ? std::to_string(error.fields()->size()) + " fields" : "no fields") << "}";
}
} // namespace AmbrelClient

namespace APIClientTests {

// Access tokens that live 30 seconds are already within the last minute when issued, so both calls
// want a refresh before they are sent. They must share one, since a refresh token can be used only
// once.
TEST_F(FakeServiceTest, CallsNearExpiryShareOneRefreshAndUseItsToken)
{
    fake.setTokenLifetimes(30, 3600);
    const auto auth = signIn();
    // Four threads let the two calls truly overlap, which a single thread would not.
    const auto failures = TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<std::array<std::exception_ptr, 2>> {
        auto api = client(executor, fake.address(), options());
        co_await api->storeSession(auth);
        co_await countCallbacks(api);
        co_return co_await twoCalls(api);
    });
    EXPECT_FALSE(failures[0]);
    EXPECT_FALSE(failures[1]);
    EXPECT_EQ(fake.requests("POST", "/v1/auth/refresh").size(), 1u);
    const auto calls = fake.requests("GET", "/v1/me");
    ASSERT_EQ(calls.size(), 2u);
    // Read after the threads have ended. The stored token must differ from the original and appear
    // in both calls, which shows that neither went out with the old token while the refresh was
    // running.
    const auto stored = credentials->loadSession();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->tokens.accessToken, auth.tokens.accessToken);
    for (const auto& call : calls)
        EXPECT_EQ(call["authorization"], "Bearer " + stored->tokens.accessToken);
    // One refresh is reported once, however many calls were waiting for it. The original
    // storeSession came before the handlers were registered and is not in this count.
    EXPECT_EQ(counters->tokensChanged, 1);
}

// Pins the limit as inclusive: with 61 seconds left the token is used as it is, with 60 it is
// refreshed first, and a token that expired 5 seconds ago is refreshed as well.
TEST_F(FakeServiceTest, ATokenIsRefreshedOnlyWithAMinuteOrLessLeft)
{
    const std::vector<std::pair<double, std::size_t>> cases = {{61, 0}, {60, 1}, {-5, 1}};
    for (const auto& [left, refreshes] : cases) {
        SCOPED_TRACE(left);
        const auto auth = signIn(std::to_string(left) + "@example.com"); // refresh tokens are used once
        // Empties the request log, which the cases share through the one fake, so that the count
        // below belongs to the current case alone.
        fake.call("DELETE", "/_fake/requests");
        TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
            auto api = client(executor, fake.address(), options(clockWithTimeLeft(auth, left)));
            co_await api->storeSession(auth);
            co_await api->sendRequest("GET", "/v1/me", true);
        });
        EXPECT_EQ(fake.requests("POST", "/v1/auth/refresh").size(), refreshes);
    }
}

// The frozen clock shows ten seconds left, so both calls ask for a refresh, and the fake refuses
// it because the refresh token has expired. Both callers must receive that refusal, while the
// refresh is sent once and neither GET is sent at all.
TEST_F(FakeServiceTest, ARefusedRefreshEndsTheSessionForEveryCaller)
{
    fake.setTokenLifetimes(3600, 0); // refresh tokens that are already expired
    const auto auth = signIn();
    std::optional<CredentialStore::Session> after;
    std::exception_ptr later;
    const auto failures = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::array<std::exception_ptr, 2>> {
        auto api = client(executor, fake.address(), options(clockWithTimeLeft(auth, 10)));
        co_await api->storeSession(auth);
        co_await countCallbacks(api);
        auto outcome = co_await twoCalls(api);
        // Read on the same client after both calls have ended, to show that the refusal cleared
        // the session in memory. The storage is checked separately below.
        after = (co_await api->currentSession()).session;
        // A later request for a token must fail as not signed in. It does not repeat the refusal,
        // and the single refresh counted below shows that it did not try the old refresh token
        // again.
        later = co_await failureOf(api->accessToken());
        co_return outcome;
    });
    for (const auto& failure : failures) {
        const auto error = apiErrorOf(failure);
        EXPECT_EQ(error.status(), 401);
        EXPECT_EQ(error.code(), "invalid_refresh_token");
    }
    EXPECT_EQ(fake.requests("POST", "/v1/auth/refresh").size(), 1u);
    EXPECT_TRUE(fake.requests("GET", "/v1/me").empty());
    // Two callers failed, but the session ended once, so the handler may be called only once. The
    // token handler stays silent because no new tokens came.
    EXPECT_EQ(counters->invalidated, 1);
    EXPECT_EQ(counters->tokensChanged, 0);
    EXPECT_FALSE(after);
    EXPECT_FALSE(CredentialStore(storage).loadSession());
    EXPECT_EQ(apiErrorOf(later), APIError::notSignedIn());
}

TEST_F(FakeServiceTest, OnlyAnExpiredTokenAnswerIsRefreshedAndRepeatedOnce)
{
    // One scripted refusal and what should follow: how many times the fake gives it, how many
    // refreshes and GET requests are expected in total, and the error code that reaches the
    // caller, or none if the call succeeds in the end.
    struct Case {
        const char* name;
        nlohmann::json answer;
        int times;
        std::size_t refreshes;
        std::size_t calls;
        std::optional<std::string> failure;
    };
    const nlohmann::json expired = {{"error", {{"code", "token_expired"}, {"message", "Expired."}}}};
    // A 401 leads to a refresh only with the codes token_expired and unauthorized. In "expired
    // twice" the first GET is refused, the token is refreshed, and the second GET is refused
    // again; that second answer goes to the caller, giving one refresh and two calls. A different
    // code, or a body that is no envelope, goes straight back after one call.
    const std::vector<Case> cases = {
        {"expired once", expired, 1, 1, 2, std::nullopt},
        {"unknown token once", {{"error", {{"code", "unauthorized"}, {"message", "Who?"}}}}, 1, 1, 2, std::nullopt},
        {"expired twice", expired, 2, 1, 2, "token_expired"},
        {"another code", {{"error", {{"code", "account_locked"}, {"message", "Locked."}}}}, 1, 0, 1, "account_locked"},
        {"no envelope", "Unauthorized", 1, 0, 1, "http_401"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto auth = signIn(std::string(item.name) + "@example.com"); // refresh tokens are used once
        fake.call("DELETE", "/_fake/requests");
        fake.script({{"method", "GET"}, {"path", "/v1/me"}, {"status", 401}, {"body", item.answer}, {"times", item.times}});
        const auto failure = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::exception_ptr> {
            // This client uses the real clock and a token that was just issued, so a refresh can
            // come only from the scripted 401 and not from the expiry check before the call.
            auto api = client(executor, fake.address(), options());
            co_await api->storeSession(auth);
            co_return co_await failureOf(api->sendRequest("GET", "/v1/me", true));
        });
        EXPECT_EQ(fake.requests("POST", "/v1/auth/refresh").size(), item.refreshes);
        const auto calls = fake.requests("GET", "/v1/me");
        EXPECT_EQ(calls.size(), item.calls);
        if (item.failure) {
            EXPECT_EQ(apiErrorOf(failure).code(), *item.failure);
        } else {
            EXPECT_FALSE(failure);
        }
        // A repeat with the old token would be pointless, so the last GET has to carry a different
        // authorization header from the first.
        if (item.refreshes == 1) {
            EXPECT_NE(calls.back()["authorization"], calls.front()["authorization"]);
        }
    }
}

// A session is stored, yet the login is sent with the authorized flag off. Its 401 is about the
// password and not about the access token, so it must reach the caller unchanged and must not
// spend the refresh token.
TEST_F(FakeServiceTest, AnUnauthorizedCallIsNeverRefreshed)
{
    const auto failure = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::exception_ptr> {
        auto api = client(executor, fake.address(), options());
        co_await api->storeSession(signIn());
        const LoginBody wrongPassword{"ada@example.com", "wrong"};
        co_return co_await failureOf(api->sendRequest("POST", "/v1/auth/login", wrongPassword, false));
    });
    EXPECT_EQ(apiErrorOf(failure), APIError(401, "invalid_credentials", "The e-mail or password is wrong."));
    EXPECT_TRUE(fake.requests("POST", "/v1/auth/refresh").empty());
}

// The first half looks only at what was sent, so the outcome of its two calls is dropped. The base
// address has a path of its own, /api, which has to come before the request's path.
TEST_F(FakeServiceTest, RequestsCarryTheirHeadersAndPaths)
{
    const auto auth = signIn();
    std::string empty = "unset";
    std::exception_ptr undecodable;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto api = client(executor, fake.address() + "/api", options());
        co_await api->storeSession(auth);
        // The path is given unescaped. The space, question mark and hash must arrive as %20, %3F
        // and %23; left as they are, the last two would start a query and a fragment and cut the
        // path short.
        co_await failureOf(api->sendRequest("GET", "/v1/devices/a b?#", true));
        co_await failureOf(api->sendRequest("PATCH", "/v1/me", AmbrelProtocol::Empty{}, true));
    });
    const auto requests = requestsOf(auth);
    // ASSERT stops the test here, because the lines below index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/api/v1/devices/a%20b%3F%23");
    EXPECT_EQ(requests[0]["accept"], "application/json");
    EXPECT_EQ(requests[0]["authorization"], "Bearer " + auth.tokens.accessToken);
    // Without a body there is no content type either. An Empty body is still a body: it is sent as
    // {} with its content type.
    EXPECT_FALSE(requests[0].contains("contentType"));
    EXPECT_EQ(requests[0]["body"], "");
    EXPECT_EQ(requests[1]["path"], "/api/v1/me");
    EXPECT_EQ(requests[1]["contentType"], "application/json");
    EXPECT_EQ(requests[1]["body"], "{}");

    // The same empty success answer is read in two ways: sendRequest hands back the empty text,
    // while sendAndDecode cannot make a User of it.
    fake.script({{"path", "/v1/me"}, {"status", 200}, {"body", ""}, {"times", 2}});
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto api = client(executor, fake.address(), options());
        co_await api->storeSession(auth);
        empty = co_await api->sendRequest("GET", "/v1/me", true);
        undecodable = co_await failureOf(api->sendAndDecode<User>("GET", "/v1/me", true));
    });
    EXPECT_EQ(empty, "");
    const auto error = apiErrorOf(undecodable);
    // Status 0 marks a failure that is not an HTTP error answer. The message is checked only by
    // its beginning, since rfind with position 0 matches only at the start, so the decoder's own
    // wording may vary.
    EXPECT_EQ(error.status(), 0);
    EXPECT_EQ(error.code(), "decode");
    EXPECT_EQ(error.message().rfind("Unexpected server response: ", 0), 0u);
}

TEST_F(FakeServiceTest, ErrorEnvelopesReachTheCallerWithTheirFields)
{
    // Two answers are queued for the same path and are used in turn. In the first, fields is an
    // object from name to text; in the second it is a list, which makes the envelope unreadable,
    // so the caller gets http_422 and the standard reason phrase instead of a half-read error.
    fake.script({{"path", "/v1/auth/register"}, {"status", 422},
        {"body", {{"error", {{"code", "invalid"}, {"message", "Check the form."}, {"fields", {{"email", "Taken."}}}}}}}});
    fake.script({{"path", "/v1/auth/register"}, {"status", 422},
        {"body", {{"error", {{"code", "invalid"}, {"message", "Check the form."}, {"fields", {"email"}}}}}}});
    std::array<std::exception_ptr, 2> failures;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto api = client(executor, fake.address(), options());
        for (auto& failure : failures)
            failure = co_await failureOf(api->sendRequest("POST", "/v1/auth/register", AmbrelProtocol::Empty{}, false));
    });
    EXPECT_EQ(apiErrorOf(failures[0]), APIError(422, "invalid", "Check the form.", APIError::Fields{{"email", "Taken."}}));
    EXPECT_EQ(apiErrorOf(failures[1]), APIError(422, "http_422", "Unprocessable Entity"));
}

// Nine tries are one first attempt and eight repeats, which is why eight pauses are recorded: each
// length from one to four seconds comes twice. After the last try, the caller gets the general
// network error.
TEST_F(ClientTest, AClosedPortIsTriedNineTimesWithGrowingWaitsAndTheLogNamesIt)
{
    const TestSupport::ClosedPort closed;
    const TestSupport::TemporaryFolder folder;
    const auto log = folder.path() / "log";
    Platform::Logger::setLogFile(log.string());
    const auto failure = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::exception_ptr> {
        auto api = client(executor, closed.address(), options());
        co_return co_await failureOf(api->sendRequest("GET", "/v1/me", false));
    });
    // The log file is a setting of the Logger class and not of this client, so it would carry over
    // into later tests. It is put back before the checks, because apiErrorOf can throw and leave
    // the test early.
    Platform::Logger::setLogFile("");
    EXPECT_EQ(apiErrorOf(failure), APIError::network());
    EXPECT_EQ(waits->list(), (std::vector<Duration>{1s, 1s, 2s, 2s, 3s, 3s, 4s, 4s}));
    EXPECT_NE(TestSupport::readFile(log).find("A request to " + closed.address() + "/v1/me failed: "), std::string::npos);
}

// A timeout is treated differently from a refused connection: the request may have reached the
// service, so it is not repeated. The log shows one GET, and no pause was recorded.
TEST_F(FakeServiceTest, ASilentServerTimesOutOnceWithoutRetries)
{
    fake.script({{"path", "/v1/me"}, {"delay", 5000}});
    fake.script({{"path", "/healthz"}, {"drop", true}});
    auto clientOptions = options();
    // The limits are far below the scripted delay, so the client gives up first and the test stays
    // short.
    clientOptions.requestTimeout = 200ms;
    clientOptions.pingTimeout = 200ms;
    const auto failure = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::exception_ptr> {
        auto api = client(executor, fake.address(), clientOptions);
        // The fake drops this connection. ping must return normally all the same, because an
        // exception here would end the coroutine and fail the test.
        co_await api->ping();
        co_return co_await failureOf(api->sendRequest("GET", "/v1/me", false));
    });
    EXPECT_EQ(apiErrorOf(failure), APIError::network());
    EXPECT_TRUE(waits->list().empty());
    EXPECT_EQ(fake.requests("GET", "/v1/me").size(), 1u);
    EXPECT_EQ(fake.requests("GET", "/healthz").size(), 1u);
}

TEST_F(ClientTest, CancellingTheCallerEndsAWaitBetweenRetries)
{
    const TestSupport::ClosedPort closed;
    auto clientOptions = options();
    clientOptions.sleep = nullptr; // real timers, so the wait is there to cancel
    // A single long pause. The closed port fails almost at once, so when the timer below fires the
    // client is inside this pause; if cancellation did not reach it, the test would hang for ten
    // seconds.
    clientOptions.networkRetryDelays = {10s};
    const bool cancelled = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<bool> {
        auto api = client(executor, closed.address(), clientOptions);
        asio::steady_timer soon(executor, 100ms);
        // wait_for_one ends the group as soon as one operation completes and cancels the other.
        // The timer finishes after 100 ms, which cancels the request, and the group still waits
        // for the request to wind up before it hands over both results.
        auto [order, failure, body, timerError] = co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, api->sendRequest("GET", "/v1/me", false), asio::deferred),
            soon.async_wait(asio::deferred))
                                              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        try {
            // A cancelled call must report operation_aborted as a system_error. An APIError, such
            // as the network error, is not caught here and would fail the test, so a cancelled
            // call cannot pass for an unreachable service.
            std::rethrow_exception(failure);
        } catch (const boost::system::system_error& error) {
            co_return error.code() == asio::error::operation_aborted;
        }
    });
    EXPECT_TRUE(cancelled);
}

TEST_F(ClientTest, OnlyLoopbackAddressesMaySpeakPlainHTTP)
{
    const std::vector<std::pair<std::string, std::optional<APIError>>> cases = {
        {"https://service.example", std::nullopt},
        {"http://127.0.0.1:8790", std::nullopt},
        {"http://127.45.0.3", std::nullopt},
        {"http://[::1]:8080/api", std::nullopt},
        {"http://localhost:8080", std::nullopt},
        {"http://LocalHost", std::nullopt},
        {"http://example.com", APIError::insecure()},
        {"http://128.0.0.1", APIError::insecure()},
        {"http://localhost.example.com", APIError::insecure()},
        {"http://[::2]", APIError::insecure()},
        {"ftp://127.0.0.1", APIError::insecure()},
        {"http://127.0.0.1.example.com", APIError::invalidAddress()},
        {"https://1.2.3.4.5/api", APIError::invalidAddress()},
        {"service.example/api", APIError::invalidAddress()},
    };
    for (const auto& [address, refusal] : cases) {
        SCOPED_TRACE(address);
        const auto failure = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::exception_ptr> {
            auto api = client(executor, address, options());
            // For an accepted address only the WebSocket URL is built and nothing is sent, so the
            // test needs neither a network nor a service behind these names.
            if (!refusal) {
                EXPECT_NO_THROW(api->webSocketURL());
                co_return nullptr;
            }
            // A refused address shows up in three ways: webSocketURL throws, ping returns quietly,
            // and a request fails with the expected error.
            EXPECT_THROW(api->webSocketURL(), APIError);
            co_await api->ping();
            co_return co_await failureOf(api->sendRequest("GET", "/v1/me", false));
        });
        if (refusal) {
            EXPECT_EQ(apiErrorOf(failure), *refusal);
        }
    }
    // A bad address does not get better by waiting, so the refused requests must not enter the
    // retry loop.
    EXPECT_TRUE(waits->list().empty());
}

TEST_F(ClientTest, AddressesAreBuiltFromSegments)
{
    // The context outlives every client made on it.
    asio::io_context context;
    const auto make = [&](const std::string& base) { return client(context.get_executor(), base, options()); };
    EXPECT_EQ(make("https://host/api")->requestURL("/v1/devices").buffer(), "https://host/api/v1/devices");
    EXPECT_EQ(make("https://host")->requestURL("/v1/me").buffer(), "https://host/v1/me");
    EXPECT_EQ(make("https://host/")->requestURL("/v1/me").buffer(), "https://host/v1/me");
    EXPECT_EQ(make("https://host/api/")->requestURL("/v1/me").buffer(), "https://host/api/v1/me");
    EXPECT_EQ(make("https://host")->webSocketURL().buffer(), "wss://host/v1/ws");
    EXPECT_EQ(make("http://localhost:8080")->webSocketURL().buffer(), "ws://localhost:8080/v1/ws");
    EXPECT_EQ(make("http://127.0.0.1:8080/api")->webSocketURL().buffer(), "ws://127.0.0.1:8080/api/v1/ws");
}

// A stored session counts only for the service address it was made with. A client for another
// address must start signed out, but without deleting the session, so that a client for the right
// address can still pick it up.
TEST_F(FakeServiceTest, AStoredSessionOfAnotherAddressIsNotAdopted)
{
    auto session = CredentialStore::Session{"https://other.example", signIn().user, "device", signIn("b@example.com").tokens};
    credentials->saveSession(session);
    const auto current = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::optional<CredentialStore::Session>> {
        auto api = client(executor, fake.address(), options());
        co_return (co_await api->currentSession()).session;
    });
    EXPECT_FALSE(current);
    EXPECT_EQ(CredentialStore(storage).loadSession(), session);

    // Same session, now with the fake's address. A new client is made because the one above has
    // already settled on having no session.
    session.serverURL = fake.address();
    credentials->saveSession(session);
    const auto adopted = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::optional<CredentialStore::Session>> {
        auto api = client(executor, fake.address(), options());
        co_return (co_await api->currentSession()).session;
    });
    EXPECT_EQ(adopted, session);
}

TEST_F(FakeServiceTest, ARefreshThatEndsAfterTheSessionChangedLeavesItAlone)
{
    const auto auth = signIn();
    const auto next = signIn("next@example.com");
    // The first round signs out while the refresh is running, the second signs in with another
    // account. Both rounds can start from the same auth because the refresh answer is scripted.
    for (const auto& change : {std::optional<AuthResponse>(), std::optional<AuthResponse>(next)}) {
        SCOPED_TRACE(change ? "signed in again" : "signed out");
        // The fixture lives through both rounds, so the count of the previous one has to go.
        counters->tokensChanged = 0;
        fake.script({{"path", "/v1/auth/refresh"}, {"delay", 300},
            {"body", {{"tokens", fake.signedInAccount(std::to_string(change.has_value()) + "@example.com")["tokens"]}}}});
        std::optional<CredentialStore::Session> after;
        TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
            auto api = client(executor, fake.address(), options(clockWithTimeLeft(auth, 10)));
            co_await api->storeSession(auth);
            co_await countCallbacks(api);
            auto [order, refreshFailure, tokens, changeFailure] = co_await asio::experimental::make_parallel_group(
                asio::co_spawn(executor, api->refresh(), asio::deferred),
                asio::co_spawn(executor, changeSessionSoon(api, change), asio::deferred))
                                                                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
            // The overtaken refresh is not an error for its caller; only its tokens must not
            // replace the newer state.
            EXPECT_FALSE(refreshFailure);
            after = (co_await api->currentSession()).session;
        });
        const auto stored = CredentialStore(storage).loadSession();
        if (change) {
            ASSERT_TRUE(after);
            // The session must hold the tokens of the new sign-in, in memory and in storage alike,
            // and not those of the late answer.
            EXPECT_EQ(after->tokens, next.tokens);
            EXPECT_EQ(stored, after);
            EXPECT_EQ(counters->tokensChanged, 1); // the sign-in's
        } else {
            EXPECT_FALSE(after);
            EXPECT_FALSE(stored);
            EXPECT_EQ(counters->tokensChanged, 0);
        }
    }
}

// An envelope is taken whole or not at all. Null fields count as absent and an unknown key is
// ignored, but a list as fields, a value that is not text, a numeric code or a missing code
// discards the entire envelope. The error is then built from the status: 503 gives http_503 with
// its reason phrase, and 799, which has none, gives "Unknown status".
TEST(APIError, EnvelopesAreReadOrReplacedByTheStatus)
{
    struct Case {
        std::int64_t status;
        const char* body;
        APIError expected;
    };
    const std::vector<Case> cases = {
        {422, R"({"error":{"code":"invalid","message":"Bad."}})", {422, "invalid", "Bad."}},
        {422, R"({"error":{"code":"invalid","message":"Bad.","fields":null},"extra":1})", {422, "invalid", "Bad."}},
        {422, R"({"error":{"code":"invalid","message":"Bad.","fields":{"a":"x","b":"y"}}})",
            {422, "invalid", "Bad.", APIError::Fields{{"a", "x"}, {"b", "y"}}}},
        {422, R"({"error":{"code":"invalid","message":"Bad.","fields":["a"]}})", {422, "http_422", "Unprocessable Entity"}},
        {422, R"({"error":{"code":"invalid","message":"Bad.","fields":{"a":1}}})", {422, "http_422", "Unprocessable Entity"}},
        {503, R"({"error":{"code":1,"message":"Bad."}})", {503, "http_503", "Service Unavailable"}},
        {500, R"({"error":{"message":"Bad."}})", {500, "http_500", "Internal Server Error"}},
        {401, "", {401, "http_401", "Unauthorized"}},
        {799, "<html>", {799, "http_799", "Unknown status"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.body);
        EXPECT_EQ(APIError::fromResponse(item.status, item.body), item.expected);
    }
    EXPECT_TRUE(APIError(401, "x", "y").isUnauthorized());
    EXPECT_FALSE(APIError(403, "x", "y").isUnauthorized());
    // An error without fields and one with an empty set of fields are different values.
    EXPECT_NE(APIError(422, "a", "b"), APIError(422, "a", "b", APIError::Fields{}));
}

// The client connects to localhost in both rounds while the certificate names localhost or
// other.example. Both are issued by an authority that the HTTP session trusts, so the second round
// can fail only over the name.
TEST_F(ClientTest, TLSVerifiesTheServiceCertificateAndName)
{
    struct Case {
        const char* certificateName;
        bool reachable;
    };
    for (const auto& item : {Case{"localhost", true}, Case{"other.example", false}}) {
        SCOPED_TRACE(item.certificateName);
        TestSupport::TemporaryFolder folder;
        const auto tls = TestSupport::makeTestCertificates(folder.path(), item.certificateName);
        FakeService fake(tls);
        // Replaces the fixture's session before client() passes it on, so that this round's client
        // trusts this round's authority.
        http = std::make_shared<Platform::HTTPSession>(tls.authority);
        std::string answer;
        const auto failure = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::exception_ptr> {
            auto api = client(executor, fake.address("localhost"), options());
            // Written out instead of using failureOf, which would drop the answer that is compared
            // below.
            try {
                answer = co_await api->sendRequest("GET", "/healthz", false);
            } catch (...) {
                co_return std::current_exception();
            }
            co_return nullptr;
        });
        if (item.reachable) {
            EXPECT_FALSE(failure);
            EXPECT_EQ(nlohmann::json::parse(answer), nlohmann::json({{"ok", true}}));
        } else {
            EXPECT_EQ(apiErrorOf(failure), APIError::network());
        }
    }
    // Neither round asked for a pause: a failed certificate check is reported as a network error
    // but is not retried like a refused connection.
    EXPECT_TRUE(waits->list().empty());

    // Without the test authority the system's own do not vouch for the fake.
    TestSupport::TemporaryFolder folder;
    FakeService fake(TestSupport::makeTestCertificates(folder.path(), "localhost"));
    http = std::make_shared<Platform::HTTPSession>();
    const auto failure = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::exception_ptr> {
        auto api = client(executor, fake.address("localhost"), options());
        co_return co_await failureOf(api->sendRequest("GET", "/healthz", false));
    });
    EXPECT_EQ(apiErrorOf(failure), APIError::network());
}

namespace {

// The device sent by the sign-in calls and also encoded into the expected bodies. Because both
// sides come from this one function, a changed value here cannot make them disagree.
DeviceRegistration registration()
{
    return {"install-1", DeviceKind::Mac, "Studio", "Mac15,3", "14.5", "1.0", "agreement-key", "signing-key",
        AmbrelProtocol::MacRole::Client};
}

// What the endpoint table's rows share: the calling account, a Mac of another account and its
// offer, and the pairing made from it.
struct EndpointContext {
    // The caller's, the Mac's and the offer's values are known before the first row runs. The
    // pairing's identifier is empty until the row that creates the pairing fills it in, so rows
    // that use it have to come later.
    AuthResponse caller;
    AuthResponse mac;
    PairingOffer offer;
    std::string pairingId;

    // "{device}", "{mac}", "{offer}", "{code}" and "{pairing}" replaced by their values.
    std::string expanded(std::string text) const
    {
        // The text is searched from its beginning after each replacement, so repeated placeholders
        // are replaced too. This relies on no value containing its own placeholder, as the loop
        // would then never end. A missing connection code becomes empty text.
        const std::vector<std::pair<std::string, std::string>> values = {{"{device}", caller.device.id},
            {"{mac}", mac.device.id}, {"{offer}", offer.offerToken}, {"{code}", offer.connectionCode.value_or("")},
            {"{pairing}", pairingId}};
        for (const auto& [name, value] : values)
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
                text.replace(at, name.size(), value);
        return text;
    }
};

// One call and the request it should cause. The texts are plain pointers, so strings built at run
// time have to outlive the table.
struct EndpointRow {
    const char* name;
    // Calls that return a value are wrapped in a coroutine that drops it, so that the different
    // result types fit one signature. The lambdas capture nothing and receive what they need as
    // arguments: a coroutine keeps its parameters in its frame, but not the captures of its
    // lambda.
    std::function<asio::awaitable<void>(std::shared_ptr<APIClient>, EndpointContext&)> call;
    const char* method;
    const char* path;
    bool authorized;
    // The JSON text of the body, or none.
    const char* body;
    // The code of the fake's refusal, or none.
    const char* refusal = "";
};

asio::awaitable<void> logoutSoon(std::shared_ptr<APIClient> api)
{
    // Long enough for the profile update to be sent first, and far shorter than the delay scripted
    // for its answer.
    asio::steady_timer soon(co_await asio::this_coro::executor, 50ms);
    co_await soon.async_wait(asio::use_awaitable);
    co_await api->logout();
}

} // namespace

// The match is exact, including letter case, and unknown text gives no purpose instead of a
// default.
TEST(CodePurpose, OnlyTheExactTextsNameAPurpose)
{
    EXPECT_EQ(codePurpose("register"), CodePurpose::Register);
    EXPECT_EQ(codePurpose("reset"), CodePurpose::Reset);
    EXPECT_EQ(codePurpose("Reset"), std::nullopt);
    EXPECT_EQ(codePurpose(""), std::nullopt);
}

// The rows run in order on one client and build on each other. The password changes from secret to
// secret2 before the row that logs in with it, the offer is used up by the pairing, and the
// pairing is listed and confirmed before it is deleted. Moving a row can therefore break later
// ones.
TEST_F(FakeServiceTest, EveryEndpointSendsItsMethodPathAndBody)
{
    using Api = std::shared_ptr<APIClient>;
    using Context = EndpointContext;
    const auto device = nlohmann::json::parse(serviceEncode(registration())).dump();
    const auto withDevice = [&device](std::string fields) { return "{" + fields + R"(,"device":)" + device + "}"; };
    // Named variables, because the rows keep only pointers from c_str(). A temporary string would
    // be gone before the loop reads it.
    const auto registerWithAll = withDevice(R"("email":"new2@example.com","password":"pw","displayName":"Ada","code":"123456")");
    const auto registerPlain = withDevice(R"("email":"new@example.com","password":"pw")");
    const auto login = withDevice(R"("email":"caller@example.com","password":"secret2")");
    const auto apple = withDevice(R"("identityToken":"apple-token","nonce":"nonce-1")");
    const auto appleWithAll
        = withDevice(R"("identityToken":"apple-token","nonce":"nonce-1","authorizationCode":"auth-code","displayName":"Ada")");

    // In order: rows after logout sign in again, and the last ones delete their accounts.
    const std::vector<EndpointRow> rows = {
        {"sendEmailCode reset", [](Api api, Context&) { return api->sendEmailCode("caller@example.com", CodePurpose::Reset); },
            "POST", "/v1/auth/email/code", false, R"({"email":"caller@example.com","purpose":"reset"})"},
        {"sendEmailCode register", [](Api api, Context&) { return api->sendEmailCode("x@example.com", CodePurpose::Register); },
            "POST", "/v1/auth/email/code", false, R"({"email":"x@example.com","purpose":"register"})"},
        {"resetPassword", [](Api api, Context&) { return api->resetPassword("nobody@example.com", "123456", "new"); },
            "POST", "/v1/auth/password/reset", false, R"({"email":"nobody@example.com","code":"123456","password":"new"})"},
        {"me", [](Api api, Context&) -> asio::awaitable<void> { co_await api->me(); },
            "GET", "/v1/me", true, nullptr},
        {"updateProfile without arguments",
            [](Api api, Context&) -> asio::awaitable<void> { co_await api->updateProfile(std::nullopt, std::nullopt); },
            "PATCH", "/v1/me", true, "{}"},
        {"updateProfile", [](Api api, Context&) -> asio::awaitable<void> { co_await api->updateProfile("Ada", "avatar-3"); },
            "PATCH", "/v1/me", true, R"({"displayName":"Ada","avatar":"avatar-3"})"},
        {"updateDisplayName", [](Api api, Context&) -> asio::awaitable<void> { co_await api->updateDisplayName("Ada L"); },
            "PATCH", "/v1/me", true, R"({"displayName":"Ada L"})"},
        {"changePassword", [](Api api, Context&) { return api->changePassword("secret", "secret2"); },
            "POST", "/v1/me/password", true, R"({"currentPassword":"secret","newPassword":"secret2"})"},
        {"changePassword without the current one", [](Api api, Context&) { return api->changePassword(std::nullopt, "x"); },
            "POST", "/v1/me/password", true, R"({"newPassword":"x"})", "invalid_credentials"},
        {"devices", [](Api api, Context&) -> asio::awaitable<void> { co_await api->devices(); },
            "GET", "/v1/devices", true, nullptr},
        {"renameDevice",
            [](Api api, Context& context) -> asio::awaitable<void> {
                co_await api->renameDevice(context.caller.device.id, "Second Mac");
            },
            "PATCH", "/v1/devices/{device}", true, R"({"name":"Second Mac"})"},
        {"registerPushToken", [](Api api, Context&) { return api->registerPushToken("push-token", "production", "topic"); },
            "PUT", "/v1/devices/current/push", true, R"({"token":"push-token","environment":"production","topic":"topic"})"},
        {"createPairingOffer", [](Api api, Context&) -> asio::awaitable<void> { co_await api->createPairingOffer(); },
            "POST", "/v1/pairing-offers", true, nullptr},
        {"resolvePairingCode",
            [](Api api, Context& context) -> asio::awaitable<void> {
                const auto link = co_await api->resolvePairingCode(*context.offer.connectionCode);
                EXPECT_EQ(link.macDeviceId, context.mac.device.id);
                EXPECT_EQ(link.macAgreementKey, context.mac.device.agreementKey);
            },
            "POST", "/v1/pairing-codes/resolve", true, R"({"code":"{code}"})"},
        {"createPairing without an offer",
            [](Api api, Context& context) -> asio::awaitable<void> {
                // The Mac belongs to another account, so the fake refuses a pairing without an
                // offer. The row still shows that the missing offer is left out of the body and
                // not sent as null.
                co_await api->createPairing(context.mac.device.id, std::nullopt);
            },
            "POST", "/v1/pairings", true, R"({"macDeviceId":"{mac}"})", "forbidden"},
        {"createPairing",
            [](Api api, Context& context) -> asio::awaitable<void> {
                const auto pairing = co_await api->createPairing(context.mac.device.id, context.offer.offerToken);
                // Keeps the new pairing's identifier for the rows after this one, and for the
                // {pairing} placeholder in their paths.
                context.pairingId = pairing.id;
            },
            "POST", "/v1/pairings", true, R"({"macDeviceId":"{mac}","offerToken":"{offer}"})"},
        {"pairings",
            [](Api api, Context& context) -> asio::awaitable<void> {
                const auto pairings = co_await api->pairings();
                EXPECT_EQ(pairings.size(), 1u);
                // ASSERT macros contain a plain return, which a coroutine may not have, so the
                // size check above cannot stop here. at() throws on an empty list, where
                // operator[] would read past its end.
                EXPECT_EQ(pairings.at(0).id, context.pairingId);
            },
            "GET", "/v1/pairings", true, nullptr},
        {"confirmPairing",
            [](Api api, Context& context) -> asio::awaitable<void> {
                const auto pairing = co_await api->confirmPairing(context.pairingId);
                EXPECT_TRUE(pairing.iosConfirmed);
            },
            "POST", "/v1/pairings/{pairing}/confirm", true, nullptr},
        {"deletePairing", [](Api api, Context& context) { return api->deletePairing(context.pairingId); },
            "DELETE", "/v1/pairings/{pairing}", true, nullptr},
        {"logout", [](Api api, Context&) { return api->logout(); },
            "POST", "/v1/auth/logout", true, nullptr},
        {"login", [](Api api, Context&) -> asio::awaitable<void> { co_await api->login("caller@example.com", "secret2", registration()); },
            "POST", "/v1/auth/login", false, login.c_str()},
        {"revokeDevice", [](Api api, Context& context) { return api->revokeDevice(context.caller.device.id); },
            "DELETE", "/v1/devices/{device}", true, nullptr},
        {"register",
            [](Api api, Context&) -> asio::awaitable<void> {
                co_await api->registerAccount("new@example.com", "pw", std::nullopt, std::nullopt, registration());
            },
            "POST", "/v1/auth/register", false, registerPlain.c_str()},
        {"register with every field",
            [](Api api, Context&) -> asio::awaitable<void> {
                co_await api->registerAccount("new2@example.com", "pw", "Ada", "123456", registration());
            },
            "POST", "/v1/auth/register", false, registerWithAll.c_str()},
        {"deleteAccount with a password", [](Api api, Context&) { return api->deleteAccount("pw"); },
            "DELETE", "/v1/me", true, R"({"password":"pw"})"},
        {"signInWithApple with every field",
            [](Api api, Context&) -> asio::awaitable<void> {
                co_await api->signInWithApple("apple-token", "nonce-1", "auth-code", "Ada", registration());
            },
            "POST", "/v1/auth/apple", false, appleWithAll.c_str()},
        {"signInWithApple",
            [](Api api, Context&) -> asio::awaitable<void> {
                co_await api->signInWithApple("apple-token", "nonce-1", std::nullopt, std::nullopt, registration());
            },
            "POST", "/v1/auth/apple", false, apple.c_str()},
        {"deleteAccount with Apple", [](Api api, Context&) { return api->deleteAccount("apple-token", "nonce-1"); },
            "DELETE", "/v1/me", true, R"({"appleIdentityToken":"apple-token","appleNonce":"nonce-1"})"},
    };

    EndpointContext context{signIn("caller@example.com"), signIn("mac@example.com"), {}, {}};
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // The Mac's client gets a credential store of its own. On the shared one, its session and
        // the caller's would overwrite each other. The offer is made here, before the loop, so its
        // request is not counted against a row.
        auto macSide = APIClient::make(executor, boost::urls::url(fake.address()),
            std::make_shared<CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>()), http);
        co_await macSide->storeSession(context.mac);
        context.offer = co_await macSide->createPairingOffer();

        auto api = client(executor, fake.address(), options());
        co_await api->storeSession(context.caller);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            // Measured before each call, so the check below proves that the call sent exactly one
            // request. A hidden refresh or retry would make it two, and the last log entry can be
            // taken as the row's own.
            const auto before = fake.requests().size();
            std::string refusal;
            try {
                auto call = row.call(api, context);
                co_await std::move(call);
            } catch (const APIError& error) {
                refusal = error.code();
            }
            EXPECT_EQ(refusal, row.refusal);
            const auto log = fake.requests();
            EXPECT_EQ(log.size(), before + 1);
            const auto& sent = log.back();
            EXPECT_EQ(sent["method"], row.method);
            // Placeholders are filled in only now, after the call, because the row that creates
            // the pairing sets the identifier during its call.
            EXPECT_EQ(sent["path"], context.expanded(row.path));
            EXPECT_EQ(sent.contains("authorization"), row.authorized);
            if (row.body) {
                EXPECT_EQ(sent.value("contentType", ""), "application/json");
                // Both sides are parsed first, so key order and spacing do not matter. An
                // additional key does, even one holding null, which proves that omitted arguments
                // leave no trace in the body.
                EXPECT_EQ(nlohmann::json::parse(sent["body"].get<std::string>()),
                    nlohmann::json::parse(context.expanded(row.body)));
            } else {
                EXPECT_FALSE(sent.contains("contentType"));
                EXPECT_EQ(sent["body"], "");
            }
        }
        // The last row deletes the account, which must also end the session, both here and in the
        // storage checked after the run.
        EXPECT_FALSE((co_await api->currentSession()).session);
    });
    EXPECT_FALSE(credentials->loadSession());
}

TEST_F(FakeServiceTest, LoginAdoptsTheSessionBeforeItReturns)
{
    const auto earlier = signIn("earlier@example.com");
    // The account has to exist for the login below; the session returned here is not used.
    fake.signedInAccount("ada@example.com");
    auto storedWhenTold = std::make_shared<std::atomic<bool>>(false);
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto api = client(executor, fake.address(), options());
        std::function<void()> invalidated = [] {};
        // Looks into the storage at the moment of the call, through a new CredentialStore, to
        // prove that the tokens are saved before the handler hears of them. Checking after login
        // returned could not tell the two orders apart.
        std::function<void(const Tokens&)> changed = [counted = counters, storage = storage, storedWhenTold](const Tokens& tokens) {
            ++counted->tokensChanged;
            const auto stored = CredentialStore(storage).loadSession();
            *storedWhenTold = stored && stored->tokens == tokens;
        };
        co_await api->setHandlers(std::move(invalidated), std::move(changed));
        co_await api->storeSession(earlier);
        // Here the handlers were registered before the first session was stored, so that change
        // has been counted and is taken out again.
        counters->tokensChanged = 0;

        const auto auth = co_await api->login("ada@example.com", "secret", registration());
        EXPECT_EQ(counters->tokensChanged, 1);
        EXPECT_TRUE(*storedWhenTold);
        const CredentialStore::Session expected{fake.address(), auth.user, auth.device.id, auth.tokens};
        EXPECT_EQ((co_await api->currentSession()).session, expected);
        EXPECT_EQ(credentials->loadSession(), expected);

        // An empty success answer is no sign-in and leaves the session alone.
        fake.script({{"method", "POST"}, {"path", "/v1/auth/login"}, {"body", ""}});
        const auto failure = co_await failureOf(api->login("ada@example.com", "secret", registration()));
        const auto error = apiErrorOf(failure);
        EXPECT_EQ(error.status(), 0);
        EXPECT_EQ(error.code(), "decode");
        EXPECT_EQ(error.message().rfind("Unexpected server response: ", 0), 0u) << error.message();
        // Still one: the failed login neither reported new tokens nor touched the session in
        // memory or in storage.
        EXPECT_EQ(counters->tokensChanged, 1);
        EXPECT_EQ((co_await api->currentSession()).session, expected);
        EXPECT_EQ(credentials->loadSession(), expected);
    });
}

TEST_F(FakeServiceTest, ARefusedAddressSendsNoPassword)
{
    // 0.0.0.0 reaches the fake on this machine, but is no loopback address.
    const auto address = "http://0.0.0.0:" + std::to_string(fake.port());
    const auto failure = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<std::exception_ptr> {
        auto api = client(executor, address, options());
        co_return co_await failureOf(api->login("ada@example.com", "secret", registration()));
    });
    EXPECT_EQ(apiErrorOf(failure), APIError::insecure());
    // The fake does listen at this address, so an empty log shows that the login was refused
    // before anything was sent and not that the connection failed.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClientTest, LogoutEndsTheSessionEvenWhenTheServiceIsOutOfReach)
{
    const TestSupport::ClosedPort closed;
    const auto address = closed.address();
    const auto user = User{"user-1", "ada@example.com", std::nullopt, Foundation::Date{1.7e9}, true, false, std::nullopt, std::nullopt};
    const auto now = Foundation::Date::now().secondsSince1970;
    // The access token is good for another hour, so the logout is not preceded by a refresh, and
    // the pauses recorded below come from the logout request itself.
    const auto tokens = Tokens{"access", Foundation::Date{now + 3600}, "refresh", Foundation::Date{now + 7200}};
    // Saved with the closed port's address before the client is made, so that the client adopts
    // it. No fake is there to sign in at.
    credentials->saveSession(CredentialStore::Session{address, user, "device-1", tokens});
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto api = client(executor, address, options());
        EXPECT_TRUE((co_await api->currentSession()).session);
        // Must not throw although the request fails: the local session ends whatever the service
        // says.
        co_await api->logout();
        EXPECT_FALSE((co_await api->currentSession()).session);
        co_await api->logout(); // without a session too
    });
    EXPECT_FALSE(credentials->loadSession());
    EXPECT_FALSE(waits->list().empty()); // the network was tried again first
}

// Unlike a logout, a deletion depends on the service. With a wrong password the account still
// exists, so the session has to stay in memory and in storage.
TEST_F(FakeServiceTest, ARefusedDeletionKeepsTheSession)
{
    const auto auth = signIn();
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto api = client(executor, fake.address(), options());
        co_await api->storeSession(auth);
        const auto failure = co_await failureOf(api->deleteAccount("wrong"));
        EXPECT_EQ(apiErrorOf(failure).status(), 403);
        EXPECT_TRUE((co_await api->currentSession()).session);
    });
    EXPECT_TRUE(credentials->loadSession());
}

// The profile answer arrives after the logout. The caller still receives the updated user, but
// writing that user into the session would bring back one that has ended.
TEST_F(FakeServiceTest, AProfileAnswerAfterLogoutMakesNoSession)
{
    const auto auth = signIn();
    auto late = nlohmann::json::parse(serviceEncode(auth.user));
    late["displayName"] = "Late";
    fake.script({{"method", "PATCH"}, {"path", "/v1/me"}, {"delay", 400}, {"body", late}});
    const auto [user, session] = TestSupport::runOnThreads(4, [&](asio::any_io_executor executor)
        -> asio::awaitable<std::pair<User, std::optional<CredentialStore::Session>>> {
        auto api = client(executor, fake.address(), options());
        co_await api->storeSession(auth);
        auto [order, updateFailure, user, logoutFailure] = co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, api->updateDisplayName("Late"), asio::deferred),
            asio::co_spawn(executor, logoutSoon(api), asio::deferred))
                                                               .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
        EXPECT_FALSE(updateFailure);
        // The group's order lists the operations by index as they finished, and the logout is
        // number 1. Without this check the test could pass with the answer arriving first, and
        // would prove nothing.
        EXPECT_EQ(order[0], 1u); // the logout ended first
        co_return std::pair{user, (co_await api->currentSession()).session};
    });
    EXPECT_EQ(user.displayName, "Late");
    EXPECT_FALSE(session);
    EXPECT_FALSE(credentials->loadSession());
}

// Only a user marked as having no password is marked as having one after the change. An unknown
// value stays unknown, and true stays true.
TEST_F(FakeServiceTest, APasswordChangeMarksOnlyAnAccountKnownToHaveNone)
{
    const std::vector<std::pair<std::optional<bool>, std::optional<bool>>> cases
        = {{false, true}, {std::nullopt, std::nullopt}, {true, true}};
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto [before, after] = cases[index];
        SCOPED_TRACE(index);
        auto auth = signIn("user" + std::to_string(index) + "@example.com");
        // Overrides what the fake reported, so that the client starts from the case's value.
        auth.user.hasPassword = before;
        const auto session = TestSupport::runToEnd([&](asio::any_io_executor executor)
            -> asio::awaitable<std::optional<CredentialStore::Session>> {
            auto api = client(executor, fake.address(), options());
            co_await api->storeSession(auth);
            co_await api->changePassword("secret", "secret2");
            co_return (co_await api->currentSession()).session;
        });
        ASSERT_TRUE(session);
        EXPECT_EQ(session->user.hasPassword, after);
        EXPECT_EQ(credentials->loadSession(), session);
    }
}

// The code " AB-12 cd " is sent as it was typed, while the link holds "AB12cd": spaces and hyphen
// are gone and the letter case is kept. The server named in the answer is ignored in favour of the
// address the client itself uses.
TEST_F(FakeServiceTest, AConnectionCodeResolvesToThisServiceAndTheCodeWithoutSeparators)
{
    fake.script({{"path", "/v1/pairing-codes/resolve"},
        {"body", {{"macDeviceId", "mac-1"}, {"macAgreementKey", "key-1"}, {"server", "https://elsewhere.example"}}}});
    const auto link = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<PairingQR> {
        auto api = client(executor, fake.address(), options());
        co_await api->storeSession(signIn());
        co_return co_await api->resolvePairingCode(" AB-12 cd ");
    });
    EXPECT_EQ(link, (PairingQR{boost::urls::url(fake.address()), "mac-1", "AB12cd", "key-1"}));
    const auto sent = fake.requests("POST", "/v1/pairing-codes/resolve");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0]["body"].get<std::string>()), nlohmann::json({{"code", " AB-12 cd "}}));
}

TEST_F(FakeServiceTest, ListsDecodeWholeOrNotAtAll)
{
    const auto mac = signIn("mac@example.com");
    const auto caller = signIn("caller@example.com");
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto macSide = APIClient::make(executor, boost::urls::url(fake.address()),
            std::make_shared<CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>()), http);
        co_await macSide->storeSession(mac);
        const auto offer = co_await macSide->createPairingOffer();
        auto api = client(executor, fake.address(), options());
        co_await api->storeSession(caller);
        const auto pairing = co_await api->createPairing(mac.device.id, offer.offerToken);

        const auto complete = nlohmann::json::parse(serviceEncode(pairing));
        // A copy of a real pairing with one required key removed, so that nothing else can be the
        // cause of its failure.
        auto lacking = complete;
        lacking.erase("macConfirmed");
        struct Case {
            const char* path;
            nlohmann::json answer;
            std::optional<std::size_t> count; // none: a decode failure
        };
        // An empty list is a valid answer with count 0, while a bare array or an object without
        // the list is not. The same pairing twice counts as 2, since entries are not merged. One
        // entry that lacks a key fails the whole list, where skipping it would give a count of 1.
        const std::vector<Case> cases = {
            {"/v1/devices", {{"devices", nlohmann::json::array()}}, 0},
            {"/v1/devices", nlohmann::json::array(), std::nullopt},
            {"/v1/devices", nlohmann::json::object(), std::nullopt},
            {"/v1/pairings", {{"pairings", {complete, complete}}}, 2},
            {"/v1/pairings", {{"pairings", {complete, lacking}}}, std::nullopt},
        };
        for (const auto& item : cases) {
            SCOPED_TRACE(item.answer.dump());
            fake.script({{"method", "GET"}, {"path", item.path}, {"body", item.answer}});
            // Stays empty if the call throws, which is what the cases without a count expect.
            std::optional<std::size_t> count;
            try {
                // The std::string makes this a comparison of text; two plain character pointers
                // would be compared by address.
                if (item.path == std::string("/v1/devices")) {
                    const auto devices = co_await api->devices();
                    count = devices.size();
                } else {
                    const auto pairings = co_await api->pairings();
                    count = pairings.size();
                }
            } catch (const APIError& error) {
                EXPECT_EQ(error.code(), "decode");
            }
            EXPECT_EQ(count, item.count);
        }
        // The fake's own lists read as such.
        const auto pairings = co_await api->pairings();
        EXPECT_EQ(pairings, std::vector<Pairing>{pairing});
        const auto devices = co_await api->devices();
        EXPECT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices.at(0).id, caller.device.id);
        EXPECT_EQ(devices.at(0).current, true);
    });
}

// These calls return nothing to the caller, so an empty body is a success with status 204 and
// without a scripted status alike. Calls that need a value treat the same body as a decode
// failure.
TEST_F(FakeServiceTest, CallsWhoseAnswerIsIgnoredAcceptAnEmptyOne)
{
    fake.script({{"method", "DELETE"}, {"path", "/v1/pairings/p-1"}, {"status", 204}, {"body", ""}});
    fake.script({{"method", "PUT"}, {"path", "/v1/devices/current/push"}, {"body", ""}});
    fake.script({{"method", "POST"}, {"path", "/v1/auth/email/code"}, {"body", ""}});
    EXPECT_NO_THROW(TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto api = client(executor, fake.address(), options());
        co_await api->storeSession(signIn());
        co_await api->deletePairing("p-1");
        co_await api->registerPushToken("token", "sandbox", "topic");
        co_await api->sendEmailCode("ada@example.com", CodePurpose::Register);
    }));
}

// Identifiers become part of a path. Unchecked, "../me" given to revokeDevice could turn DELETE
// /v1/devices/../me into DELETE /v1/me, which deletes the account. Identifiers with a slash, dot
// segments and empty ones are therefore refused before a request is made.
TEST_F(FakeServiceTest, IdentifiersTravelAsOneSegment)
{
    const auto auth = signIn();
    // The client and the identifier are passed by value, so they live in the coroutine's frame
    // until it has finished. The lambdas capture nothing for the same reason.
    const std::vector<std::function<asio::awaitable<void>(std::shared_ptr<APIClient>, std::string)>> calls = {
        [](std::shared_ptr<APIClient> api, std::string id) -> asio::awaitable<void> { co_await api->renameDevice(std::move(id), "x"); },
        [](std::shared_ptr<APIClient> api, std::string id) { return api->revokeDevice(std::move(id)); },
        [](std::shared_ptr<APIClient> api, std::string id) -> asio::awaitable<void> { co_await api->confirmPairing(std::move(id)); },
        [](std::shared_ptr<APIClient> api, std::string id) { return api->deletePairing(std::move(id)); },
    };
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto api = client(executor, fake.address(), options());
        co_await api->storeSession(auth);
        for (const std::string identifier : {"../me", "a/b", ".", "..", ""}) {
            for (const auto& call : calls) {
                SCOPED_TRACE(identifier);
                auto work = call(api, identifier);
                EXPECT_EQ(apiErrorOf(co_await failureOf(std::move(work))), APIError(0, "invalid", "Invalid identifier."));
            }
        }
        // Filtered by this session's token, because a stray request from elsewhere would otherwise
        // look like one of the refused calls. The session is also untouched by the refusals.
        EXPECT_TRUE(requestsOf(auth).empty());
        EXPECT_TRUE((co_await api->currentSession()).session);

        // The fake finds no such device, under the identifier as it was given.
        const std::string odd = "a b?#%";
        auto work = api->revokeDevice(odd);
        EXPECT_EQ(apiErrorOf(co_await failureOf(std::move(work))).code(), "not_found");
    });
    const auto sent = requestsOf(auth);
    ASSERT_EQ(sent.size(), 1u);
    const auto path = sent[0]["path"].get<std::string>();
    const std::string prefix = "/v1/devices/";
    ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
    // What follows the prefix must be a single segment without a slash and must decode to exactly
    // the identifier that was given, so escaping has neither lost nor doubled anything.
    const auto segment = path.substr(prefix.size());
    EXPECT_EQ(segment.find('/'), std::string::npos);
    EXPECT_EQ(boost::urls::make_pct_string_view(segment)->decode(), "a b?#%");
}

} // namespace APIClientTests

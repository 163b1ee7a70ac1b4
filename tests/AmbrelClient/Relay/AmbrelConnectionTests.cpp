/*
 * Runs relay connections against a fake service over real sockets and threads, with a clock for
 * the waits that is moved by hand. Tests build a connection through RelayTest, start it and take
 * its events one by one; the helpers throw when the next event is of another kind, so the order of
 * events is checked along the way. The relay's side, such as greeting, refusing, closing or
 * pausing, is steered by calls to the fake. Retry delays, pings and looks at the writes pass by
 * advancing the clock, while short real pauses poll for what happens on other threads. The
 * jitter's draws are mostly scripted, so delays can be compared with exact numbers.
 */
#include "AmbrelClient/Relay/AmbrelConnection.hpp"

#include "AmbrelClient/Service/FakeService.hpp"
#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "Platform/InMemorySecretStorage.hpp"
#include "Platform/UnboundedQueue.hpp"
#include "TestSupport.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/url.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>
#include <mutex>
#include <set>

namespace AmbrelConnectionTests {

using namespace AmbrelClient;
using namespace std::chrono_literals;
using AmbrelProtocol::EnvelopeFrame;
using TestSupport::FakeService;
using TestSupport::ManualWaitClock;
using State = ConnectionState;
using Seconds = std::chrono::duration<double>;

} // namespace AmbrelConnectionTests

namespace AmbrelClient {
// GoogleTest finds this by the namespace of its argument, so it has to stand in AmbrelClient and
// not beside the tests. It makes failed comparisons and the messages of describe readable.
void PrintTo(const ConnectionState& state, std::ostream* out)
{
    std::visit(
        [out](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            // The last branch takes whatever the others leave, so a new kind of state would print
            // as connected until it gets a branch of its own.
            if constexpr (std::is_same_v<Case, ConnectionState::Waiting>)
                *out << "waiting(" << value.retryIn << ")";
            else if constexpr (std::is_same_v<Case, ConnectionState::Stopped>)
                *out << "stopped(" << value.reason << ")";
            else if constexpr (std::is_same_v<Case, ConnectionState::Disconnected>)
                *out << "disconnected";
            else if constexpr (std::is_same_v<Case, ConnectionState::Connecting>)
                *out << "connecting";
            else
                *out << "connected";
        },
        state.value);
}
} // namespace AmbrelClient

namespace AmbrelConnectionTests {

namespace {

const State connecting{State::Connecting{}};
const State connected{State::Connected{}};
const State disconnected{State::Disconnected{}};
State stopped(const char* reason) { return State{State::Stopped{reason}}; }

// The draws from 0 to 2^53 spread evenly over the jitter's factor from 0.7 to 1.3, so 2^52, half
// way, gives 1. A step of 1.8 seconds becomes 1.26, 2.34 or 1.8.
constexpr std::uint64_t lowestDraw = 0;
constexpr std::uint64_t highestDraw = std::uint64_t(1) << 53;
constexpr std::uint64_t middleDraw = std::uint64_t(1) << 52;

// Hands out the draws in order and then repeats the last one.
std::function<std::uint64_t()> drawing(std::vector<std::uint64_t> draws)
{
    // Copies of the returned function share this one source, so they go on through the same list
    // together. The mutex is there because draws may be asked for on several threads.
    struct Source {
        std::mutex mutex;
        std::vector<std::uint64_t> draws;
        std::size_t next = 0;
    };
    auto source = std::make_shared<Source>();
    source->draws = std::move(draws);
    return [source] {
        std::lock_guard lock(source->mutex);
        // For two draws the indexes run 0, 1, 1, 1. The list must not be empty, since size() - 1
        // would wrap and leave no valid index.
        const auto index = std::min(source->next++, source->draws.size() - 1);
        return source->draws[index];
    };
}

ManualWaitClock::Duration seconds(double value)
{
    // The cast cuts off what is smaller than the clock's tick, so a wait read back from the clock
    // may differ minutely from the double it came from.
    return std::chrono::duration_cast<ManualWaitClock::Duration>(Seconds(value));
}

double retryIn(const State& state)
{
    const auto* waiting = std::get_if<State::Waiting>(&state.value);
    // Throwing ends the test at the event that came out of order, instead of letting it go on with
    // a made-up delay.
    if (!waiting)
        throw std::runtime_error("The state is not waiting");
    return waiting->retryIn;
}

std::string describe(const AmbrelConnectionEvent& event)
{
    if (const auto* state = std::get_if<State>(&event.value))
        return ::testing::PrintToString(*state);
    return std::holds_alternative<ControlFrame>(event.value) ? "a control frame" : "an envelope";
}

// The connection is taken by value, so the suspended coroutine keeps it alive by itself.
asio::awaitable<AmbrelConnectionEvent> nextEvent(std::shared_ptr<AmbrelConnection> connection)
{
    auto event = co_await connection->events().pop();
    // An empty result means that the queue has ended and no event will follow.
    if (!event)
        throw std::runtime_error("The events ended");
    // Moved out, since an envelope's body can be large.
    co_return std::move(*event);
}

asio::awaitable<State> nextState(std::shared_ptr<AmbrelConnection> connection)
{
    // The event is taken from the queue even when it turns out to be of the wrong kind.
    const auto event = co_await nextEvent(connection);
    const auto* state = std::get_if<State>(&event.value);
    if (!state)
        throw std::runtime_error("Expected a state, got " + describe(event));
    co_return *state;
}

asio::awaitable<ControlFrame> nextControl(std::shared_ptr<AmbrelConnection> connection)
{
    const auto event = co_await nextEvent(connection);
    const auto* frame = std::get_if<ControlFrame>(&event.value);
    if (!frame)
        throw std::runtime_error("Expected a control frame, got " + describe(event));
    co_return *frame;
}

asio::awaitable<EnvelopeFrame> nextEnvelope(std::shared_ptr<AmbrelConnection> connection)
{
    auto event = co_await nextEvent(connection);
    // Not const, so that the body can be moved to the caller instead of copied.
    auto* frame = std::get_if<EnvelopeFrame>(&event.value);
    if (!frame)
        throw std::runtime_error("Expected an envelope, got " + describe(event));
    co_return std::move(*frame);
}

// The three events of a successful attempt.
asio::awaitable<void> expectConnected(std::shared_ptr<AmbrelConnection> connection)
{
    // Coroutines use EXPECT_ checks or throw, because the ASSERT_ macros contain a plain return,
    // which a coroutine may not have.
    EXPECT_EQ(co_await nextState(connection), connecting);
    EXPECT_EQ(co_await nextState(connection), connected);
    const auto hello = co_await nextControl(connection);
    EXPECT_TRUE(std::holds_alternative<ControlFrame::Hello>(hello.value));
}

// An asio::awaitable does not run until it is awaited. The work therefore starts inside the try
// block, and whatever it throws comes back as a value.
asio::awaitable<std::exception_ptr> failureOf(asio::awaitable<void> work)
{
    try {
        co_await std::move(work);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

std::string messageOf(const std::exception_ptr& failure)
{
    // A null pointer means success; tests compare with this text, so an unexpected failure shows
    // its own message in the report.
    if (!failure)
        return "no failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

asio::awaitable<void> pause(std::chrono::milliseconds duration)
{
    // This is real time and does not move the manual clock, so polling never lets a tested wait
    // run out.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

EnvelopeFrame frameTo(const std::string& deviceId, const std::string& id, std::size_t bodyBytes)
{
    // The sender is left unset; the relaying test expects to find the sending device's id there on
    // arrival.
    EnvelopeFrame frame;
    frame.header.id = id;
    frame.header.to = deviceId;
    frame.body.resize(bodyBytes);
    // The bytes run 0, 7, 14 up to 252 and then 3, since 37 * 7 = 259 is cut to eight bits. The
    // pattern repeats only after 256 bytes, so lost or shifted pieces show in a comparison.
    for (std::size_t index = 0; index < bodyBytes; ++index)
        frame.body[index] = static_cast<std::uint8_t>(index * 7);
    return frame;
}

// An envelope frame in its binary form, written here independently of the frame coder.
std::string frameBytes(const nlohmann::json& header, const std::string& body)
{
    const auto headerText = header.dump();
    std::string bytes;
    // The header's length goes first in two bytes, the high one leading: 300 becomes 01 2C. Then
    // come the JSON header and the body, which has no length of its own. The header has to stay
    // below 65536 bytes.
    bytes.push_back(static_cast<char>(headerText.size() >> 8));
    bytes.push_back(static_cast<char>(headerText.size() & 0xFF));
    return bytes + headerText + body;
}

std::string base64(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t index = 0;
    // Adding to the index avoids size() - 2, which would wrap for strings shorter than two bytes.
    // The three bytes FF FF 00 become "//8A".
    for (; index + 2 < bytes.size(); index += 3) {
        // Without the casts a byte above 7F could be a negative char, whose sign bits would spill
        // over the rest of the group.
        const unsigned group = (std::uint8_t(bytes[index]) << 16) | (std::uint8_t(bytes[index + 1]) << 8)
            | std::uint8_t(bytes[index + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            text.push_back(alphabet[(group >> shift) & 63]);
    }
    // One byte left gives two characters and "==", two bytes give three characters and "=". So "a"
    // becomes "YQ==".
    if (index < bytes.size()) {
        const bool two = index + 1 < bytes.size();
        const unsigned group = (std::uint8_t(bytes[index]) << 16) | (two ? std::uint8_t(bytes[index + 1]) << 8 : 0);
        text.push_back(alphabet[(group >> 18) & 63]);
        text.push_back(alphabet[(group >> 12) & 63]);
        text += two ? std::string(1, alphabet[(group >> 6) & 63]) + "=" : "==";
    }
    return text;
}

// Holds the fake service and what connections are built from. Its members are public because
// stallWrites, a free coroutine, works on the fixture too.
struct RelayTest : ::testing::Test {
    FakeService fake;
    // The certificate test replaces this before it builds a connection, which then uses the new
    // session.
    std::shared_ptr<Platform::HTTPSession> http = std::make_shared<Platform::HTTPSession>();
    // Connections of one test share this clock, so its pending waits are those of all of them
    // together.
    std::shared_ptr<ManualWaitClock> clock = std::make_shared<ManualWaitClock>();

    AuthResponse signIn(const std::string& email) { return serviceDecodeDocument<AuthResponse>(fake.signedInAccount(email)); }

    // Pings and looks at the writes are far away unless a test brings them closer. The
    // jitter's factor is 1.
    AmbrelConnectionOptions options() { return options(drawing({middleDraw})); }
    AmbrelConnectionOptions options(std::function<std::uint64_t()> random)
    {
        AmbrelConnectionOptions options;
        options.pingInterval = 1h;
        // The writes are looked at every quarter of this limit, so 4h makes the looks an hour
        // apart, like the pings. untilKeepAliveEnded depends on that, as it watches for a single
        // duration; change both values together.
        options.writeStallLimit = 4h;
        options.clock = clock;
        options.random = std::move(random);
        return options;
    }

    // A connection, not started, whose service client has the session (none when absent).
    asio::awaitable<std::shared_ptr<AmbrelConnection>> connection(std::optional<AuthResponse> auth,
        AmbrelConnectionOptions connectionOptions, std::string address = {})
    {
        // The connection runs on the executor of the calling coroutine, and so on the test's own
        // threads.
        const auto executor = co_await asio::this_coro::executor;
        // A store of its own for each connection lets two accounts be signed in within one test.
        auto credentials = std::make_shared<CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>());
        auto api = APIClient::make(
            executor, boost::urls::url(address.empty() ? fake.address() : address), credentials, http);
        if (auth) {
            AuthResponse session = *auth;
            // Awaited before the connection exists, so the session is already there when a test
            // starts it.
            co_await api->storeSession(std::move(session));
        }
        co_return AmbrelConnection::make(executor, api, http, std::move(connectionOptions));
    }

    // The keep-alive of a closed socket ends soon after, not at once; so does its look at the
    // writes, which waits as long as a ping.
    asio::awaitable<void> untilKeepAliveEnded()
    {
        const auto pingWait = std::chrono::duration_cast<ManualWaitClock::Duration>(options().pingInterval);
        for (;;) {
            // The list is read afresh in each round, because the waits end on other threads while
            // this one polls.
            const auto pending = clock->pendingWaits();
            if (std::find(pending.begin(), pending.end(), pingWait) == pending.end())
                co_return;
            co_await pause(1ms);
        }
    }

    // Asks the fake relay to do something or, with "log", to tell what it has seen.
    nlohmann::json relay(const std::string& call, const nlohmann::json& body = nlohmann::json::object())
    {
        return fake.call("POST", "/_fake/relay/" + call, body);
    }

    // Control calls of the relay, kept out of coroutines: g++ 12 fails on the arrays of a braced
    // JSON initialiser in a coroutine frame.
    void sendText(const std::string& deviceId, const std::string& text)
    {
        relay("send", {{"deviceId", deviceId}, {"text", text}});
    }
    void sendBinary(const std::string& deviceId, const std::string& bytes)
    {
        relay("send", {{"deviceId", deviceId}, {"binary", base64(bytes)}});
    }
    void sendZeros(const std::string& deviceId, std::size_t size)
    {
        // Only the size travels in the call, which spares sending large messages as base64 text.
        relay("send", {{"deviceId", deviceId}, {"size", size}});
    }
    void closeSocket(const std::string& deviceId, int code)
    {
        relay("close", {{"deviceId", deviceId}, {"code", code}});
    }
    void onSocket(const std::string& call, const std::string& deviceId) { relay(call, {{"deviceId", deviceId}}); }
    void trickle(const std::string& deviceId, std::size_t bytes) { relay("trickle", {{"deviceId", deviceId}, {"bytes", bytes}}); }

    nlohmann::json socketsOf(const std::string& deviceId)
    {
        // Built as an array from the start, so a device without sockets gives an empty array and
        // size() is 0. The log's order is kept and closed sockets stay listed, so the last entry
        // is the newest.
        auto sockets = nlohmann::json::array();
        const auto log = relay("log");
        for (const auto& socket : log["sockets"])
            if (socket["deviceId"] == deviceId)
                sockets.push_back(socket);
        return sockets;
    }

    // Returns once the device's last socket at the relay is open, or closed when `open` is false.
    asio::awaitable<nlohmann::json> untilSocket(const std::string& deviceId, bool open)
    {
        for (;;) {
            const auto sockets = socketsOf(deviceId);
            // Before the first connection there is no socket at all, and back() needs one, so
            // emptiness is tested first.
            if (!sockets.empty() && sockets.back()["open"] == open)
                co_return sockets.back();
            co_await pause(5ms);
        }
    }
};

} // namespace

TEST(ReconnectDelay, GrowsByStepsWithinTheJitter)
{
    // The steps are the powers of 1.8, capped at 30 seconds: the fifth is 18.89568, and the sixth
    // would be about 34.
    const double capped[] = {1.8, 3.24, 5.832, 10.4976, 18.89568, 30, 30};
    for (std::int64_t attempt = 1; attempt <= 7; ++attempt) {
        SCOPED_TRACE(attempt);
        const double step = capped[attempt - 1];
        EXPECT_NEAR(reconnectDelay(attempt, drawing({lowestDraw})), step * 0.7, 1e-9);
        EXPECT_NEAR(reconnectDelay(attempt, drawing({highestDraw})), step * 1.3, 1e-9);
        EXPECT_NEAR(reconnectDelay(attempt, drawing({middleDraw})), step, 1e-9);
    }
    EXPECT_NEAR(reconnectDelay(1, drawing({lowestDraw})), 1.26, 1e-9);
    EXPECT_NEAR(reconnectDelay(1, drawing({highestDraw})), 2.34, 1e-9);
    EXPECT_NEAR(reconnectDelay(6, drawing({lowestDraw})), 21, 1e-9);
    // The jitter applies after the cap, so the longest delay is 30 * 1.3 = 39 seconds. A very
    // large attempt count stays at that step.
    EXPECT_NEAR(reconnectDelay(1000, drawing({highestDraw})), 39, 1e-9);
}

TEST(ReconnectDelay, RejectsTheDrawsOfThePartialLastRun)
{
    // 2^64 draws hold 2047 whole runs of the 2^53 + 1 steps; the rest is drawn again.
    constexpr std::uint64_t steps = highestDraw + 1;
    constexpr std::uint64_t firstRejected = 2047 * steps;
    // The last draw of the last whole run stands for the highest step and is still used: 1.8 * 1.3
    // = 2.34.
    EXPECT_NEAR(reconnectDelay(1, drawing({firstRejected - 1})), 2.34, 1e-9);
    EXPECT_NEAR(reconnectDelay(1, drawing({firstRejected, lowestDraw})), 1.26, 1e-9);
    EXPECT_NEAR(reconnectDelay(1, drawing({std::numeric_limits<std::uint64_t>::max(), highestDraw})), 2.34, 1e-9);
}

TEST_F(RelayTest, SignsInAndRelaysFramesOnceGreeted)
{
    // The relay holds back its greeting, so the time between the open socket and the hello can be
    // examined; the test sends the hello itself.
    relay("config", {{"greet", false}});
    const auto ada = signIn("ada@example.com");
    const auto bob = signIn("bob@example.com");
    const std::string hello = R"({"type":"hello","deviceId":"d","userId":"u","maxEnvelopeBytes":1048576})";
    TestSupport::runOnThreads(4, [&](asio::any_io_executor) -> asio::awaitable<void> {
        auto sender = co_await connection(ada, options());
        auto receiver = co_await connection(bob, options());
        co_await sender->start();
        co_await receiver->start();

        EXPECT_EQ(co_await nextState(sender), connecting);
        // The socket is open at the relay by now, so the failure below is due to the missing hello
        // and not to a missing connection.
        co_await untilSocket(ada.device.id, true);
        const auto early = co_await failureOf(sender->send(frameTo(bob.device.id, "early", 10)));
        EXPECT_EQ(messageOf(early), "Can't reach the server");

        sendText(ada.device.id, hello);
        // The state changes to connected before the hello itself is handed out as an event.
        EXPECT_EQ(co_await nextState(sender), connected);
        const auto greeting = co_await nextControl(sender);
        const auto* helloFrame = std::get_if<ControlFrame::Hello>(&greeting.value);
        EXPECT_TRUE(helloFrame && helloFrame->maxEnvelopeBytes == 1048576);
        // The limit from the hello is passed on for callers to read. It does not stop sends, as
        // the frame of twice that size below shows.
        EXPECT_EQ(co_await sender->maxEnvelopeBytes(), 1048576);

        EXPECT_EQ(co_await nextState(receiver), connecting);
        co_await untilSocket(bob.device.id, true);
        sendText(bob.device.id, hello);
        EXPECT_EQ(co_await nextState(receiver), connected);
        co_await nextControl(receiver);

        // Sends at the same moment go out whole; one is larger than the announced limit.
        const std::vector<EnvelopeFrame> frames
            = {frameTo(bob.device.id, "large", 2 * 1048576), frameTo(bob.device.id, "a", 100),
                frameTo(bob.device.id, "b", 70000), frameTo(bob.device.id, "c", 0)};
        const auto executor = co_await asio::this_coro::executor;
        // Completion handlers run on several threads, so the results are gathered in a queue that
        // the handlers keep alive.
        auto failures = std::make_shared<Platform::UnboundedQueue<std::exception_ptr>>(executor);
        for (const auto& frame : frames)
            asio::co_spawn(executor, sender->send(frame), [failures](std::exception_ptr failure) { failures->push(failure); });
        // Taking one result for each frame also waits until all the sends have ended.
        for (std::size_t index = 0; index < frames.size(); ++index)
            EXPECT_EQ(messageOf(*co_await failures->pop()), "no failure");

        // Sends made together may arrive in any order, so ids are collected in a set and bodies
        // are matched by id. Pieces of two frames mixed on the socket would fail that comparison.
        std::set<std::string> received;
        for (std::size_t index = 0; index < frames.size(); ++index) {
            auto frame = co_await nextEnvelope(receiver);
            EXPECT_EQ(frame.header.from, ada.device.id);
            for (const auto& sent : frames) {
                if (sent.header.id == frame.header.id) {
                    EXPECT_TRUE(sent.body == frame.body) << frame.header.id;
                }
            }
            received.insert(frame.header.id);
        }
        EXPECT_EQ(received, (std::set<std::string>{"large", "a", "b", "c"}));

        co_await sender->stop();
        co_await receiver->stop();
    });
    const auto sockets = socketsOf(ada.device.id);
    // A single socket shows that the connection held through the large frame and was never made
    // again.
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0]["authorization"], "Bearer " + ada.tokens.accessToken);
}

TEST_F(RelayTest, RevokedReplacedAndSignedOutStopForGood)
{
    struct Case {
        const char* name;
        // Without a code the connection never gets as far as connected, and the loop below expects
        // only the attempt.
        std::optional<int> closeCode;     // sent by the relay once connected
        std::optional<double> accessLife; // a short-lived token whose refresh is refused
        bool signedIn;
        const char* reason;
    };
    const Case cases[] = {
        {"revoked", 4003, std::nullopt, true, State::revoked},
        {"replaced", 4001, std::nullopt, true, State::replaced},
        {"refresh refused", std::nullopt, 30, true, State::signedOut},
        {"no session", std::nullopt, std::nullopt, false, State::signedOut},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // A refresh lifetime of 0 leaves the refused case with a refresh token that is of no use,
        // while an access lifetime of 30 seconds is short enough to make the connection refresh
        // before its attempt.
        fake.setTokenLifetimes(item.accessLife.value_or(3600), item.accessLife ? 0 : 3600);
        const auto auth = signIn(std::string(item.name) + "@example.com");
        TestSupport::runOnThreads(2, [&](asio::any_io_executor) -> asio::awaitable<void> {
            std::optional<AuthResponse> session; // named: g++ 12 may destroy a temporary here twice
            if (item.signedIn)
                session = auth;
            auto relayConnection = co_await connection(std::move(session), options());
            co_await relayConnection->start();
            if (item.closeCode) {
                co_await expectConnected(relayConnection);
                closeSocket(auth.device.id, *item.closeCode);
            } else {
                // Even without a session the attempt is announced before its outcome.
                EXPECT_EQ(co_await nextState(relayConnection), connecting);
            }
            EXPECT_EQ(co_await nextState(relayConnection), stopped(item.reason));
            // The loop has ended: no wait, nothing after a reconnect, and stop is the next event.
            co_await relayConnection->reconnectNow();
            // The closed socket's keep-alive may still have its waits on the clock; once they are
            // gone, any wait left would be one for a retry.
            co_await untilKeepAliveEnded();
            EXPECT_TRUE(clock->pendingWaits().empty());
            co_await relayConnection->stop();
            // Stopping reports disconnected even though the loop had already ended by itself.
            EXPECT_EQ(co_await nextState(relayConnection), disconnected);
            EXPECT_EQ(relayConnection->events().size(), 0u);
        });
    }
}

TEST_F(RelayTest, TransientFailuresWaitAndTryAgain)
{
    struct Case {
        const char* name;
        // Runs before the first attempt, so that a refusal is in place in time.
        std::function<void(const AuthResponse&)> beforeStart;
        // Null when the first attempt itself fails and there is no connected socket to break.
        std::function<void(const AuthResponse&)> onceConnected;
    };
    // Fills beforeStart where nothing has to be prepared, so that it can be called without a
    // check.
    const auto nothing = [](const AuthResponse&) {};
    const Case cases[] = {
        {"closed with 1000", nothing,
            [this](const AuthResponse& auth) { relay("close", {{"deviceId", auth.device.id}, {"code", 1000}}); }},
        {"dropped without a close frame", nothing,
            [this](const AuthResponse& auth) { relay("drop", {{"deviceId", auth.device.id}}); }},
        {"upgrade refused", [this](const AuthResponse&) { relay("refuse", {{"status", 503}}); }, nullptr},
        {"refresh failed", [this](const AuthResponse&) {
             fake.script({{"method", "POST"}, {"path", "/v1/auth/refresh"}, {"status", 500}});
         }, nullptr},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // A lifetime of 30 seconds makes the connection refresh its token, which is where the
        // scripted failure waits.
        fake.setTokenLifetimes(item.name == std::string("refresh failed") ? 30 : 3600, 3600);
        // The element's distance from the start of the array is its index, which gives the cases
        // the addresses x0, x1 and so on.
        const auto auth = signIn(std::string("x") + std::to_string(&item - cases) + "@example.com");
        item.beforeStart(auth);
        TestSupport::runOnThreads(2, [&](asio::any_io_executor) -> asio::awaitable<void> {
            auto relayConnection = co_await connection(auth, options());
            co_await relayConnection->start();
            if (item.onceConnected) {
                co_await expectConnected(relayConnection);
                item.onceConnected(auth);
            } else {
                EXPECT_EQ(co_await nextState(relayConnection), connecting);
            }
            const double delay = retryIn(co_await nextState(relayConnection));
            // 1.8 is the first step with the factor 1: neither a lost connection nor a failed
            // attempt starts any further up.
            EXPECT_NEAR(delay, 1.8, 1e-9);
            // The clock is moved only once the retry's wait is registered; moved earlier, it would
            // leave that wait its full length still to run.
            co_await clock->advanceWhenPending(seconds(delay));
            // The refusal and the failed refresh hit one attempt only, so the next one connects.
            co_await expectConnected(relayConnection);
            co_await relayConnection->stop();
            EXPECT_EQ(co_await nextState(relayConnection), disconnected);
        });
    }
}

TEST_F(RelayTest, ALatePongDropsTheSocket)
{
    const auto auth = signIn("ada@example.com");
    TestSupport::runOnThreads(2, [&](asio::any_io_executor) -> asio::awaitable<void> {
        auto connectionOptions = options({}); // the system's random source
        // Short intervals of different lengths let the test tell the waits on the clock apart: 20
        // seconds is a ping, 10 seconds a deadline.
        connectionOptions.pingInterval = 20s;
        connectionOptions.pongDeadline = 10s;
        auto relayConnection = co_await connection(auth, connectionOptions);
        co_await relayConnection->start();
        co_await expectConnected(relayConnection);

        // An answered ping ends its deadline: only the wait for the next ping is left.
        co_await clock->advanceWhenPending(20s);
        co_await clock->untilPending(20s);
        // The pong comes over a real socket, so its effect on the clock can only be polled for.
        for (auto pending = clock->pendingWaits(); std::ranges::find(pending, 10s) != pending.end();
             pending = clock->pendingWaits())
            co_await pause(1ms);

        onSocket("pause", auth.device.id);
        // This sends a ping that the paused relay does not read, so its deadline stays pending.
        co_await clock->advanceWhenPending(20s);
        co_await clock->untilPending(10s);
        // A missing pong alone changes nothing before the deadline has passed.
        EXPECT_EQ(co_await relayConnection->state(), connected);
        clock->advance(10s);
        const double delay = retryIn(co_await nextState(relayConnection));
        // With real random draws only the range is known: 1.8 * 0.7 to 1.8 * 1.3.
        EXPECT_GE(delay, 1.26);
        EXPECT_LE(delay, 2.34);

        // The relay reads what it had not read: no close frame came before the end.
        onSocket("resume", auth.device.id);
        const auto socket = co_await untilSocket(auth.device.id, false);
        // 1006 stands for a connection that ended without a close frame.
        EXPECT_EQ(socket["closeCode"], 1006);
        co_await relayConnection->stop();
    });
}

// Frames of a MiB sent one after the other, far more than the sockets' buffers hold, and how
// many have gone out.
struct Sending {
    static constexpr int frames = 64;
    // Atomic, because the sends count on the executor's threads while the test reads.
    std::atomic<int> sent = 0;
    // Set when the sends are over, whether all went out or one failed; sent tells which it was.
    std::atomic<bool> ended = false;
};

std::shared_ptr<Sending> sendMany(asio::any_io_executor executor, std::shared_ptr<AmbrelConnection> connection)
{
    auto sending = std::make_shared<Sending>();
    // The lambda captures nothing and takes what it needs as parameters, which are kept in the
    // coroutine's frame. Captures would live in the lambda itself, which is gone once sendMany
    // returns.
    auto send = [](std::shared_ptr<AmbrelConnection> connection, std::shared_ptr<Sending> sending) -> asio::awaitable<void> {
        for (int index = 0; index < Sending::frames; ++index) {
            co_await connection->send(frameTo("nobody", std::to_string(index), 1024 * 1024));
            // Counts a frame only after its send has returned. A failed send throws and ends the
            // loop, so the rest is not tried.
            ++sending->sent;
        }
    };
    asio::co_spawn(executor, send(std::move(connection), sending), [sending](std::exception_ptr) { sending->ended = true; });
    return sending;
}

// A quarter of the limit of 60 seconds that stallWrites sets. The tests recognise the watch by
// this duration among the clock's waits, so no other wait should have it.
constexpr auto writeLook = 15s;

// Moves the clock on by one look at the writes; false once the socket was dropped instead of
// being looked at again.
asio::awaitable<bool> nextLook(ManualWaitClock& clock, std::shared_ptr<AmbrelConnection> connection)
{
    // True once the watch waits for its next look, false if the socket went first.
    const auto untilLooking = [&clock, &connection]() -> asio::awaitable<bool> {
        for (;;) {
            const auto pending = clock.pendingWaits();
            if (std::ranges::find(pending, ManualWaitClock::Duration(writeLook)) != pending.end())
                co_return true;
            // Checked in each round, because a dropped socket never registers another look and the
            // loop would not end.
            if (co_await connection->state() != connected)
                co_return false;
            co_await pause(1ms);
        }
    };
    // The watch has to be waiting before the clock moves, or the step would not count as a look.
    if (!co_await untilLooking())
        co_return false;
    clock.advance(writeLook);
    // The look is over when the watch waits again or the socket is gone, so the caller sees its
    // outcome and not a moment in between.
    co_return co_await untilLooking();
}

// A connected socket that is dropped after four looks without progress, whose relay has
// stopped reading while many writes go on.
struct StalledWrites {
    std::shared_ptr<AmbrelConnection> connection;
    std::shared_ptr<Sending> sending;
};

asio::awaitable<StalledWrites> stallWrites(RelayTest& test, const AuthResponse& auth, asio::any_io_executor executor)
{
    auto relayOptions = test.options();
    // The limit is four looks, or 60 seconds. The pings stay an hour away, so a late pong can't be
    // what drops the socket.
    relayOptions.writeStallLimit = 4 * writeLook;
    auto relayConnection = co_await test.connection(auth, relayOptions);
    co_await relayConnection->start();
    co_await expectConnected(relayConnection);
    // The relay stops reading only after the greeting and before the first frame, so the sends run
    // into full buffers.
    test.onSocket("pause", auth.device.id);
    co_return StalledWrites{relayConnection, sendMany(std::move(executor), relayConnection)};
}

// A relay that stops reading holds the writes, and the ping behind them, for ever: once they
// have taken no bytes for the limit the socket is dropped, as for a late pong.
TEST_F(RelayTest, WritesThatTakeNoBytesForTheLimitDropTheSocket)
{
    const auto auth = signIn("ada@example.com");
    TestSupport::runOnThreads(2, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto [relayConnection, sending] = co_await stallWrites(*this, auth, executor);
        // After three looks 45 seconds have passed, less than the limit, so the socket has to be
        // there still.
        for (int look = 1; look < 4; ++look)
            EXPECT_TRUE(co_await nextLook(*clock, relayConnection));
        // The buffers may go on taking bytes during the first looks, which moves the start of the
        // stall. The drop is therefore not tied to the fourth look, only bounded by ten minutes.
        while (co_await nextLook(*clock, relayConnection))
            if (clock->now() > 10min)
                throw std::runtime_error("The stuck writes were never noticed");
        EXPECT_GE(clock->now(), 4 * writeLook);
        EXPECT_GT(retryIn(co_await nextState(relayConnection)), 0);
        // Dropping the socket has to release the send that was held, which then fails and ends the
        // series.
        while (!sending->ended)
            co_await pause(1ms);
        // Had all the frames gone out, the writes would not have been stuck and the test would
        // show nothing.
        EXPECT_LT(sending->sent, Sending::frames);

        onSocket("resume", auth.device.id);
        const auto socket = co_await untilSocket(auth.device.id, false);
        // Once the relay reads on it finds the connection ended without a close frame, which could
        // not have passed the stuck writes.
        EXPECT_EQ(socket["closeCode"], 1006);
        co_await relayConnection->stop();
    });
}

// A relay that reads a little now and then keeps the writes under way for longer than the limit
// in all, but never without bytes taken for so long: the socket stays.
TEST_F(RelayTest, WritesThatKeepTakingBytesKeepTheSocketThoughSlow)
{
    const auto auth = signIn("ada@example.com");
    TestSupport::runOnThreads(2, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto [relayConnection, sending] = co_await stallWrites(*this, auth, executor);
        for (int round = 0; round < 4; ++round) {
            // Three looks take 45 seconds, so a round stays below the limit of 60 before bytes
            // move again.
            for (int look = 0; look < 3; ++look)
                if (!co_await nextLook(*clock, relayConnection))
                    throw std::runtime_error("Dropped at look " + std::to_string(look) + " of round " + std::to_string(round));
            // Taken before the relay reads, so that any increase afterwards comes from this
            // round's reading.
            const int before = sending->sent;
            if (before == Sending::frames)
                throw std::runtime_error("The writes were not held");
            // Three MiB are more than one frame, enough room for at least one more send to finish.
            trickle(auth.device.id, 3 * 1024 * 1024);
            // Progress has to be visible before the clock moves again, or the next round's looks
            // could add to the same stall.
            while (sending->sent == before) {
                if (co_await relayConnection->state() != connected)
                    throw std::runtime_error("Dropped in round " + std::to_string(round));
                co_await pause(1ms);
            }
        }
        // Four rounds of three looks make 180 seconds, three times the limit, so the time in all
        // is not what counts.
        EXPECT_GE(clock->now(), 3 * 4 * writeLook);
        EXPECT_EQ(co_await relayConnection->state(), connected);

        onSocket("resume", auth.device.id);
        while (!sending->ended)
            co_await pause(1ms);
        // After the slow phase the same socket carries the remaining frames, with none lost.
        EXPECT_EQ(sending->sent, Sending::frames);
        EXPECT_EQ(co_await relayConnection->state(), connected);
        co_await relayConnection->stop();
    });
}

// Envelopes that nobody takes fill the events up to their bytes' limit; the socket is then not
// read, and each envelope taken lets the next one in, so that all arrive in order.
TEST_F(RelayTest, AFullEventQueueStopsTheReadingUntilTheConsumerMakesRoom)
{
    const auto auth = signIn("ada@example.com");
    const auto& device = auth.device.id;
    constexpr int envelopes = 24;
    constexpr std::size_t bodyBytes = 1000;
    std::vector<std::string> messages;
    for (int index = 0; index < envelopes; ++index) {
        const nlohmann::json header = {{"id", std::to_string(index)}, {"to", device}, {"from", "peer"}, {"kind", "event"}};
        messages.push_back(frameBytes(header, std::string(bodyBytes, 'x')));
    }
    // Measured on the first message; ids from 10 on have one more digit and make their messages a
    // byte longer.
    const std::size_t messageBytes = messages.front().size();
    TestSupport::runOnThreads(4, [&](asio::any_io_executor) -> asio::awaitable<void> {
        auto relayOptions = options();
        // Room for about three of the 24 messages, so most of them have to wait outside the queue.
        relayOptions.inboundBytes = 3 * messageBytes;
        auto relayConnection = co_await connection(auth, relayOptions);
        co_await relayConnection->start();
        co_await expectConnected(relayConnection);

        for (const auto& message : messages)
            sendBinary(device, message);
        auto& events = relayConnection->events();
        // Nothing is taken until the queue is full, which makes sure that the reading really had
        // to stop.
        while (events.load() < events.capacity())
            co_await pause(1ms);
        std::size_t highest = 0;
        for (int index = 0; index < envelopes; ++index) {
            co_await relayConnection->state(); // a turn of the reader's strand
            // Measured before each envelope is taken, when the queue is at its fullest.
            highest = std::max(highest, events.load());
            const auto frame = co_await nextEnvelope(relayConnection);
            EXPECT_EQ(frame.header.id, std::to_string(index));
        }
        // A message may be let in while there is still some room and then reach past the capacity,
        // so the bound is one message higher.
        EXPECT_LE(highest, events.capacity() + messageBytes);
        co_await relayConnection->stop();
        EXPECT_EQ(co_await nextState(relayConnection), disconnected);
    });
}

TEST_F(RelayTest, MessagesThatAreNoFramesAreDroppedAndOversizedOnesFailTheSocket)
{
    const auto auth = signIn("ada@example.com");
    const auto& device = auth.device.id;
    const nlohmann::json header = {{"id", "after"}, {"to", device}, {"from", "peer"}, {"kind", "event"}};
    TestSupport::runOnThreads(2, [&](asio::any_io_executor) -> asio::awaitable<void> {
        auto relayConnection = co_await connection(auth, options());
        co_await relayConnection->start();
        co_await expectConnected(relayConnection);

        // The first two bytes announce a header of 65535 bytes and only one byte follows. The
        // length is given because the literal ends in a zero byte, which would otherwise be lost.
        sendBinary(device, std::string("\xff\xff\x00", 3));
        // The layout is right and the header is valid JSON, but its id is a number instead of
        // text.
        sendBinary(device, frameBytes(nlohmann::json::parse(R"({"id":5})"), "body"));
        sendText(device, "not json");
        sendText(device, R"({"type":5})");
        // Exactly the largest size is still accepted as a message and only dropped for its
        // content; one byte more fails the socket below.
        sendZeros(device, AmbrelConnection::maxMessageBytes); // no frame
        sendBinary(device, frameBytes(header, "payload"));
        // This is the first event after the greeting, so the five messages before it left no event
        // and did not close the socket.
        const auto frame = co_await nextEnvelope(relayConnection);
        EXPECT_EQ(frame.header.id, "after");
        EXPECT_EQ(frame.header.from, "peer");
        EXPECT_EQ(std::string(frame.body.begin(), frame.body.end()), "payload");

        sendZeros(device, AmbrelConnection::maxMessageBytes + 1);
        // The oversized message counts as a passing failure, with a retry after the first step,
        // and not as a reason to stop.
        EXPECT_NEAR(retryIn(co_await nextState(relayConnection)), 1.8, 1e-9);
        co_await relayConnection->stop();
        EXPECT_EQ(co_await nextState(relayConnection), disconnected);
    });
}

TEST_F(RelayTest, ReconnectNowStartsAtOnceAndAnEndedWaitStaysEnded)
{
    // More refusals than the test makes attempts, so that none of them connects.
    relay("refuse", {{"times", 10}});
    const auto auth = signIn("ada@example.com");
    // The first delay uses the factor 0.7 and the later ones 1.3, which makes the two waits differ
    // and easy to tell apart.
    const auto draws = drawing({lowestDraw, highestDraw});
    TestSupport::runOnThreads(2, [&](asio::any_io_executor) -> asio::awaitable<void> {
        auto relayConnection = co_await connection(auth, options(draws));
        co_await relayConnection->start();
        EXPECT_EQ(co_await nextState(relayConnection), connecting);
        EXPECT_NEAR(retryIn(co_await nextState(relayConnection)), 1.26, 1e-9);
        // reconnectNow is meant to interrupt this wait, so it has to be registered first.
        co_await clock->untilPending(seconds(1.26));

        co_await relayConnection->reconnectNow();
        EXPECT_EQ(co_await nextState(relayConnection), connecting);
        // Had the count gone on, this would be 3.24 * 1.3 = 4.212.
        EXPECT_NEAR(retryIn(co_await nextState(relayConnection)), 2.34, 1e-9); // the first step again
        co_await clock->untilPending(seconds(2.34));
        // The interrupted wait has left the clock; only the new one remains.
        EXPECT_EQ(clock->pendingWaits().size(), 1u);

        // When the first wait would have ended, the second goes on.
        clock->advance(seconds(1.26));
        const auto pending = clock->pendingWaits();
        EXPECT_EQ(pending.size(), 1u);
        // The clock lists a wait by its full length and not by what is left of it, which would be
        // 1.08 seconds.
        EXPECT_NEAR(Seconds(pending.at(0)).count(), 2.34, 1e-6);
        // Together 2.36 seconds have passed since the second wait began, just over its 2.34.
        clock->advance(seconds(1.1));
        EXPECT_EQ(co_await nextState(relayConnection), connecting);
        EXPECT_NEAR(retryIn(co_await nextState(relayConnection)), 3.24 * 1.3, 1e-9);

        co_await relayConnection->stop();
        EXPECT_EQ(co_await nextState(relayConnection), disconnected);
    });
}

TEST_F(RelayTest, StartAfterStopKeepsTheFailureCount)
{
    relay("refuse", {{"times", 10}});
    const auto auth = signIn("ada@example.com");
    TestSupport::runOnThreads(4, [&](asio::any_io_executor) -> asio::awaitable<void> {
        auto relayConnection = co_await connection(auth, options());
        co_await relayConnection->start();
        EXPECT_EQ(co_await nextState(relayConnection), connecting);
        const double first = retryIn(co_await nextState(relayConnection));
        // Ends the first wait, so the second failure raises the delay to the next step.
        co_await clock->advanceWhenPending(seconds(first));
        EXPECT_EQ(co_await nextState(relayConnection), connecting);
        const double second = retryIn(co_await nextState(relayConnection));
        EXPECT_NEAR(second, 3.24, 1e-9);
        co_await clock->untilPending(seconds(second));

        // Started again while the stopped loop has yet to see its wait end.
        co_await relayConnection->stop();
        // Stop and start follow each other at once, so the old loop may still be in its wait when
        // the new one begins.
        co_await relayConnection->start();
        // The event of stopping comes before those of the new start, and the old loop adds none in
        // between.
        EXPECT_EQ(co_await nextState(relayConnection), disconnected);
        EXPECT_EQ(co_await nextState(relayConnection), connecting);
        const double third = retryIn(co_await nextState(relayConnection));
        // The third power of 1.8: the two failures before the stop still count.
        EXPECT_NEAR(third, 5.832, 1e-9);
        co_await clock->untilPending(seconds(third));
        // The stopped loop's wait goes once that loop resumes; a loop that went on would keep it.
        co_await clock->untilPendingCount(1);
        const auto refused = relay("log")["refused"];
        // One refusal for each announced attempt; a fourth would come from the stopped loop trying
        // on.
        EXPECT_EQ(refused, 3);

        co_await relayConnection->stop();
        EXPECT_EQ(co_await nextState(relayConnection), disconnected);
    });
}

TEST_F(RelayTest, OwnerCallsChangeOnlyWhatTheyShould)
{
    const auto auth = signIn("ada@example.com");
    TestSupport::runOnThreads(2, [&](asio::any_io_executor) -> asio::awaitable<void> {
        auto relayConnection = co_await connection(auth, options());
        co_await relayConnection->stop();
        // Stopping a connection that was never started reports nothing.
        EXPECT_EQ(relayConnection->events().size(), 0u);

        co_await relayConnection->start();
        // The second start has no effect: the events below come once, and the relay sees one
        // socket in all.
        co_await relayConnection->start();
        co_await expectConnected(relayConnection);
        co_await relayConnection->reconnectNow();
        // Asking for a reconnect leaves a socket that is already connected alone.
        EXPECT_EQ(co_await relayConnection->state(), connected);

        // Unlike reconnectNow, this gives up a working socket, and the retry follows after the
        // usual first delay.
        co_await relayConnection->reset();
        EXPECT_NEAR(retryIn(co_await nextState(relayConnection)), 1.8, 1e-9);
        co_await relayConnection->stop();
        EXPECT_EQ(co_await nextState(relayConnection), disconnected);
        EXPECT_EQ(relayConnection->events().size(), 0u);
        const auto socket = co_await untilSocket(auth.device.id, false);
        // 1001 means going away: here the relay did get a close frame, unlike after a late pong.
        EXPECT_EQ(socket["closeCode"], 1001);
    });
    // The test stops the connection before the retry's wait ends, so no second socket is opened.
    EXPECT_EQ(socketsOf(auth.device.id).size(), 1u);
}

TEST_F(RelayTest, NeverSendsTheTokenInClearToAnotherHost)
{
    // The address reaches the fake, but is no loopback name or address of the address rule.
    const std::string address = "http://[::ffff:127.0.0.1]:" + std::to_string(fake.port());
    {
        asio::io_context context;
        asio::ip::tcp::socket probe(context);
        boost::system::error_code unreachable;
        // Tries the address directly first. On a machine that can't reach it the connection would
        // fail for that reason alone, and the checks below would pass without showing anything.
        probe.connect({asio::ip::make_address("::ffff:127.0.0.1"), fake.port()}, unreachable);
        if (unreachable)
            GTEST_SKIP() << "IPv4-mapped addresses are not reachable here";
    }
    const auto auth = signIn("ada@example.com");
    TestSupport::runOnThreads(2, [&](asio::any_io_executor) -> asio::awaitable<void> {
        auto relayConnection = co_await connection(auth, options(), address);
        co_await relayConnection->start();
        EXPECT_EQ(co_await nextState(relayConnection), connecting);
        // The refused address is treated like a passing failure: the connection waits and does not
        // stop for good.
        EXPECT_NEAR(retryIn(co_await nextState(relayConnection)), 1.8, 1e-9);
        co_await relayConnection->stop();
    });
    // No socket ever reached the relay, so no request carried the token there.
    EXPECT_TRUE(relay("log")["sockets"].empty());
}

TEST_F(RelayTest, SecureSocketsCheckTheRelayCertificate)
{
    // Holds the certificate files, so it is declared before the service that uses them and
    // outlives it.
    TestSupport::TemporaryFolder folder;
    const auto tls = TestSupport::makeTestCertificates(folder.path(), "localhost");
    // A second service with TLS; the fixture's own one takes no part, so the account is made here.
    FakeService secure(tls);
    const auto auth = serviceDecodeDocument<AuthResponse>(secure.signedInAccount("ada@example.com"));
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "the test authority trusted" : "only the system's authorities");
        // Set before connection() is called, which hands the session to both the service client
        // and the relay connection.
        http = trusted ? std::make_shared<Platform::HTTPSession>(tls.authority) : std::make_shared<Platform::HTTPSession>();
        TestSupport::runOnThreads(2, [&](asio::any_io_executor) -> asio::awaitable<void> {
            // The host has to be the name the certificate was made for, or the trusted case would
            // fail too.
            auto relayConnection = co_await connection(auth, options(), secure.address("localhost"));
            co_await relayConnection->start();
            if (trusted) {
                co_await expectConnected(relayConnection);
            } else {
                EXPECT_EQ(co_await nextState(relayConnection), connecting);
                // An unknown authority ends the attempt before any greeting, and the connection
                // waits for its next try.
                EXPECT_NEAR(retryIn(co_await nextState(relayConnection)), 1.8, 1e-9);
            }
            co_await relayConnection->stop();
        });
    }
}

} // namespace AmbrelConnectionTests

/*
 * Drives PendingAgentSettings through whole loads, with this Mac's host or a Proxy gateway faked,
 * and checks what it leaves in the model. A Rig holds the fakes and hands them to the loader as
 * the callbacks in Sources, which the loader calls as it works. RunningLoad spawns the load on the
 * main strand, and finish() moves the manual clock one poll interval whenever the load waits, so
 * elapsed clock time counts the waits. Most assertions come after onMainStrand, once the load has
 * ended and the fakes hold the full record.
 */
#include "Ambrel/App/PendingAgentSettings.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace PendingAgentSettingsTests {

using Ambrel::App::PendingAgentSettings;
using AmbrelProtocol::HostInfo;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using Foundation::JSONValue;

namespace {

const std::string timedOut = "Model discovery timed out. Check the provider sign-in and try again.";
const std::string reconnect = "Reconnect Proxy to load its models. Local execution is disabled.";

// Keeps whatever the loader publishes in plain fields. Both setters for loading and errors replace
// the whole collection and raise `changes`, so a count of 0 proves that a load touched neither;
// host records are appended instead, one per answer stored.
class FakeModel : public Ambrel::App::PendingAgentSettingsModel {
public:
    const std::set<std::string>& loadingPendingAgentSettings() const override { return loading; }
    void setLoadingPendingAgentSettings(std::set<std::string> value) override
    {
        loading = std::move(value);
        ++changes;
    }
    const std::map<std::string, std::string>& pendingAgentSettingsErrors() const override { return errors; }
    void setPendingAgentSettingsErrors(std::map<std::string, std::string> value) override
    {
        errors = std::move(value);
        ++changes;
    }
    void setLocalProviderInfo(HostInfo info) override { localInfos.push_back(std::move(info)); }
    void setRemoteHost(HostInfo info) override { remoteInfos.push_back(std::move(info)); }

    std::set<std::string> loading;
    std::map<std::string, std::string> errors;
    std::vector<HostInfo> localInfos;
    std::vector<HostInfo> remoteInfos;
    int changes = 0;
};

// A host record that reports the agents as still discovering, and the errors given.
HostInfo hostReporting(std::vector<std::string> loading, std::map<std::string, std::string> errors = {})
{
    HostInfo info;
    info.loadingAgentSettings = std::move(loading);
    // Without errors the field keeps the default that HostInfo gives it, rather than being
    // assigned an empty map.
    if (!errors.empty())
        info.agentSettingsErrors = std::move(errors);
    return info;
}

// Turns a ready value into an awaitable. The record is taken by value, so the coroutine owns its
// copy and a later change to the rig's answer can't reach a call already made.
asio::awaitable<HostInfo> answered(HostInfo info)
{
    co_return info;
}

// The Proxy as the gateway reaches it: records each call and answers as `answer` says.
class FakeGateway : public AmbrelClient::ProxyGateway {
public:
    struct Call {
        RPCRequest request;
        std::string origin;
        std::string name;
        std::chrono::duration<double> timeout;
    };

    asio::awaitable<RPCResponse> call(
        RPCRequest request, std::string origin, std::string name, std::chrono::duration<double> timeout) override
    {
        // The request is copied, not moved, because `answer` still reads it on the next line.
        // Recording comes first, so inside `answer` the size of `calls` already includes the
        // current call: 1 on the first.
        calls.push_back({request, std::move(origin), std::move(name), timeout});
        co_return answer(request);
    }
    asio::awaitable<void> select(std::optional<std::string>) override { co_return; }
    asio::awaitable<void> stream(AmbrelProtocol::StreamFrame, std::string) override { co_return; }
    asio::awaitable<void> detach(std::string) override { co_return; }
    asio::awaitable<AmbrelClient::ProxyInputTask> enqueueInput(
        AmbrelProtocol::ScreenInputParams, std::string, std::string) override
    {
        // The co_return below is never reached, but it makes this function a coroutine, so the
        // exception surfaces where the task is awaited and not at the call.
        throw std::logic_error("These tests send no screen input.");
        co_return AmbrelClient::ProxyInputTask{};
    }

    // Runs during each call, so it can also change the rig while the request is in flight. It must
    // be set before a load reaches the gateway: an empty std::function throws when called.
    std::function<RPCResponse(const RPCRequest&)> answer;
    std::vector<Call> calls;
};

RPCResponse success(const RPCRequest& request, const HostInfo& info)
{
    // The answer carries the request's own id, with the host record in wire form as the result and
    // no error.
    return RPCResponse{request.id, AmbrelProtocol::wire(info), std::nullopt};
}

// One load of the agent against fakes: this Mac's own host or a Proxy, on a manual clock.
struct Rig {
    // Starts from a pairing that is usable, active with its Mac online, so that a test needs to
    // spoil just the one condition it is about.
    Rig()
    {
        pairing.id = "pairing-1";
        pairing.status = AmbrelClient::PairingStatus::Active;
        pairing.mac.online = true;
    }

    // The callbacks capture this rig and read its fields when called, not when made. A test can
    // thus change the pairing in the middle of a load and the loader sees it, but the rig must
    // stay in place and outlive the loader.
    PendingAgentSettings::Sources sources()
    {
        PendingAgentSettings::Sources made;
        made.hostInfo = [this](std::string requester, std::optional<std::string> refresh) {
            EXPECT_EQ(requester, "local-ui");
            localRefreshes.push_back(std::move(refresh));
            return answered(localAnswer);
        };
        made.gateway = [this] { return gateway; };
        // An unpaired rig answers nullopt; otherwise the loader gets a copy of the pairing as it
        // is at that moment.
        made.upstreamProxyPairing = [this] { return paired ? std::optional(pairing) : std::nullopt; };
        made.clientUsesProxy = [this] { return viaProxy; };
        made.localExecutionAllowed = [this] { return local; };
        made.waitClock = clock;
        return made;
    }

    FakeModel model;
    std::shared_ptr<TestSupport::ManualWaitClock> clock = std::make_shared<TestSupport::ManualWaitClock>();
    HostInfo localAnswer;
    std::vector<std::optional<std::string>> localRefreshes;
    std::shared_ptr<FakeGateway> gateway = std::make_shared<FakeGateway>();
    AmbrelClient::Pairing pairing;
    bool paired = true;
    bool viaProxy = false;
    bool local = true;
};

// Runs `body` on a main strand of a two-thread context, as the application model's loads run.
template <typename Body>
void onMainStrand(Body body)
{
    // The coroutine made by `body` reaches its captures through the closure, which lives in this
    // function's parameter. It must therefore finish before this function returns, and the tests
    // count on that too when they read their rigs afterwards.
    TestSupport::runOnThreads(2, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        Platform::Strand main = asio::make_strand(executor);
        co_await Platform::onStrand(main, body(main));
    });
}

// Starts a load; `finish` then moves the clock on whenever the load waits, until it ends.
class RunningLoad {
public:
    // The completion handler owns a share of the flag, but the slot belongs to `cancel_`, so this
    // object has to live until the load ends; each test awaits finish() in the same scope for that
    // reason. The handler ignores the exception, which leaves the model as the place where a
    // failure shows.
    RunningLoad(const Platform::Strand& main, PendingAgentSettings& loader, std::string agent, bool refresh)
    {
        // Done only once the task has let go of the cancellation slot.
        asio::co_spawn(main, loader.load(std::move(agent), refresh),
            asio::bind_cancellation_slot(cancel_.slot(), [done = done_](std::exception_ptr) { *done = true; }));
    }

    asio::awaitable<void> finish(TestSupport::ManualWaitClock& clock)
    {
        // This timer runs on real time and is separate from the manual clock: it only gives up the
        // strand for a moment so that the load can get on.
        asio::steady_timer poll(co_await asio::this_coro::executor);
        while (!*done_) {
            // Time moves only while the load is waiting, and by exactly one interval. Advancing at
            // other moments would add time that no wait asked for, and the elapsed time could no
            // longer be compared with the number of attempts.
            if (!clock.pendingWaits().empty())
                clock.advance(PendingAgentSettings::pollInterval);
            poll.expires_after(std::chrono::milliseconds(1));
            co_await poll.async_wait(asio::use_awaitable);
        }
    }

    // Cancels the task of the load; call on the main strand.
    void cancel() { cancel_.emit(asio::cancellation_type::terminal); }

private:
    std::shared_ptr<bool> done_ = std::make_shared<bool>(false);
    asio::cancellation_signal cancel_;
};

} // namespace

// The host reports the agent as discovering in every answer, so only the attempt limit can end
// this load.
TEST(PendingAgentSettings, PollsThisMacsHostUntilDiscoveryEndsAndGivesUpAfter32Attempts)
{
    Rig rig;
    rig.localAnswer = hostReporting({"claude"});
    // The first entry must vanish when the load starts and the second must survive, which shows
    // that a load clears the error of its own agent alone.
    rig.model.errors = {{"claude", "An earlier failure"}, {"codex", "Kept"}};
    onMainStrand([&](Platform::Strand main) -> asio::awaitable<void> {
        PendingAgentSettings loader(rig.model, rig.sources());
        // An empty agent name ends the load before it writes anything to the model.
        auto unnamed = loader.load("", true);
        co_await std::move(unnamed);
        EXPECT_EQ(rig.model.changes, 0);

        RunningLoad load(main, loader, "claude", true);
        // Once the first wait is pending, the first answer has been handled and the load is sure
        // to be in progress, so the checks below can't run too early.
        co_await rig.clock->untilPending(PendingAgentSettings::pollInterval);
        EXPECT_EQ(rig.model.loading, (std::set<std::string>{"claude"}));
        EXPECT_EQ(rig.model.errors, (std::map<std::string, std::string>{{"codex", "Kept"}}));
        auto second = loader.load("claude", true);
        co_await std::move(second);
        EXPECT_EQ(rig.localRefreshes.size(), 1U) << "a second load while one runs is dropped";
        co_await load.finish(*rig.clock);
    });
    ASSERT_EQ(rig.localRefreshes.size(), 32U);
    // Only the first attempt names the agent to refresh. The 31 polls after it pass no name, so
    // they read the state of the discovery without starting it again.
    EXPECT_EQ(rig.localRefreshes[0], "claude");
    for (std::size_t attempt = 1; attempt < rig.localRefreshes.size(); ++attempt)
        EXPECT_EQ(rig.localRefreshes[attempt], std::nullopt) << attempt;
    // The last attempt is followed by a wait as well: 32 requests give 32 intervals, not 31.
    EXPECT_EQ(rig.clock->now(), 32 * PendingAgentSettings::pollInterval);
    EXPECT_EQ(rig.model.localInfos.size(), 32U);
    EXPECT_EQ(rig.model.errors.at("claude"), timedOut);
    EXPECT_TRUE(rig.model.loading.empty());
}

// The host's answer lists the agent both as loading and as failed, and the error wins: one request
// and no wait. The second rig allows neither local execution nor the Proxy, so its load has nobody
// to ask and leaves no message.
TEST(PendingAgentSettings, EndsAtOnceWithTheHostsDiscoveryErrorOrSilentlyWithoutAnyHost)
{
    Rig rig;
    rig.localAnswer = hostReporting({"claude"}, {{"claude", "Sign in to Claude Code first."}});
    Rig neither;
    neither.local = false;
    onMainStrand([&](Platform::Strand main) -> asio::awaitable<void> {
        PendingAgentSettings loader(rig.model, rig.sources());
        RunningLoad load(main, loader, "claude", false);
        co_await load.finish(*rig.clock);
        PendingAgentSettings idle(neither.model, neither.sources());
        RunningLoad nothing(main, idle, "claude", true);
        co_await nothing.finish(*neither.clock);
    });
    EXPECT_EQ(rig.localRefreshes.size(), 1U);
    EXPECT_EQ(rig.clock->now(), TestSupport::ManualWaitClock::Duration::zero());
    EXPECT_EQ(rig.model.errors.at("claude"), "Sign in to Claude Code first.");
    EXPECT_TRUE(rig.model.loading.empty());
    EXPECT_TRUE(neither.localRefreshes.empty());
    EXPECT_TRUE(neither.model.errors.empty());
    EXPECT_TRUE(neither.model.loading.empty());
}

// A host that lists the agent as unavailable reads none of its settings: the load ends at
// once with the agent's status in words, not in silence.
TEST(PendingAgentSettings, AnUnavailableAgentEndsTheLoadWithItsStatus)
{
    Rig rig;
    AmbrelProtocol::AgentInfo claude;
    claude.id = "claude";
    claude.name = "Claude Code";
    claude.available = false;
    claude.detail = "Not installed \u00B7 npm install -g @anthropic-ai/claude-code";
    // The agent is in the list but not among those still loading, so its availability is the only
    // thing that explains the missing settings.
    rig.localAnswer.agents = {claude};
    onMainStrand([&](Platform::Strand main) -> asio::awaitable<void> {
        PendingAgentSettings loader(rig.model, rig.sources());
        RunningLoad load(main, loader, "claude", true);
        co_await load.finish(*rig.clock);
    });
    EXPECT_EQ(rig.localRefreshes.size(), 1U);
    // The message is built from the agent's name and, in brackets, its detail text.
    EXPECT_EQ(rig.model.errors.at("claude"), "Claude Code can't load its models (Not installed \u00B7 npm install -g "
                                             "@anthropic-ai/claude-code). See Settings \u203A Coding Agent.");
    EXPECT_TRUE(rig.model.loading.empty());
}

TEST(PendingAgentSettings, AsksTheProxyThroughTheGatewayWhileItsPairingHolds)
{
    // `requests` counts calls that reached the gateway, `stored` the host records handed to the
    // model, and `error` is the text left for the agent, nullopt for none.
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        std::size_t requests;
        std::size_t stored;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {"discovery ends on the third answer",
            [](Rig& rig) {
                rig.gateway->answer = [&rig](const RPCRequest& request) {
                    // The current call is already counted, so the sizes 1 and 2 still report
                    // discovery and 3 ends it: three requests, three records stored.
                    return success(request, hostReporting(rig.gateway->calls.size() < 3 ? std::vector<std::string>{"claude"}
                                                                                       : std::vector<std::string>{}));
                };
            },
            3, 3, std::nullopt},
        {"the Proxy's Mac is offline", [](Rig& rig) { rig.pairing.mac.online = false; }, 0, 0, reconnect},
        {"the pairing is still pending",
            [](Rig& rig) { rig.pairing.status = AmbrelClient::PairingStatus::Pending; }, 0, 0, reconnect},
        {"no gateway yet", [](Rig& rig) { rig.gateway = nullptr; }, 0, 0,
            "Proxy is not connected. Local execution is disabled."},
        {"the Proxy answers an error",
            [](Rig& rig) {
                rig.gateway->answer = [](const RPCRequest& request) {
                    return RPCResponse{request.id, std::nullopt,
                        RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Proxy connection changed.")};
                };
            },
            1, 0, "Proxy connection changed."},
        {"the call fails inside the program",
            [](Rig& rig) {
                // An exception that isn't an answer from the Proxy reaches the user as a general
                // sentence, without its own text.
                rig.gateway->answer = [](const RPCRequest&) -> RPCResponse { throw std::bad_function_call(); };
            },
            1, 0, "Something went wrong. Try again."},
        {"the pairing is replaced in flight",
            [](Rig& rig) {
                rig.gateway->answer = [&rig](const RPCRequest& request) {
                    // The id changes before the answer is returned, so the answer belongs to a
                    // pairing that no longer holds. It is dropped: nothing is stored and no error
                    // is shown.
                    rig.pairing.id = "pairing-2";
                    return success(request, hostReporting({}));
                };
            },
            1, 0, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.viaProxy = true;
        rig.local = false;
        // Set before the row is arranged, since a row may replace this answer or clear the gateway
        // pointer. With a working answer in place, a count of 0 requests means that the loader
        // chose not to call.
        rig.gateway->answer = [](const RPCRequest& request) { return success(request, hostReporting({})); };
        row.arrange(rig);
        // Taken after arranging, so it is null in the row without a gateway, and the count below
        // then falls back to 0.
        const auto gateway = rig.gateway;
        onMainStrand([&](Platform::Strand main) -> asio::awaitable<void> {
            PendingAgentSettings loader(rig.model, rig.sources());
            RunningLoad load(main, loader, "claude", true);
            co_await load.finish(*rig.clock);
        });
        const std::size_t requests = gateway ? gateway->calls.size() : 0;
        EXPECT_EQ(requests, row.requests);
        EXPECT_EQ(rig.model.remoteInfos.size(), row.stored);
        const auto error = rig.model.errors.find("claude");
        EXPECT_EQ(error == rig.model.errors.end() ? std::nullopt : std::optional(error->second), row.error);
        EXPECT_TRUE(rig.model.loading.empty());
        // Even when the Proxy can't be used, the load never turns to this Mac's own host.
        EXPECT_TRUE(rig.localRefreshes.empty());
        for (std::size_t index = 0; index < requests; ++index) {
            const auto& call = gateway->calls[index];
            EXPECT_EQ(call.request.method, AmbrelProtocol::RPCMethod::HostInfo);
            // As with the local host, the refresh goes out with the first request only; later
            // polls send empty parameters.
            EXPECT_EQ(call.request.params,
                index == 0 ? JSONValue::object({{"refreshAgentCatalog", "claude"}}) : JSONValue::object({}));
            EXPECT_EQ(call.origin, "mac-ui");
            EXPECT_EQ(call.name, "Mac");
            EXPECT_EQ(call.timeout, std::chrono::duration<double>(12));
        }
    }
}

// Cancelling must not look like a failure: the agent leaves the loading set, but no timeout or
// other error is written.
TEST(PendingAgentSettings, ACancelledLoadRecordsNothing)
{
    Rig rig;
    rig.localAnswer = hostReporting({"claude"});
    onMainStrand([&](Platform::Strand main) -> asio::awaitable<void> {
        PendingAgentSettings loader(rig.model, rig.sources());
        RunningLoad load(main, loader, "claude", false);
        // Waiting for the pending poll fixes the point of cancellation: after the first answer and
        // before a second request, hence the single refresh below.
        co_await rig.clock->untilPending(PendingAgentSettings::pollInterval);
        load.cancel();
        // Still needed after cancel(), because the load winds down asynchronously and uses the
        // loader and the slot until it is done.
        co_await load.finish(*rig.clock);
    });
    EXPECT_EQ(rig.localRefreshes.size(), 1U);
    EXPECT_TRUE(rig.model.errors.empty());
    EXPECT_TRUE(rig.model.loading.empty());
}

} // namespace PendingAgentSettingsTests

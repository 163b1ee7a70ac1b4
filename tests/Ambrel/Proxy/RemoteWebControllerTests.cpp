#include "Ambrel/Proxy/RemoteWebController.hpp"

#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "Ambrel/Tunnels/TunnelTestSupport.hpp"
#include "AmbrelProtocol/FileRequests.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <mutex>

namespace RemoteWebControllerTests {

using namespace RoutingHarness;
using Ambrel::Proxy::ProxyRouting;
using Ambrel::Proxy::RemoteWebController;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::StaticSiteInfo;
using Foundation::JSONValue;
using TunnelTestSupport::LocalClient;
using TunnelTestSupport::ThreadedContext;

namespace {

// The tests compare these texts exactly. The first is expected when no usable Proxy is linked, the
// second when a Proxy with live forwards goes away.
constexpr const char* unavailable = "Proxy disconnected. Local forwarding is unavailable.";
constexpr const char* dropped = "Proxy disconnected. Port forwarding stopped. Reconnect and open the preview again.";

// The controller opens addresses on a context thread while the test thread reads them, so both
// sides take the mutex and the reader gets a copy.
class RecordingBrowser : public Platform::BrowserOpener {
public:
    void open(const std::string& url) override
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
    }
    std::vector<std::string> opened() const
    {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

// The Proxy's side: "ports.list" lists `listed`, "preview.start" answers `preview`, and a
// method named in `held` waits until release() before it answers.
class ProxyGateway : public ScriptedGateway {
public:
    asio::awaitable<RPCResponse> call(
        RPCRequest request, std::string origin, std::string name, std::chrono::duration<double> timeout) override
    {
        // The method name is taken now because the request is moved into the base call further
        // down.
        const std::string method = AmbrelProtocol::toWire(request.method);
        std::shared_ptr<asio::steady_timer> gate;
        {
            std::lock_guard lock(mutex_);
            if (method == held) {
                // A timer set to the latest possible time serves as a gate: in practice it ends
                // only by being cancelled. It is stored under the lock, but the wait itself comes
                // after the lock is let go, since release() needs the same mutex.
                gate = std::make_shared<asio::steady_timer>(
                    co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
                gates_.push_back(gate);
                changed_.notify_all();
            }
        }
        if (gate)
            co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
        // With as_tuple the cancelled wait returns its error as a value instead of throwing, so a
        // released request carries on here and gets its normal answer.
        RPCResponse response = co_await ScriptedGateway::call(std::move(request), std::move(origin), std::move(name), timeout);
        std::lock_guard lock(mutex_);
        // The answer is filled in after the gate, so it reflects the port list at release time,
        // not at arrival. Methods other than these two keep the scripted base response.
        if (method == "ports.list")
            response.result = JSONValue::object({{"ports", portsJSON()}});
        else if (method == "preview.start")
            response.result = preview;
        changed_.notify_all();
        co_return response;
    }

    void list(std::vector<std::int64_t> ports)
    {
        std::lock_guard lock(mutex_);
        listed = std::move(ports);
    }

    // Waits until a held request has arrived.
    bool waitForHeld()
    {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so a request that arrived earlier is seen at
        // once. After 30 seconds the result is false, and the test fails instead of hanging.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !gates_.empty(); });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        // A timer must not be used from two threads at once, so the cancel is posted to the
        // executor of the waiting call. The lambda holds its own shared pointer, which keeps the
        // timer alive after the list is cleared.
        for (const auto& gate : gates_)
            asio::post(gate->get_executor(), [gate] { gate->cancel(); });
        gates_.clear();
        // Clearing the name lets later requests for the same method pass without a gate.
        held.clear();
    }
    // Compares by prefix, so "tunnel.open mac-ui" matches any recorded line that begins with it.
    // The notification at the end of call() is what makes this look again.
    bool waitForCall(const std::string& method)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            const auto lines = summary();
            return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(method); });
        });
    }

    // The tests set `held` and `preview` before they start the operation that reads them.
    std::string held;
    JSONValue preview;

private:
    // Reads `listed`, so the caller must hold the mutex, as call() does. Port 3000 becomes an
    // entry with process "node", pid 7 and isHTTP true.
    JSONValue portsJSON() const
    {
        JSONValue::Array ports;
        for (const auto port : listed)
            ports.push_back(JSONValue::object({{"port", port}, {"process", "node"}, {"pid", 7}, {"isHTTP", true}}));
        return JSONValue(std::move(ports));
    }

    // Port 3000 is offered from the start, so a test can open it without setting up a list.
    std::vector<std::int64_t> listed{3000};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<asio::steady_timer>> gates_;
};

// A Client in Proxy mode with a linked, online and trusted Proxy, on a four-thread context.
class Rig {
public:
    // The members are built in declaration order, and the controller needs the model, routing and
    // browser made before it. The observers go in last, so waitUntil() counts changes from the
    // finished setup onwards.
    Rig()
        : model(context.executor(), AmbrelProtocol::MacRole::Client, Ambrel::Host::ClientExecutionMode::Proxy)
        , gateway(std::make_shared<ProxyGateway>())
        , routing(std::make_shared<ProxyRouting>(model.main, model))
        , browser(std::make_shared<RecordingBrowser>())
        , controller(RemoteWebController::make(model.main, routing, browser))
    {
        model.proxyGateway = gateway;
        model.localID = clientA;
        model.config.upstreamProxyID = proxyID;
        linkPairing("pairing-1");
        model.remoteHost = AmbrelProtocol::HostInfo{};
        onMain([this] { countChanges(); });
    }
    ~Rig()
    {
        // The tunnel manager exists only once a link was built, hence the null check. Its forwards
        // are stopped while the context threads still run, because the stopping itself is a
        // coroutine that needs them.
        if (const auto manager = controller->tunnels())
            context.call(manager->strand(), manager->stopAll());
        context.stop(); // The routing refers to the model.
    }

    void linkPairing(std::string id, bool online = true)
    {
        auto pairing = upstreamPairing(std::move(id));
        pairing.mac.online = online;
        // Replaces the whole list with this one pairing. A new id therefore looks like a new
        // pairing with the same Proxy, while the same id with `online` false looks like that Proxy
        // going offline.
        onMain([this, pairing] { model.pairingList = {pairing}; });
    }

    // Runs plain work on the main strand and waits for it.
    void onMain(std::function<void()> work)
    {
        // The work is passed as a parameter because parameters live in the coroutine's own frame,
        // while captures would live in the temporary lambda. The caller blocks until the work is
        // done, so calling this from the main strand would wait for itself.
        context.call(model.main, [](std::function<void()> task) -> asio::awaitable<void> {
            task();
            co_return;
        }(std::move(work)));
    }
    void run(asio::awaitable<void> work) { context.call(model.main, std::move(work)); }
    // Starts the work on the main strand without waiting for it.
    void start(asio::awaitable<void> work)
    {
        // An exception cannot reach the test from here, so the completion handler reports it as a
        // failure. The test has to wait for the operation's effect by other means, usually
        // waitUntil().
        asio::co_spawn(model.main, std::move(work), [](std::exception_ptr failure) {
            if (failure)
                ADD_FAILURE() << "a controller operation threw";
        });
    }

    // Takes a pointer to a field, such as &RemoteWebController::ports, and copies its value on the
    // main strand, where the controller's operations run. Like onMain(), it must not be called
    // from that strand.
    template <typename T>
    T read(const Ambrel::Support::Observed<T> RemoteWebController::*field)
    {
        T value{};
        onMain([&] { value = ((*controller).*field).get(); });
        return value;
    }
    // The tests expect 2 while one transport is linked, so handlers left behind by an old
    // transport show up as a higher number. It needs a live `routing`.
    std::size_t handlerCount()
    {
        std::size_t count = 0;
        onMain([&] { count = routing->remoteEventHandlers().size() + routing->remoteStreamHandlers().size(); });
        return count;
    }
    // Calls the handlers directly on the main strand. Work they set off may still be running when
    // this returns, so callers wait for its result.
    void tellEveryHandler(HostEvent event)
    {
        onMain([&] {
            for (const auto& [key, handler] : routing->remoteEventHandlers())
                handler(event);
        });
    }
    // Waits, change by change of the controller's fields, until `done` holds.
    bool waitUntil(const std::function<bool()>& done)
    {
        for (;;) {
            std::uint64_t seen = 0;
            {
                // The counter is read before `done` is tried. If it reads 5 and a field changes to
                // make it 6 during the check, the wait below sees the difference and returns at
                // once, so no change is missed.
                std::lock_guard lock(changesMutex_);
                seen = changes_;
            }
            // The mutex is not held here: `done` usually reads fields through the main strand, and
            // an observer on that strand may be waiting for this very mutex.
            if (done())
                return true;
            std::unique_lock lock(changesMutex_);
            // The 30 seconds apply to each change, not to the whole wait, so a steady stream of
            // changes can make it last longer.
            if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return changes_ != seen; }))
                return false;
        }
    }

    ThreadedContext context{4};
    FakeRoutingModel model;
    std::shared_ptr<ProxyGateway> gateway;
    std::shared_ptr<ProxyRouting> routing;
    std::shared_ptr<RecordingBrowser> browser;
    std::shared_ptr<RemoteWebController> controller;

private:
    void countChanges()
    {
        const auto count = [this] {
            {
                std::lock_guard lock(changesMutex_);
                ++changes_;
            }
            changed_.notify_all();
        };
        // A condition given to waitUntil() has to depend on one of the fields registered here. A
        // change to anything else does not wake it.
        controller->ports.observe(count);
        controller->mappings.observe(count);
        controller->siteForwards.observe(count);
        controller->openingSite.observe(count);
        controller->loading.observe(count);
        controller->opening.observe(count);
        controller->error.observe(count);
    }

    std::mutex changesMutex_;
    std::condition_variable changed_;
    std::uint64_t changes_ = 0;
};

// Tries a real connection to the local port. If the client can be constructed, something still
// listens there; a runtime_error from its constructor counts as refusal.
bool refuses(std::int64_t port)
{
    try {
        LocalClient client(static_cast<std::uint16_t>(port));
        return false;
    } catch (const std::runtime_error&) {
        return true;
    }
}

} // namespace

TEST(RemoteWebController, OpenForwardsAListedPortOpensItsLoopbackAddressAndReusesTheForward)
{
    // A port of this case's own: the forward prefers the same local port, which a case
    // running beside it may take once this one has let it go.
    constexpr std::int64_t port = 38201;
    Rig rig;
    rig.gateway->list({port});
    rig.run(rig.controller->refresh());
    ASSERT_EQ(rig.read(&RemoteWebController::ports).size(), 1u);
    EXPECT_EQ(rig.read(&RemoteWebController::error), std::nullopt);

    rig.run(rig.controller->open(port));
    const auto mappings = rig.read(&RemoteWebController::mappings);
    ASSERT_EQ(mappings.size(), 1u);
    const std::int64_t local = mappings.at(port);
    EXPECT_EQ(rig.browser->opened(), std::vector<std::string>{"http://127.0.0.1:" + std::to_string(local)});
    LocalClient client(static_cast<std::uint16_t>(local));
    EXPECT_TRUE(rig.gateway->waitForCall("tunnel.open mac-ui"));

    rig.run(rig.controller->open(port));
    EXPECT_EQ(rig.read(&RemoteWebController::mappings), mappings);
    EXPECT_EQ(rig.browser->opened().size(), 2u);
    EXPECT_EQ(rig.read(&RemoteWebController::opening), std::nullopt);

    rig.run(rig.controller->stopForwarding(port));
    EXPECT_TRUE(rig.read(&RemoteWebController::mappings).empty());
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_TRUE(refuses(local));
}

TEST(RemoteWebController, APortTheProxyNoLongerListsIsNeitherForwardedNorDroppedFromTheList)
{
    Rig rig;
    rig.run(rig.controller->refresh());
    // The controller still shows port 3000 from its last refresh, but open() asks the Proxy again
    // and goes by that newer answer. The shown list is left for refresh() to change, so it keeps
    // its one entry.
    rig.gateway->list({});
    rig.run(rig.controller->open(3000));
    EXPECT_EQ(rig.read(&RemoteWebController::error),
        "Start this service inside your Proxy workspace, then refresh the port list.");
    EXPECT_TRUE(rig.read(&RemoteWebController::mappings).empty());
    EXPECT_EQ(rig.read(&RemoteWebController::ports).size(), 1u);
    EXPECT_TRUE(rig.browser->opened().empty());

    // A successful refresh clears the error.
    rig.gateway->list({3000});
    rig.run(rig.controller->refresh());
    EXPECT_EQ(rig.read(&RemoteWebController::error), std::nullopt);
}

TEST(RemoteWebController, WithoutALinkedOnlineProxyNothingIsBuiltAndThePortsEmpty)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> unlink;
    };
    // Each case takes one requirement away from a fully linked rig before the first operation, so
    // no transport exists yet. The last one drops the rig's routing pointer, after which helpers
    // that use it, such as handlerCount(), cannot be called.
    const Case cases[] = {
        {"no host record", [](Rig& rig) { rig.onMain([&] { rig.model.remoteHost.reset(); }); }},
        {"no upstream pairing", [](Rig& rig) { rig.onMain([&] { rig.model.pairingList.clear(); }); }},
        {"Proxy offline", [](Rig& rig) { rig.linkPairing("pairing-1", false); }},
        {"model gone", [](Rig& rig) { rig.routing.reset(); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Rig rig;
        testCase.unlink(rig);
        rig.run(rig.controller->refresh());
        rig.run(rig.controller->open(3000));
        EXPECT_EQ(rig.read(&RemoteWebController::error), unavailable);
        EXPECT_EQ(rig.controller->transport(), nullptr);
        EXPECT_EQ(rig.read(&RemoteWebController::loading), false);
        EXPECT_EQ(rig.read(&RemoteWebController::opening), std::nullopt);
        // The missing link is noticed before anything is sent: the gateway has seen no request at
        // all.
        EXPECT_TRUE(rig.gateway->calls().empty());
    }
}

TEST(RemoteWebController, TheProxyLeavingStopsTheForwardsAndItsReturnReusesTheLink)
{
    // A port of this case's own: the forward prefers the same local port, which a case
    // running beside it may take once this one has let it go.
    constexpr std::int64_t port = 38202;
    Rig rig;
    rig.gateway->list({port});
    rig.run(rig.controller->open(port));
    const std::int64_t local = rig.read(&RemoteWebController::mappings).at(port);
    const auto transport = rig.controller->transport();

    rig.tellEveryHandler(HostEvent{HostEvent::ScreenStopped{0, "Proxy Disconnected"}});
    ASSERT_TRUE(rig.waitUntil([&] { return rig.read(&RemoteWebController::error) == std::optional<std::string>(dropped); }));
    EXPECT_TRUE(rig.read(&RemoteWebController::mappings).empty());
    EXPECT_TRUE(refuses(local));

    rig.onMain([&] { rig.model.remoteHost.reset(); });
    rig.run(rig.controller->refresh());
    EXPECT_EQ(rig.read(&RemoteWebController::error), unavailable);

    rig.onMain([&] { rig.model.remoteHost = AmbrelProtocol::HostInfo{}; });
    rig.run(rig.controller->refresh());
    EXPECT_EQ(rig.read(&RemoteWebController::error), std::nullopt);
    EXPECT_EQ(rig.controller->transport(), transport);
    EXPECT_EQ(rig.handlerCount(), 2u);
}

TEST(RemoteWebController, ANewPairingEndsTheOldForwardsAndHandlersBeforeItFetches)
{
    // A port of this case's own: the forward prefers the same local port, which a case
    // running beside it may take once this one has let it go.
    constexpr std::int64_t port = 38203;
    Rig rig;
    rig.gateway->list({port});
    rig.run(rig.controller->open(port));
    const std::int64_t local = rig.read(&RemoteWebController::mappings).at(port);
    const auto oldTransport = rig.controller->transport();

    rig.linkPairing("pairing-2");
    rig.gateway->held = "ports.list";
    rig.start(rig.controller->refresh());
    ASSERT_TRUE(rig.gateway->waitForHeld());
    EXPECT_TRUE(rig.read(&RemoteWebController::mappings).empty());
    EXPECT_TRUE(rig.read(&RemoteWebController::ports).empty());
    EXPECT_TRUE(refuses(local));
    rig.gateway->release();
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.read(&RemoteWebController::loading); }));

    EXPECT_NE(rig.controller->transport(), oldTransport);
    EXPECT_EQ(rig.controller->owner(), "pairing-2");
    EXPECT_EQ(rig.handlerCount(), 2u) << "only the new transport keeps handlers";
}

TEST(RemoteWebController, OperationsStartedTogetherShareOneRebuild)
{
    Rig rig;
    rig.start(rig.controller->refresh());
    rig.start(rig.controller->open(3000));
    rig.start(rig.controller->openSite(StaticSiteInfo{"p", "Project", "index.html"}));
    // All three operations need a transport and none exists yet. Once their three progress fields
    // are clear, a count of 2 handlers shows that they shared one instead of building one each.
    ASSERT_TRUE(rig.waitUntil([&] {
        return !rig.read(&RemoteWebController::loading) && !rig.read(&RemoteWebController::opening)
            && !rig.read(&RemoteWebController::openingSite);
    }));
    EXPECT_EQ(rig.handlerCount(), 2u);
    EXPECT_EQ(rig.read(&RemoteWebController::mappings).count(3000), 1u);
}

TEST(RemoteWebController, ASecondCallOfTheSameOperationWhileOneRunsChangesNothing)
{
    Rig rig;
    rig.run(rig.controller->refresh());
    // Holds the first open() at its port check, so the call for port 4000 is sure to come while
    // 3000 is still in progress. That second call returns at once and leaves `opening` at 3000.
    rig.gateway->held = "ports.list";
    rig.start(rig.controller->open(3000));
    ASSERT_TRUE(rig.gateway->waitForHeld());
    rig.run(rig.controller->open(4000));
    EXPECT_EQ(rig.read(&RemoteWebController::opening), 3000);
    rig.gateway->release();
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.read(&RemoteWebController::opening); }));
    EXPECT_EQ(rig.read(&RemoteWebController::mappings).size(), 1u);
    EXPECT_EQ(rig.browser->opened().size(), 1u);
}

TEST(RemoteWebController, ACancelledRefreshKeepsTheListsAndLeavesNoError)
{
    Rig rig;
    rig.run(rig.controller->refresh());
    rig.gateway->held = "ports.list";
    // The Proxy now offers two ports, so a cancelled refresh that still stored its result would
    // show 2 entries instead of 1.
    rig.gateway->list({3000, 4000});
    asio::cancellation_signal stop;
    // The slot ties `stop` to this coroutine. Its completion handler ignores the exception,
    // because a cancelled operation may end with one.
    asio::co_spawn(rig.model.main, rig.controller->refresh(),
        asio::bind_cancellation_slot(stop.slot(), [](std::exception_ptr) {}));
    ASSERT_TRUE(rig.gateway->waitForHeld());
    // The signal is emitted on the main strand, where the coroutine was spawned, since a
    // cancellation signal must not be used at the same time from another thread.
    rig.onMain([&] { stop.emit(asio::cancellation_type::terminal); });
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.read(&RemoteWebController::loading); }))
        << "the refresh ends while its request still waits";
    EXPECT_EQ(rig.read(&RemoteWebController::error), std::nullopt);
    EXPECT_EQ(rig.read(&RemoteWebController::ports).size(), 1u) << "the lists stay as the last refresh left them";
    // Lets go of the gate that is still held, so no request is left waiting when the rig is taken
    // down.
    rig.gateway->release();
}

TEST(RemoteWebController, ASiteOpensAtItsPreviewPathAndEndsWithItsPort)
{
    Rig rig;
    const StaticSiteInfo docs{"p", "Project", "docs/index.html"};
    const StaticSiteInfo blog{"p", "Project", "blog/index.html"};
    rig.gateway->preview = JSONValue::object({{"port", 3000}, {"path", "/docs/index.html"}, {"kind", "static"}});
    rig.run(rig.controller->openSite(docs));
    // The second site lives on the same Proxy port, so it shares the first one's mapping and
    // differs only in its path. The space in "a b.html" has to come out as %20 in the address.
    rig.gateway->preview = JSONValue::object({{"port", 3000}, {"path", "/blog/a b.html"}, {"kind", "static"}});
    rig.run(rig.controller->openSite(blog));

    const std::int64_t local = rig.read(&RemoteWebController::mappings).at(3000);
    const std::string base = "http://127.0.0.1:" + std::to_string(local);
    const auto forwards = rig.read(&RemoteWebController::siteForwards);
    ASSERT_EQ(forwards.size(), 2u);
    EXPECT_EQ(forwards.at(docs.id()), (RemoteWebController::SiteForward{3000, base + "/docs/index.html"}));
    EXPECT_EQ(forwards.at(blog.id()), (RemoteWebController::SiteForward{3000, base + "/blog/a%20b.html"}));
    EXPECT_EQ(rig.browser->opened(), (std::vector<std::string>{base + "/docs/index.html", base + "/blog/a%20b.html"}));
    const auto calls = rig.gateway->calls();
    ASSERT_FALSE(calls.empty());
    // The last request is the preview of the second site, with the project id and the site's path
    // inside that project.
    EXPECT_EQ(calls.back().request.params,
        JSONValue::object({{"projectId", "p"}, {"path", "blog/index.html"}, {"staticOnly", true}}));

    // Stopping the one port removes both sites, because each site forward is tied to the Proxy
    // port it uses.
    rig.run(rig.controller->stopForwarding(3000));
    EXPECT_TRUE(rig.read(&RemoteWebController::siteForwards).empty());
    EXPECT_TRUE(rig.read(&RemoteWebController::mappings).empty());
}

TEST(RemoteWebController, APreviewPathThatIsNotAbsoluteKeepsTheForwardButOpensNothing)
{
    Rig rig;
    rig.run(rig.controller->open(9)); // An error to clear.
    // The path has no leading slash, so no address is formed from it: the port is forwarded, but
    // no site is recorded and the browser stays unused. The earlier error is cleared all the same.
    rig.gateway->preview = JSONValue::object({{"port", 3000}, {"path", "index.html"}, {"kind", "static"}});
    rig.run(rig.controller->openSite(StaticSiteInfo{"p", "Project", "index.html"}));
    EXPECT_EQ(rig.read(&RemoteWebController::mappings).count(3000), 1u);
    EXPECT_TRUE(rig.read(&RemoteWebController::siteForwards).empty());
    EXPECT_TRUE(rig.browser->opened().empty());
    EXPECT_EQ(rig.read(&RemoteWebController::error), std::nullopt);
}

TEST(RemoteWebController, StoppingBeforeAnyLinkStillForgetsTheEntries)
{
    Rig rig;
    // The fields are filled by hand, so there are entries but no transport or tunnel behind them.
    rig.onMain([&] {
        rig.controller->mappings.set({{3000, 3000}, {4000, 4001}});
        rig.controller->siteForwards.set({{"p:a", {3000, "http://127.0.0.1:3000/a"}}, {"p:b", {4000, "x"}}});
        rig.controller->error.set("kept");
    });
    rig.run(rig.controller->stopForwarding(3000));
    // Stopping 3000 removes its mapping and the site "p:a" that uses it, while 4000 and "p:b"
    // stay. The error text is left alone.
    EXPECT_EQ(rig.read(&RemoteWebController::mappings), (std::map<std::int64_t, std::int64_t>{{4000, 4001}}));
    EXPECT_EQ(rig.read(&RemoteWebController::siteForwards).size(), 1u);
    EXPECT_EQ(rig.read(&RemoteWebController::error), "kept");
}

} // namespace RemoteWebControllerTests

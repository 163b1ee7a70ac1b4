// The hub's direct LAN path, between two hubs over loopback and against a peer script written
// apart from our protocol code (tests/fixtures/lan-peer.py).
#include "AmbrelClient/Peer/PeerHub.hpp"

#include "AmbrelClient/Lan/InProcessDiscovery.hpp"
#include "AmbrelClient/Lan/LanLinkError.hpp"
#include "AmbrelClient/Lan/LanLinkTestSupport.hpp"
#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelProtocol/PayloadCodec.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/Base64URL.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace PeerHubLanTests {

using namespace AmbrelClient;
using namespace TestSupport;
using namespace boost::asio::experimental::awaitable_operators;
using AmbrelProtocol::AppMessage;
using AmbrelProtocol::EnvelopeFrame;
using AmbrelProtocol::EnvelopeKind;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::LanRole;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using AmbrelProtocol::StreamFrame;
using Foundation::Base64URL;
using Foundation::JSONValue;
using Seconds = std::chrono::duration<double>;
using tcp = boost::asio::ip::tcp;

namespace {

// Calls that are meant to fail here end with "Connection lost" when their link goes, so this
// time-out should not be what ends them.
const Seconds callTimeout{30};

// The answer carries the parameters and the sender's id back, so the caller can check what arrived
// and as whom it was received.
RecordingDelegate::Answer echoParams()
{
    return [](const RPCRequest& request, const Device& from) {
        return RPCResponse{request.id, JSONValue::object({{"params", request.params}, {"from", from.id}}), std::nullopt};
    };
}

// Hubs that find each other through one in-process discovery and listen on loopback.
PeerHubOptions lanOptions(const std::shared_ptr<InProcessDiscovery>& discovery)
{
    // Hubs see each other only when given the same discovery object; a test that wants a hub alone
    // passes one of its own.
    PeerHubOptions options;
    options.discovery = discovery;
    options.lanListenAddress = "127.0.0.1";
    return options;
}

// Polls until the hub's view of the peer matches `direct`. It has no limit of its own, and each
// hub must be waited for separately, since the two ends of a link notice its start and end at
// different moments.
asio::awaitable<void> untilDirect(std::shared_ptr<PeerHub> hub, std::string peerId, bool direct = true)
{
    for (;;) {
        // A fresh copy each round, because the call consumes its argument and the next round needs
        // the id again.
        std::string peer = peerId;
        if (co_await hub->isDirect(std::move(peer)) == direct)
            co_return;
        co_await pauseFor(std::chrono::milliseconds(1));
    }
}

// Polls in the same way for conditions on the hub's LAN state. The condition gets the counts of
// one reply, so it can combine several fields.
asio::awaitable<void> untilLan(std::shared_ptr<PeerHub> hub, std::function<bool(const PeerHub::LanCounts&)> condition)
{
    for (;;) {
        const auto counts = co_await hub->lanCounts();
        if (condition(counts))
            break;
        co_await pauseFor(std::chrono::milliseconds(1));
    }
}

// The private agreement key of a device, as the peer script reads it.
std::string privateKeyOf(const TestDevice& device)
{
    return Base64URL::encode(device.identity.agreementKey.raw().bytes());
}

// The peer script's view: it is `self`, linked to `other`.
nlohmann::json peerSetup(const TestDevice& self, const TestDevice& other)
{
    // The common part of a setup: tests add "dial" or "listen" to choose the script's side, and
    // further keys to make it misbehave. The 7 in the parameters comes back in the echoed answer.
    return {{"ownPrivate", privateKeyOf(self)}, {"peerPublic", other.record.agreementKey}, {"ownId", self.record.id},
        {"peerId", other.record.id}, {"params", {{"n", 7}}}};
}

// The setup lives until the script has ended.
asio::awaitable<nlohmann::json> runPeer(const nlohmann::json& setup)
{
    Platform::ProcessRunRequest run;
    run.executable = "/usr/bin/python3";
    run.arguments = {fixturePath("lan-peer.py").string()};
    run.standardInput = setup.dump();
    run.timeout = std::chrono::seconds(40);
    const Platform::ProcessRunResult result = co_await Platform::runProcess(std::move(run));
    // Whatever the script prints as an error appears in the failure text, which is often the
    // quickest way to see why it ended early.
    EXPECT_EQ(result.standardError, "");
    // Empty output becomes an empty object, because parsing an empty string would throw. The
    // callers' `value("outcome", "")` then yields "" and their comparison fails with a readable
    // message.
    co_return nlohmann::json::parse(result.standardOutput.empty() ? "{}" : result.standardOutput);
}

// The port the listening peer script wrote to the file.
asio::awaitable<std::uint16_t> portIn(std::filesystem::path file)
{
    // Existing is not enough: a file can be seen after it was created but before its number was
    // written, and `stoi` would throw on the empty text.
    co_await until([&] { return std::filesystem::exists(file) && !readFile(file).empty(); });
    co_return static_cast<std::uint16_t>(std::stoi(readFile(file)));
}

// Writes the port whole: readers wait for the file to appear.
void writePort(const std::filesystem::path& file, std::uint16_t port)
{
    // The partial file lies beside the target, so the rename stays on one file system and the
    // target name appears with its full content.
    const std::filesystem::path partial = file.string() + ".partial";
    // The unnamed stream is closed at the end of this statement, which flushes the number before
    // the rename.
    std::ofstream(partial) << port;
    std::filesystem::rename(partial, file);
}

// A connection such as a port lister running beside the test makes: an HTTP request, then waiting.
asio::awaitable<tcp::socket> portProbe(asio::any_io_executor executor, std::uint16_t port)
{
    tcp::socket socket(executor);
    co_await socket.async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
    // Named so that the bytes outlive the write, as the buffer merely refers to them.
    const std::string request = "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    // The socket is handed back open. The caller must keep it for as long as the probe should seem
    // to wait, since destroying it closes the connection.
    co_return socket;
}

// A request sealed by the phone for the Mac, as the relay would deliver it.
EnvelopeFrame phoneRequest(const TestDevice& phone, const TestDevice& mac, const std::string& requestId)
{
    // The channel is the phone's side of the pair: its own identity with the Mac's public key.
    const AmbrelProtocol::PairChannel channel(phone.identity, phone.record.id, mac.record.id, mac.record.agreementKey);
    EnvelopeFrame frame;
    frame.header.id = Foundation::newUUIDText();
    frame.header.to = mac.record.id;
    frame.header.from = phone.record.id;
    frame.header.kind = EnvelopeKind::RPC;
    const AppMessage message{RPCRequest{requestId, RPCMethod::HostInfo, JSONValue(nullptr)}};
    // Sealing takes the identifier and the kind, so the header must have both before this and must
    // not change afterwards.
    frame.body = channel.seal(AmbrelProtocol::PayloadCodec::encodeMessage(message), frame.header.id, EnvelopeKind::RPC);
    return frame;
}

// Direct-link changes as the handler heard them.
struct DirectLog {
    // Guards `changes`: the handler runs on the hub's threads while the test reads from its own
    // coroutine.
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> changes;

    PeerHub::DirectHandler handler()
    {
        // The handler keeps a pointer to this log, so the log must outlive the hub's use of it.
        return [this](std::string peerId, bool direct) -> asio::awaitable<void> {
            // Nothing is awaited while the lock is held, so no other coroutine on this thread can
            // meet it locked.
            std::lock_guard lock(mutex);
            changes.emplace_back(std::move(peerId), direct);
            co_return;
        };
    }
    // Returns a copy, so the caller can index it without the lock while more changes arrive.
    std::vector<std::pair<std::string, bool>> seen()
    {
        std::lock_guard lock(mutex);
        return changes;
    }
};

} // namespace

// Follows one link through its whole life: both hubs choose a role, traffic is split between link
// and relay, and the phone then leaves while a call is still open.
TEST(PeerHubLan, APhoneAndAMacLinkAndCallsAndStreamsTakeTheLinkWhileEventsTakeTheRelay)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        const auto discovery = std::make_shared<InProcessDiscovery>();
        auto mac = net.hub(net.client, lanOptions(discovery));
        auto phone = net.hub(net.phone, lanOptions(discovery));
        // Open at first, so the first call is answered at once. It is closed later to hold a call
        // on the Mac while the link is taken away.
        std::atomic<bool> release = true;
        auto macDelegate = std::make_shared<RecordingDelegate>(echoParams());
        macDelegate->beforeAnswer = [&]() -> asio::awaitable<void> { co_await until([&] { return release.load(); }); };
        auto phoneDelegate = std::make_shared<RecordingDelegate>();
        DirectLog phoneLinks;
        co_await mac->setDelegate(macDelegate);
        co_await phone->setDelegate(phoneDelegate);
        co_await phone->setDirectHandler(phoneLinks.handler());
        for (const auto& hub : {mac, phone}) {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await hub->updatePairings(std::move(list));
            co_await hub->start();
        }

        // The first role a hub takes stays: the Mac's later browser and the phone's later listener
        // are ignored, which is why just one name is advertised below.
        co_await mac->startLanListener();
        co_await mac->startLanBrowser(); // The other role: nothing changes.
        co_await phone->startLanBrowser();
        co_await phone->startLanListener();
        EXPECT_EQ((co_await mac->lanCounts()).role, LanRole::Listener);
        EXPECT_EQ((co_await phone->lanCounts()).role, LanRole::Dialer);
        EXPECT_EQ(discovery->names(), std::vector<std::string>{"Ambrel-client-m"});
        co_await untilDirect(phone, net.client.record.id);
        co_await untilDirect(mac, net.phone.record.id);
        // The handler is told separately from `isDirect`, so its entry is waited for and not
        // assumed to be there already.
        co_await until([&] { return phoneLinks.seen().size() == 1; });
        EXPECT_EQ(phoneLinks.seen()[0], std::make_pair(net.client.record.id, true));

        const JSONValue answer = co_await phone->callRaw(RPCMethod::HostInfo, JSONValue(3), net.client.record.id, callTimeout);
        EXPECT_EQ(answer["params"], JSONValue(3));
        EXPECT_EQ(answer["from"], JSONValue(net.phone.record.id));
        StreamFrame stream{StreamFrame::TunnelData{9, Foundation::Bytes(64, 0x42)}};
        co_await phone->sendStream(stream, net.client.record.id);
        AppMessage event{HostEvent{HostEvent::SessionRemoved{"session-1"}}};
        // An event goes through the relay even though a link is up at this moment.
        co_await mac->send(event, net.phone.record.id, EnvelopeKind::Event, OutgoingOptions::none());
        co_await until([&] { return macDelegate->count("stream") == 1 && phoneDelegate->count("event") == 1; });
        // Index 0 is the request: its answer was awaited before the stream was sent, so the order
        // is certain.
        EXPECT_EQ(macDelegate->received()[1].stream, stream);
        const auto relayed = net.relay->relayed();
        // Had the link been passed over, the relay would have seen four frames: the request, its
        // answer, the stream and the event.
        EXPECT_EQ(relayed.size(), 1u); // Only the event.
        for (const auto& frame : relayed)
            EXPECT_EQ(frame.header.kind, EnvelopeKind::Event);

        // A call rides the link; leaving the role ends it with the link.
        release = false;
        auto receipt = co_await phone->enqueueCallRaw(RPCMethod::HostInfo, JSONValue(4), net.client.record.id, callTimeout);
        // The first call made the count 1. At 2 the Mac holds this request unanswered, so stopping
        // the LAN surely meets a call under way.
        co_await until([&] { return macDelegate->count("request") == 2; });
        co_await phone->stopLan();
        // The call ends with its link; it neither waits out its 30 s nor moves to the relay.
        EXPECT_EQ(co_await failureOf(receipt.value()), "Connection lost");
        co_await until([&] { return phoneLinks.seen().size() == 2; });
        EXPECT_EQ(phoneLinks.seen()[1], std::make_pair(net.client.record.id, false));
        const auto left = co_await phone->lanCounts();
        EXPECT_FALSE(left.role);
        EXPECT_FALSE(left.listener);
        EXPECT_FALSE(left.browser);
        // Adding the three counts checks them together: the sum is zero only if each is.
        EXPECT_EQ(left.links + left.endpoints + left.retries, 0u);
        EXPECT_EQ(discovery->browsers(), 0u);
        EXPECT_FALSE(co_await phone->isDirect(net.client.record.id));
        co_await untilDirect(mac, net.phone.record.id, false); // The Mac saw the link end.
        // The Mac's delegate is still waiting in `beforeAnswer`, which refers to locals of this
        // coroutine, so it is let go before the hubs stop.
        release = true;
        co_await phone->stop();
        co_await mac->stop();
        EXPECT_EQ(discovery->advertisements(), 0u);
    });
}

// A call's request goes through the relay before any link; while the Mac works on it a link
// comes up, and either stays, so that the answer takes it, or goes away again, so that the one
// send path finds no usable link and takes the relay. The same pending call completes either way.
TEST(PeerHubLan, AnAnswerTakesTheLinkWhileItIsUsableAndTheRelayOnceItHasGone)
{
    // Both runs are the same up to the moment the link is up, so the route of the answer is the
    // one thing that differs.
    for (const bool linkGoes : {false, true}) {
        SCOPED_TRACE(linkGoes ? "the link goes" : "the link stays");
        runOnThreads(4, [linkGoes](asio::any_io_executor executor) -> asio::awaitable<void> {
            PeerNetwork net(executor);
            const auto discovery = std::make_shared<InProcessDiscovery>();
            auto mac = net.hub(net.client, lanOptions(discovery));
            auto phone = net.hub(net.phone, lanOptions(discovery));
            // Closed from the start, so the answer cannot leave before the link has come up, or
            // come up and gone.
            std::atomic<bool> release = false;
            auto macDelegate = std::make_shared<RecordingDelegate>(echoParams());
            macDelegate->beforeAnswer = [&]() -> asio::awaitable<void> { co_await until([&] { return release.load(); }); };
            co_await mac->setDelegate(macDelegate);
            for (const auto& hub : {mac, phone}) {
                auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
                co_await hub->updatePairings(std::move(list));
                co_await hub->start();
            }

            // No LAN role has been taken yet, so the request can go only through the relay.
            auto receipt = co_await phone->enqueueCallRaw(RPCMethod::HostInfo, JSONValue(5), net.client.record.id, callTimeout);
            co_await until([&] { return macDelegate->count("request") == 1; });
            co_await mac->startLanListener();
            co_await phone->startLanBrowser();
            co_await untilDirect(phone, net.client.record.id);
            co_await untilDirect(mac, net.phone.record.id);
            if (linkGoes) {
                co_await phone->stopLan();
                // The Mac itself must have noticed the end. If the answer were released sooner, it
                // might still choose the dying link and the relay count would vary from run to
                // run.
                co_await untilDirect(mac, net.phone.record.id, false);
            }
            release = true;
            const JSONValue answer = co_await receipt.value();
            EXPECT_EQ(answer["params"], JSONValue(5));
            const auto relayed = net.relay->relayed();
            // With the link up the relay saw the request alone; without it, the request and the
            // answer.
            EXPECT_EQ(relayed.size(), linkGoes ? 2u : 1u);
            EXPECT_EQ(relayed.at(0).header.to, net.client.record.id); // The request.
            // The answer came by another path than the request in one of the runs, yet it must
            // still settle the same pending entry and leave none behind.
            EXPECT_EQ(co_await phone->pendingCallCount(), 0u);
            co_await phone->stop();
            co_await mac->stop();
        });
    }
}

TEST(PeerHubLan, APeerScriptLinksWithTheListenerAndALinkRepeatOfARelayedRequestIsRefused)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        const auto discovery = std::make_shared<InProcessDiscovery>();
        auto mac = net.hub(net.client, lanOptions(discovery));
        auto delegate = std::make_shared<RecordingDelegate>(echoParams());
        co_await mac->setDelegate(delegate);
        {
            // The Mac has two pairings, one with the phone and one with the proxy, so that the
            // last part can dial as a device that is paired but may not link here.
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record), activePairing(net.client.record, net.proxy.record));
            co_await mac->updatePairings(std::move(list));
        }
        co_await mac->start();
        // With false the listener accepts connections without being advertised, so the script is
        // given the port directly.
        co_await mac->startLanListener(false);
        EXPECT_EQ(discovery->advertisements(), 0u);
        const std::uint16_t port = (co_await mac->lanCounts()).port;

        // First over the relay, then again over the link: it runs once.
        const EnvelopeFrame relayedRequest = phoneRequest(net.phone, net.client, "relayed-1");
        // The relayed copy must have run before the script dials, so that the Mac already knows
        // its identifier when the link brings the same frame.
        net.relay->inject(net.client.record.id, AmbrelConnectionEvent{relayedRequest});
        co_await until([&] { return delegate->count("request") == 1; });
        nlohmann::json setup = peerSetup(net.phone, net.client);
        setup["dial"] = port;
        // The very same sealed frame, identifier included: the guard against repeats has to span
        // both paths.
        setup["relayFrame"] = Base64URL::encode(relayedRequest.encoded());
        const nlohmann::json linked = co_await runPeer(setup);
        EXPECT_EQ(linked.value("outcome", ""), "linked");
        // The 7 comes from the script's setup. The sender is the phone's id, under which the
        // script linked.
        const nlohmann::json expected{{"params", {{"n", 7}}}, {"from", net.phone.record.id}};
        EXPECT_EQ(linked.value("response", nlohmann::json()).value("result", nlohmann::json()), expected);
        // One request came by the relay and one was the script's own over the link. Running the
        // repeated frame would make three.
        EXPECT_EQ(delegate->count("request"), 2u);
        EXPECT_EQ(net.relay->relayed().size(), 1u); // The answer to the relayed request only.

        // Records out of counter order end the link.
        for (const char* misorder : {"replay", "reorder"}) {
            // Each round starts from a new setup and a new connection, since the link of the round
            // before was closed.
            nlohmann::json misordering = peerSetup(net.phone, net.client);
            misordering["dial"] = port;
            misordering["afterRequest"] = misorder;
            const nlohmann::json ended = co_await runPeer(misordering);
            EXPECT_EQ(ended.value("closedAfterMisorder", false), true) << misorder;
        }

        // A paired Mac is not a listener's peer.
        nlohmann::json fromMac = peerSetup(net.proxy, net.client);
        fromMac["dial"] = port;
        EXPECT_EQ((co_await runPeer(fromMac)).value("outcome", ""), "closed");
        // The end of the handshake is waited for first, so the check that no link exists is not
        // made too early.
        co_await untilLan(mac, [](const PeerHub::LanCounts& counts) { return counts.handshakes == 0; });
        EXPECT_FALSE(co_await mac->isDirect(net.proxy.record.id));
        co_await mac->stop();
    });
}

// Runs the handshake directly, without a hub, against a script that breaks one rule per row. Each
// row must give our side the expected error and the script a closed connection. The last part
// turns the roles round and makes us the dialer.
TEST(LanHandshake, RefusesAMisbehavingPeerAndClosesItsConnection)
{
    struct Case {
        const char* name;
        nlohmann::json misbehaviour;
        // Doubles as a marker: a row with "closed" is the one that needs the clock moved.
        std::string error;
    };
    // Nonces of 31 and 33 bytes are both refused, so the length must match exactly and is not just
    // a minimum or a maximum. "client-mac" has to equal the id of `net.client`, or that row would
    // test an unpaired id.
    const std::vector<Case> cases{
        {"version 2", {{"helloVersion", 2}}, "bad hello"},
        {"31-byte nonce", {{"nonceBytes", 31}}, "bad hello"},
        {"33-byte nonce", {{"nonceBytes", 33}}, "bad hello"},
        {"our own nonce", {{"echoNonce", true}}, "bad hello"},
        {"empty id", {{"helloId", ""}}, "bad hello"},
        {"our own id", {{"helloId", "client-mac"}}, "bad hello"},
        {"unpaired id", {{"helloId", "stranger"}}, "not paired"},
        {"broken confirmation", {{"breakConfirmation", true}}, "confirmation failed"},
        {"silence after the hello", {{"silentAfterHello", true}}, "closed"},
    };
    runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        // Handshake time-outs run on this clock, so a slow machine cannot trigger one in the rows
        // that should fail for another reason.
        const auto clock = std::make_shared<ManualWaitClock>();
        LanLinkOptions options;
        options.clock = clock;
        const auto channel = std::make_shared<AmbrelProtocol::PairChannel>(
            net.client.identity, net.client.record.id, net.phone.record.id, net.phone.record.agreementKey);
        TemporaryFolder folder;
        for (const Case& row : cases) {
            // A new port for each row, so a connection left over from one row cannot reach the
            // next.
            LoopbackAcceptor acceptor(executor);
            // A probe is queued before the peer: the handshake must run with the peer all the same.
            const tcp::socket probe = co_await portProbe(executor, acceptor.port());
            // One file per row: a shared name would let `portIn` read the port of the row before.
            const std::filesystem::path peerPortFile = folder.path() / row.name;
            nlohmann::json setup = peerSetup(net.phone, net.client);
            setup.update(row.misbehaviour);
            setup["dial"] = acceptor.port();
            setup["sourcePortFile"] = peerPortFile.string();
            auto ours = [&]() -> asio::awaitable<std::string> {
                // The script's source port is what tells it from the probe. `acceptFrom` closes
                // the probe and goes on to the connection with this port.
                const std::uint16_t peerPort = co_await portIn(peerPortFile);
                auto socket = co_await acceptor.acceptFrom(peerPort);
                std::string id = net.client.record.id;
                // Left empty because a listener cannot know beforehand who will dial; the lookup
                // decides by the id in the hello.
                std::optional<std::string> expected;
                auto lookup = LanPair::lookup(net.phone.record.id, channel);
                LanLinkOptions copy = options;
                co_return co_await failureOf(LanLink::handshake(
                    std::move(socket), LanRole::Listener, std::move(id), std::move(expected), std::move(lookup), std::move(copy)));
            };
            // The time-out is advanced while the handshake waits, so both run at once.
            auto advance = [&]() -> asio::awaitable<void> {
                // Just the silent script leaves us waiting. The other rows fail by themselves, and
                // waiting there for a pending time-out could go on after the handshake had ended.
                if (row.error == "closed")
                    co_await clock->advanceWhenPending(seconds(5));
            };
            // All three run at once. `advance` returns nothing, so the operator drops it and two
            // results remain: the script's report and our failure text.
            auto [peer, failure] = co_await (runPeer(setup) && (ours() && advance()));
            const std::string expected
                = row.error == "closed" ? LanLinkError::closed().what() : LanLinkError::handshake(row.error).what();
            EXPECT_EQ(failure, expected) << row.name;
            // The script must see the connection close too; an error on our side alone would leave
            // the peer waiting.
            EXPECT_EQ(peer.value("outcome", ""), "closed") << row.name;
        }

        // A dialled peer that answers as another device. The connection is made here, so that
        // the peer can tell it from a probe that comes first.
        nlohmann::json setup = peerSetup(net.phone, net.client);
        // Now the script listens. It writes its port to the first file and learns from the second
        // which source port is ours.
        setup["listen"] = (folder.path() / "port").string();
        setup["dialerPortFile"] = (folder.path() / "dialer").string();
        setup["helloId"] = "other-phone";
        auto dial = [&]() -> asio::awaitable<std::string> {
            const std::uint16_t port = co_await portIn(folder.path() / "port");
            // Connected before our own connection, so the script meets a stranger first. It is
            // held until the dial has ended.
            const tcp::socket probe = co_await portProbe(executor, port);
            Platform::Strand strand = asio::make_strand(executor);
            tcp::socket connection(strand);
            co_await connection.async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
            // Written after connecting, since the local port is known only then.
            writePort(folder.path() / "dialer", connection.local_endpoint().port());
            auto socket = LanSocket::accepted(std::move(strand), std::move(connection));
            std::string id = net.client.record.id;
            std::optional<std::string> expected = net.phone.record.id;
            // The lookup would find a channel for "other-phone", so the refusal can come only from
            // the comparison with the expected id and not from a missing pairing.
            auto lookup = LanPair::lookup("other-phone", channel);
            LanLinkOptions copy = options;
            co_return co_await failureOf(LanLink::handshake(
                std::move(socket), LanRole::Dialer, std::move(id), std::move(expected), std::move(lookup), std::move(copy)));
        };
        auto [peer, failure] = co_await (runPeer(setup) && dial());
        EXPECT_EQ(failure, LanLinkError::handshake("unexpected peer").what());
        EXPECT_EQ(peer.value("outcome", ""), "closed");
    });
}

// Fills the listener with connections that say nothing, each of which keeps its handshake open,
// and then looks at what happens to one more.
TEST(PeerHubLan, AListenerRunsAtMostEightHandshakesAtOnce)
{
    runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto mac = net.hub(net.client, lanOptions(std::make_shared<InProcessDiscovery>()));
        co_await mac->startLanListener();
        const tcp::endpoint listener(boost::asio::ip::make_address("127.0.0.1"), (co_await mac->lanCounts()).port);
        // Holds the sockets open. Were one destroyed, its handshake would end and free a place too
        // early.
        std::vector<std::unique_ptr<tcp::socket>> waiting;
        auto connect = [&]() -> asio::awaitable<std::unique_ptr<tcp::socket>> {
            auto socket = std::make_unique<tcp::socket>(executor);
            co_await socket->async_connect(listener, asio::use_awaitable);
            co_return socket;
        };
        // Whether the listener answers with its hello (a handshake runs) or closes at once.
        auto answered = [](tcp::socket& socket) -> asio::awaitable<bool> {
            // The listener sends its hello without waiting for ours, so a few bytes are enough to
            // tell. They are consumed by the read, so each socket is asked once.
            std::array<std::uint8_t, 4> prefix{};
            // Errors are returned and not thrown, because a closed connection is one of the two
            // expected outcomes.
            auto [error, size] = co_await asio::async_read(socket, asio::buffer(prefix), Platform::noThrow);
            co_return !error && size == prefix.size();
        };
        for (int index = 0; index < 8; ++index)
            waiting.push_back(co_await connect());
        // Connecting succeeds before the hub has taken the connection, so the ninth must wait
        // until all eight are counted, or it might take one of the places.
        co_await untilLan(mac, [](const PeerHub::LanCounts& counts) { return counts.handshakes == 8; });
        auto ninth = co_await connect();
        EXPECT_FALSE(co_await answered(*ninth));
        // The eight were answered as usual: turning the ninth away did not disturb them.
        for (auto& socket : waiting)
            EXPECT_TRUE(co_await answered(*socket));

        waiting.front()->close(); // One handshake ends, which makes room for the next.
        // The hub notices the closed socket a little later. A tenth connection made before that
        // would be refused like the ninth.
        co_await untilLan(mac, [](const PeerHub::LanCounts& counts) { return counts.handshakes == 7; });
        auto tenth = co_await connect();
        EXPECT_TRUE(co_await answered(*tenth));
        co_await untilLan(mac, [](const PeerHub::LanCounts& counts) { return counts.handshakes == 8; });
        co_await mac->stop(); // Ends the handshakes still waiting.
        EXPECT_EQ((co_await mac->lanCounts()).handshakes, 0);
    });
}

// Uses two manual clocks: the network's clock paces the dial attempts, the link's clock measures
// silence on an open link. Each can be moved without waking waits on the other.
TEST(PeerHubLan, ADialerBacksOffAndASilentLinkFailsItsCallsAndIsDialledAgainAfterASecond)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        const auto discovery = std::make_shared<InProcessDiscovery>();
        const auto linkClock = std::make_shared<ManualWaitClock>();
        PeerHubOptions options = lanOptions(discovery);
        options.lanLink.clock = linkClock;
        // The uptime is built on the link's clock, so the silence the link measures advances
        // together with its waits.
        options.lanLink.uptime = std::make_shared<ManualUptime>(linkClock);
        auto phone = net.hub(net.phone, options);
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await phone->updatePairings(std::move(list));
        }
        co_await phone->start();
        co_await phone->startLanBrowser();

        std::uint16_t closedPort = 0;
        {
            // The acceptor takes a free port and gives it up at the end of the block, which leaves
            // a number where a dial is refused.
            LoopbackAcceptor unused(executor);
            closedPort = unused.port();
        }
        // Returns what `publish` gives, which must be kept: the old entry is taken back below by
        // resetting it.
        const auto advertised = [&](std::uint16_t port) {
            return discovery->publish(LanLinkConfig::serviceType,
                Discovery::Result{"Ambrel-client-m", {"127.0.0.1", port}, std::map<std::string, std::string>{{"id", "client-mac"}}});
        };
        auto nobody = advertised(closedPort);
        // The wait grows from 1 to 30 s and then stays: the second 30 shows the ceiling. Each step
        // needs a wait to be pending before the clock moves, so no attempt is skipped.
        for (const double wait : {1.0, 2.0, 5.0, 15.0, 30.0, 30.0})
            co_await net.clock->advanceWhenPending(seconds(wait));
        co_await net.clock->untilPending(seconds(30));

        TemporaryFolder folder;
        nlohmann::json setup = peerSetup(net.client, net.phone);
        setup["listen"] = (folder.path() / "port").string();
        // The script completes the handshake and then answers nothing, so the link looks open
        // while the peer is silent.
        setup["silentAfterLink"] = true;
        auto scenario = [&]() -> asio::awaitable<void> {
            const std::uint16_t port = co_await portIn(folder.path() / "port");
            // The hub is in a 30 s wait at this point, and the network's clock is not moved again.
            // The link can therefore come up only because the new address ends that wait.
            auto listening = advertised(port); // A moved peer is dialled at once.
            nobody.reset();
            co_await untilDirect(phone, net.client.record.id);
            auto receipt = co_await phone->enqueueCallRaw(RPCMethod::HostInfo, JSONValue(1), net.client.record.id, callTimeout);
            // Four steps of 2 s make 8 s without a word from the peer, after which the link is
            // given up and the call fails with it.
            for (int tick = 0; tick < 4; ++tick)
                co_await linkClock->advanceWhenPending(seconds(2));
            EXPECT_EQ(co_await failureOf(receipt.value()), "Connection lost");
            // The pending wait is 1 s again and not 30.
            co_await net.clock->untilPending(seconds(1)); // Linked once, the back-off starts again.
            co_await phone->stop();
        };
        const nlohmann::json peer = co_await (runPeer(setup) && scenario());
        EXPECT_EQ(peer.value("outcome", ""), "linked");
        // The call that failed with the link was not sent again through the relay.
        EXPECT_EQ(net.relay->relayed().size(), 0u);
    });
}

TEST(PeerHubLan, AFailedBrowserOrListenerIsMadeAgainAfterFiveSeconds)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        const auto discovery = std::make_shared<InProcessDiscovery>();
        auto phone = net.hub(net.phone, lanOptions(discovery));
        co_await phone->startLanBrowser();
        EXPECT_EQ(discovery->browsers(), 1u);
        discovery->failBrowsers();
        // Waiting for the pending 5 s shows that the hub has seen the failure, so the browser must
        // be gone when the counts are read next.
        co_await net.clock->untilPending(seconds(5));
        EXPECT_FALSE((co_await phone->lanCounts()).browser);
        net.clock->advance(seconds(5));
        // The new browser is made by the hub's own coroutine some time after the clock moves,
        // hence the wait.
        co_await until([&] { return discovery->browsers() == 1; });
        // The role outlives the failed browser; it is what tells the hub to make another.
        EXPECT_EQ((co_await phone->lanCounts()).role, LanRole::Dialer);
        co_await phone->stop();

        // A listener that cannot be made keeps its role and is tried again, without end.
        PeerHubOptions unusable = lanOptions(discovery);
        // Binding to an address the machine does not have fails at once, without depending on a
        // port being taken.
        unusable.lanListenAddress = "192.0.2.1"; // Not an address of this machine.
        auto mac = net.hub(net.client, unusable);
        co_await mac->startLanListener(false);
        // Each round finds the role kept and no listener, then lets the 5 s pass, which leads to
        // the next failed attempt.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto counts = co_await mac->lanCounts();
            EXPECT_EQ(counts.role, LanRole::Listener);
            EXPECT_FALSE(counts.listener);
            co_await net.clock->advanceWhenPending(seconds(5));
        }
        // After three rounds another wait of the same length is pending, so the delay does not
        // grow as the dialer's does.
        co_await net.clock->untilPending(seconds(5));
        co_await mac->stopLan();
        // Leaving the role must also cancel the pending retry, or it would bring a listener back
        // later. The phone was stopped above, so it adds no waits of its own.
        co_await until([&] { return net.clock->pendingWaits().empty(); });
        EXPECT_EQ(discovery->advertisements(), 0u);
        co_await mac->stop();
    });
}

} // namespace PeerHubLanTests

#pragma once

#include "Ambrel/Dispatch/DispatchHarness.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Proxy/ProxyRoutingModel.hpp"
#include "Ambrel/Proxy/RoutingErrors.hpp"
#include "Ambrel/Screen/NativeControlLease.hpp"
#include "Ambrel/Tunnels/TunnelService.hpp"
#include "AmbrelClient/Peer/Calls/PeerMessenger.hpp"
#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AsyncTestSupport.hpp"

#include <boost/asio/strand.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace RoutingHarness {

using AmbrelClient::Device;
using AmbrelClient::DeviceKind;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using DispatchHarness::CallLog;
using Seconds = std::chrono::duration<double>;

// Fixed ids, so expected log lines can be written out. clientA doubles as the local device of
// withLink and as the client side of upstreamPairing, and these must stay equal.
inline constexpr const char* clientA = "0A1B2C3D-4E5F-4061-8273-849506A7B8C9";
inline constexpr const char* clientB = "1B2C3D4E-5F60-4172-8384-95A6B7C8D9E0";
inline constexpr const char* phone = "2C3D4E5F-6071-4283-9495-A6B7C8D9E0F1";
inline constexpr const char* strangerPhone = "3D4E5F60-7182-4394-A5A6-B7C8D9E0F1A2";

// The device is online and has no agreement key set here; upstreamPairing and upstreamDevice add
// the key themselves.
inline Device makeDevice(std::string id, DeviceKind kind, std::optional<AmbrelProtocol::MacRole> role = std::nullopt,
    std::string name = "Device")
{
    Device device;
    device.id = std::move(id);
    device.kind = kind;
    device.macRole = role;
    device.name = std::move(name);
    device.model = "Model";
    device.online = true;
    return device;
}

inline Device phoneDevice(std::string id = phone)
{
    return makeDevice(std::move(id), DeviceKind::IOS, std::nullopt, "Phone");
}

inline Device clientMac(std::string id = clientA)
{
    return makeDevice(std::move(id), DeviceKind::Mac, AmbrelProtocol::MacRole::Client, "Client");
}

// Takes the parameters as JSON text and parses them, so the text has to be valid JSON; by default
// it is an empty object.
inline RPCRequest makeRequest(std::string id, RPCMethod method, const std::string& params = "{}")
{
    return RPCRequest{std::move(id), method, Foundation::JSONValue::parse(params)};
}

// Holds the lease for `holder`; a release by anyone else leaves it.
class RecordingLease : public Ambrel::Screen::NativeControlLease {
public:
    explicit RecordingLease(CallLog& log)
        : log_(log)
    {
    }
    std::optional<std::string> owner() const override { return holder; }
    // Records the attempt but grants nothing and leaves `holder` alone. A test that needs a lease
    // in force sets `holder` directly.
    std::optional<AmbrelProtocol::InputLease> acquire(std::string, std::uint32_t) override
    {
        log_.add("lease.acquire");
        return std::nullopt;
    }
    void input(const AmbrelProtocol::ScreenInputParams&, const std::string&, AmbrelProtocol::ScreenTarget) override
    {
        log_.add("lease.input");
    }
    void release(const std::string& peer) override
    {
        // An empty holder also differs from the peer, so a release without a lease returns here
        // too. Returning before the log line means that only a release with an effect shows up in
        // the log.
        if (holder != peer)
            return;
        log_.add("lease.release " + peer);
        holder.reset();
    }
    void release() override
    {
        // Unlike the release by peer, this one is logged even when nobody holds the lease.
        log_.add("lease.release all");
        holder.reset();
    }

    std::optional<std::string> holder;

private:
    CallLog& log_;
};

// Each operation writes one line with the peer, plus the tunnel id where it has one, and completes
// without suspending or opening a connection.
class RecordingTunnels : public Ambrel::Tunnels::TunnelService {
public:
    RecordingTunnels(asio::any_io_executor executor, CallLog& log)
        : strand_(asio::make_strand(executor))
        , log_(log)
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    asio::awaitable<void> open(std::string peer, std::uint32_t tunnelId, std::int64_t) override
    {
        log_.add("tunnels.open " + peer + " " + std::to_string(tunnelId));
        co_return;
    }
    asio::awaitable<void> write(std::string peer, std::uint32_t tunnelId, Foundation::Bytes data) override
    {
        // Logs the byte count, not the content: three bytes for tunnel 7 end in " 7 3".
        log_.add("tunnels.write " + peer + " " + std::to_string(tunnelId) + " " + std::to_string(data.size()));
        co_return;
    }
    asio::awaitable<void> end(std::string peer, std::uint32_t tunnelId) override
    {
        log_.add("tunnels.end " + peer + " " + std::to_string(tunnelId));
        co_return;
    }
    asio::awaitable<void> close(std::string peer, std::uint32_t tunnelId) override
    {
        log_.add("tunnels.close " + peer + " " + std::to_string(tunnelId));
        co_return;
    }
    asio::awaitable<void> closeTunnels(std::string peer) override
    {
        log_.add("tunnels.closeTunnels " + peer);
        // The hook runs after the log line and before the caller's await completes, so a test can
        // look at the state that the routing has at the moment of closing.
        if (onCloseTunnels)
            onCloseTunnels(peer);
        co_return;
    }

    // Called on the service's strand with each peer whose tunnels close.
    std::function<void(const std::string&)> onCloseTunnels;

private:
    Platform::Strand strand_;
    CallLog& log_;
};

// A gateway that writes down each call as "<method> <origin> <name> <seconds>" and answers
// with `answer`, which may throw.
class ScriptedGateway : public AmbrelClient::ProxyGateway {
public:
    using Answer = std::function<RPCResponse(const RPCRequest&, const std::string& origin)>;

    // Keeps the full request beside the origin, name and timeout, for tests that need more than
    // the lines of summary().
    struct Call {
        RPCRequest request;
        std::string origin;
        std::string name;
        double seconds = 0;
    };

    asio::awaitable<RPCResponse> call(
        RPCRequest request, std::string origin, std::string name, std::chrono::duration<double> timeout) override
    {
        {
            // The call is recorded before it is answered, so it stays in the list even if `answer`
            // throws. The inner scope frees the mutex first: the mutex is not recursive, and an
            // answer that reads calls() or summary() would otherwise deadlock.
            std::lock_guard lock(mutex_);
            calls_.push_back(Call{request, origin, name, timeout.count()});
        }
        // `answer` runs without the lock, so calls on different threads may be inside it at the
        // same time; state that it shares needs its own protection. Without an answer the reply is
        // {"ok":true} under the request's own id.
        if (answer)
            co_return answer(request, origin);
        co_return RPCResponse{request.id, Foundation::JSONValue::object({{"ok", true}}), std::nullopt};
    }
    asio::awaitable<void> select(std::optional<std::string> upstream) override
    {
        // Holding a lock_guard is fine in this coroutine because it has no co_await: the mutex is
        // released on the thread that took it. An empty upstream is recorded as well, as its own
        // entry.
        std::lock_guard lock(mutex_);
        selections.push_back(std::move(upstream));
        co_return;
    }
    asio::awaitable<void> stream(AmbrelProtocol::StreamFrame frame, std::string origin) override
    {
        std::lock_guard lock(mutex_);
        streams.emplace_back(std::move(frame), std::move(origin));
        co_return;
    }
    asio::awaitable<void> detach(std::string origin) override
    {
        std::lock_guard lock(mutex_);
        detached.push_back(std::move(origin));
        co_return;
    }
    asio::awaitable<AmbrelClient::ProxyInputTask> enqueueInput(
        AmbrelProtocol::ScreenInputParams, std::string, std::string) override
    {
        throw std::logic_error("These tests send no screen input.");
        // Though not reached, the co_return makes this function a coroutine. The exception
        // therefore surfaces when the result is awaited, not when the function is called.
        co_return AmbrelClient::ProxyInputTask{};
    }

    std::vector<Call> calls() const
    {
        // Returns a copy made under the lock, so the caller can go through it while further calls
        // arrive.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Each call as "<method> <origin> <name> <seconds>".
    std::vector<std::string> summary() const
    {
        std::vector<std::string> lines;
        // Works on the copy from calls(), so the mutex is not held while the lines are built. The
        // cast drops fractions of a second: a timeout of 2.9 is written as 2.
        for (const auto& call : calls())
            lines.push_back(AmbrelProtocol::toWire(call.request.method) + " " + call.origin + " " + call.name + " "
                + std::to_string(static_cast<int>(call.seconds)));
        return lines;
    }

    // Set this before the first call is made, since call() reads it without the lock.
    Answer answer;
    // What was selected, streamed and detached, in order; read once the test's work has ended.
    std::vector<std::optional<std::string>> selections;
    std::vector<std::pair<AmbrelProtocol::StreamFrame, std::string>> streams;
    std::vector<std::string> detached;

private:
    // Mutable so that the const calls() can lock it. It also guards the writes to the three public
    // lists above, but a test reading those lists directly does not take it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// A peer hub that writes down what it is asked to send; every send succeeds.
class RecordingHub : public AmbrelClient::PeerMessenger {
public:
    // Holds the arguments of one send, so a test can check the envelope kind and options along
    // with the message.
    struct Sent {
        AmbrelProtocol::AppMessage message;
        std::string peer;
        AmbrelProtocol::EnvelopeKind kind;
        AmbrelClient::OutgoingOptions options;
    };

    asio::awaitable<void> send(AmbrelProtocol::AppMessage message, std::string peer, AmbrelProtocol::EnvelopeKind kind,
        AmbrelClient::OutgoingOptions options) override
    {
        // Sends may come from several threads, so the append is locked. The order in `sent` is the
        // order in which the sends got the lock.
        std::lock_guard lock(mutex_);
        sent.push_back(Sent{std::move(message), std::move(peer), kind, std::move(options)});
        co_return;
    }
    asio::awaitable<void> sendStream(AmbrelProtocol::StreamFrame frame, std::string peer) override
    {
        std::lock_guard lock(mutex_);
        streams.emplace_back(std::move(frame), std::move(peer));
        co_return;
    }
    asio::awaitable<void> cancelCalls(std::string peer) override
    {
        std::lock_guard lock(mutex_);
        cancelled.push_back(std::move(peer));
        co_return;
    }

    // These lists are read without the mutex, so a test should look at them only after the work
    // that sends has finished.
    std::vector<Sent> sent;
    std::vector<std::pair<AmbrelProtocol::StreamFrame, std::string>> streams;
    std::vector<std::string> cancelled;

private:
    std::mutex mutex_;
};

// The application model as proxy routing sees it, with every service a recording stand-in.
// Built and used inside one run of an io_context.
class FakeRoutingModel : public Ambrel::Proxy::RoutingHost,
                         public Ambrel::Proxy::RoutingRelay,
                         public Ambrel::Proxy::ProxyPicture {
public:
    using Dispatch = std::function<asio::awaitable<RPCResponse>(RPCRequest, Device)>;

    // In the initializer of the member `mode`, the inner name is the parameter, not the member.
    // The services receive `log` by reference and the desktop also gets `main`, so both members
    // have to exist before them.
    FakeRoutingModel(asio::any_io_executor executor, AmbrelProtocol::MacRole role,
        std::optional<Ambrel::Host::ClientExecutionMode> mode)
        : main(asio::make_strand(executor))
        , mode(role, mode)
        , screenService(std::make_shared<DispatchHarness::RecordingScreenService>(executor, log, true))
        , tunnelService(std::make_shared<RecordingTunnels>(executor, log))
        , guestDesktop(main, log)
        , lease(log)
    {
    }

    bool switchingClientMode() const override { return switching; }
    Ambrel::Host::ExecutionMode executionMode() const override { return mode; }
    std::shared_ptr<const Ambrel::Host::HostConfig> hostConfig() const override
    {
        return store ? store->config() : std::make_shared<const Ambrel::Host::HostConfig>(config);
    }
    void setUpstreamProxy(const std::string& proxyID, const std::optional<std::string>& trustedKey) override
    {
        hostFile().setUpstreamProxy(proxyID, trustedKey);
    }
    void trustProxyKey(const std::string& proxyID, const std::string& agreementKey) override
    {
        hostFile().trustProxyKey(proxyID, agreementKey);
    }
    std::vector<Device> pairedDevices() const override { return paired; }
    std::shared_ptr<AmbrelClient::PeerMessenger> hub() const override { return peerHub; }
    std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const override { return proxyGateway; }
    asio::awaitable<RPCResponse> dispatch(RPCRequest request, Device requester) override
    {
        dispatched.push_back(std::make_pair(request, requester));
        if (dispatcher)
            co_return co_await dispatcher(std::move(request), std::move(requester));
        co_return RPCResponse{request.id, Foundation::JSONValue::object({{"served", true}}), std::nullopt};
    }
    void admitOrigin(const std::string& principal, const std::string& clientID) override
    {
        gateways.withLock([&](auto& admitted) { admitted[principal] = clientID; });
    }
    void forgetOrigin(const std::string& principal) override
    {
        gateways.withLock([&](auto& admitted) { admitted.erase(principal); });
    }
    Ambrel::Screen::NativeControlLease& nativeControl() override { return lease; }
    Ambrel::Screen::GuestDesktopService& desktop() override { return guestDesktop; }
    std::shared_ptr<Ambrel::Screen::ScreenService> screen() override { return screenService; }
    std::shared_ptr<Ambrel::Tunnels::TunnelService> tunnels() override { return tunnelService; }
    std::shared_ptr<AmbrelClient::ProjectSyncStore> projectSync() override { return projectSyncStore; }

    Ambrel::Host::HostStore& hostFile()
    {
        if (!store)
            throw std::logic_error("The test gave the model no host file.");
        return *store;
    }
    std::shared_ptr<AmbrelClient::APIClient> api() const override { return apiClient; }
    std::vector<AmbrelClient::Pairing> pairings() const override { return pairingList; }
    std::optional<std::string> localDeviceId() const override { return localID; }
    // Fetches the pairings from the service when the test gave one.
    asio::awaitable<void> refreshPairings() override
    {
        log.add("refreshPairings");
        if (apiClient) {
            auto fetch = apiClient->pairings();
            pairingList = co_await std::move(fetch);
        }
    }
    const std::vector<AmbrelProtocol::SessionSummary>& summaries() const override { return summaryList; }
    void setSummaries(std::vector<AmbrelProtocol::SessionSummary> value) override { summaryList = std::move(value); }
    void setRemoteHost(std::optional<AmbrelProtocol::HostInfo> value) override { remoteHost = std::move(value); }
    bool hasRemoteHost() const override { return remoteHost.has_value(); }
    void setUsage(AmbrelProtocol::UsageReport value) override { usage = std::move(value); }
    void setLastError(std::optional<std::string> value) override { lastError = std::move(value); }
    void setLastFailure(std::exception_ptr failure) override
    {
        lastError = Ambrel::Proxy::rpcError(std::move(failure), AmbrelProtocol::RPCErrorInfo::Code::Unavailable).message;
    }
    void showLocalTimeline(std::string sessionID, std::vector<AmbrelProtocol::TimelineOp> ops) override
    {
        log.add("timeline " + sessionID + " " + std::to_string(ops.size()));
    }
    void updateRemoteSessionSync(AmbrelProtocol::SessionSummary summary) override
    {
        log.add("sync " + summary.id);
    }
    asio::awaitable<void> loadPendingAgentSettings(std::string agent, bool refresh) override
    {
        log.add("load " + agent + (refresh ? " refresh" : ""));
        co_return;
    }

    // Keeps the configuration in a host file from now on, starting from `config`.
    void useHostFile(const std::filesystem::path& file)
    {
        store = std::make_unique<Ambrel::Host::HostStore>(file);
        // Replaces the whole stored configuration with `config`, so settings made on the model
        // beforehand carry over. Set `config` first; afterwards, changes have to go through the
        // store.
        store->update([this](Ambrel::Host::HostConfig& stored) { stored = config; });
    }

    // Runs one member of the routing on the main strand, as the application does.
    template <typename T>
    asio::awaitable<T> onMain(asio::awaitable<T> work)
    {
        // The work is moved because an awaitable has a single owner and can be awaited once.
        co_return co_await Platform::onStrand(main, std::move(work));
    }

    // Members are built in the order of declaration, so `main` and `log` must stay ahead of the
    // services that take them. Destruction runs the other way round, and the log outlives the
    // model's references to it.
    Platform::Strand main;
    CallLog log;
    bool switching = false;
    Ambrel::Host::ExecutionMode mode;
    Ambrel::Host::HostConfig config;
    std::vector<Device> paired;
    std::shared_ptr<AmbrelClient::PeerMessenger> peerHub;
    std::shared_ptr<AmbrelClient::ProxyGateway> proxyGateway;
    Dispatch dispatcher;
    std::vector<std::pair<RPCRequest, Device>> dispatched;
    Ambrel::Support::Locked<std::map<std::string, std::string>> gateways{{}};
    std::shared_ptr<DispatchHarness::RecordingScreenService> screenService;
    std::shared_ptr<RecordingTunnels> tunnelService;
    std::shared_ptr<AmbrelClient::ProjectSyncStore> projectSyncStore;
    DispatchHarness::RecordingGuestDesktop guestDesktop;
    RecordingLease lease;

    // Null until useHostFile is called; hostConfig() and hostStore() both decide by it.
    std::unique_ptr<Ambrel::Host::HostStore> store;
    std::shared_ptr<AmbrelClient::APIClient> apiClient;
    std::vector<AmbrelClient::Pairing> pairingList;
    std::optional<std::string> localID;
    std::vector<AmbrelProtocol::SessionSummary> summaryList;
    std::optional<AmbrelProtocol::HostInfo> remoteHost;
    AmbrelProtocol::UsageReport usage;
    std::optional<std::string> lastError;
};

// The same id and key appear in the pairing, the reported device and the trusted keys of withLink.
// A test makes the upstream untrusted by changing one of them.
inline constexpr const char* proxyID = "4E5F6071-8293-44A5-B6B7-C8D9E0F1A2B3";
inline constexpr const char* proxyKey = "proxy-key";

inline AmbrelClient::Pairing upstreamPairing(std::string id = "pairing-1")
{
    // The Proxy takes the `mac` side and the Client the `ios` side, although the Client is a Mac
    // too. The `ios` id equals the model's localID in withLink, which marks this pairing as the
    // local device's own.
    AmbrelClient::Pairing pairing;
    pairing.id = std::move(id);
    pairing.macDeviceId = proxyID;
    pairing.iosDeviceId = clientA;
    pairing.status = AmbrelClient::PairingStatus::Active;
    pairing.mac = makeDevice(proxyID, DeviceKind::Mac, AmbrelProtocol::MacRole::Proxy, "Proxy");
    pairing.mac.agreementKey = proxyKey;
    pairing.ios = clientMac();
    return pairing;
}

// The upstream Proxy as the peer hub reports it.
inline Device upstreamDevice(std::string agreementKey = proxyKey)
{
    // With the default key the device matches the trusted entry of withLink; another key gives a
    // Proxy with a known id but a different key.
    Device device = makeDevice(proxyID, DeviceKind::Mac, AmbrelProtocol::MacRole::Proxy, "Proxy");
    device.agreementKey = std::move(agreementKey);
    return device;
}

// A Client in Proxy mode whose upstream Proxy is paired, online and trusted.
struct LinkRig {
    // The references point to locals of withLink and are valid only while the body runs. The
    // gateway and hub are the same objects that the model holds, here under their concrete types
    // so that their records can be read.
    FakeRoutingModel& model;
    Ambrel::Proxy::ProxyRouting& routing;
    std::shared_ptr<ScriptedGateway> gateway;
    std::shared_ptr<RecordingHub> hub;
};

// Runs `body` on a context of three threads.
template <typename Body>
void withLink(std::optional<Ambrel::Host::ClientExecutionMode> mode, Body body, AmbrelProtocol::MacRole role = AmbrelProtocol::MacRole::Client)
{
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        FakeRoutingModel model(executor, role, mode);
        // Only the phone is listed as a paired device; the upstream Proxy is known through the
        // pairing and the configuration.
        model.paired = {phoneDevice()};
        model.localID = clientA;
        model.pairingList = {upstreamPairing()};
        model.config.upstreamProxyID = proxyID;
        model.config.trustedProxyKeys = {{proxyID, proxyKey}};
        auto gateway = std::make_shared<ScriptedGateway>();
        auto hub = std::make_shared<RecordingHub>();
        model.proxyGateway = gateway;
        model.peerHub = hub;
        // Created after the model is filled, on the model's own main strand. As the later local it
        // is also destroyed first, so its reference to the model stays valid.
        Ambrel::Proxy::ProxyRouting routing(model.main, model);
        LinkRig rig{model, routing, gateway, hub};
        // The rig goes away once the body completes, so the body has to await whatever it starts
        // that uses the rig.
        co_await body(rig);
    });
}

} // namespace RoutingHarness

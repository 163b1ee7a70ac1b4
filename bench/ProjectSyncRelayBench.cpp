// The two-way sync before a message, with the Proxy behind a relay and two peer hubs (sealed,
// framed and opened as between two Macs), beside a tunnel's stream frames over the same hubs.
// BM_SyncBeforeAMessage: a second sync of 5,000 unchanged 4 KiB files and a sync after one of
// them changed, file by file and the Git way, which new bindings take, over the in-memory relay.
// BM_BulkBesideTheTunnel: the upload of 64 MiB in four files (their bytes as sync data frames)
// against 64 MiB of 64 KiB tunnel frames over the in-memory relay, which costs nothing, so its
// tunnel row is the hubs' own ceiling; download_to_tunnel the same files downloaded, their
// bytes sent by the Proxy's hub as sync data frames, and project_download_MBps the same files
// brought by Download Project into a new folder. BM_BulkBesideTheTunnelOnTheServiceRelay:
// the same over the account service's relay, each hub on a relay connection of its own, as
// users' computers meet; it needs node and the service's node_modules. Run by hand; read the
// counters. Goals: unchanged_ms and git_unchanged_ms at most 300, one_changed_ms and
// git_one_changed_ms at most 500, bulk_to_tunnel at least 0.5 on the service's relay.
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AsyncTestSupport.hpp"
#include "ServiceRelayMeeting.hpp"
#include "SyncHarness.hpp"
#include "TwoPeerHubs.hpp"
#include "TwoWayHarness.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
using AmbrelProtocol::RPCErrorInfo;
using Ambrel::Sync::ProjectSynchronizerTestAccess;
using AmbrelProtocol::StreamFrame;
using Clock = std::chrono::steady_clock;

constexpr int fileCount = 5000;
constexpr std::size_t fileBytes = 4096;
constexpr int bulkFiles = 4;
constexpr std::size_t bulkFileBytes = 16 * 1024 * 1024;
constexpr std::size_t frameBytes = 64 * 1024;
constexpr int repeats = 5;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string randomBytes(std::mt19937_64& random, std::size_t size)
{
    std::string content(size, '\0');
    for (auto& byte : content)
        byte = static_cast<char>(random());
    return content;
}

std::string smallFileName(int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "d%03d/f%04d.txt", index / 50, index);
    return name;
}

// The Proxy's hub: project sync requests go to the harness's Proxy, stream frames are counted.
class ProxyDelegate final : public AmbrelClient::PeerHubDelegate {
public:
    asio::awaitable<AmbrelProtocol::RPCResponse> handleRequest(AmbrelClient::PeerHub&,
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device) override
    {
        co_return co_await proxy->call(std::move(request), "mac-ui", "Mac", std::chrono::seconds(90));
    }
    asio::awaitable<void> handleEvent(AmbrelClient::PeerHub&, AmbrelProtocol::HostEvent, AmbrelClient::Device) override
    {
        co_return;
    }
    asio::awaitable<void> handleStream(AmbrelClient::PeerHub&, StreamFrame frame, AmbrelClient::Device) override
    {
        if (std::holds_alternative<StreamFrame::SyncData>(frame.value)) {
            co_await proxy->stream(std::move(frame), "mac-ui");
            co_return;
        }
        frames.release();
    }

    std::shared_ptr<SyncHarness::ProxyGateway> proxy;
    std::counting_semaphore<> frames{0};
};

// The Client's hub: the Proxy's sync data goes to the Client's store, as the routing hands it
// over from the trusted Proxy.
class ClientDelegate final : public AmbrelClient::PeerHubDelegate {
public:
    asio::awaitable<AmbrelProtocol::RPCResponse> handleRequest(AmbrelClient::PeerHub&,
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device) override
    {
        co_return AmbrelProtocol::RPCResponse{
            request.id, std::nullopt, RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "")};
    }
    asio::awaitable<void> handleEvent(AmbrelClient::PeerHub&, AmbrelProtocol::HostEvent, AmbrelClient::Device) override
    {
        co_return;
    }
    asio::awaitable<void> handleStream(AmbrelClient::PeerHub&, StreamFrame frame, AmbrelClient::Device) override
    {
        auto* data = std::get_if<StreamFrame::SyncData>(&frame.value);
        if (!data || !store)
            co_return;
        auto receiving = store->receiveSyncData(SyncHarness::proxyID, std::move(*data));
        co_await Platform::onStrand(store->strand(), std::move(receiving));
    }

    std::shared_ptr<AmbrelClient::ProjectSyncStore> store;
};

// The Client's road to the Proxy: every request goes through hub A, the relay and hub B.
class RelayedGateway final : public AmbrelClient::ProxyGateway {
public:
    RelayedGateway(std::shared_ptr<AmbrelClient::PeerHub> hub, std::string proxyID)
        : hub_(std::move(hub))
        , proxyID_(std::move(proxyID))
    {
    }

    asio::awaitable<AmbrelProtocol::RPCResponse> call(AmbrelProtocol::RPCRequest request, std::string, std::string,
        std::chrono::duration<double> timeout) override
    {
        std::optional<RPCErrorInfo> refusal;
        Foundation::JSONValue result;
        try {
            result = co_await hub_->callRaw(request.method, std::move(request.params), proxyID_, timeout);
        } catch (const RPCErrorInfo& error) {
            refusal = error;
        }
        if (refusal)
            co_return AmbrelProtocol::RPCResponse{request.id, std::nullopt, *refusal};
        co_return AmbrelProtocol::RPCResponse{request.id, std::move(result), std::nullopt};
    }
    asio::awaitable<void> select(std::optional<std::string>) override { co_return; }
    asio::awaitable<void> stream(StreamFrame frame, std::string) override
    {
        co_await hub_->sendStream(std::move(frame), proxyID_);
    }
    asio::awaitable<void> detach(std::string) override { co_return; }
    asio::awaitable<AmbrelClient::ProxyInputTask> enqueueInput(
        AmbrelProtocol::ScreenInputParams, std::string, std::string) override
    {
        co_return AmbrelClient::ProxyInputTask{};
    }

private:
    std::shared_ptr<AmbrelClient::PeerHub> hub_;
    std::string proxyID_;
};

struct Figures {
    double unchangedMs = 0;
    double oneChangedMs = 0;
    double bulkMBps = 0;
    double tunnelMBps = 0;
    double downloadMBps = 0;
    double projectDownloadMBps = 0;
    double gitUnchangedMs = 0;
    double gitOneChangedMs = 0;
    bool failed = false;
};

// A fixture whose Proxy is reached through the hubs.
asio::awaitable<double> timedSync(SyncHarness::Fixture& fixture, std::string bindingID = "binding-1")
{
    const Clock::time_point start = Clock::now();
    auto syncing = fixture.synchronizer->syncBothSides(std::move(bindingID), fixture.model);
    co_await fixture.onMain(std::move(syncing));
    co_return millisecondsSince(start);
}

void writeSmallFiles(const std::vector<fs::path>& roots, std::mt19937_64& random)
{
    for (int index = 0; index < fileCount; ++index) {
        const std::string content = randomBytes(random, fileBytes);
        for (const fs::path& root : roots) {
            fs::create_directories((root / smallFileName(index)).parent_path());
            std::ofstream(root / smallFileName(index), std::ios::binary) << content;
        }
    }
}

// Rewritten in place, as an editor that keeps the file does.
void changeSmallFile(const fs::path& root, int run, std::mt19937_64& random)
{
    std::ofstream(root / smallFileName(run * 997), std::ios::binary | std::ios::in) << randomBytes(random, fileBytes);
}

// The delegate holds the fixture's Proxy until the measure drops it, while the fixture's
// context still runs: a gateway outliving its context cannot be destroyed.
void connect(SyncHarness::Fixture& fixture, TwoPeerHubs::TwoHubs& hubs, ProxyDelegate& delegate)
{
    fixture.model.proxyHost->executionWorkspaceBound = true;
    ProjectSynchronizerTestAccess::bindings(*fixture.synchronizer)
        .set({SyncHarness::makeBinding("binding-1", "project-1", fixture.local().string())});
    fixture.model.proxy = std::make_shared<RelayedGateway>(hubs.hubA, hubs.b.id);
    delegate.proxy = fixture.gateway;
}

void measureSmallFiles(Figures& figures, TwoPeerHubs::TwoHubs& hubs, ProxyDelegate& delegate)
{
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        SyncHarness::Fixture fixture(executor);
        connect(fixture, hubs, delegate);
        std::mt19937_64 random(5);
        writeSmallFiles({fixture.local(), fixture.remote()}, random);
        // The first sync records the baseline; the files it hashed while they were new to the
        // file clock are hashed again by the next, which then keeps them.
        co_await timedSync(fixture);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        co_await timedSync(fixture);
        std::vector<double> unchanged;
        for (int run = 0; run < repeats; ++run)
            unchanged.push_back(co_await timedSync(fixture));
        std::vector<double> oneChanged;
        for (int run = 0; run < repeats; ++run) {
            changeSmallFile(fixture.local(), run, random);
            oneChanged.push_back(co_await timedSync(fixture));
        }
        figures.unchangedMs = median(unchanged);
        figures.oneChangedMs = median(oneChanged);
        figures.failed = figures.failed || fixture.synchronizer->bindings().get()[0].baseline.size() != fileCount;
        delegate.proxy.reset();
    }, std::chrono::seconds(600));
}

void measureGitWay(Figures& figures, TwoPeerHubs::TwoHubs& hubs, ProxyDelegate& delegate)
{
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        TwoWayHarness::GitFixture git(executor);
        co_await git.signIn();
        SyncHarness::Fixture& fixture = git.fixture;
        fixture.model.proxy = std::make_shared<RelayedGateway>(hubs.hubA, hubs.b.id);
        delegate.proxy = fixture.gateway;
        std::mt19937_64 random(11);
        writeSmallFiles({fixture.local()}, random);
        // The first sync carries the files through the history; the next one verifies again
        // the files its scan met while they were new to the file clock.
        co_await timedSync(fixture, git.bindingID);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        co_await timedSync(fixture, git.bindingID);
        std::vector<double> unchanged;
        for (int run = 0; run < repeats; ++run)
            unchanged.push_back(co_await timedSync(fixture, git.bindingID));
        std::vector<double> oneChanged;
        for (int run = 0; run < repeats; ++run) {
            changeSmallFile(fixture.local(), run, random);
            oneChanged.push_back(co_await timedSync(fixture, git.bindingID));
        }
        figures.gitUnchangedMs = median(unchanged);
        figures.gitOneChangedMs = median(oneChanged);
        figures.failed = figures.failed || fixture.synchronizer->error().get().has_value();
        delegate.proxy.reset();
    }, std::chrono::seconds(600));
}

double bulkMBps(double milliseconds)
{
    return bulkFiles * bulkFileBytes / 1e6 / (milliseconds / 1000);
}

void writeBulkFiles(const fs::path& root, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    for (int index = 0; index < bulkFiles; ++index)
        std::ofstream(root / ("bulk-" + std::to_string(index) + ".bin"), std::ios::binary)
            << randomBytes(random, bulkFileBytes);
}

// Writes the bulk files under `root`, on either side, and returns the MB/s of the sync that
// carries them to the other.
asio::awaitable<double> syncBulkFiles(SyncHarness::Fixture& fixture, fs::path root, std::uint64_t seed, Figures& figures)
{
    writeBulkFiles(root, seed);
    const double milliseconds = co_await timedSync(fixture);
    figures.failed = figures.failed || fixture.synchronizer->bindings().get()[0].baseline.size() != bulkFiles;
    co_return bulkMBps(milliseconds);
}

void measureBulk(Figures& figures, TwoPeerHubs::TwoHubs& hubs, ProxyDelegate& delegate)
{
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        SyncHarness::Fixture fixture(executor);
        connect(fixture, hubs, delegate);
        figures.bulkMBps = co_await syncBulkFiles(fixture, fixture.local(), 7, figures);
        delegate.proxy.reset();
    }, std::chrono::seconds(600));
}

// Runs `measure` with the Proxy's sync data frames crossing the hubs to the Client's store.
void withProxyFrames(TwoPeerHubs::TwoHubs& hubs, ProxyDelegate& delegate,
    const std::function<asio::awaitable<void>(SyncHarness::Fixture&)>& measure)
{
    const auto client = std::make_shared<ClientDelegate>();
    hubs.run([&]() -> asio::awaitable<void> { co_await hubs.hubA->setDelegate(client); });
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        SyncHarness::Fixture fixture(executor);
        connect(fixture, hubs, delegate);
        client->store = fixture.localStore;
        // Frames of the size the Proxy's streamed reads send.
        fixture.gateway->frameBytes = AmbrelProtocol::ProjectSyncRules::streamChunkBytes;
        fixture.gateway->pushFrame = [hub = hubs.hubB, clientID = hubs.a.id](StreamFrame::SyncData data) {
            StreamFrame frame;
            frame.value = std::move(data);
            return hub->sendStream(std::move(frame), clientID);
        };
        co_await measure(fixture);
        client->store.reset();
        fixture.gateway->pushFrame = nullptr;
        delegate.proxy.reset();
    }, std::chrono::seconds(600));
}

void measureDownload(Figures& figures, TwoPeerHubs::TwoHubs& hubs, ProxyDelegate& delegate)
{
    withProxyFrames(hubs, delegate, [&figures](SyncHarness::Fixture& fixture) -> asio::awaitable<void> {
        figures.downloadMBps = co_await syncBulkFiles(fixture, fixture.remote(), 13, figures);
    });
}

void measureProjectDownload(Figures& figures, TwoPeerHubs::TwoHubs& hubs, ProxyDelegate& delegate)
{
    withProxyFrames(hubs, delegate, [&figures](SyncHarness::Fixture& fixture) -> asio::awaitable<void> {
        writeBulkFiles(fixture.remote(), 17);
        const fs::path destination = fs::canonical(fixture.folder.path()) / "download";
        const Clock::time_point start = Clock::now();
        auto downloading = fixture.synchronizer->downloadProject("project-1", "", destination, fixture.model);
        co_await fixture.onMain(std::move(downloading));
        figures.projectDownloadMBps = bulkMBps(millisecondsSince(start));
        figures.failed = figures.failed || !fs::exists(destination / "bulk-3.bin");
    });
}

void measureTunnel(Figures& figures, TwoPeerHubs::TwoHubs& hubs, ProxyDelegate& delegate)
{
    std::mt19937_64 random(9);
    const std::string bytes = randomBytes(random, frameBytes - 5);
    const StreamFrame frame{StreamFrame::TunnelData{1, Foundation::Bytes(bytes.begin(), bytes.end())}};
    const int frames = static_cast<int>(bulkFiles * bulkFileBytes / frameBytes);
    const Clock::time_point start = Clock::now();
    hubs.run([&]() -> asio::awaitable<void> {
        for (int index = 0; index < frames; ++index)
            co_await hubs.hubA->sendStream(frame, hubs.b.id);
    });
    for (int index = 0; index < frames; ++index)
        delegate.frames.acquire();
    figures.tunnelMBps = frames * frameBytes / 1e6 / (millisecondsSince(start) / 1000);
}

template <typename Place>
std::shared_ptr<TwoPeerHubs::Meeting> meetOn()
{
    return std::make_shared<Place>();
}

// Runs the measurements once over a new pair of hubs, which meet where `meet` says.
void measureOnce(benchmark::State& state, Figures& figures,
    std::initializer_list<void (*)(Figures&, TwoPeerHubs::TwoHubs&, ProxyDelegate&)> measurements,
    std::shared_ptr<TwoPeerHubs::Meeting> (*meet)() = meetOn<TwoPeerHubs::InMemoryMeeting>)
{
    for (auto _ : state) {
        auto delegate = std::make_shared<ProxyDelegate>();
        TwoPeerHubs::TwoHubs hubs(delegate, meet());
        for (const auto measure : measurements)
            measure(figures, hubs, *delegate);
        state.SetIterationTime(0.001);
    }
    if (figures.failed)
        state.SkipWithError("a sync did not record every file");
}

void BM_SyncBeforeAMessage(benchmark::State& state)
{
    Figures figures;
    measureOnce(state, figures, {measureSmallFiles, measureGitWay});
    state.counters["unchanged_ms"] = figures.unchangedMs;
    state.counters["one_changed_ms"] = figures.oneChangedMs;
    state.counters["git_unchanged_ms"] = figures.gitUnchangedMs;
    state.counters["git_one_changed_ms"] = figures.gitOneChangedMs;
}

void reportBulk(benchmark::State& state, const Figures& figures)
{
    state.counters["bulk_MBps"] = figures.bulkMBps;
    state.counters["tunnel_MBps"] = figures.tunnelMBps;
    state.counters["bulk_to_tunnel"] = figures.bulkMBps / figures.tunnelMBps;
    state.counters["download_MBps"] = figures.downloadMBps;
    state.counters["download_to_tunnel"] = figures.downloadMBps / figures.tunnelMBps;
    state.counters["project_download_MBps"] = figures.projectDownloadMBps;
}

void BM_BulkBesideTheTunnel(benchmark::State& state)
{
    Figures figures;
    measureOnce(state, figures, {measureTunnel, measureBulk, measureDownload, measureProjectDownload});
    reportBulk(state, figures);
}

void BM_BulkBesideTheTunnelOnTheServiceRelay(benchmark::State& state)
{
    Figures figures;
    measureOnce(
        state, figures, {measureTunnel, measureBulk, measureDownload, measureProjectDownload},
        meetOn<TwoPeerHubs::ServiceRelayMeeting>);
    reportBulk(state, figures);
}

} // namespace

BENCHMARK(BM_SyncBeforeAMessage)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BulkBesideTheTunnel)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BulkBesideTheTunnelOnTheServiceRelay)->UseManualTime()->Iterations(1);

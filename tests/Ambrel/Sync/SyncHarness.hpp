#pragma once

#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelClient/ProjectSync/FolderProjectSyncStore.hpp"
#include "AmbrelProtocol/ProjectSyncRequest.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A Client's synchronizer facing a Proxy on loopback: the Proxy is a gateway that serves
// "project.sync" from a second folder store, as the Proxy's dispatcher would.
namespace SyncHarness {

namespace fs = std::filesystem;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::RPCErrorInfo;
using Ambrel::Sync::ProjectSynchronizerTestAccess;
using Operation = ProjectSyncRequest::Operation;

inline constexpr const char* proxyID = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
inline constexpr const char* clientID = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* revision = "rev-1";

// One request as the gateway received it, without its parameters, and decoded when it was a
// project sync request (without the bytes of a chunk).
struct ProxyCall {
    AmbrelProtocol::RPCRequest request;
    std::string origin;
    std::string name;
    std::chrono::duration<double> timeout;
    std::optional<ProjectSyncRequest> sync;
};

// The Proxy side. Refuses a missing or old workspace revision as the Proxy's dispatcher does
// and hands every other request to its own store over `root`. Hooks run around each operation
// (the one after without the chunk's bytes); a hook that throws RPCErrorInfo refuses the
// request with it.
class ProxyGateway final : public AmbrelClient::ProxyGateway, public std::enable_shared_from_this<ProxyGateway> {
public:
    using Hook = std::function<void(const ProjectSyncRequest&)>;
    // Serves an operation in place of the store, as the dispatcher does for some.
    using Answer = std::function<asio::awaitable<AmbrelProtocol::ProjectSyncResult>(ProjectSyncRequest)>;

    ProxyGateway(asio::any_io_executor executor, fs::path root, fs::path scratch)
        : store(std::make_shared<AmbrelClient::FolderProjectSyncStore>(executor,
              AmbrelClient::FolderProjectSyncOptions{.stagingFolder = scratch,
                  .backupsFolder = scratch / "backups",
                  .streamStall = std::chrono::milliseconds(300)}))
        , root(std::move(root))
    {
    }

    // Serves a request of another method: its result, or RPCErrorInfo to refuse it.
    using MethodAnswer = std::function<asio::awaitable<Foundation::JSONValue>(Foundation::JSONValue params)>;

    asio::awaitable<AmbrelProtocol::RPCResponse> call(AmbrelProtocol::RPCRequest request, std::string origin,
        std::string name, std::chrono::duration<double> timeout) override
    {
        if (request.method != AmbrelProtocol::RPCMethod::ProjectSync) {
            calls.push_back(ProxyCall{request, origin, name, timeout, std::nullopt});
            co_return co_await answerMethod(std::move(request));
        }
        // The parameters hold a chunk's text: the decoded request below keeps what tests read.
        ProxyCall recorded{{request.id, request.method, {}}, origin, name, timeout, std::nullopt};
        std::optional<RPCErrorInfo> refusal;
        AmbrelProtocol::ProjectSyncResult result;
        try {
            ProjectSyncRequest sync = AmbrelProtocol::wireDecode<ProjectSyncRequest>(request.params);
            // Recorded without its chunk, which the store takes as the Proxy's dispatcher hands it
            // over: a large transfer would otherwise be copied and kept whole.
            std::optional<Foundation::Bytes> data = std::exchange(sync.data, std::nullopt);
            recorded.sync = sync;
            sync.data = std::move(data);
            calls.push_back(recorded);
            if (!sync.workspaceRevision || *sync.workspaceRevision != currentRevision)
                throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
                    "The Proxy workspace changed. Re-link the project before synchronizing.");
            if (const auto hook = before.find(sync.operation); hook != before.end())
                hook->second(sync);
            if (const auto answer = answers.find(sync.operation); answer != answers.end()) {
                auto answering = answer->second(sync);
                result = co_await std::move(answering);
            } else if (sync.operation == Operation::Read && sync.streamed.value_or(false) && sync.streamId && streams
                && client) {
                auto answering = beginStreamedRead(std::move(sync));
                result = co_await std::move(answering);
            } else if (sync.operation == Operation::BeginWrite && sync.streamed.value_or(false) && streams) {
                auto beginning = store->beginStreamedWrite(std::move(sync), root, origin, {});
                result = co_await Platform::onStrand(store->strand(), std::move(beginning));
            } else {
                auto handling = store->handle(std::move(sync), root);
                result = co_await Platform::onStrand(store->strand(), std::move(handling));
            }
            if (const auto hook = after.find(recorded.sync->operation); hook != after.end())
                hook->second(*recorded.sync);
        } catch (const RPCErrorInfo& error) {
            refusal = error;
        }
        if (refusal)
            co_return AmbrelProtocol::RPCResponse{request.id, std::nullopt, *refusal};
        co_return AmbrelProtocol::RPCResponse{request.id, AmbrelProtocol::wire(result), std::nullopt};
    }

    asio::awaitable<void> select(std::optional<std::string>) override { co_return; }
    // Sync data goes to the store, as the Proxy's routing hands it over; `lose` drops a frame
    // on its way.
    asio::awaitable<void> stream(AmbrelProtocol::StreamFrame frame, std::string origin) override
    {
        auto* data = std::get_if<AmbrelProtocol::StreamFrame::SyncData>(&frame.value);
        if (!data)
            co_return;
        ++syncFrames;
        if (lose && lose(*data))
            co_return;
        auto receiving = store->receiveSyncData(std::move(origin), std::move(*data));
        co_await Platform::onStrand(store->strand(), std::move(receiving));
    }
    asio::awaitable<void> detach(std::string) override { co_return; }
    asio::awaitable<AmbrelClient::ProxyInputTask> enqueueInput(
        AmbrelProtocol::ScreenInputParams, std::string, std::string) override
    {
        throw std::logic_error("These tests send no screen input.");
        co_return AmbrelClient::ProxyInputTask{};
    }

    // The methods of the recorded requests, in order.
    std::vector<AmbrelProtocol::RPCMethod> methods() const
    {
        std::vector<AmbrelProtocol::RPCMethod> seen;
        for (const ProxyCall& call : calls)
            seen.push_back(call.request.method);
        return seen;
    }

    // The operations of the recorded requests, in order.
    std::vector<Operation> operations() const
    {
        std::vector<Operation> seen;
        for (const ProxyCall& call : calls)
            if (call.sync)
                seen.push_back(call.sync->operation);
        return seen;
    }

    // A streamed read: the store checks the first chunk as for any read, then the file's bytes
    // go to the Client's store in frames of `frameBytes`, read straight from the file.
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> beginStreamedRead(ProjectSyncRequest sync)
    {
        auto checking = store->handle(sync, root);
        co_await Platform::onStrand(store->strand(), std::move(checking));
        asio::co_spawn(
            store->strand(), pushFile(shared_from_this(), root / *sync.path, *sync.streamId), asio::detached);
        AmbrelProtocol::ProjectSyncResult answer;
        answer.streamId = sync.streamId;
        co_return answer;
    }

    // Each frame is read into its own buffer, so that the loop costs no copy of its own.
    static asio::awaitable<void> pushFile(std::shared_ptr<ProxyGateway> self, fs::path file, std::uint32_t stream)
    {
        std::ifstream in(file, std::ios::binary);
        std::uint64_t offset = 0;
        while (true) {
            Foundation::Bytes bytes(self->frameBytes);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const auto count = static_cast<std::size_t>(in.gcount());
            if (count == 0)
                break;
            bytes.resize(count);
            AmbrelProtocol::StreamFrame::SyncData data{stream, offset, std::move(bytes)};
            offset += count;
            ++self->syncFrames;
            if (self->lose && self->lose(data))
                continue;
            if (self->pushFrame) {
                co_await self->pushFrame(std::move(data));
                continue;
            }
            auto receiving = self->client->receiveSyncData(self->frameSender, std::move(data));
            co_await Platform::onStrand(self->client->strand(), std::move(receiving));
        }
    }

    std::shared_ptr<AmbrelClient::FolderProjectSyncStore> store;
    // The Client's store, which takes the frames of a streamed read, and the device they come from.
    std::shared_ptr<AmbrelClient::ProjectSyncStore> client;
    std::string frameSender = proxyID;
    std::size_t frameBytes = 200 * 1024;
    // Carries a streamed read's frames in place of handing them to `client` directly.
    std::function<asio::awaitable<void>(AmbrelProtocol::StreamFrame::SyncData)> pushFrame;
    fs::path root;
    // False for a Proxy that knows no streamed uploads or reads: it ignores "streamed" as an
    // unknown member and names no stream.
    bool streams = true;
    std::function<bool(const AmbrelProtocol::StreamFrame::SyncData&)> lose;
    int syncFrames = 0;
    std::string currentRevision = revision;
    std::vector<ProxyCall> calls;
    std::map<Operation, Hook> before;
    std::map<Operation, Hook> after;
    std::map<Operation, Answer> answers;
    std::map<AmbrelProtocol::RPCMethod, MethodAnswer> methodAnswers;
    // Methods whose answer is lost on its way back: the Proxy acts, and the caller's wait ends
    // as the hub's does when no answer comes.
    std::set<AmbrelProtocol::RPCMethod> droppedAnswers;

private:
    asio::awaitable<AmbrelProtocol::RPCResponse> answerMethod(AmbrelProtocol::RPCRequest request)
    {
        const auto answer = methodAnswers.find(request.method);
        if (answer == methodAnswers.end())
            co_return AmbrelProtocol::RPCResponse{
                request.id, std::nullopt, RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Unknown method.")};
        std::optional<RPCErrorInfo> refusal;
        Foundation::JSONValue result;
        try {
            auto answering = answer->second(request.params);
            result = co_await std::move(answering);
        } catch (const RPCErrorInfo& error) {
            refusal = error;
        }
        if (droppedAnswers.contains(request.method))
            throw RPCErrorInfo(RPCErrorInfo::Code::Timeout, "The Mac didn't answer in time");
        if (refusal)
            co_return AmbrelProtocol::RPCResponse{request.id, std::nullopt, *refusal};
        co_return AmbrelProtocol::RPCResponse{request.id, std::move(result), std::nullopt};
    }
};

// This Mac's store, recording the operations it is asked for before the folder store serves them.
class RecordingStore final : public AmbrelClient::ProjectSyncStore {
public:
    RecordingStore(asio::any_io_executor executor, fs::path scratch)
        : inner_(executor,
              AmbrelClient::FolderProjectSyncOptions{.stagingFolder = scratch,
                  .backupsFolder = scratch / "backups",
                  .streamStall = std::chrono::milliseconds(300)})
    {
    }

    const Platform::Strand& strand() const override { return inner_.strand(); }
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> handle(ProjectSyncRequest request, fs::path root) override
    {
        operations.push_back(request.operation);
        return inner_.handle(std::move(request), std::move(root));
    }
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> beginStreamedWrite(
        ProjectSyncRequest request, fs::path root, std::string sender, StreamedBytes received) override
    {
        operations.push_back(request.operation);
        return inner_.beginStreamedWrite(std::move(request), std::move(root), std::move(sender), std::move(received));
    }
    asio::awaitable<void> receiveSyncData(std::string sender, AmbrelProtocol::StreamFrame::SyncData frame) override
    {
        return inner_.receiveSyncData(std::move(sender), std::move(frame));
    }
    bool showsProject(const std::string& name, const fs::path& root) const override
    {
        return inner_.showsProject(name, root);
    }
    fs::path backupsFolder() const override { return inner_.backupsFolder(); }
    asio::awaitable<void> enter(AmbrelClient::WorkspaceWork work, fs::path root,
        std::shared_ptr<AmbrelClient::ProjectSyncWaitCancellation> cancellation) override
    {
        return inner_.enter(work, std::move(root), std::move(cancellation));
    }
    void leave(AmbrelClient::WorkspaceWork work, const fs::path& root) override { inner_.leave(work, root); }
    void requireAvailable(const fs::path& root) override { inner_.requireAvailable(root); }
    void beginExecution(const fs::path& root) override { inner_.beginExecution(root); }
    void endExecution(const fs::path& root) override { inner_.endExecution(root); }
    void beginGit(const fs::path& root) override { inner_.beginGit(root); }
    void endGit(const fs::path& root) override { inner_.endGit(root); }
    void expireTransfers() override { inner_.expireTransfers(); }

    std::vector<Operation> operations;

private:
    AmbrelClient::FolderProjectSyncStore inner_;
};

// The application model as the synchronizer reads it: a Client in Proxy mode whose upstream is
// paired with it.
class FakeProjectSyncModel final : public Ambrel::Sync::ProjectSyncContext, public Ambrel::Sync::SyncedRemoteTasks {
public:
    FakeProjectSyncModel()
    {
        config.upstreamProxyID = proxyID;
        AmbrelClient::Pairing pairing;
        pairing.id = "pairing-1";
        pairing.macDeviceId = proxyID;
        pairing.iosDeviceId = clientID;
        pairing.mac.id = proxyID;
        pairing.mac.macRole = AmbrelProtocol::MacRole::Proxy;
        pairingList.push_back(pairing);
        AmbrelProtocol::HostInfo host;
        host.executionWorkspaceRevision = revision;
        host.manualProjectSyncSupported = true;
        proxyHost = host;
    }

    Ambrel::Host::ExecutionMode executionMode() const override { return mode; }
    std::shared_ptr<const Ambrel::Host::HostConfig> hostConfig() const override
    {
        return std::make_shared<const Ambrel::Host::HostConfig>(config);
    }
    std::vector<AmbrelClient::Pairing> pairings() const override { return pairingList; }
    std::optional<std::string> localDeviceId() const override { return localID; }
    std::shared_ptr<AmbrelClient::APIClient> api() const override { return service; }
    std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const override { return proxy; }
    std::optional<AmbrelProtocol::HostInfo> remoteHost() const override { return proxyHost; }
    asio::awaitable<void> refreshProxyStatus(bool refreshAgentCatalog) override
    {
        refreshes.push_back(refreshAgentCatalog);
        co_return;
    }
    bool isRemoteSyncBusy() const override { return false; }
    void scheduleRemoteAutoSync() override { ++scheduled; }
    bool isRemoteSessionActive(const std::string& sessionID) const override
    {
        return activeSessions.contains(sessionID);
    }
    void settleRemoteSession(const std::string& sessionID, const std::string& statusText) override
    {
        failedAutoPulls.erase(sessionID);
        remoteTaskErrors.erase(sessionID);
        remoteTaskStatus[sessionID] = statusText;
    }

    Ambrel::Host::ExecutionMode mode{AmbrelProtocol::MacRole::Client, Ambrel::Host::ClientExecutionMode::Proxy};
    Ambrel::Host::HostConfig config;
    std::vector<AmbrelClient::Pairing> pairingList;
    std::optional<std::string> localID = clientID;
    std::shared_ptr<AmbrelClient::ProxyGateway> proxy;
    std::optional<AmbrelProtocol::HostInfo> proxyHost;
    int scheduled = 0;
    std::shared_ptr<AmbrelClient::APIClient> service;
    // The argument of each refresh of the Proxy's host record.
    std::vector<bool> refreshes;
    std::map<std::string, std::string> remoteTaskStatus;
    std::map<std::string, std::string> remoteTaskErrors;
    std::set<std::string> failedAutoPulls;
    // The remote sessions reported running or waiting.
    std::set<std::string> activeSessions;
};

// What the awaited work threw as an RPCErrorInfo; none when it succeeded. Anything else is
// thrown on.
template <typename T>
asio::awaitable<std::optional<RPCErrorInfo>> refusalOf(asio::awaitable<T> work)
{
    try {
        co_await std::move(work);
    } catch (const RPCErrorInfo& error) {
        co_return error;
    }
    co_return std::nullopt;
}

inline Ambrel::Sync::Bindings::ProjectSyncBinding makeBinding(std::string id, std::string projectID, std::string localPath)
{
    Ambrel::Sync::Bindings::ProjectSyncBinding binding;
    binding.id = std::move(id);
    binding.proxyID = proxyID;
    binding.clientID = clientID;
    binding.localPath = std::move(localPath);
    binding.name = "Project";
    binding.projectID = std::move(projectID);
    binding.environmentRevision = revision;
    return binding;
}

// A Client with a synchronizer and its own store over `local`, a Proxy over `remote`, both
// in a temporary folder, on one context. Built inside a run of that context.
class Fixture {
public:
    explicit Fixture(asio::any_io_executor executor)
        : main(asio::make_strand(executor))
        , localStore(std::make_shared<RecordingStore>(executor, folder.path() / "local-scratch"))
        , gateway(std::make_shared<ProxyGateway>(executor, folder.path() / "remote", folder.path()))
        , synchronizer(std::make_shared<Ambrel::Sync::ProjectSynchronizer>(
              main, executor, localStore, "git", folder.path() / "state" / "bindings.json"))
    {
        fs::create_directories(folder.path() / "local-scratch");
        fs::create_directories(local());
        fs::create_directories(remote());
        fs::create_directories(folder.path() / "state");
        model.proxy = gateway;
        gateway->client = localStore;
        ProjectSynchronizerTestAccess::bindings(*synchronizer)
            .set({makeBinding("binding-1", "project-1", local().string())});
    }

    fs::path local() const { return folder.path() / "local"; }
    fs::path remote() const { return folder.path() / "remote"; }

    // Runs work on the main strand, as the model does.
    template <typename T>
    asio::awaitable<T> onMain(asio::awaitable<T> work)
    {
        co_return co_await Platform::onStrand(main, std::move(work));
    }

    TestSupport::TemporaryFolder folder;
    Platform::Strand main;
    std::shared_ptr<RecordingStore> localStore;
    std::shared_ptr<ProxyGateway> gateway;
    FakeProjectSyncModel model;
    std::shared_ptr<Ambrel::Sync::ProjectSynchronizer> synchronizer;
};

} // namespace SyncHarness

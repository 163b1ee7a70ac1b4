#pragma once

#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AmbrelClient/HistorySync/GitCLIProjectStore.hpp"
#include "AmbrelClient/HistorySync/GitHttpRemote.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelClient/Service/AuthResponse.hpp"
#include "AmbrelClient/Service/CredentialStore.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/HTTPSession.hpp"
#include "Platform/InMemorySecretStorage.hpp"
#include "SyncHarness.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

// The two-way sync and registration beside the Proxy of SyncHarness: the Proxy's answers to
// "register" and to Git publishing and pulling, and a Client whose history sync meets the
// Proxy's in a loopback Git remote.
namespace TwoWayHarness {

using namespace SyncHarness;
using AmbrelProtocol::ProjectSyncResult;

inline constexpr const char* token = "device-token-5d1e";

inline std::string readText(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The Proxy's register: a fresh identifier, made into a folder below `projects`, or what
// `answered` gives instead (none: no identifier in the result).
inline void answerRegistration(ProxyGateway& gateway, fs::path projects,
    std::function<std::optional<std::string>()> answered = [] { return Foundation::newUpperCaseUUIDText(); })
{
    gateway.answers[Operation::Register] = [projects = std::move(projects), answered = std::move(answered)](
                                               ProjectSyncRequest) -> asio::awaitable<ProjectSyncResult> {
        ProjectSyncResult result;
        result.projectId = answered();
        if (result.projectId)
            fs::create_directories(projects / *result.projectId);
        co_return result;
    };
}

// A Fixture whose "git" bindings sync through a real history sync on both sides: the Client's
// and the Proxy's stores merge through one loopback remote that the signed-in service address
// points at. Built inside a run of the executor's context.
class GitFixture {
public:
    explicit GitFixture(asio::any_io_executor executor)
        : fixture(executor)
        , remote(fixture.folder.path() / "service-git", token)
        , localGit(std::make_shared<AmbrelClient::GitCLIProjectStore>(executor, *fixture.localStore))
        , proxyGit(std::make_shared<AmbrelClient::GitCLIProjectStore>(executor, *fixture.gateway->store))
    {
        // The loopback remote must be reached directly.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            ::unsetenv(name);
        fixture.synchronizer = std::make_shared<Ambrel::Sync::ProjectSynchronizer>(fixture.main, executor,
            fixture.localStore, "git", fixture.folder.path() / "state" / "bindings.json", localGit);
        auto binding = makeBinding(bindingID, "project-1", fixture.local().string());
        binding.transport = "git";
        ProjectSynchronizerTestAccess::bindings(*fixture.synchronizer).set({binding});
        auto& host = *fixture.model.proxyHost;
        host.executionWorkspaceBound = true;
        host.bidirectionalProjectSyncSupported = true;
        host.projectExclusionsSupported = true;
        answerGit(Operation::GitPublish, true);
        answerGit(Operation::GitPull, false);
    }

    // The service address the remote's repositories hang below.
    std::string serviceAddress() const
    {
        const std::string url = remote.url("");
        return url.substr(0, url.size() - std::string("v1/git/").size());
    }

    asio::awaitable<void> signIn()
    {
        const auto executor = co_await asio::this_coro::executor;
        auto api = AmbrelClient::APIClient::make(executor, boost::urls::url(serviceAddress()),
            std::make_shared<AmbrelClient::CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>()),
            std::make_shared<Platform::HTTPSession>());
        AmbrelClient::AuthResponse session;
        session.user.id = "user-1";
        session.user.email = "ada@example.com";
        session.device.id = clientID;
        session.tokens.accessToken = token;
        session.tokens.accessExpiresAt = Foundation::Date{Foundation::Date::now().secondsSince1970 + 86400};
        session.tokens.refreshToken = "refresh-1";
        session.tokens.refreshExpiresAt = Foundation::Date{Foundation::Date::now().secondsSince1970 + 86400};
        co_await api->storeSession(std::move(session));
        fixture.model.service = api;
    }

    // Fresh in each fixture: the metadata folders of one process share its data root.
    const std::string bindingID = Foundation::newUpperCaseUUIDText();
    Fixture fixture;
    TestSupport::GitHttpRemote remote;
    std::shared_ptr<AmbrelClient::GitCLIProjectStore> localGit;
    std::shared_ptr<AmbrelClient::GitCLIProjectStore> proxyGit;
    // The Proxy dispatcher's two refusals of Git sync.
    bool agentRunning = false;
    bool pairingActive = true;
    // Called once the Proxy's pull has merged, before it answers.
    std::function<void()> afterProxyMerge;

    // Makes the Proxy one from before manifest digests: it answers every manifest in full.
    void giveNoDigests()
    {
        givesDigests = false;
        fixture.gateway->answers[Operation::Manifest] = [this](
                                                           ProjectSyncRequest request) -> asio::awaitable<ProjectSyncResult> {
            request.wantsManifestDigest.reset();
            auto& store = *fixture.gateway->store;
            auto handling = store.handle(std::move(request), fixture.remote());
            co_return co_await Platform::onStrand(store.strand(), std::move(handling));
        };
    }

private:
    void answerGit(Operation operation, bool publish)
    {
        fixture.gateway->answers[operation] = [this, publish](
                                                  ProjectSyncRequest request) -> asio::awaitable<ProjectSyncResult> {
            if (agentRunning)
                throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
                    "Wait for the Agent task to finish before synchronizing this project.");
            if (!pairingActive)
                throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden,
                    "An active Client\u2013Proxy pairing is required for Git sync.");
            const fs::path metadata
                = fixture.folder.path() / "proxy-git-sync" / "pairing-1" / revision / (request.projectId + ".git");
            auto synchronizing = proxyGit->synchronize(fixture.remote(), metadata,
                remote.url("pairing-1/" + request.projectId), token, publish, {}, std::nullopt,
                request.largeFilesByReference.value_or(false));
            ProjectSyncResult result;
            result.gitCommit = co_await Platform::onStrand(proxyGit->strand(), std::move(synchronizing));
            if (!publish && afterProxyMerge)
                afterProxyMerge();
            if (request.operation == Operation::GitPull && request.wantsManifestDigest.value_or(false)
                && givesDigests)
                result.manifestDigest = co_await pulledDigest(request.projectId);
            co_return result;
        };
    }

    // The pulled files' digest as the store answers a manifest request for it.
    asio::awaitable<std::optional<std::string>> pulledDigest(std::string projectID)
    {
        ProjectSyncRequest request;
        request.operation = Operation::Manifest;
        request.projectId = std::move(projectID);
        request.wantsManifestDigest = true;
        auto& store = *fixture.gateway->store;
        auto handling = store.handle(std::move(request), fixture.remote());
        co_return (co_await Platform::onStrand(store.strand(), std::move(handling))).manifestDigest;
    }

    bool givesDigests = true;
};

} // namespace TwoWayHarness

// "project.sync": a Client Mac's projects registered in its Proxy workspace and kept in step.
#include "Ambrel/Dispatch/HostController.hpp"

#include "Ambrel/Dispatch/WrittenSuccess.hpp"
#include "Ambrel/Host/AccessChecks.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "AmbrelClient/HistorySync/Git/GitSyncRemote.hpp"
#include "AmbrelClient/HistorySync/GitProjectStore.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelClient/ProjectSync/SyncDataStream.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/ErrorDescription.hpp"

#include <boost/asio/co_spawn.hpp>

#include <utility>

namespace Ambrel::Dispatch {

using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::ProjectSyncResult;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;
using AmbrelProtocol::StreamFrame;

namespace {

using Code = RPCErrorInfo::Code;
using Operation = ProjectSyncRequest::Operation;

// Both refusals in synchronizeGit use this: no API client is held, or no pairing fits the gateway.
// They read the same to the Client.
RPCErrorInfo gitPairingRequired()
{
    return RPCErrorInfo(Code::Forbidden, "An active Client\u2013Proxy pairing is required for Git sync.");
}

// Only the Client Mac's own interface, with a Proxy workspace, no execution VM and files.
void requireSyncCaller(const HostController::RequestContext& context)
{
    // The test of parts must come first in the condition below, because parts->origin reads
    // through it. An id that does not split is refused with the same message as a missing
    // workspace, a bound VM or a policy without file access.
    const auto parts = AmbrelProtocol::ProxyPrincipal::split(context.requester.id);
    const auto& policy = context.policy;
    if (!parts || parts->origin != AmbrelProtocol::ProxyPrincipal::macUI || !policy.executionWorkspace
        || policy.executionVM || !policy.allowFiles)
        throw RPCErrorInfo(Code::Forbidden,
            "Project sync is available only to the paired Client Mac with an explicitly enabled Proxy workspace and "
            "file access.");
}

// Reads executionWorkspace without testing it, so requireSyncCaller has to run first. A request
// that names no revision is refused just like one that names an old revision.
void requireCurrentWorkspace(const ProjectSyncRequest& request, const Host::DevicePolicy& policy)
{
    if (!request.workspaceRevision || *request.workspaceRevision != policy.executionWorkspace->revision)
        throw RPCErrorInfo(Code::Unavailable, "The Proxy workspace changed. Re-link the project before synchronizing.");
}

// Operations that only look need View; those that write, remove or move Git state need Interact.
// Register is listed to keep the switch complete, but projectSync answers it before asking for a
// level. With no default case, a compiler can warn when a new operation is missing here.
AccessLevel syncAccessLevel(Operation operation)
{
    switch (operation) {
    case Operation::List:
    case Operation::Inspect:
    case Operation::ScopedManifest:
    case Operation::Manifest:
    case Operation::Read:
        return AccessLevel::View;
    case Operation::Register:
    case Operation::BeginWrite:
    case Operation::AppendWrite:
    case Operation::CommitWrite:
    case Operation::AbortWrite:
    case Operation::Remove:
    case Operation::GitPublish:
    case Operation::GitPull:
        return AccessLevel::Interact;
    }
    // Reached only by a value outside the enumerators above, which then gets the stricter of the
    // two levels.
    return AccessLevel::Interact;
}

// Listing and giving up a transfer stay possible while an agent works in the project.
bool waitsForRunningTurn(Operation operation)
{
    // Reads and manifests wait as well, not just writes: a running turn may be changing the very
    // files they would describe.
    return operation != Operation::List && operation != Operation::AbortWrite;
}

bool isGitOperation(Operation operation)
{
    return operation == Operation::GitPublish || operation == Operation::GitPull;
}

// The pairing id names folders of the git metadata, so it must be one plain component.
bool isPlainPathComponent(const std::string& text)
{
    // The id is joined onto a path in synchronizeGit. A slash would add a level, ".." would climb
    // out of the git-sync folder, and a NUL would cut the path short once it reaches a C
    // interface.
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos
        && text.find('\0') == std::string::npos;
}

// The strings are taken by value because an awaitable does not start until it is awaited: they
// live in the coroutine's frame until the main strand runs the import.
asio::awaitable<std::string> importOnMainStrand(Host::HostStore* host, std::string clientID, std::string projectID,
    std::string name)
{
    co_return host->importSyncedProject(clientID, projectID, name);
}

// One stream piece of a streamed read, its chunks checked as the "read"s they stand for in one
// visit to the store's strand; `held`, when given, is its first chunk, read already.
asio::awaitable<Foundation::Bytes> readStreamedPiece(std::shared_ptr<AmbrelClient::ProjectSyncStore> store,
    ProjectSyncRequest request, std::filesystem::path root, std::int64_t offset, std::int64_t size,
    std::shared_ptr<std::optional<Foundation::Bytes>> held)
{
    // Suppose the piece runs from 0 to 300 and the held chunk has 100 bytes. Then next is 100, the
    // store is asked for 100 up to 300, and the two parts are joined. With nothing held, next
    // stays at the offset and the store supplies the whole piece.
    const std::int64_t end = AmbrelClient::syncPieceEnd(offset, size);
    Foundation::Bytes piece;
    // The exchange empties the shared slot, so the held chunk is used once at most; asking for the
    // same offset again goes to the store.
    if (held && *held)
        piece = AmbrelClient::chunkOfRead(std::exchange(*held, std::nullopt));
    const std::int64_t next = offset + static_cast<std::int64_t>(piece.size());
    // The held chunk already fills the piece, so the store's strand is not visited.
    if (next >= end)
        co_return piece;
    request.offset = next;
    Foundation::Bytes rest = co_await AmbrelClient::readSyncPiece(std::move(store), std::move(request), std::move(root), end);
    // Nothing was held, so what was read is the whole piece and needs no joining.
    if (piece.empty())
        co_return rest;
    piece.insert(piece.end(), rest.begin(), rest.end());
    co_return piece;
}

} // namespace

// Returns the first pairing that is active, belongs to this client, has a Mac in the Proxy role
// and has an id usable as a folder name. A pairing with an unusable id is passed over and the
// search goes on; with no match the result is empty.
std::optional<AmbrelClient::Pairing> HostController::activeClientProxyPairing(
    const std::vector<AmbrelClient::Pairing>& pairings, const std::string& client)
{
    for (const auto& pairing : pairings) {
        if (pairing.status == AmbrelClient::PairingStatus::Active && pairing.iosDeviceId == client
            && pairing.mac.macRole == AmbrelProtocol::MacRole::Proxy && isPlainPathComponent(pairing.id))
            return pairing;
    }
    return std::nullopt;
}

// The checks run in a fixed order: caller, workspace revision, project access, running turn. Only
// then is the request routed, to Git, to a streamed read or to the store. A failed check throws,
// so nothing after it has run.
asio::awaitable<RPCResponse> HostController::projectSync(RequestContext context)
{
    auto request = AmbrelProtocol::decodeParams<RPCMethod::ProjectSync>(context.request.params);
    requireSyncCaller(context);
    requireCurrentWorkspace(request, context.policy);
    const std::string gateway = *context.gateway;
    // Registering comes before the project access check, since it is what brings the project into
    // the host's store. The answer carries the id that the import returns.
    if (request.operation == Operation::Register) {
        auto import = importOnMainStrand(services_.host, gateway, request.projectId, request.name.value_or(""));
        ProjectSyncResult result;
        result.projectId = co_await Platform::onStrand(mainStrand_, std::move(import));
        co_return writtenSuccess(context.request.id, result);
    }
    Host::requireProjectAccess(*context.config, request.projectId, syncAccessLevel(request.operation),
        context.requester.id, context.policy);
    // The question about a running turn is put on the session manager's strand, for this project
    // and this gateway together.
    if (waitsForRunningTurn(request.operation)) {
        auto& sessions = *services_.sessions;
        auto running = sessions.hasRunningTurn(request.projectId, gateway);
        if (co_await Platform::onStrand(sessions.strand(), std::move(running)))
            throw RPCErrorInfo(Code::Unavailable, "Wait for the Agent task to finish before synchronizing this project.");
    }
    // The folder is worked out by the workspace from the project id; the request does not supply a
    // root of its own.
    std::filesystem::path root = context.policy.executionWorkspace->projectRoot(request.projectId);
    if (isGitOperation(request.operation)) {
        // The context, the request and the root are all moved into synchronizeGit below, so
        // whatever the answer needs afterwards is copied out first.
        std::string requestID = context.request.id;
        const bool wantsDigest
            = request.operation == Operation::GitPull && request.wantsManifestDigest.value_or(false);
        const std::string projectID = request.projectId;
        const std::filesystem::path pulled = root;
        auto synchronizing = synchronizeGit(std::move(context), std::move(request), std::move(root));
        ProjectSyncResult result = co_await std::move(synchronizing);
        // Taken only after the synchronization has completed, so the digest describes the files as
        // the pull left them. A publish never asks for it, whatever the request says.
        if (wantsDigest)
            result.manifestDigest = co_await manifestDigestAfterPull(projectID, pulled);
        co_return writtenSuccess(std::move(requestID), result);
    }
    // All four conditions are needed. A read that asks for streaming but names no stream, or
    // arrives when no frame sender is set, goes on to the store and is handled there like the
    // other operations.
    if (request.operation == Operation::Read && request.streamed.value_or(false) && request.streamId
        && services_.sendFrame) {
        std::string requestID = context.request.id;
        auto streaming = beginStreamedRead(std::move(request), std::move(root), context.requester.id);
        const ProjectSyncResult result = co_await std::move(streaming);
        co_return writtenSuccess(std::move(requestID), result);
    }
    auto& store = *services_.projectSync;
    // The requester's sync data frames then carry the bytes of this upload.
    auto handling = request.operation == Operation::BeginWrite && request.streamed.value_or(false)
        ? store.beginStreamedWrite(std::move(request), std::move(root), context.requester.id, {})
        : store.handle(std::move(request), std::move(root));
    // The handling was only created above; it starts here, on the store's strand, and an error it
    // throws leaves this method in place of the success.
    const ProjectSyncResult result = co_await Platform::onStrand(store.strand(), std::move(handling));
    co_return writtenSuccess(context.request.id, result);
}

// The pulled files' digest as a "manifest" request answers it, through the same gates; none
// when that is refused, so that the Client asks and is told why.
asio::awaitable<std::optional<std::string>> HostController::manifestDigestAfterPull(std::string projectID,
    std::filesystem::path root)
{
    // A fresh request, because the one that asked for the pull has been moved away. It sets only
    // the operation, the project and the wish for a digest.
    ProjectSyncRequest request;
    request.operation = Operation::Manifest;
    request.projectId = std::move(projectID);
    request.wantsManifestDigest = true;
    auto& store = *services_.projectSync;
    std::optional<std::string> digest;
    // The pull is already done at this point. An error let through here would replace its answer,
    // and the Client would not receive the commit.
    try {
        auto handling = store.handle(std::move(request), std::move(root));
        digest = (co_await Platform::onStrand(store.strand(), std::move(handling))).manifestDigest;
    } catch (const std::exception&) {
        digest.reset();
    }
    co_return digest;
}

// Asks the API for the pairings on each request, derives the remote and the metadata folder from
// the one that fits, then runs the Git work on the Git store's strand. The context is held by
// value, so references into it last across the awaits.
asio::awaitable<ProjectSyncResult> HostController::synchronizeGit(
    RequestContext context, ProjectSyncRequest request, std::filesystem::path root)
{
    // The copied pointer keeps this client alive across the awaits below, even if gitAPI_ is given
    // another one meanwhile.
    const std::shared_ptr<AmbrelClient::APIClient> api = gitAPI_.get();
    if (!api)
        throw gitPairingRequired();
    const std::vector<AmbrelClient::Pairing> pairings = co_await api->pairings();
    const auto pairing = activeClientProxyPairing(pairings, *context.gateway);
    if (!pairing)
        throw gitPairingRequired();
    const std::string& revision = context.policy.executionWorkspace->revision;
    std::string remote = AmbrelClient::GitSyncRemote::url(api->baseURL(), pairing->id, request.projectId);
    // For pairing p1, revision r2 and project demo this gives git-sync/p1/r2/demo.git. Another
    // pairing or a new workspace revision therefore starts with a metadata folder of its own.
    std::filesystem::path metadata = dataDirectory("git-sync") / pairing->id / revision / (request.projectId + ".git");
    std::string token = co_await api->accessToken();
    auto& git = *services_.gitProjects;
    // The flag made from the operation sets the direction: true publishes, false pulls. No third
    // case can arrive, as projectSync calls this for Git operations only.
    auto synchronizing = git.synchronize(std::move(root), std::move(metadata), std::move(remote), std::move(token),
        request.operation == Operation::GitPublish, {}, std::nullopt, request.largeFilesByReference.value_or(false));
    ProjectSyncResult result;
    result.gitCommit = co_await Platform::onStrand(git.strand(), std::move(synchronizing));
    co_return result;
}

// Reads the first chunk, starts a stream that runs by itself, and answers with the stream's id.
// The caller must have checked that streamId is set, since it is read here without a test.
asio::awaitable<ProjectSyncResult> HostController::beginStreamedRead(ProjectSyncRequest request,
    std::filesystem::path root, std::string requester)
{
    // Shared ownership matters here: the reader below takes a copy, and the stream goes on after
    // this method has returned.
    const std::shared_ptr<AmbrelClient::ProjectSyncStore> store = services_.projectSync;
    const std::uint32_t streamID = *request.streamId;
    // Cleared so that the reads made from this request are plain chunk reads and do not ask for a
    // stream again.
    request.streamed.reset();
    request.streamId.reset();
    const std::int64_t start = request.offset.value_or(0);
    const std::int64_t size = request.expected ? request.expected->size : 0;
    // The first chunk is read before the answer, so that a refused read is answered as ever.
    auto opening = store->handle(request, root);
    // A refusal is thrown from here, before the stream is spawned, so a refused read sends no
    // frames.
    ProjectSyncResult first = co_await Platform::onStrand(store->strand(), std::move(opening));
    // Held through a shared pointer so that copies of the reader share one slot: once one of them
    // has used the chunk, it is gone for all.
    auto held = std::make_shared<std::optional<Foundation::Bytes>>(std::move(first.data));
    // Everything is captured by value because the reader outlives this coroutine. Only the piece
    // that begins at the start offset gets the held chunk; handing it to another piece would put
    // the wrong bytes there.
    AmbrelClient::SyncChunkReader read = [store, request, root, held, start, size](std::int64_t offset) {
        return readStreamedPiece(store, request, root, offset, size, offset == start ? held : nullptr);
    };
    AmbrelClient::SyncFrameSender send = [sendFrame = services_.sendFrame, requester](StreamFrame::SyncData data) {
        StreamFrame frame;
        frame.value = std::move(data);
        return sendFrame(requester, std::move(frame));
    };
    // Spawned without being awaited, so the answer does not wait for the data. A failure from here
    // on can no longer change the answer and is only logged.
    asio::co_spawn(pool_, AmbrelClient::streamSyncData(streamID, start, size, std::move(read), std::move(send)),
        [log = log_](std::exception_ptr failure) {
            if (failure)
                log.warning("A streamed project read ended early: " + Platform::errorDescription(failure));
        });
    ProjectSyncResult answer;
    answer.streamId = streamID;
    co_return answer;
}

} // namespace Ambrel::Dispatch

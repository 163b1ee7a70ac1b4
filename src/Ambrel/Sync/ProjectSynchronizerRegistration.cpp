// Registration: a local folder becomes a project of the Proxy workspace, bound to it.
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSyncTexts.hpp"
#include "AmbrelClient/HistorySync/Git/GitSyncRemote.hpp"
#include "AmbrelClient/ProjectSync/ProjectAutoExclusions.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ErrorDescription.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::Sync {

namespace fs = std::filesystem;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::RPCErrorInfo;
using Foundation::UnicodeText::canonicallyEqual;

using Code = RPCErrorInfo::Code;

// Success returns from inside the try block, so the lines after it run only on failure: they
// publish the error text and pass the same exception on.
asio::awaitable<ProjectSynchronizer::Binding> ProjectSynchronizer::registerProject(fs::path folder,
    ProjectSyncModel model)
{
    assert(main_.running_in_this_thread());
    const OperationGuard operation = startLongOperation(ProjectSyncTexts::registering, model);
    ProgressReporter reporter = makeProgressReporter();
    std::exception_ptr failure;
    try {
        auto registering = runRegistration(folder, std::move(reporter), model);
        co_return co_await std::move(registering);
    } catch (...) {
        failure = std::current_exception();
    }
    error_.set(Platform::errorDescription(failure));
    status_.set(ProjectSyncTexts::registrationFailed);
    std::rethrow_exception(failure);
}

// Works from the outside in: check the workspace, scan the folder, look for an existing binding,
// ask the Proxy, and only then change and save the local list. A failure in an earlier step
// therefore leaves the list as it was.
asio::awaitable<ProjectSynchronizer::Binding> ProjectSynchronizer::runRegistration(const fs::path& folder,
    ProgressReporter progress, ProjectSyncModel model)
{
    const auto pairing = upstreamProxyPairing(model);
    const auto localDevice = model.context.localDeviceId();
    const auto host = model.context.remoteHost();
    if (!pairing || !localDevice || !host || !host->executionWorkspaceBound.value_or(false)
        || !host->executionWorkspaceRevision)
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::registrationWorkspaceMissing);
    // Device and revision are copied before the first suspension, so the duplicate check, the
    // request and the new binding all speak of the same workspace.
    const std::string proxyDevice = pairing->macDeviceId;
    const std::string revision = *host->executionWorkspaceRevision;
    // The resolved form makes one folder yield one text, also through a symbolic link, which the
    // duplicate check below relies on.
    const fs::path root = resolvedPath(folder);
    const std::string localPath = root.string();
    const std::string name = root.filename().string();

    // Proves the folder can be synchronised; the manifest itself is not kept.
    std::function<bool()> scan = [root, progress = std::move(progress)] {
        AmbrelClient::ProjectAutoExclusions::prepare(root);
        AmbrelClient::ProjectFileStates::manifest(root, std::nullopt, progress);
        return true;
    };
    // An exception from the scan surfaces here, before the Proxy hears of the project.
    co_await onWorker(std::move(scan));

    for (const Binding& existing : bindings_.get()) {
        // Proxy, device and folder must all match, so the same folder may be bound to a second
        // Proxy.
        if (!canonicallyEqual(existing.proxyID, proxyDevice) || !canonicallyEqual(existing.clientID, *localDevice)
            || !canonicallyEqual(existing.localPath, localPath))
            continue;
        // A binding from another workspace revision is neither reused nor doubled.
        if (!existing.environmentRevision || *existing.environmentRevision != revision)
            throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::registrationWorkspaceChanged);
        // Registering a linked folder again just selects it and returns its binding, without a
        // request.
        selectedProjectID_.set(existing.projectID);
        status_.set(ProjectSyncTexts::alreadyLinked);
        co_return existing;
    }

    Binding binding;
    binding.id = Foundation::newUpperCaseUUIDText();
    binding.proxyID = proxyDevice;
    binding.clientID = *localDevice;
    binding.localPath = localPath;
    binding.name = name;
    binding.environmentRevision = revision;
    binding.transport = defaultTransport_;
    ProjectSyncRequest request;
    request.operation = ProjectSyncRequest::Operation::Register;
    // The new binding's own identifier is proposed as the project's, but the Proxy's answer
    // decides: the two may differ, and later requests use the answered one.
    request.projectId = binding.id;
    request.name = name;
    auto sending = send(std::move(request), revision, model);
    const AmbrelProtocol::ProjectSyncResult answer = co_await std::move(sending);
    // The identifier names the Git remote's path and folders on both Macs.
    if (!answer.projectId || !AmbrelClient::GitSyncRemote::isSafeIdentifier(*answer.projectId))
        throw RPCErrorInfo(Code::InternalError, ProjectSyncTexts::noImportedProjectID);
    binding.projectID = *answer.projectId;

    // Read after the request, so bindings changed while it was under way are not overwritten.
    std::vector<Binding> list = bindings_.get();
    list.push_back(binding);
    bindings_.set(std::move(list));
    try {
        save();
    } catch (...) {
        // Takes out just this binding from the current list, so memory does not show a link that
        // was not saved.
        std::vector<Binding> restored = bindings_.get();
        std::erase_if(restored, [&binding](const Binding& candidate) { return candidate.id == binding.id; });
        bindings_.set(std::move(restored));
        throw;
    }
    co_await model.context.refreshProxyStatus(false);
    selectedProjectID_.set(binding.projectID);
    status_.set(ProjectSyncTexts::registered);
    co_return binding;
}

// Turns a path into the form that bindings store. The folder need not exist: symbolic links are
// resolved only in the part that does.
fs::path ProjectSynchronizer::resolvedPath(const fs::path& path)
{
    fs::path resolved = fs::weakly_canonical(path.lexically_normal());
    // A trailing separator leaves an empty file name, and the project name is taken from it:
    // "/work/app/" becomes "/work/app". The root "/" is its own parent and stays as it is.
    if (resolved.filename().empty() && resolved.has_parent_path())
        resolved = resolved.parent_path();
    return resolved;
}

} // namespace Ambrel::Sync

// One file read on both sides, for the Folder Sync panel to show how the versions differ.
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSyncTexts.hpp"
#include "AmbrelClient/ProjectSync/SyncDataStream.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cassert>

namespace Ambrel::Sync {

namespace fs = std::filesystem;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::RPCErrorInfo;
using Code = RPCErrorInfo::Code;
using Operation = ProjectSyncRequest::Operation;

// Inspects the path on one side, then reads it piece by piece up to the size the inspection gave.
// A side with no manifest or no entry for the path yields nullopt, while an empty file skips the
// loop and yields an empty string, so the caller can tell missing from empty.
asio::awaitable<std::optional<std::string>> ProjectSynchronizer::versionOnSide(bool proxySide, const Binding& binding,
    const std::string& path, ProjectSyncModel model)
{
    const fs::path root(binding.localPath);
    ProjectSyncRequest inspect;
    inspect.operation = Operation::Inspect;
    inspect.projectId = binding.projectID;
    inspect.path = path;
    inspect.manual = true;
    auto inspecting = askSide(proxySide, inspect, binding.environmentRevision, root, model);
    const AmbrelProtocol::ProjectSyncResult found = co_await std::move(inspecting);
    // The default iterator only fills the other branch: the test below looks at the manifest
    // first, so it is never compared with a real end().
    const auto entry = found.manifest ? found.manifest->find(path) : AmbrelProtocol::SyncManifest::const_iterator{};
    if (!found.manifest || entry == found.manifest->end())
        co_return std::nullopt;
    const AmbrelProtocol::SyncFileState state = entry->second;
    // Checked before the first read, so a file over the limit costs a single inspection. A file of
    // exactly maxComparedBytes still passes.
    if (state.size > maxComparedBytes)
        throw RPCErrorInfo(Code::Invalid, ProjectSyncTexts::tooLargeToCompare(path, proxySide));
    std::string text;
    // The text gathered so far is also the next offset, so reads run strictly in sequence. With a
    // size of 10 and pieces of 6 and 4, the offsets are 0 and 6 and the loop ends at 10; a second
    // piece of 5 would make 11 and throw.
    while (static_cast<std::int64_t>(text.size()) < state.size) {
        ProjectSyncRequest read;
        read.operation = Operation::Read;
        read.projectId = binding.projectID;
        read.path = path;
        // Each read carries the state from the one inspection, so all pieces are asked for against
        // the same version of the file.
        read.expected = state;
        read.offset = static_cast<std::int64_t>(text.size());
        read.manual = true;
        auto reading = askSide(proxySide, std::move(read), binding.environmentRevision, root, model);
        AmbrelProtocol::ProjectSyncResult answer = co_await std::move(reading);
        const Foundation::Bytes chunk = AmbrelClient::chunkOfRead(std::move(answer.data));
        // A read that brings nothing, or more than the file held, met a file changed meanwhile.
        if (chunk.empty() || static_cast<std::int64_t>(text.size() + chunk.size()) > state.size)
            throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::changedWhileRead(path));
        text.append(chunk.begin(), chunk.end());
    }
    co_return text;
}

asio::awaitable<ProjectSynchronizer::BothVersions> ProjectSynchronizer::compareVersions(std::string bindingID,
    std::string path, ProjectSyncModel model)
{
    assert(main_.running_in_this_thread());
    using namespace asio::experimental::awaitable_operators;
    const auto index = currentBindingIndex(bindingID, model);
    const auto host = model.context.remoteHost();
    if (!index || !host || !host->manualProjectSyncSupported.value_or(false))
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::browsingUnavailable);
    AmbrelProtocol::ProjectSyncRules::validate(path, true);
    // A copy in this coroutine's frame: versionOnSide takes the binding and the path by reference,
    // so both must outlive the two reads, even if bindings_ is replaced meanwhile.
    const Binding binding = bindings_.get()[*index];
    // This Mac's failure comes first, as in a listing.
    auto [here, there] = co_await (Platform::settled(versionOnSide(false, binding, path, model))
        && Platform::settled(versionOnSide(true, binding, path, model)));
    BothVersions versions;
    // Either version may be nullopt, and a path absent on both sides is returned that way instead
    // of as an error.
    versions.local = here.take();
    versions.proxy = there.take();
    co_return versions;
}

} // namespace Ambrel::Sync

// Project files listed, read and searched, and the agents' memory files of a project.
#include "Ambrel/Dispatch/HostController.hpp"

#include "Ambrel/Dispatch/WrittenSuccess.hpp"
#include "Ambrel/Execution/ReadOnlyTool.hpp"
#include "Ambrel/Host/AccessChecks.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/ProjectFiles.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/PrivateDirectory.hpp"

#include <sys/stat.h>

#include <chrono>
#include <utility>

namespace Ambrel::Dispatch {

using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;

namespace {

using Code = RPCErrorInfo::Code;

// The comparison with this age is strict: an index taken 29 s ago is reused, one taken exactly 30
// s ago is built anew.
constexpr std::chrono::seconds fileIndexReuseAge{30};
// A memory file larger than this is listed without its text.
constexpr std::size_t memoryFileReadLimit = 512'000;
// Used when `writeMemoryFile` finds no existing file whose mode it could keep.
constexpr mode_t newMemoryFileMode = 0644;

// Builds the error without throwing it, so each caller writes its own `throw` and the exit stays
// visible there.
RPCErrorInfo outsideFolder()
{
    return RPCErrorInfo(Code::Forbidden, "The path is outside the project folder");
}

// The project gate shared by the handlers below. They call it before touching files or forwarding
// a tool call, and use the project it returns for the id and folder, so nothing is read on the
// strength of the requested id alone. Reads ask for View, the memory file write for Interact.
Host::Project requireFilesProject(const HostController::RequestContext& context,
    const Host::HostConfig& config, const std::string& projectID, AccessLevel level)
{
    return Host::requireProjectAccess(config, projectID, level, context.requester.id, context.policy);
}

// Turns index entries into their wire form. For a file /p/src/a.cpp of project folder /p, indexed
// as src/a.cpp, the name is "a.cpp", the path "src/a.cpp" and the absolute path the full one. Only
// the local search uses this; forwarded answers go through `withinWorkspace` instead, which
// removes this kind of full path.
std::vector<AmbrelProtocol::FileEntry> fileEntries(const std::vector<Support::ProjectFileIndex::Entry>& found)
{
    std::vector<AmbrelProtocol::FileEntry> entries;
    entries.reserve(found.size());
    for (const auto& entry : found) {
        AmbrelProtocol::FileEntry converted;
        converted.name = entry.url.filename().string();
        converted.path = entry.relative;
        converted.isDirectory = entry.isDirectory;
        converted.absolutePath = entry.url.string();
        entries.push_back(std::move(converted));
    }
    return entries;
}

// The file's text, or "" when it is not a regular file, is a link, holds more than the limit
// or is not UTF-8.
std::string memoryFileText(const std::filesystem::path& root, const std::filesystem::path& file)
{
    std::int64_t size = 0;
    // Declared outside the `try` so that the file stays open for the read below; it closes itself
    // on every return.
    Platform::UniqueFd descriptor;
    try {
        descriptor = Support::openProjectFile(root, file, size);
    } catch (const RPCErrorInfo&) {
        return {}; // Listed as existing without text, as a file that does not read.
    }
    // Turns away a file already known to be too large before any of it is read. A file of exactly
    // 512,000 bytes still passes.
    if (size < 0 || static_cast<std::size_t>(size) > memoryFileReadLimit)
        return {};
    // The size was taken at opening and the file may have grown since. Asking for one byte more
    // than the limit shows this: 512,001 bytes read means too large, and the text is dropped
    // rather than cut short. A single invalid UTF-8 sequence likewise empties the whole text.
    std::string text = Platform::readAt(descriptor.get(), 0, memoryFileReadLimit + 1);
    if (text.size() > memoryFileReadLimit || !Foundation::UnicodeText::isValidUTF8(text))
        return {};
    return text;
}

// Starts from "missing" and upgrades the entry step by step, so an early return is already a valid
// answer. A file that exists but cannot be shown ends with `exists` true and an empty text, which
// keeps it distinct from a missing one.
AmbrelProtocol::MemoryFile memoryFile(const std::filesystem::path& root, std::string_view name)
{
    AmbrelProtocol::MemoryFile file{std::string(name), false, ""};
    std::filesystem::path url;
    try {
        url = Support::resolveProjectPath(name, root);
    } catch (const RPCErrorInfo&) {
        return file; // A link that leads out of the project is listed as missing.
    }
    struct stat info;
    // `lstat` looks at the entry itself, whatever its type, so a directory of this name also
    // counts as existing; `memoryFileText` then decides whether there is text to show.
    file.exists = ::lstat(url.c_str(), &info) == 0;
    if (file.exists)
        file.text = memoryFileText(root, url);
    return file;
}

// Gives one entry for each fixed name, in the order of that list, missing files included, so the
// requester can tell which ones could still be created.
std::vector<AmbrelProtocol::MemoryFile> memoryFiles(const std::filesystem::path& root)
{
    std::vector<AmbrelProtocol::MemoryFile> files;
    for (const auto name : AmbrelProtocol::memoryFileNames)
        files.push_back(memoryFile(root, name));
    return files;
}

// Replaces the file whole, keeping the mode of the file it replaces.
void writeMemoryFile(const AmbrelProtocol::MemoryFileWriteParams& params, const std::filesystem::path& root)
{
    // Runs first, before the path is resolved or anything on disk is looked at.
    params.validate();
    const std::filesystem::path url = Support::resolveProjectPath(params.path, root);
    struct stat info;
    // `st_mode` also carries the file type, which the mask removes: 0100600 becomes 0600. Without
    // the kept mode, a file its owner had made private would become readable to others after a
    // write.
    const mode_t mode = ::stat(url.c_str(), &info) == 0 ? info.st_mode & 07777 : newMemoryFileMode;
    Platform::writeFileAtomically(url, params.text, mode);
}

// The pieces of a path between "/", empty ones dropped. Throws RPCErrorInfo (invalid,
// "Invalid path") when none is left.
std::vector<std::string_view> attachmentPathPieces(std::string_view path)
{
    // For example "/s1//img/a.png" gives "s1", "img" and "a.png". The pieces are views into
    // `path`, so the caller's string must outlive them. "." and ".." are kept as pieces and are
    // left to the callers' path checks.
    auto pieces = Foundation::UnicodeText::split(path, '/', Foundation::UnicodeText::EmptyPieces::Drop);
    if (pieces.empty())
        throw RPCErrorInfo(Code::Invalid, "Invalid path");
    return pieces;
}

// The session's own folder inside the real attachments folder; a link there is refused, as
// it would widen the reach to wherever it leads.
std::filesystem::path sessionAttachmentFolder(const std::filesystem::path& attachments, const std::string& sessionID)
{
    // The id is one path piece and so holds no "/", which leaves these two names as the ones that
    // would lead elsewhere: "." to the folder of all sessions, ".." to its parent.
    if (sessionID == "." || sessionID == "..")
        throw outsideFolder();
    std::error_code error;
    // Resolves links in the attachments path itself, so that path may run through a link while the
    // session folder below may not. It fails when the folder does not exist, which is answered as
    // a file not found.
    const std::filesystem::path real = std::filesystem::canonical(attachments, error);
    if (error)
        throw RPCErrorInfo(Code::NotFound, "File not found");
    const std::filesystem::path folder = real / sessionID;
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0)
        throw RPCErrorInfo(Code::NotFound, "File not found");
    // Since `lstat` does not follow links, a link to a directory fails this test just as a plain
    // file does. With `stat` it would pass.
    if (!S_ISDIR(info.st_mode))
        throw outsideFolder();
    return folder;
}

// The workspace folder of a Client gateway's execution environment, as the environment names it.
std::optional<std::string> gatewayWorkspace(const Host::HostConfig& config, const std::string& gateway)
{
    // A bound workspace takes precedence over a VM when the policy has both. With neither, the
    // empty result makes `withinWorkspace` drop every absolute path.
    const Host::DevicePolicy policy = config.policy(gateway);
    if (policy.executionWorkspace)
        return policy.executionWorkspace->workspacePath;
    if (policy.executionVM)
        return policy.executionVM->workspacePath;
    return std::nullopt;
}

// A forwarded Client knows its workspace, not where this computer keeps it: each absolute path
// of the environment's answer becomes one relative to the workspace, and one outside it goes.
AmbrelProtocol::FilesListResult withinWorkspace(
    AmbrelProtocol::FilesListResult result, const std::optional<std::string>& workspace)
{
    // Trailing slashes go so that the separator is found right after the root: "/work/" becomes
    // "/work". A workspace of "/" becomes "", and "/a/b" then turns into "a/b". Because an absent
    // workspace also gives "", the test below asks for `workspace` itself too.
    std::string root = workspace.value_or("");
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    for (auto& entry : result.entries) {
        if (!entry.absolutePath)
            continue;
        const std::string_view path = *entry.absolutePath;
        // With root "/work", "/work/src/a.c" becomes "src/a.c". "/workshop/a" shares the prefix
        // but has no "/" at index 5, so its absolute path is removed, as is that of "/work"
        // itself. The entry stays in the list either way.
        if (workspace && path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/')
            entry.absolutePath = std::string(path.substr(root.size() + 1));
        else
            entry.absolutePath.reset();
    }
    return result;
}

} // namespace

std::filesystem::path HostController::dataDirectory(const std::string& name) const
{
    // A configured root replaces the application's own data folder, and the named folder is
    // prepared on each call, so callers need no setup step.
    if (services_.dataRoot.empty())
        return Support::appDataDirectory(name);
    std::filesystem::path folder = services_.dataRoot / name;
    Platform::createPrivateDirectory(folder);
    return folder;
}

// Call this only when `context.gateway` is set, since it is dereferenced unchecked. `context` is
// held by reference across the suspension, so the caller must keep it alive until the answer
// arrives; the handlers do so by awaiting it while holding their own copy.
asio::awaitable<Foundation::JSONValue> HostController::forwardedFileTool(
    const RequestContext& context, std::string tool, Foundation::JSONValue arguments, std::string projectID)
{
    if (!services_.makeExecution)
        throw RPCErrorInfo(Code::Unavailable, "Configure an execution workspace or VM for this Client first.");
    auto run = Execution::runReadOnlyTool(services_.makeExecution, std::move(tool), std::move(arguments),
        *context.gateway, std::move(projectID), services_.sessions->config());
    co_return co_await std::move(run);
}

asio::awaitable<RPCResponse> HostController::filesList(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::FilesList>(context.request.params);
    context.requireSwitches();
    const auto project = requireFilesProject(context, *context.config, params.projectId, AccessLevel::View);
    if (context.gateway) {
        auto arguments = Foundation::JSONValue::object({{"path", params.path}});
        auto forwarded = forwardedFileTool(context, "files_list", std::move(arguments), project.id);
        const auto answer = co_await std::move(forwarded);
        co_return writtenSuccess(context.request.id,
            withinWorkspace(AmbrelProtocol::wireDecode<AmbrelProtocol::FilesListResult>(answer),
                gatewayWorkspace(*context.config, *context.gateway)));
    }
    auto listing = Support::listFolder(project.url(), std::move(params.path));
    auto entries = co_await std::move(listing);
    AmbrelProtocol::FilesListResult result{std::move(entries)};
    co_return writtenSuccess(context.request.id, result);
}

asio::awaitable<RPCResponse> HostController::filesRead(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::FilesRead>(context.request.params);
    context.requireSwitches();
    if (!params.projectId) {
        auto reading = readAttachment(context, std::move(params));
        const auto content = co_await std::move(reading);
        co_return writtenSuccess(context.request.id, content);
    }
    const auto project = requireFilesProject(context, *context.config, *params.projectId, AccessLevel::View);
    if (context.gateway) {
        auto arguments = Foundation::JSONValue::object(
            {{"path", params.path}, {"maxBytes", static_cast<double>(params.maxBytes)}});
        auto forwarded = forwardedFileTool(context, "files_read", std::move(arguments), project.id);
        const auto answer = co_await std::move(forwarded);
        co_return writtenSuccess(
            context.request.id, AmbrelProtocol::wireDecode<AmbrelProtocol::FileContent>(answer));
    }
    const auto file = Support::resolveProjectPath(params.path, project.url());
    co_return writtenSuccess(
        context.request.id, Support::readFileContent(project.url(), file, params.path, params.maxBytes));
}

asio::awaitable<AmbrelProtocol::FileContent> HostController::readAttachment(
    RequestContext context, AmbrelProtocol::FilesReadParams params)
{
    // A path "s1/img/a.png" means "img/a.png" in the attachment folder of session "s1". The pieces
    // point into `params.path`, which stays valid across the suspension because `params` is the
    // coroutine's own copy.
    const auto pieces = attachmentPathPieces(params.path);
    std::string sessionID(pieces.front());
    auto check = Host::requireSessionAccess(
        *services_.sessions, sessionID, AccessLevel::View, context.requester.id, context.policy);
    // Awaited before the file system is consulted, so a requester refused here does not learn
    // whether the session has attachments.
    co_await std::move(check);
    const auto folder = sessionAttachmentFolder(dataDirectory("attachments"), sessionID);
    std::vector<std::string> rest(pieces.begin() + 1, pieces.end());
    const auto file = Support::resolveProjectPath(Foundation::UnicodeText::joined(rest, "/"), folder);
    // The name passed on is the file's last component alone, "a.png" in the example, and not its
    // path on this computer.
    co_return Support::readFileContent(folder, file, file.filename().string(), params.maxBytes);
}

asio::awaitable<RPCResponse> HostController::filesSearch(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::FilesSearch>(context.request.params);
    context.requireSwitches();
    auto project = requireFilesProject(context, *context.config, params.projectId, AccessLevel::View);
    if (context.gateway) {
        // Bounded here as for a local search: the environment need not bound it.
        auto arguments = Foundation::JSONValue::object(
            {{"query", params.query}, {"limit", static_cast<double>(params.boundedLimit())}});
        auto forwarded = forwardedFileTool(context, "files_search", std::move(arguments), project.id);
        const auto answer = co_await std::move(forwarded);
        co_return writtenSuccess(context.request.id,
            withinWorkspace(AmbrelProtocol::wireDecode<AmbrelProtocol::FilesListResult>(answer),
                gatewayWorkspace(*context.config, *context.gateway)));
    }
    auto indexing = projectFileIndex(std::move(project));
    const IndexedEntries entries = co_await std::move(indexing);
    const auto found = Support::ProjectFileIndex::search(*entries, params.query, params.boundedLimit());
    AmbrelProtocol::FilesListResult result{fileEntries(found)};
    co_return writtenSuccess(context.request.id, result);
}

// Looks up, builds and stores as separate steps, with the lock held only for the first and last.
// Two requests that both find the index too old therefore both build one, and the later to finish
// stays cached; each answers from its own result.
asio::awaitable<HostController::IndexedEntries> HostController::projectFileIndex(Host::Project project)
{
    // Copies out the time and the shared pointer, not the entries, so the lock is brief however
    // large the project is.
    const auto cached = fileIndex_.withLock([&](const auto& index) -> std::optional<FileIndexEntry> {
        const auto found = index.find(project.id);
        return found == index.end() ? std::nullopt : std::optional(found->second);
    });
    // Reuse does not renew `takenAt`, so a project searched constantly is still indexed again once
    // the age is reached. Until then a new or deleted file may not show in the results.
    if (cached && services_.steadyNow() - cached->takenAt < fileIndexReuseAge)
        co_return cached->entries;
    // Built in a task of its own, so that a request given up on does not stop it.
    auto build = Support::ProjectFileIndex::load({project.url()});
    // A failure of the build is rethrown here, before the store below, so the previous cached
    // entry remains.
    auto listed = co_await asio::co_spawn(pool_, std::move(build), asio::use_awaitable);
    // Dated after the build has finished, so a slow scan does not use up part of the reuse time.
    FileIndexEntry built{services_.steadyNow(),
        std::make_shared<const std::vector<Support::ProjectFileIndex::Entry>>(std::move(listed))};
    fileIndex_.withLock([&](auto& index) { index.insert_or_assign(project.id, built); });
    co_return built.entries;
}

asio::awaitable<RPCResponse> HostController::memoryFilesList(RequestContext context)
{
    context.requireSwitches();
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::MemoryFilesList>(context.request.params);
    const auto project = requireFilesProject(context, *context.config, params.projectId, AccessLevel::View);
    AmbrelProtocol::MemoryFilesListResult result{memoryFiles(project.url())};
    co_return writtenSuccess(context.request.id, result);
}

asio::awaitable<RPCResponse> HostController::memoryFileWrite(RequestContext context)
{
    context.requireSwitches();
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::MemoryFileWrite>(context.request.params);
    const auto project = requireFilesProject(context, *context.config, params.projectId, AccessLevel::Interact);
    writeMemoryFile(params, project.url());
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

} // namespace Ambrel::Dispatch

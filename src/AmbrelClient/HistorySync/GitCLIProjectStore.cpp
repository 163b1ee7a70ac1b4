#include "AmbrelClient/HistorySync/GitCLIProjectStore.hpp"

#include "AmbrelClient/HistorySync/Git/GitLargeFiles.hpp"
#include "AmbrelClient/HistorySync/Git/GitTreeListing.hpp"
#include "AmbrelClient/HistorySync/GitReconcileApply.hpp"
#include "AmbrelClient/HistorySync/GitReconcilePlan.hpp"
#include "AmbrelClient/HistorySync/GitReconcileStaging.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/StateFileAside.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>

namespace AmbrelClient {

namespace {

using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncFileState;
using AmbrelProtocol::SyncManifest;
using GitHistoryRecords::Result;
namespace fs = std::filesystem;
namespace UnicodeText = Foundation::UnicodeText;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t gitBatchPaths = 128;
constexpr std::size_t gitBatchBytes = 32 * 1024;
// A reconcile lists two trees; a few more serve the next reconciles of several projects.
constexpr std::size_t listedTreesKept = 4;
constexpr std::string_view gitCommitterEmail = "sync@ambrel.invalid";
constexpr std::string_view gitAttributes = "* -filter -text -ident -working-tree-encoding -export-ignore -export-subst\n";

RPCErrorInfo invalidGitCredential()
{
    return RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid Git server or device credential.");
}

void checkGitRemote(const std::string& remote)
{
    const auto parsed = boost::urls::parse_uri(remote);
    if (!parsed)
        throw invalidGitCredential();
    const boost::urls::url_view url = *parsed;
    const std::string host(url.encoded_host());
    const bool secure = url.scheme_id() == boost::urls::scheme::https && !host.empty();
    const bool loopback = url.scheme_id() == boost::urls::scheme::http && (host == "localhost" || host == "127.0.0.1");
    if (!secure && !loopback)
        throw invalidGitCredential();
    if (url.has_userinfo() || url.has_query())
        throw invalidGitCredential();
}

// A NUL would cut the header short in git's environment, so it is refused with the line breaks.
void checkGitToken(const std::string& token)
{
    if (token.empty() || token.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
        throw invalidGitCredential();
}

// The folder standardised, then with its symbolic links resolved as far as it exists.
fs::path resolvedGitFolder(const fs::path& folder)
{
    return fs::weakly_canonical(ProjectSyncPaths::standardized(fs::absolute(folder)));
}

// Both paths are compared resolved, so that ".." or a link cannot lead back into the project.
fs::path checkedMetadataFolder(const fs::path& metadata, const fs::path& resolvedRoot)
{
    const fs::path standardized = ProjectSyncPaths::standardized(fs::absolute(metadata));
    const fs::path resolved = fs::weakly_canonical(standardized);
    const std::string rootText = resolvedRoot.string();
    const std::string metadataText = resolved.string();
    const bool inside = metadataText == rootText
                        || (metadataText.size() > rootText.size() && metadataText.starts_with(rootText)
                            && (rootText.ends_with('/') || metadataText[rootText.size()] == '/'));
    if (standardized != resolved || inside)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid,
                           "Git metadata must be outside the project and cannot use symbolic links.");
    return standardized;
}

// Creates the folder and any missing parents, new ones with mode 0700.
void createGitFolders(const fs::path& folder)
{
    fs::path partial;
    for (const fs::path& component : folder) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "Cannot create the folder " + partial.string());
    }
    if (!fs::is_directory(folder))
        throw std::system_error(ENOTDIR, std::generic_category(), "Cannot create the folder " + folder.string());
}

std::string gitExcludeText()
{
    std::vector<std::string> names(AmbrelProtocol::ProjectSyncRules::excludedNames().begin(),
                                   AmbrelProtocol::ProjectSyncRules::excludedNames().end());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    return text + ".env\n.env.*\n";
}

// Writes the repository's private file unless it holds the text already, which spares a flush
// to disk on every sync.
void writeUnlessHeld(const fs::path& file, std::string_view text)
{
    try {
        if (Platform::readExistingFile(file) == text)
            return;
    } catch (const std::system_error&) {
        // Replaced below, or the write says why not.
    }
    Platform::writeFileAtomically(file, text, 0600);
}

// A command of the repository that `options` select, run in the project folder.
GitCommand repositoryCommand(const fs::path& root, const std::vector<std::string>& options,
    std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), options.begin(), options.end());
    return GitCommand{.arguments = std::move(arguments), .folder = root};
}

// Names the repository that the leading options select.
std::string repositoryKey(const std::vector<std::string>& options)
{
    std::string key;
    for (const std::string& option : options)
        key += option + '\0';
    return key;
}

GitCommand withGitFailureAllowed(GitCommand command)
{
    command.allowFailure = true;
    return command;
}

GitCommand withGitToken(GitCommand command, const std::string& token)
{
    command.token = token;
    return command;
}

std::string trimmedGitText(const Result& result)
{
    const std::string text = UnicodeText::repairedUTF8(result.data);
    return std::string(UnicodeText::trimmed(text, UnicodeText::Spaces::White));
}

void reportGitProgress(const GitProjectStore::Progress& progress, std::string message,
    std::optional<std::int64_t> completed = std::nullopt, std::optional<std::int64_t> total = std::nullopt)
{
    if (progress)
        progress(ProjectSyncProgress{.message = std::move(message), .completed = completed, .total = total,
            .bytes = std::nullopt});
}

// The manifest's paths in standard order, cut into the batches of one hash-object run each.
std::vector<std::vector<std::string>> gitHashBatches(const SyncManifest& manifest)
{
    std::vector<std::string> paths;
    for (const auto& [path, state] : manifest)
        paths.push_back(path);
    UnicodeText::sortInStandardOrder(paths);
    std::vector<std::vector<std::string>> batches;
    std::size_t batchBytes = 0;
    for (std::string& path : paths) {
        const bool fits = !batches.empty() && batches.back().size() < gitBatchPaths
                          && batchBytes + path.size() <= gitBatchBytes;
        if (!fits) {
            batches.emplace_back();
            batchBytes = 0;
        }
        batchBytes += path.size() + 1;
        batches.back().push_back(std::move(path));
    }
    return batches;
}

bool isGitObjectId(std::string_view text)
{
    return (text.size() == 40 || text.size() == 64)
           && std::all_of(text.begin(), text.end(), [](char character) { return std::isxdigit(static_cast<unsigned char>(character)); });
}

bool isSyncedFileMode(std::string_view mode)
{
    return mode == "100644" || mode == "100755";
}

std::string joinedIndexRecords(std::vector<std::string> records)
{
    GitHistoryRecords::sortInIndexOrder(records);
    std::string index;
    for (const std::string& record : records) {
        index += record;
        index += '\0';
    }
    return index;
}

// Checks each entry of "ls-files --stage -z" against what the staged records allow, before
// anything leaves this machine. The paths' own checks depend on the paths alone: while they
// are `checkedPaths`, the paths last found sound, they are not checked again.
void checkListedIndex(const std::string& listing, const std::string& records, std::string& checkedPaths)
{
    const std::vector<std::string_view> entries = UnicodeText::split(listing, '\0', UnicodeText::EmptyPieces::Drop);
    const std::size_t recordCount = UnicodeText::split(records, '\0', UnicodeText::EmptyPieces::Drop).size();
    if (entries.size() != recordCount || entries.size() > GitTreeListing::maxFiles)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Source index is incomplete. No task was sent; retry sync.");
    std::string paths;
    for (const std::string_view entry : entries) {
        const std::size_t tab = entry.find('\t');
        if (tab == std::string_view::npos || !(entry.starts_with("100644 ") || entry.starts_with("100755 ")))
            throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Git sync does not support nested repositories, "
                                                            "submodules or symbolic links. Select a single source project.");
        paths.append(entry.substr(tab + 1)).push_back('\0');
    }
    if (paths == checkedPaths)
        return;
    checkedPaths.clear();
    // Another Mac could not hold two paths that differ only in case or Unicode form.
    GitTreeListing::PathCollisions collisions(GitTreeListing::PathCollisions::Forms::Collide);
    for (const std::string_view path : UnicodeText::split(paths, '\0', UnicodeText::EmptyPieces::Drop)) {
        AmbrelProtocol::ProjectSyncRules::validate(std::string(path), false);
        collisions.add(std::string(path));
    }
    checkedPaths = std::move(paths);
}

// The staged records of an index listing ("ls-files --stage -z") or of a private source index,
// their mode and object id by path; none for an entry that is no such record or (in a listing)
// not at stage 0.
std::optional<std::map<std::string_view, std::string_view>> recordsByPath(std::string_view text, bool listing)
{
    std::map<std::string_view, std::string_view> records;
    for (const std::string_view entry : UnicodeText::split(text, '\0', UnicodeText::EmptyPieces::Drop)) {
        const std::size_t tab = entry.find('\t');
        if (tab == std::string_view::npos)
            return std::nullopt;
        std::string_view modeAndId = entry.substr(0, tab);
        if (listing) {
            if (!modeAndId.ends_with(" 0"))
                return std::nullopt;
            modeAndId.remove_suffix(2);
        }
        if (!records.emplace(entry.substr(tab + 1), modeAndId).second)
            return std::nullopt;
    }
    return records;
}

// The records that turn the listed index into the staged records: those that differ, and a
// removal for each path the records lack. Empty when nothing differs, and when the listing
// does not parse (which the check after it then finds).
std::string indexChanges(std::string_view listing, std::string_view staged)
{
    const auto listed = recordsByPath(listing, true);
    const auto wanted = recordsByPath(staged, false);
    if (!listed || !wanted)
        return {};
    // Removals first, so that no file stands where a new record needs a folder.
    std::string changes;
    for (const auto& [path, modeAndId] : *listed) {
        if (!wanted->contains(path)) {
            const std::string_view objectId = modeAndId.substr(modeAndId.find(' ') + 1);
            changes.append("0 " + GitHistoryRecords::zeroObjectId(objectId)).append("\t").append(path).push_back('\0');
        }
    }
    for (const auto& [path, modeAndId] : *wanted) {
        const auto found = listed->find(path);
        if (found == listed->end() || found->second != modeAndId)
            changes.append(modeAndId).append("\t").append(path).push_back('\0');
    }
    return changes;
}

bool holdsExactly(std::string_view listing, std::string_view staged)
{
    const auto listed = recordsByPath(listing, true);
    return listed && listed == recordsByPath(staged, false);
}

// HEAD's plain and executable files that the manifest lacks, by path, as their mode, a space
// and their object id.
std::map<std::string, std::string> headFilesOutside(std::string_view listing, const SyncManifest& manifest)
{
    const std::string text = UnicodeText::repairedUTF8(listing);
    std::map<std::string, std::string> remembered;
    for (const std::string_view entry : UnicodeText::split(text, '\0', UnicodeText::EmptyPieces::Drop)) {
        const std::size_t tab = entry.find('\t');
        if (tab == std::string_view::npos)
            continue;
        const std::vector<std::string_view> fields
            = UnicodeText::split(entry.substr(0, tab), ' ', UnicodeText::EmptyPieces::Drop);
        if (fields.size() != 3 || fields[1] != "blob" || !isSyncedFileMode(fields[0]))
            continue;
        std::string path(entry.substr(tab + 1));
        // The manifest's paths passed the same check when they were scanned.
        if (manifest.contains(path))
            continue;
        AmbrelProtocol::ProjectSyncRules::validate(path, false);
        remembered.insert_or_assign(std::move(path), std::string(fields[0]) + " " + std::string(fields[2]));
    }
    return remembered;
}

// The blob ids of a recursive listing ("ls-tree -r -z"), viewing the listing.
std::unordered_set<std::string_view> blobIdsIn(std::string_view listing)
{
    std::unordered_set<std::string_view> blobs;
    for (const std::string_view entry : UnicodeText::split(listing, '\0', UnicodeText::EmptyPieces::Drop)) {
        const std::vector<std::string_view> fields
            = UnicodeText::split(entry.substr(0, entry.find('\t')), ' ', UnicodeText::EmptyPieces::Drop);
        if (fields.size() == 3 && fields[1] == "blob" && isGitObjectId(fields[2]))
            blobs.emplace(fields[2]);
    }
    return blobs;
}

asio::awaitable<void> setGitMarkOnStore(ProjectSyncStore& store, fs::path root, bool taken)
{
    if (taken)
        store.beginGit(root);
    else
        store.endGit(root);
    co_return;
}

} // namespace

GitCLIProjectStore::GitCLIProjectStore(asio::any_io_executor executor, ProjectSyncStore& syncStore, GitRunLimits limits)
    : strand_(asio::make_strand(std::move(executor)))
    , syncStore_(syncStore)
    , runner_(limits)
    , limits_(std::move(limits))
{
}

// Values reach awaited calls by reference or named: g++ 12 may destroy a temporary of a
// co_await expression twice.
asio::awaitable<std::string> GitCLIProjectStore::synchronize(fs::path root, fs::path metadata, std::string remote,
    std::string token, bool publish, Progress progress, std::optional<SyncManifest> scanned, bool largeFilesByReference)
{
    checkGitRemote(remote);
    checkGitToken(token);
    const fs::path resolvedRoot = resolvedGitFolder(root);
    const fs::path metadataFolder = checkedMetadataFolder(metadata, resolvedRoot);
    co_await setGitMark(resolvedRoot, true);
    std::string head;
    std::exception_ptr failure;
    try {
        const Synchronization synchronization{
            resolvedRoot, metadataFolder, remote, token, publish, progress, scanned, largeFilesByReference};
        head = co_await runSynchronization(synchronization);
    } catch (...) {
        failure = std::current_exception();
    }
    // Released outside the handler: a catch block cannot await.
    co_await setGitMark(resolvedRoot, false);
    if (failure)
        std::rethrow_exception(failure);
    co_return head;
}

asio::awaitable<std::string> GitCLIProjectStore::runSynchronization(const Synchronization& sync)
{
    createGitFolders(sync.root);
    createGitFolders(sync.metadata.parent_path());
    const std::vector<std::string> options{"--git-dir", sync.metadata.string(), "--work-tree", sync.root.string(),
        "-c", "core.bare=false"};
    if (!fs::exists(sync.metadata / "HEAD")) {
        // The repository holds the project's source: private like the folders above it.
        createGitFolders(sync.metadata);
        const GitCommand init{.arguments = {"init", "--bare", "--initial-branch=main", sync.metadata.string()},
            .folder = sync.root};
        knownBlobs_.forgetRepository(repositoryKey(options));
        co_await runGit(init);
    }
    createGitFolders(sync.metadata / "info");
    writeUnlessHeld(sync.metadata / "info" / "exclude", gitExcludeText());
    writeUnlessHeld(sync.metadata / "info" / "attributes", gitAttributes);

    const GitCommand headCheckCommand
        = withGitFailureAllowed(repositoryCommand(sync.root, options, {"rev-parse", "--verify", "HEAD"}));
    if (sync.publish) {
        if (auto pushed = co_await publishAtOnce(sync, options))
            co_return std::move(*pushed);
        co_await probeAndReconcile(sync, options, headCheckCommand);
    } else {
        std::optional<std::string> merged;
        const bool fetched = co_await fetchAndReconcile(sync, options, merged);
        if (merged)
            co_return std::move(*merged);
        if (!fetched)
            co_await probeAndReconcile(sync, options, headCheckCommand);
    }
    const Result headCheck = co_await runGit(headCheckCommand);
    if (sync.publish)
        co_return co_await publishSource(sync, options, headCheck.status == 0);
    if (headCheck.status != 0)
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound,
                           "This project has no published source yet. Synchronize both sides before starting a task.");
    co_return trimmedGitText(headCheck);
}

asio::awaitable<void> GitCLIProjectStore::probeAndReconcile(const Synchronization& sync,
    const std::vector<std::string>& options, const GitCommand& headCheck)
{
    const GitCommand probeCommand = withGitFailureAllowed(withGitToken(
        repositoryCommand(sync.root, options, {"ls-remote", "--exit-code", sync.remote, "refs/heads/main"}), sync.token));
    const Result probe = co_await runGit(probeCommand);
    if (probe.status != 0 && probe.status != 2)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Could not check project history. Files were kept and no "
                                                            "task was sent; reconnect and retry synchronization.");
    // A remote head that is HEAD already has nothing to bring.
    if (probe.status == 0 && !(co_await isLocalHead(headCheck, probe))) {
        co_await fetchRemoteMain(sync, options, false);
        const GitReconcileContext context = reconcileContext(sync, options);
        co_await reconcile(context);
    }
}

// A pull, which follows a publish, fetches at once: the fetch learns the remote head as the
// probe would, and the reconcile ends at once when that is HEAD. The working files are captured
// while the fetch runs and the fetched trees are read, since these write to the repository
// alone. Whether the fetch succeeded: a failed one is told apart by the probe. A merge moved
// HEAD to the fetched head, which `merged` then names.
asio::awaitable<bool> GitCLIProjectStore::fetchAndReconcile(const Synchronization& sync,
    const std::vector<std::string>& options, std::optional<std::string>& merged)
{
    const GitReconcileContext context = reconcileContext(sync, options);
    std::optional<GitReconcileState> state;
    auto fetching = Platform::settled(fetchIncoming(sync, options, context, state));
    auto capturing = Platform::settled(GitReconcileStaging::captureWorkingFiles(context));
    auto [fetched, captured] = co_await (std::move(fetching) && std::move(capturing));
    if (!fetched.take())
        co_return false;
    if (state) {
        auto filling = GitReconcileStaging::fill(context, *state, std::move(captured));
        co_await std::move(filling);
        co_await merge(context, *state);
        merged = state->incomingHead;
    }
    co_return true;
}

asio::awaitable<bool> GitCLIProjectStore::fetchIncoming(const Synchronization& sync,
    const std::vector<std::string>& options, const GitReconcileContext& context,
    std::optional<GitReconcileState>& state)
{
    const bool fetched = co_await fetchRemoteMain(sync, options, true);
    if (!fetched)
        co_return false;
    std::optional<GitReconcileState> incoming = co_await GitReconcileStaging::readIncoming(context);
    state = std::move(incoming);
    co_return true;
}

// Whether the remote's main was fetched into FETCH_HEAD; a failure throws unless `mayFail`.
asio::awaitable<bool> GitCLIProjectStore::fetchRemoteMain(const Synchronization& sync,
    const std::vector<std::string>& options, bool mayFail)
{
    reportGitProgress(sync.progress, "Downloading changes to compare both sides…");
    GitCommand fetch = withGitToken(
        repositoryCommand(sync.root, options, {"fetch", "--progress", "--no-tags", sync.remote, "refs/heads/main"}),
        sync.token);
    fetch.progress = sync.progress;
    fetch.allowFailure = mayFail;
    const Result fetched = co_await runGit(fetch);
    co_return fetched.status == 0;
}

asio::awaitable<bool> GitCLIProjectStore::isLocalHead(const GitCommand& headCheck, const Result& probe)
{
    const std::string listed = trimmedGitText(probe);
    const std::string remoteHead = listed.substr(0, listed.find('\t'));
    const Result local = co_await runGit(headCheck);
    co_return local.status == 0 && isGitObjectId(remoteHead) && trimmedGitText(local) == remoteHead;
}

// The context's calls hold the sync and the options by reference.
GitReconcileContext GitCLIProjectStore::reconcileContext(const Synchronization& sync,
    const std::vector<std::string>& options)
{
    return GitReconcileContext{.root = sync.root, .metadata = sync.metadata, .options = options,
        .progress = sync.progress, .limits = limits_,
        .runGit = [this](const GitCommand& command) { return runGit(command); },
        .listTree = [this, &sync, &options](const std::string& commit) { return listTree(commit, options, sync.root); },
        .stageSources =
            [this, &sync, &options, staged = std::make_shared<StagedOnHead>()](
                const SyncManifest& manifest, const std::optional<fs::path>& ruleRoot) {
                return stageOnHead(sync, options, manifest, ruleRoot, staged);
            },
        .observer = reconcileObserver_};
}

asio::awaitable<void> GitCLIProjectStore::reconcile(const GitReconcileContext& context)
{
    std::optional<GitReconcileState> state = co_await GitReconcileStaging::stage(context);
    if (state)
        co_await merge(context, *state);
}

asio::awaitable<void> GitCLIProjectStore::merge(const GitReconcileContext& context, GitReconcileState& state)
{
    co_await GitReconcilePlan::plan(context, state);
    co_await GitReconcileApply::apply(context, state);
    rememberWrittenBlobs(state, repositoryKey(context.options));
}

// A file written with an incoming blob's bytes has that blob's content.
void GitCLIProjectStore::rememberWrittenBlobs(const GitReconcileState& state, const std::string& repository)
{
    for (const GitAppliedChange& change : state.applied) {
        const auto write = state.writes.find(change.path);
        const auto incoming = state.incomingTree.find(change.path);
        if (change.after && write != state.writes.end() && incoming != state.incomingTree.end()
            && write->second.file == state.incomingRoot() / change.path)
            knownBlobs_.remember(repository, *change.after, incoming->second.oid);
    }
}

// Pushes `source` to the remote's main with the sync's token, telling its progress; a push
// that may fail answers its failure instead of throwing it.
asio::awaitable<Result> GitCLIProjectStore::pushToMain(const Synchronization& sync,
    const std::vector<std::string>& options, const std::string& source, bool mayFail)
{
    reportGitProgress(sync.progress, "Uploading Git objects…");
    const std::string refspec = source + ":refs/heads/main";
    GitCommand push = withGitToken(
        repositoryCommand(sync.root, options, {"push", "--progress", "--porcelain", sync.remote, refspec}), sync.token);
    push.progress = sync.progress;
    if (mayFail)
        push = withGitFailureAllowed(std::move(push));
    co_return co_await runGit(push);
}

// A publish on HEAD pushes without asking the remote first: a remote that moved refuses the
// push, and HEAD stays until it is taken. Answers the pushed commit; none when the push
// failed or there is no HEAD yet, for the probe to tell the remote's state.
asio::awaitable<std::optional<std::string>> GitCLIProjectStore::publishAtOnce(const Synchronization& sync,
    const std::vector<std::string>& options)
{
    const std::optional<HeadIds> head = co_await headIds(sync.root, options);
    if (!head)
        co_return std::nullopt;
    const std::string records = co_await stageWorkingSource(sync, options, sync.scanned, head->commit);
    const StagedCommit staged = co_await commitStagedSource(sync.root, options, head);
    const Result pushed = co_await pushToMain(sync, options, staged.commit, true);
    if (pushed.status != 0)
        co_return std::nullopt;
    if (staged.parent)
        co_await moveHead(sync.root, options, staged);
    rememberHeadListing(options, staged.commit, records);
    co_return staged.commit;
}

// The working files as the index, checked entry by entry. Only the entries that differ are
// written, so that git keeps the trees of the untouched folders; an index that then does not
// hold exactly the records is made again from nothing.
asio::awaitable<std::string> GitCLIProjectStore::stageWorkingSource(const Synchronization& sync,
    const std::vector<std::string>& options, const std::optional<SyncManifest>& scanned,
    const std::optional<std::string>& head)
{
    const SyncManifest manifest
        = scanned ? *scanned : ProjectFileStates::manifest(sync.root, std::nullopt, sync.progress);
    const std::optional<fs::path> noRuleRoot;
    const std::string headTree = co_await headListing(sync.root, options, head);
    const std::string records
        = co_await stageSourceIndex(
            sync.root, options, manifest, noRuleRoot, sync.progress, headTree, sync.largeFilesByReference);
    const GitCommand list = repositoryCommand(sync.root, options, {"ls-files", "--stage", "-z"});
    Result listing = co_await runGit(list);
    const std::string changes = indexChanges(listing.data, records);
    if (!changes.empty()) {
        GitCommand update = withGitFailureAllowed(
            repositoryCommand(sync.root, options, {"update-index", "-z", "--index-info"}));
        update.input = changes;
        co_await runGit(update);
        listing = co_await runGit(list);
    }
    if (!holdsExactly(listing.data, records)) {
        const GitCommand clear = repositoryCommand(sync.root, options, {"read-tree", "--empty"});
        co_await runGit(clear);
        GitCommand fill = repositoryCommand(sync.root, options, {"update-index", "-z", "--index-info"});
        fill.input = records;
        co_await runGit(fill);
        listing = co_await runGit(list);
    }
    checkListedIndex(UnicodeText::repairedUTF8(listing.data), records, checkedIndexPaths_[repositoryKey(options)]);
    co_return records;
}

asio::awaitable<std::string> GitCLIProjectStore::publishSource(const Synchronization& sync,
    const std::vector<std::string>& options, bool hasHead)
{
    const std::string records = co_await stageWorkingSource(sync, options, std::nullopt, std::nullopt);
    std::optional<HeadIds> head;
    if (hasHead)
        head = co_await headIds(sync.root, options);
    if (hasHead && !head)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Could not inspect the staged Git changes.");
    const StagedCommit staged = co_await commitStagedSource(sync.root, options, head);
    if (staged.parent || !hasHead)
        co_await moveHead(sync.root, options, staged);
    rememberHeadListing(options, staged.commit, records);
    co_await pushToMain(sync, options, "HEAD", false);
    co_return co_await headCommit(sync.root, options);
}

asio::awaitable<std::optional<GitCLIProjectStore::HeadIds>> GitCLIProjectStore::headIds(const fs::path& root,
    const std::vector<std::string>& options)
{
    const GitCommand command = withGitFailureAllowed(repositoryCommand(root, options, {"rev-parse", "HEAD", "HEAD^{tree}"}));
    const Result result = co_await runGit(command);
    const std::string heads = trimmedGitText(result);
    const std::vector<std::string_view> lines = UnicodeText::split(heads, '\n', UnicodeText::EmptyPieces::Drop);
    if (result.status != 0 || lines.size() != 2)
        co_return std::nullopt;
    co_return HeadIds{std::string(lines[0]), std::string(lines[1])};
}

// The index as a commit on HEAD, unless it holds HEAD's tree already (HEAD's commit then, with
// no parent); the first commit in any case. HEAD stays.
asio::awaitable<GitCLIProjectStore::StagedCommit> GitCLIProjectStore::commitStagedSource(const fs::path& root,
    const std::vector<std::string>& options, const std::optional<HeadIds>& head)
{
    const GitCommand writeTree = repositoryCommand(root, options, {"write-tree"});
    const std::string tree = trimmedGitText(co_await runGit(writeTree));
    if (!isGitObjectId(tree))
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Could not inspect the staged Git changes.");
    if (head && head->tree == tree)
        co_return StagedCommit{head->commit, std::nullopt};
    std::vector<std::string> arguments{"-c", "user.name=Ambrel", "-c", "user.email=" + std::string(gitCommitterEmail),
        "commit-tree", tree, "-m", "Ambrel source sync"};
    if (head)
        arguments.insert(arguments.end(), {"-p", head->commit});
    const GitCommand commitTree = repositoryCommand(root, options, std::move(arguments));
    std::string commit = trimmedGitText(co_await runGit(commitTree));
    co_return StagedCommit{std::move(commit), head ? std::optional<std::string>(head->commit) : std::nullopt};
}

// Moves the branch to the new commit only from the parent it was made on (none for the first).
asio::awaitable<void> GitCLIProjectStore::moveHead(const fs::path& root, const std::vector<std::string>& options,
    const StagedCommit& staged)
{
    const GitCommand update = repositoryCommand(root, options,
        {"update-ref", "-m", "Ambrel source sync", "HEAD", staged.commit, staged.parent.value_or(std::string())});
    co_await runGit(update);
}

asio::awaitable<std::string> GitCLIProjectStore::headCommit(const fs::path& root, const std::vector<std::string>& options)
{
    const GitCommand command = repositoryCommand(root, options, {"rev-parse", "HEAD"});
    const Result head = co_await runGit(command);
    co_return trimmedGitText(head);
}

// A commit names its tree for good, so a tree listed and checked once is known: the next
// reconcile's base is most often the last one's incoming commit.
asio::awaitable<GitHistoryRecords::Tree> GitCLIProjectStore::listTree(std::string commit,
    std::vector<std::string> arguments, fs::path root)
{
    const std::string key = repositoryKey(arguments) + commit;
    const auto known = std::find_if(listedTrees_.begin(), listedTrees_.end(),
        [&key](const auto& listed) { return listed.first == key; });
    if (known != listedTrees_.end())
        co_return known->second;
    const GitCommand command = repositoryCommand(root, arguments, {"ls-tree", "-r", "-z", "--long", commit});
    const Result listing = co_await runGit(command);
    GitHistoryRecords::Tree tree = GitTreeListing::read(listing.data);
    if (isGitObjectId(commit)) {
        if (listedTrees_.size() == listedTreesKept)
            listedTrees_.pop_front();
        listedTrees_.emplace_back(key, tree);
    }
    co_return tree;
}

asio::awaitable<std::string> GitCLIProjectStore::buildSourceIndex(fs::path root, std::vector<std::string> gitArguments,
    SyncManifest manifest, std::optional<fs::path> ruleRoot, Progress progress)
{
    const std::string headTree = co_await headListing(root, gitArguments);
    co_return co_await stageSourceIndex(root, gitArguments, manifest, ruleRoot, progress, headTree);
}

// HEAD stays until a reconcile's apply, so its stagings list HEAD once; and a manifest staged
// again under other rules (the merged ones, which most often exclude what the working ones do)
// has the same records, so only HEAD's files that the rules carry are judged again.
asio::awaitable<std::string> GitCLIProjectStore::stageOnHead(const Synchronization& sync,
    const std::vector<std::string>& options, const SyncManifest& manifest, const std::optional<fs::path>& ruleRoot,
    std::shared_ptr<StagedOnHead> staged)
{
    if (!staged->headTree)
        staged->headTree = co_await headListing(sync.root, options);
    if (staged->manifest != manifest) {
        staged->records = co_await manifestRecords(
            sync.root, options, manifest, sync.progress, *staged->headTree, sync.largeFilesByReference);
        staged->manifest = manifest;
    }
    co_return withCarriedRecords(staged->records, *staged->headTree, manifest, ruleRoot.value_or(sync.root));
}

// HEAD's files as "ls-tree -r -z" lists them; empty without HEAD. A commit names its tree, so
// the listing of one this store made is known.
asio::awaitable<std::string> GitCLIProjectStore::headListing(const fs::path& root,
    const std::vector<std::string>& gitArguments, const std::optional<std::string>& knownHead)
{
    const auto made = headListings_.find(repositoryKey(gitArguments));
    if (knownHead && made != headListings_.end() && made->second.first == *knownHead)
        co_return made->second.second;
    const GitCommand listing
        = withGitFailureAllowed(repositoryCommand(root, gitArguments, {"ls-tree", "-r", "-z", "HEAD"}));
    const Result head = co_await runGit(listing);
    co_return head.status == 0 ? UnicodeText::repairedUTF8(head.data) : std::string();
}

void GitCLIProjectStore::rememberHeadListing(const std::vector<std::string>& gitArguments, const std::string& commit,
    std::string_view records)
{
    std::string listing;
    for (const std::string_view record : UnicodeText::split(records, '\0', UnicodeText::EmptyPieces::Drop)) {
        const std::size_t space = record.find(' ');
        listing.append(record.substr(0, space)).append(" blob").append(record.substr(space)).push_back('\0');
    }
    headListings_.insert_or_assign(repositoryKey(gitArguments), std::pair{commit, std::move(listing)});
}

asio::awaitable<std::string> GitCLIProjectStore::stageSourceIndex(const fs::path& root,
    const std::vector<std::string>& gitArguments, const SyncManifest& manifest, const std::optional<fs::path>& ruleRoot,
    const Progress& progress, const std::string& headTree, bool byReference)
{
    const std::vector<std::string> records
        = co_await manifestRecords(root, gitArguments, manifest, progress, headTree, byReference);
    co_return withCarriedRecords(records, headTree, manifest, ruleRoot.value_or(root));
}

asio::awaitable<std::vector<std::string>> GitCLIProjectStore::manifestRecords(const fs::path& root,
    const std::vector<std::string>& gitArguments, const SyncManifest& manifest, const Progress& progress,
    std::string_view headTree, bool byReference)
{
    const std::string repository = repositoryKey(gitArguments);
    const std::unordered_set<std::string_view> headBlobs = blobIdsIn(headTree);
    // Each file's blob id in the manifest's order, empty while unknown.
    std::vector<std::string> objectIds(manifest.size());
    if (byReference)
        co_await referenceBlobs(root, gitArguments, manifest, headBlobs, objectIds);
    co_await presentKnownBlobs(root, gitArguments, manifest, headBlobs, objectIds);
    SyncManifest unknown;
    std::map<std::string_view, std::size_t> unknownIndexes;
    std::size_t index = 0;
    for (const auto& [path, state] : manifest) {
        if (objectIds[index].empty()) {
            unknown.emplace(path, state);
            unknownIndexes.emplace(path, index);
        }
        ++index;
    }
    const auto total = static_cast<std::int64_t>(manifest.size());
    auto named = static_cast<std::int64_t>(manifest.size() - unknown.size());
    for (const std::vector<std::string>& batch : gitHashBatches(unknown)) {
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none)
            throw std::system_error(ECANCELED, std::generic_category(), "Source staging was cancelled.");
        // Only the files git reads are resolved; a known blob is named without opening its file.
        for (const std::string& path : batch)
            ProjectSyncPaths::resolve(path, root, false);
        const std::vector<std::string> hashed = co_await hashBatch(root, gitArguments, batch);
        for (std::size_t position = 0; position < batch.size(); ++position) {
            knownBlobs_.remember(repository, unknown.at(batch[position]), hashed[position]);
            objectIds[unknownIndexes.at(batch[position])] = hashed[position];
        }
        named += static_cast<std::int64_t>(batch.size());
        reportGitProgress(progress, "Preparing Git objects", named, total);
    }
    std::vector<std::string> records;
    records.reserve(manifest.size());
    index = 0;
    for (const auto& [path, state] : manifest) {
        std::string record;
        record.reserve(8 + objectIds[index].size() + path.size());
        record.append(state.executable ? "100755 " : "100644 ").append(objectIds[index]).append("\t").append(path);
        records.push_back(std::move(record));
        ++index;
    }
    // Blobs named from the manifest's own digests match it by their making; only the files git
    // read may have changed since the scan, so only they are examined again, not the folder.
    if (!unknown.empty()) {
        reportGitProgress(progress, "Verifying source files before transfer…");
        for (const auto& [path, state] : unknown) {
            if (ProjectFileStates::cachedFileStateBeneath(root, path) != state)
                throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Source files changed while preparing sync. "
                                                                    "Finish saving files, then retry. No task was sent.");
        }
    }
    co_return records;
}

std::string GitCLIProjectStore::withCarriedRecords(std::vector<std::string> records, std::string_view headTree,
    const SyncManifest& manifest, const fs::path& ruleRoot) const
{
    std::vector<std::string> carried = carriedHeadRecords(headTree, manifest, ruleRoot);
    records.insert(records.end(), carried.begin(), carried.end());
    return joinedIndexRecords(std::move(records));
}

asio::awaitable<void> GitCLIProjectStore::referenceBlobs(const fs::path& root,
    const std::vector<std::string>& gitArguments, const SyncManifest& manifest,
    const std::unordered_set<std::string_view>& headBlobs, std::vector<std::string>& objectIds)
{
    std::size_t index = 0;
    for (const auto& [path, state] : manifest) {
        const std::size_t at = index++;
        if (!GitLargeFiles::isByReference(state))
            continue;
        std::string objectId = GitLargeFiles::referenceBlobId(state);
        if (!headBlobs.contains(objectId)) {
            GitCommand write = repositoryCommand(root, gitArguments, {"hash-object", "-w", "--no-filters", "--stdin"});
            write.input = GitLargeFiles::referenceText(state);
            if (trimmedGitText(co_await runGit(write)) != objectId)
                throw RPCErrorInfo(RPCErrorInfo::Code::InternalError, "Could not stage source file: " + path);
        }
        objectIds[at] = std::move(objectId);
    }
}

asio::awaitable<GitHistoryRecords::Tree> GitCLIProjectStore::headFiles(fs::path root, fs::path metadata)
{
    if (!fs::exists(metadata / "HEAD"))
        co_return GitHistoryRecords::Tree{};
    const std::vector<std::string> options{"--git-dir", metadata.string(), "--work-tree", root.string(), "-c",
        "core.bare=false"};
    const GitCommand listing
        = withGitFailureAllowed(repositoryCommand(root, options, {"ls-tree", "-r", "-z", "--long", "HEAD"}));
    const Result head = co_await runGit(listing);
    if (head.status != 0)
        co_return GitHistoryRecords::Tree{};
    co_return GitTreeListing::read(head.data);
}

asio::awaitable<std::optional<SyncFileState>> GitCLIProjectStore::blobState(fs::path root, fs::path metadata,
    std::string oid, bool executable)
{
    const std::vector<std::string> options{"--git-dir", metadata.string(), "--work-tree", root.string(), "-c",
        "core.bare=false"};
    const GitCommand reading = withGitFailureAllowed(repositoryCommand(root, options, {"cat-file", "blob", oid}));
    const Result blob = co_await runGit(reading);
    if (blob.status != 0)
        co_return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(blob.data.data());
    co_return SyncFileState{Foundation::hexText(Platform::sha256({bytes, blob.data.size()})),
        static_cast<std::int64_t>(blob.data.size()), executable};
}

// The blobs remembered for the contents of the manifest's files that have no id yet, which the
// repository still holds with their size; the others are forgotten and hashed again. HEAD's
// tree holds its blobs; only the others are looked up.
asio::awaitable<void> GitCLIProjectStore::presentKnownBlobs(const fs::path& root,
    const std::vector<std::string>& gitArguments, const SyncManifest& manifest,
    const std::unordered_set<std::string_view>& headBlobs, std::vector<std::string>& objectIds)
{
    const std::string repository = repositoryKey(gitArguments);
    // The files named from remembered blobs that HEAD's tree does not hold, by their place.
    std::vector<std::pair<std::size_t, const SyncFileState*>> unsure;
    std::string query;
    std::size_t index = 0;
    for (const auto& [path, state] : manifest) {
        const std::size_t at = index++;
        if (!objectIds[at].empty())
            continue;
        if (auto objectId = knownBlobs_.find(repository, state)) {
            if (!headBlobs.contains(*objectId)) {
                query += *objectId + "\n";
                unsure.emplace_back(at, &state);
            }
            objectIds[at] = std::move(*objectId);
        }
    }
    if (query.empty())
        co_return;
    GitCommand check = repositoryCommand(root, gitArguments, {"cat-file", "--batch-check"});
    check.input = std::move(query);
    const Result checked = co_await runGit(check);
    std::set<std::string> present;
    for (const std::string_view line : UnicodeText::split(checked.data, '\n', UnicodeText::EmptyPieces::Drop)) {
        const std::vector<std::string_view> fields = UnicodeText::split(line, ' ', UnicodeText::EmptyPieces::Drop);
        if (fields.size() == 3 && fields[1] == "blob")
            present.insert(std::string(fields[0]) + " " + std::string(fields[2]));
    }
    for (const auto& [at, state] : unsure) {
        if (present.contains(objectIds[at] + " " + std::to_string(state->size)))
            continue;
        knownBlobs_.forget(repository, *state);
        objectIds[at].clear();
    }
}

asio::awaitable<std::vector<std::string>> GitCLIProjectStore::hashBatch(const fs::path& root,
    const std::vector<std::string>& gitArguments, const std::vector<std::string>& paths)
{
    // A file over the runner's big-file threshold is streamed into a pack of its own, at the
    // pack's compression: stored, since deflating large content (most often compressed already)
    // cost more than its transfer, and a stored object is sent on and checked without inflating.
    std::vector<std::string> arguments{"-c", "pack.compression=0", "hash-object", "-w", "--no-filters", "--"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const GitCommand command = repositoryCommand(root, gitArguments, std::move(arguments));
    const Result hashed = co_await runGit(command);
    const std::string text = UnicodeText::repairedUTF8(hashed.data);
    const std::vector<std::string_view> lines = UnicodeText::split(text, '\n', UnicodeText::EmptyPieces::Drop);
    if (lines.size() != paths.size())
        throw RPCErrorInfo(RPCErrorInfo::Code::InternalError, "Could not stage source files.");
    std::vector<std::string> objectIds;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (!isGitObjectId(lines[index]))
            throw RPCErrorInfo(RPCErrorInfo::Code::InternalError, "Could not stage source file: " + paths[index]);
        objectIds.emplace_back(lines[index]);
    }
    co_return objectIds;
}

// HEAD's files that the rules exclude stay in the history though they are not synced; the
// others missing from the manifest were deleted.
std::vector<std::string> GitCLIProjectStore::carriedHeadRecords(std::string_view headTree, const SyncManifest& manifest,
    const fs::path& ruleRoot) const
{
    const std::map<std::string, std::string> remembered = headFilesOutside(headTree, manifest);
    if (remembered.empty())
        return {};
    std::vector<std::string> paths;
    for (const auto& [path, modeAndId] : remembered)
        paths.push_back(path);
    const std::set<std::string> excluded = ProjectSourceFiles::excludedPaths(paths, ruleRoot, limits_);
    std::vector<std::string> carried;
    for (const std::string& path : excluded) {
        if (const auto found = remembered.find(path); found != remembered.end())
            carried.push_back(found->second + "\t" + path);
    }
    return carried;
}

asio::awaitable<void> GitCLIProjectStore::setGitMark(const fs::path& root, bool taken)
{
    asio::awaitable<void> change = setGitMarkOnStore(syncStore_, root, taken);
    co_await Platform::onStrand(syncStore_.strand(), std::move(change));
}

asio::awaitable<Result> GitCLIProjectStore::runGit(const GitCommand& command)
{
    asio::awaitable<Result> run = runner_.runGit(command);
    co_return co_await asio::co_spawn(strand_.get_inner_executor(), std::move(run), asio::use_awaitable);
}

} // namespace AmbrelClient

/*
 * Turns the three trees of a staged reconcile into one plan held in GitReconcileState: a decision
 * for each path that is not held back, split into writes, deletions and conflicts. Order matters,
 * because later steps judge paths by what earlier ones left in the policy folder: ignore-rule
 * files are decided and copied there, marker files are added, the working files are staged again
 * under that folder, and only then are the other paths decided. The rule files are checked once
 * more before the split, and conflicts are thrown together at the end. Nothing here writes to the
 * working files; the output goes to the state, the stage and git's object store.
 */
#include "AmbrelClient/HistorySync/GitReconcilePlan.hpp"

#include "AmbrelClient/HistorySync/Git/GitTreeListing.hpp"
#include "AmbrelClient/HistorySync/GitThreeWayMerge.hpp"
#include "AmbrelClient/HistorySync/GitWorkingFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectExclusionRules.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace AmbrelClient::GitReconcilePlan {

namespace {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncFileState;
using GitHistoryRecords::Conflict;
using GitHistoryRecords::Keep;
using GitHistoryRecords::ReconcileAction;
using GitHistoryRecords::Remove;
using GitHistoryRecords::Tree;
using GitHistoryRecords::TreeEntry;
using GitHistoryRecords::Write;
namespace fs = std::filesystem;
namespace UnicodeText = Foundation::UnicodeText;

// An absent result means the path does not exist on that side, which the merge needs to tell an
// added or deleted file from a changed one. The entry is copied out, so it stays valid when the
// tree is changed afterwards.
std::optional<TreeEntry> entryAt(const Tree& tree, const std::string& path)
{
    const auto found = tree.find(path);
    return found == tree.end() ? std::nullopt : std::optional<TreeEntry>(found->second);
}

// The union matters for one-sided paths: a file deleted locally is found only through the base or
// incoming tree, and one added locally only through the local tree.
std::set<std::string> allTreePaths(const GitReconcileState& state, const Tree& local)
{
    std::set<std::string> paths;
    for (const Tree* tree : {&state.baseTree, &local, &state.incomingTree}) {
        for (const auto& [path, entry] : *tree)
            paths.insert(path);
    }
    return paths;
}

void writeEmptyPolicyFile(const fs::path& file)
{
    // Truncating empties a file that is already there, so old rules cannot linger in it. A failed
    // open may leave errno at 0, which would read as success in the error code, hence the fallback
    // to EIO.
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (!stream)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "Cannot create " + file.string());
}

std::optional<SyncFileState> workingStateOf(const GitReconcileContext& context, const std::string& path)
{
    return ProjectFileStates::fileState(ProjectSyncPaths::resolve(path, context.root, false), false);
}

// The ignore-rule file as the decision leaves it: its merged text, or the working copy, or none.
void writePolicyCopy(const GitReconcileContext& context, const GitReconcileState& state, const std::string& path,
    const ReconcileAction& decision)
{
    const fs::path target = state.policy() / path;
    fs::create_directories(target.parent_path());
    if (const auto* write = std::get_if<Write>(&decision)) {
        fs::copy_file(write->file, target, fs::copy_options::overwrite_existing);
        return;
    }
    // A conflict is treated like a kept file here because planning goes on after it: the later
    // scan still needs rules to work with, and the conflicts are thrown only at the end. A removed
    // file, or a kept one with no working copy, falls through to the empty file below.
    const bool kept = std::holds_alternative<Keep>(decision) || std::holds_alternative<Conflict>(decision);
    if (kept && state.ignoreFileStates.contains(path)) {
        fs::copy_file(ProjectSyncPaths::resolve(path, context.root, false), target, fs::copy_options::overwrite_existing);
        return;
    }
    writeEmptyPolicyFile(target);
}

// Takes the local side from the working file itself rather than from the staged index, then merges
// it and records the outcome in the state and the policy folder. The state stored in
// ignoreFileStates is what checkIgnoreRuleFile compares against later.
asio::awaitable<void> decideIgnoreRuleFile(const GitReconcileContext& context, GitReconcileState& state,
    const std::string& path)
{
    const std::optional<SyncFileState> working = workingStateOf(context, path);
    if (working) {
        state.ignoreFileStates[path] = *working;
        // With -w the blob is stored in the repository, so its id can be read back like that of
        // any committed entry; --no-filters hashes the bytes as they are on disk, without
        // line-ending or other conversion.
        const GitCommand hash = context.command({"hash-object", "-w", "--no-filters", "--", path});
        const GitHistoryRecords::Result hashed = co_await context.runGit(hash);
        const std::string oid(UnicodeText::trimmed(UnicodeText::repairedUTF8(hashed.data), UnicodeText::Spaces::White));
        state.localTree[path] = TreeEntry{working->executable ? "100755" : "100644", oid};
    } else {
        // Without a working file the staged entry must go too, so that the merge sees the file as
        // deleted locally.
        state.localTree.erase(path);
    }
    const std::optional<TreeEntry> base = entryAt(state.baseTree, path);
    const std::optional<TreeEntry> local = entryAt(state.localTree, path);
    const std::optional<TreeEntry> incoming = entryAt(state.incomingTree, path);
    const ReconcileAction decision
        = co_await GitThreeWayMerge::reconcileAction(path, base, local, incoming, context, state);
    state.decisions[path] = decision;
    if (std::holds_alternative<Conflict>(decision))
        state.conflicts.push_back(path);
    writePolicyCopy(context, state, path, decision);
}

// Whether each merged ignore-rule file says what the working one says, an empty file as much as
// none. Only these files tell a scan under the policy folder from a plain one.
bool keepsWorkingRules(const GitReconcileContext& context, const GitReconcileState& state,
    const std::vector<std::string>& ruleFiles)
{
    for (const std::string& path : ruleFiles) {
        const std::optional<SyncFileState> merged = ProjectFileStates::fileState(state.policy() / path, false);
        const std::optional<SyncFileState> working = workingStateOf(context, path);
        // With a working file, the merged copy must exist and have the same hash. Without one, a
        // merged copy of 0 bytes still counts as equal, while one of 5 bytes means new rules and
        // returns false.
        if (working ? !merged || merged->sha256 != working->sha256 : merged && merged->size != 0)
            return false;
    }
    return true;
}

// Folders of every path, and an empty marker file where a tree holds one, so that the rules
// judged in the policy folder see the same tools' folders as the trees.
void buildPolicySkeleton(const GitReconcileState& state, const std::set<std::string>& paths)
{
    // Paths in order come folder by folder: each folder is made once.
    fs::path made;
    for (const std::string& path : paths) {
        const fs::path target = state.policy() / path;
        if (target.parent_path() != made) {
            made = target.parent_path();
            fs::create_directories(made);
        }
        const std::string name = GitHistoryRecords::lastComponent(path);
        const bool marker = std::find(projectMarkers.begin(), projectMarkers.end(), name) != projectMarkers.end();
        // The status is read without following links, and an existing file is left alone, so text
        // already placed by writePolicyCopy is not emptied.
        if (marker && !fs::exists(fs::symlink_status(target)))
            writeEmptyPolicyFile(target);
    }
}

// Gathers the paths this run must leave alone, for two separate reasons: the merged rules exclude
// them, or the working file is a link or larger than maxFileBytes. A file of exactly that size is
// not held for its size.
std::set<std::string> heldPathsOf(const GitReconcileContext& context, const GitReconcileState& state,
    const std::set<std::string>& paths)
{
    if (paths.empty())
        return {};
    const std::vector<std::string> listed(paths.begin(), paths.end());
    std::set<std::string> held = ProjectSourceFiles::excludedPaths(listed, state.policy(), context.limits);
    for (const std::string& path : paths) {
        const auto attributes = ProjectSyncPaths::attributesOf(context.root / path);
        if (attributes && (S_ISLNK(attributes->st_mode) || attributes->st_size > GitTreeListing::maxFileBytes))
            held.insert(path);
    }
    return held;
}

// The paths whose working file the merge would change were they not held back; the others are
// kept either way, so that only these are judged against the merged rules.
std::set<std::string> pathsTheMergeChanges(const GitReconcileState& state, const Tree& local,
    const std::set<std::string>& paths)
{
    std::set<std::string> changing;
    for (const std::string& path : paths) {
        if (!ProjectExclusionRules::isIgnoreRuleFile(path)
            && !GitThreeWayMerge::keepsWorkingFile(
                entryAt(state.baseTree, path), entryAt(local, path), entryAt(state.incomingTree, path)))
            changing.insert(path);
    }
    return changing;
}

// Runs after the other paths are decided but before splitDecisions, so a decision overridden here
// never reaches the writes or deletions. A rule file at the top level has no parent folder and
// skips the exclusion test.
void checkIgnoreRuleFile(const GitReconcileContext& context, GitReconcileState& state, const std::string& path)
{
    const std::string folder = GitHistoryRecords::parentFolder(path);
    if (!folder.empty()
        && ProjectSourceFiles::excludedPaths({folder}, state.policy(), context.limits).contains(folder)) {
        // A rule file inside a folder that the merged rules exclude is left as it is. If the
        // merged rules exclude "build", for example, a rule file in "build" becomes Keep even if
        // it was in conflict, and its path leaves the conflict list.
        state.decisions[path] = Keep{};
        std::erase(state.conflicts, path);
    }
    const auto recorded = state.ignoreFileStates.find(path);
    const std::optional<SyncFileState> hashed
        = recorded == state.ignoreFileStates.end() ? std::nullopt : std::optional<SyncFileState>(recorded->second);
    // Absence is compared as well: a rule file created or deleted since it was hashed differs just
    // like an edited one. Without this check, the plan could rest on rules that no longer hold.
    if (workingStateOf(context, path) != hashed)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Ignore rules changed while comparing source. Save the "
                                                            "other editor and retry; no working files were overwritten.");
}

// Keep decisions produce no entry, and held paths have no decision at all, so neither can lead to
// a change of a working file.
void splitDecisions(GitReconcileState& state)
{
    for (const auto& [path, decision] : state.decisions) {
        if (const auto* write = std::get_if<Write>(&decision))
            state.writes[path] = *write;
        else if (std::holds_alternative<Remove>(decision))
            state.deletions.push_back(path);
        else if (std::holds_alternative<Conflict>(decision))
            state.conflicts.push_back(path);
    }
}

// A write cannot land on a folder, nor below a file that stays where a folder must be.
bool isBlockedWrite(const GitReconcileContext& context, const GitReconcileState& state, const std::string& path)
{
    const auto target = ProjectSyncPaths::attributesOf(context.root / path);
    if (target && S_ISDIR(target->st_mode))
        return true;
    // Climbs from the nearest parent and lets the first existing non-folder decide. For a write to
    // "a/b.txt" where "a" is a file, the write is blocked unless "a" is among the deletions, since
    // the apply deletes before it writes. The deletions must therefore be complete before this is
    // called.
    for (std::string folder = GitHistoryRecords::parentFolder(path); !folder.empty(); folder = GitHistoryRecords::parentFolder(folder)) {
        const auto attributes = ProjectSyncPaths::attributesOf(context.root / folder);
        if (!attributes || S_ISDIR(attributes->st_mode))
            continue;
        return std::find(state.deletions.begin(), state.deletions.end(), folder) == state.deletions.end();
    }
    return false;
}

asio::awaitable<void> decidePaths(const GitReconcileContext& context, GitReconcileState& state)
{
    state.localTree = GitHistoryRecords::readSourceIndex(state.stagedSources);
    std::set<std::string> paths = allTreePaths(state, state.localTree);
    fs::create_directories(state.policy());
    std::vector<std::string> ignoreRuleFiles;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(ignoreRuleFiles), ProjectExclusionRules::isIgnoreRuleFile);
    // One at a time, since each decision changes the shared state and the policy folder. All of
    // them must be finished before the folder is used as a rule source below.
    for (const std::string& path : ignoreRuleFiles)
        co_await decideIgnoreRuleFile(context, state, path);
    context.observe(GitReconcileStep::IgnoreRulesDecided, state);

    buildPolicySkeleton(state, paths);
    const fs::path policy = state.policy();
    // Under the working rules the first scan stands; the check before the apply scans again.
    state.keepsWorkingRules = keepsWorkingRules(context, state, ignoreRuleFiles);
    // When the merged rules say the same as the working ones, the manifest from staging is reused,
    // which spares a second walk over the working files.
    state.mergedRulesManifest = state.keepsWorkingRules
        ? state.localManifest
        : ProjectFileStates::manifest(context.root, policy, context.progress, state.policyScan());
    const std::optional<fs::path> ruleRoot = policy;
    const std::string restaged = co_await context.stageSources(state.mergedRulesManifest, ruleRoot);
    const Tree second = GitHistoryRecords::readSourceIndex(restaged);
    // The new staging can hold files that the earlier rules hid and that none of the three trees
    // names. They need a decision too, so they join the set.
    for (const auto& [path, entry] : second)
        paths.insert(path);
    state.heldPaths = heldPathsOf(context, state, pathsTheMergeChanges(state, second, paths));
    for (const std::string& path : paths) {
        if (state.heldPaths.contains(path) || ProjectExclusionRules::isIgnoreRuleFile(path))
            continue;
        const std::optional<TreeEntry> base = entryAt(state.baseTree, path);
        // From here on the local side is the tree staged under the merged rules, not
        // state.localTree, which served the rule files.
        const std::optional<TreeEntry> local = entryAt(second, path);
        const std::optional<TreeEntry> incoming = entryAt(state.incomingTree, path);
        // Most paths are alike on every side: kept without awaiting a merge of each.
        if (GitThreeWayMerge::keepsWorkingFile(base, local, incoming)) {
            state.decisions[path] = Keep{};
            continue;
        }
        state.decisions[path] = co_await GitThreeWayMerge::reconcileAction(path, base, local, incoming, context, state);
    }
    for (const std::string& path : ignoreRuleFiles)
        checkIgnoreRuleFile(context, state, path);

    splitDecisions(state);
    // Checked only after the split, because isBlockedWrite looks up the planned deletions. A
    // blocked write is reported as a conflict, which stops the plan before the apply.
    for (const auto& [path, write] : state.writes) {
        if (isBlockedWrite(context, state, path))
            state.conflicts.push_back(path);
    }
    // The observer is called before the throw, so it also sees a plan that ends in conflicts.
    context.observe(GitReconcileStep::Planned, state);
    if (!state.conflicts.empty())
        throw GitWorkingFiles::conflictError(state.conflicts);
}

} // namespace

// On success the stage is kept, because the apply still works from it and removes it afterwards.
// On failure it is removed here and the first error is passed on unchanged.
asio::awaitable<void> plan(const GitReconcileContext& context, GitReconcileState& state)
{
    try {
        co_await decidePaths(context, state);
    } catch (...) {
        GitHistoryRecords::removeQuietly(state.stage);
        throw;
    }
}

} // namespace AmbrelClient::GitReconcilePlan

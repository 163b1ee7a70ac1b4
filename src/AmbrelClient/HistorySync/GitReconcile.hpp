#pragma once

#include "AmbrelClient/HistorySync/Git/GitHistoryRecords.hpp"
#include "AmbrelClient/HistorySync/Git/GitRunner.hpp"
#include "AmbrelClient/HistorySync/GitProjectStore.hpp"
#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What the phases of one reconcile (bringing another Mac's history into this one's working
// files) share: the store's services they call, and the state they build one after another.
namespace AmbrelClient {

// The points between steps at which the observer is called.
enum class GitReconcileStep {
    // The incoming tree is unpacked and the working files are captured.
    Staged,
    // The ignore-rule files are hashed, decided and copied into the policy folder.
    IgnoreRulesDecided,
    // Every path is decided and the plan is split, before conflicts stop it.
    Planned,
    // No editor wrote since the plan; the expected states are built and nothing is backed up.
    WriterChecked,
    // `changing` is about to be compared with its expected state, then deleted or written.
    Changing,
    // `changing` matched its expected state and is about to be deleted or written.
    ChangeChecked,
    // Every working file is changed; the index and the branch are next.
    Applied,
};

struct GitReconcileState;

// One change the apply made: the path and its state afterwards, absent after a deletion.
struct GitAppliedChange {
    std::string path;
    std::optional<AmbrelProtocol::SyncFileState> after;
};

// Sees the state between steps, on the store's strand; tests read the plan there and edit
// files in between.
using GitReconcileObserver = std::function<void(GitReconcileStep, const GitReconcileState&)>;

// The store's side of one reconcile.
struct GitReconcileContext {
    // The project folder, the work tree and working folder of every git run.
    std::filesystem::path root;
    // The metadata repository.
    std::filesystem::path metadata;
    // The repository options that lead every git run.
    std::vector<std::string> options;
    GitProjectStore::Progress progress;
    GitRunLimits limits;
    // Runs one git command off the store's strand; the command must outlive the run.
    std::function<asio::awaitable<GitHistoryRecords::Result>(const GitCommand&)> runGit;
    // The checked tree of a commit.
    std::function<asio::awaitable<GitHistoryRecords::Tree>(const std::string& commit)> listTree;
    // The private source index of the manifest's files under the rules of the rule root.
    std::function<asio::awaitable<std::string>(const AmbrelProtocol::SyncManifest& manifest,
        const std::optional<std::filesystem::path>& ruleRoot)>
        stageSources;
    GitReconcileObserver observer;

    // A git command of the metadata repository, run in the project folder.
    GitCommand command(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), options.begin(), options.end());
        return GitCommand{.arguments = std::move(arguments), .folder = root};
    }

    void observe(GitReconcileStep step, const GitReconcileState& state) const
    {
        if (observer)
            observer(step, state);
    }
};

// What one reconcile found and decided so far.
struct GitReconcileState {
    // The private folder that holds "tree.tar", the unpacked "incoming" tree, the merges and
    // the policy folder; removed when the reconcile ends.
    std::filesystem::path stage;
    std::string incomingHead;
    // Absent on a first download.
    std::optional<std::string> localHead;
    GitHistoryRecords::Tree incomingTree;
    // Empty without a local head.
    GitHistoryRecords::Tree baseTree;
    // The working files as the first scan found them, and their private source index.
    AmbrelProtocol::SyncManifest localManifest;
    std::string stagedSources;

    // The plan's findings.
    // The staged working files, with the ignore-rule files as they were hashed.
    GitHistoryRecords::Tree localTree;
    // The working files under the merged ignore rules.
    AmbrelProtocol::SyncManifest mergedRulesManifest;
    // Whether the merged ignore-rule files say what the working ones say, so that the scans
    // under the merged rules are the plain scans of the folder.
    bool keepsWorkingRules = false;
    // The lists of the scans under the policy folder, which stays as the plan left it: the
    // check for a writer before the apply answers from the plan's scan while nothing changed.
    std::shared_ptr<ProjectSourceFiles::RuleRootListings> policyListings
        = std::make_shared<ProjectSourceFiles::RuleRootListings>();
    // The working ignore-rule files' states when they were hashed; none for a missing file.
    std::map<std::string, AmbrelProtocol::SyncFileState> ignoreFileStates;
    // Paths that the merge would change but the plan holds back.
    std::set<std::string> heldPaths;
    std::map<std::string, GitHistoryRecords::ReconcileAction> decisions;
    // What blocks the apply; a path may appear more than once.
    std::vector<std::string> conflicts;
    std::map<std::string, GitHistoryRecords::Write> writes;
    std::vector<std::string> deletions;

    // The apply's findings.
    // What each path held when the plan was made; a path without one had no file.
    std::map<std::string, AmbrelProtocol::SyncFileState> expectedStates;
    // The written and deleted paths, each once, in ascending order.
    std::vector<std::string> changedPaths;
    // "sync-backups/" and an upper-case UUID in the metadata repository, once made.
    std::filesystem::path backup;
    // The changes made so far, in order.
    std::vector<GitAppliedChange> applied;
    // The path being deleted or written.
    std::string changing;

    std::filesystem::path incomingRoot() const { return stage / "incoming"; }
    std::filesystem::path archive() const { return stage / "tree.tar"; }
    // The merged ignore-rule files and empty project markers at the trees' paths.
    std::filesystem::path policy() const { return stage / "policy"; }
    // How a scan under the policy folder runs.
    ProjectSourceFiles::ScanContext policyScan() const { return {.ruleRootListings = policyListings.get()}; }
    // The rule root of a scan under the merged rules: none while they are the working ones.
    std::optional<std::filesystem::path> mergedRuleRoot() const
    {
        return keepsWorkingRules ? std::nullopt : std::optional<std::filesystem::path>(policy());
    }
};

} // namespace AmbrelClient

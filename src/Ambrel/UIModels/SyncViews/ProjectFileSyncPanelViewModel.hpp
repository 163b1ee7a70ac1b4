#pragma once

#include "Ambrel/Sync/Bindings/ProjectSyncBinding.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/UIModels/SyncViews/ProjectExclusionSelection.hpp"
#include "AmbrelProtocol/FileEntry.hpp"
#include "AmbrelProtocol/ProjectSyncResult.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ambrel::UI {

struct ModelState;

// The state and rules of the "Folder Sync" panel of a Client: one linked project's folder on
// this computer and on the Proxy side by side, walked together, with per-item transfers,
// keeping a deletion, manual ignore rules and one cancellable action at a time. The widget
// renders it and runs the requests it hands out; results come back with their token or action
// identifier, and stale ones change nothing.
struct ProjectFileSyncPanelViewModel {
    using Direction = Sync::ProjectSynchronizer::ManualTransferDirection;
    using FileEntry = AmbrelProtocol::FileEntry;

    static constexpr const char* cancelledText =
        "Cancelled. Completed files are kept; nothing is executed automatically.";
    static constexpr const char* rulesNotUploadedText =
        "Rules saved on this Mac only. Upload .ambrelignore after the current transfer.";
    // Each side lists at most this many; a longer answer is cut here too.
    static constexpr std::size_t maxRows = 1000;
    static constexpr const char* truncatedNote = "Showing the first 1,000 entries.";
    static constexpr const char* emptyNote = "Empty or not present here";
    static constexpr const char* excludedDetail = "Excluded from auto sync";
    static constexpr const char* conflictDetail = "Changed on both sides";
    static constexpr const char* holdsConflictDetail = "Holds files changed on both sides";
    static constexpr const char* title = "Folder Sync";
    static constexpr const char* emptyTitle = "No Linked Folder";
    static constexpr const char* emptyDescription = "Add a source folder to a project to link it with Proxy. "
                                                    "Your files stay in that project's private workspace.";
    static constexpr const char* hint = "Click an item for Upload, Download, Sync or ignore actions. Open a folder "
                                        "with its arrow. No deletions; overwrites are backed up on the receiving Mac.";
    static constexpr const char* footnote =
        "Automatic: logs, caches, dependencies and files over 32 MiB are skipped. Explicit file transfers: up to "
        "1 GiB. Folder transfers keep source exclusions. Credentials and Git internals remain protected.";

    // A deletion waiting for confirmation, made for the binding selected at that moment.
    struct DeletionChoice {
        std::string id;
        FileEntry entry;
        bool fromProxy = false;
        std::string bindingID;

        std::string title() const { return "Keep the deletion?"; }
        std::string message() const;
        std::string buttonLabel() const;
        bool operator==(const DeletionChoice&) const = default;
    };

    // Both listings of `path` to run together; the answers come back with `token`.
    struct ListingRequest {
        std::string token;
        std::string bindingID;
        std::string path;
        bool operator==(const ListingRequest&) const = default;
    };

    // One action to run: a manual transfer, or a removal when `removal` is set.
    struct ActionRequest {
        std::string actionID;
        std::string bindingID;
        std::string path;
        bool isDirectory = false;
        Direction direction = Direction::Upload;
        // Keeping a deletion: true removes the Proxy's copy, false this computer's.
        std::optional<bool> removal;
        bool operator==(const ActionRequest&) const = default;
    };

    struct MenuItem {
        enum class Kind {
            OpenFolder,
            CompareVersions,
            Divider,
            Upload,
            Download,
            Sync,
            KeepProxyDeletion,
            KeepLocalDeletion,
            Ignore,
            RemoveIgnore,
            EditRules,
        };
        Kind kind;
        std::string label;
        bool enabled = true;
        bool destructive = false;
        // The transfer an Upload, Download or Sync item starts; none for the others.
        std::optional<Direction> direction() const;
        bool operator==(const MenuItem&) const = default;
    };

    // A pane's row: its label lines; `detail` is empty when none shows.
    struct Row {
        FileEntry entry;
        std::string detail;
        bool operator==(const Row&) const = default;
    };

    // What shows under the hint: the progress bar, then the busy row or the status line.
    struct StatusArea {
        // The bar's share, 0 to 1; none hides the bar.
        std::optional<double> fraction;
        // The busy row (spinner, status, optional Cancel) instead of the plain status line.
        bool busyRow = false;
        bool showsCancel = false;
        // The synchronizer's status; empty shows no line outside the busy row.
        std::string status;
        bool operator==(const StatusArea&) const = default;
    };

    struct Pane {
        std::vector<Row> rows;
        bool showsEmptyNote = false;
        bool showsTruncatedNote = false;
        bool operator==(const Pane&) const = default;
    };

    std::optional<std::string> preferredProjectID;
    std::string selectedBinding;
    std::string path;
    AmbrelProtocol::ProjectSyncResult local;
    AmbrelProtocol::ProjectSyncResult remote;
    bool loading = false;
    std::optional<std::string> issue;
    std::optional<std::string> actionID;
    std::optional<ProjectExclusionSelection> exclusionSelection;
    std::string generation;
    std::optional<DeletionChoice> deletion;
    // The running action keeps a deletion: its cancellation shows the error like any failure.
    bool actionIsRemoval = false;

    explicit ProjectFileSyncPanelViewModel(std::optional<std::string> preferred = std::nullopt);

    std::vector<Sync::Bindings::ProjectSyncBinding> visibleBindings(const ModelState& state) const;
    std::optional<Sync::Bindings::ProjectSyncBinding> currentBinding(const ModelState& state) const;
    bool isBusy(const ModelState& state) const;
    bool presentLocally(const FileEntry& entry) const { return listed(local, entry); }
    bool presentOnProxy(const FileEntry& entry) const { return listed(remote, entry); }

    // `path`, else the current binding's name, else "Project".
    std::string locationText(const ModelState& state) const;
    bool canGoUp() const { return !path.empty(); }
    // `conflicts` are the files the last sync found changed on both sides: their rows, and those
    // of the folders that hold them, say so.
    Pane pane(bool proxy, const std::set<std::string>& conflicts = {}) const;
    // The files a sync's error lists as changed on both sides; none for another error.
    static std::set<std::string> conflictPaths(const std::optional<std::string>& syncError);
    StatusArea statusArea(const ModelState& state) const;

    // Listing. Each returns the request to run, or none when nothing is to be listed.
    std::optional<ListingRequest> reload(const ModelState& state);
    std::optional<ListingRequest> openFolder(const FileEntry& entry, const ModelState& state);
    std::optional<ListingRequest> goUp(const ModelState& state);
    std::optional<ListingRequest> goHome(const ModelState& state);
    void finishListing(const std::string& token, AmbrelProtocol::ProjectSyncResult localResult,
        AmbrelProtocol::ProjectSyncResult remoteResult);
    // A failed listing: the local side's error when both failed.
    void failListing(const std::string& token, const std::string& error);

    // Lifecycle. `loadError` is the text of a failed loadIfNeeded.
    std::optional<ListingRequest> appear(const ModelState& state, const std::optional<std::string>& loadError);
    // The picker chose a binding: back to the root and listed again.
    std::optional<ListingRequest> selectBinding(const std::string& bindingID, const ModelState& state);
    std::optional<ListingRequest> preferredProjectChanged(
        const std::optional<std::string>& projectID, const ModelState& state);
    // Drops any outstanding listing; true when a running action must be cancelled.
    bool disappear();

    // Actions. A file that `conflicts` holds (see pane) and both sides list can be compared.
    static std::vector<MenuItem> itemMenu(const FileEntry& entry, const ProjectFileSyncPanelViewModel& panel,
        const std::set<std::string>& conflicts = {});
    std::vector<MenuItem> itemMenu(const FileEntry& entry, const std::set<std::string>& conflicts = {}) const
    {
        return itemMenu(entry, *this, conflicts);
    }

    // What the comparison of a file's two versions shows: the Proxy's as the old text, this
    // computer's as the new, or a note where no line diff can be shown.
    struct VersionComparison {
        std::string title;
        std::string caption;
        std::optional<AmbrelProtocol::FileDiff> diff;
        std::optional<std::string> note;
        bool operator==(const VersionComparison&) const = default;
    };
    static VersionComparison compareVersions(const std::string& path, const std::optional<std::string>& local,
        const std::optional<std::string>& proxy);
    static std::vector<MenuItem> folderMenu();
    std::optional<ActionRequest> perform(
        const std::string& actionPath, bool isDirectory, Direction direction, const ModelState& state);
    // The folder menu acts on the folder shown.
    std::optional<ActionRequest> performOnFolder(Direction direction, const ModelState& state)
    {
        return perform(path, true, direction, state);
    }
    void askDeletion(const FileEntry& entry, bool fromProxy);
    std::optional<ActionRequest> confirmDeletion(const DeletionChoice& choice, const ModelState& state);
    void dismissDeletion() { deletion.reset(); }
    // Edits the rules file on this computer, then hands out its upload; an edit's failure goes
    // to the message line and uploads nothing.
    std::optional<ActionRequest> setIgnored(const FileEntry& entry, bool ignored, const ModelState& state);
    void openRules(const ModelState& state);
    // The editor saved the rules: their upload, or the note that they stayed here while busy.
    std::optional<ActionRequest> rulesSaved(const ModelState& state);
    // The action `id` ended: `cancelled` when it was cancelled, `error` holding its text when it
    // failed otherwise (a cancelled removal shows `error` too).
    // The panes are listed again and the message survives that listing.
    std::optional<ListingRequest> finishAction(const std::string& id, bool cancelled,
        const std::optional<std::string>& error, const ModelState& state);

    static bool isRuleProtected(const FileEntry& entry);

private:
    static bool listed(const AmbrelProtocol::ProjectSyncResult& result, const FileEntry& entry);
    std::optional<ActionRequest> startAction(ActionRequest request);
};

} // namespace Ambrel::UI

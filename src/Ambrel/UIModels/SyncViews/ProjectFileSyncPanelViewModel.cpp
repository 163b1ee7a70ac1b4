/*
 * Keeps the state of a panel that lists one project folder on this Mac and on Proxy side by side,
 * and decides which transfers, removals and ignore changes may start. It does no listing or
 * transfer itself: methods return a ListingRequest or an ActionRequest for the caller to carry
 * out, and the answer comes back through finishListing, failListing or finishAction. Each request
 * carries a fresh token, kept in `generation` or `actionID`, and an answer with another token is
 * dropped. While an action runs, reload refuses to list; finishAction clears the action and then
 * lists again.
 */
#include "Ambrel/UIModels/SyncViews/ProjectFileSyncPanelViewModel.hpp"

#include "Ambrel/Store/LineDiff.hpp"
#include "Ambrel/UIModels/Kit/FormatByteCount.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "Ambrel/UIModels/SyncViews/VisibleSyncBindings.hpp"
#include "AmbrelClient/ProjectSync/ProjectExclusionRules.hpp"
#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace Ambrel::UI {

namespace {

using Item = ProjectFileSyncPanelViewModel::MenuItem;
using ItemKind = Item::Kind;

// Splits at "/" and drops empty segments: "a//b/" gives "a" and "b", and an empty path gives
// nothing.
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no further slash, `find` returns npos and the minimum turns it into the path's
        // size, so the last segment ends there and the next `start` lies past the end, which stops
        // the loop.
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The side stopped listing at its cap, or answered beyond it.
bool cutShort(const AmbrelProtocol::ProjectSyncResult& result)
{
    // A side that does not say whether it was truncated counts as complete unless it sent more
    // than maxRows entries.
    return result.truncated.value_or(false)
        || (result.entries && result.entries->size() > ProjectFileSyncPanelViewModel::maxRows);
}

const std::string ignoreFilePath{AmbrelClient::ProjectExclusionRules::ignoreFile};

} // namespace

std::string ProjectFileSyncPanelViewModel::DeletionChoice::message() const
{
    return entry.path + " will be removed from " + (fromProxy ? "Proxy" : "this Mac")
        + ". A recovery copy is saved first. Retry Sync Both Sides afterward.";
}

std::string ProjectFileSyncPanelViewModel::DeletionChoice::buttonLabel() const
{
    return fromProxy ? "Remove from Proxy" : "Remove from Local";
}

ProjectFileSyncPanelViewModel::ProjectFileSyncPanelViewModel(std::optional<std::string> preferred)
    : preferredProjectID(std::move(preferred))
    , generation(Foundation::newUUIDText())
{
}

std::vector<Sync::Bindings::ProjectSyncBinding> ProjectFileSyncPanelViewModel::visibleBindings(
    const ModelState& state) const
{
    return visibleSyncBindings(state);
}

// Looks the selection up in the state on each call instead of keeping a copy. Once the selected
// binding is no longer visible this gives none, and the methods that start a listing or an action
// then start nothing.
std::optional<Sync::Bindings::ProjectSyncBinding> ProjectFileSyncPanelViewModel::currentBinding(
    const ModelState& state) const
{
    for (auto& binding : visibleSyncBindings(state)) {
        if (binding.id == selectedBinding)
            return std::move(binding);
    }
    return std::nullopt;
}

// Busy covers a listing under way, the model's own sync work and this panel's action. It holds
// back new actions, while reload looks only at `actionID`, so a new folder can be opened before
// the last listing has answered.
bool ProjectFileSyncPanelViewModel::isBusy(const ModelState& state) const
{
    return loading || state.remoteSyncBusy || actionID.has_value();
}

bool ProjectFileSyncPanelViewModel::listed(const AmbrelProtocol::ProjectSyncResult& result, const FileEntry& entry)
{
    if (!result.entries)
        return false;
    return std::any_of(result.entries->begin(), result.entries->end(),
        [&](const FileEntry& listedEntry) { return listedEntry.path == entry.path; });
}

std::string ProjectFileSyncPanelViewModel::locationText(const ModelState& state) const
{
    if (!path.empty())
        return path;
    if (auto binding = currentBinding(state))
        return binding->name;
    return "Project";
}

// Reads the conflicting paths out of the synchronizer's error text, so it depends on that
// sentence's opening words. Another error, or a sentence with no line after it, gives an empty
// set.
std::set<std::string> ProjectFileSyncPanelViewModel::conflictPaths(const std::optional<std::string>& syncError)
{
    std::set<std::string> paths;
    if (!syncError || !syncError->starts_with("Both sides changed "))
        return paths;
    // The sentence, then one path a line.
    std::size_t start = syncError->find('\n');
    while (start != std::string::npos) {
        const std::size_t end = syncError->find('\n', start + 1);
        // `start` and `end` are the newlines around a path: at 20 and 26 the path takes the 5
        // characters from 21. The last line has no closing newline, so it runs to the end of the
        // text, and `start` becomes npos and ends the loop.
        std::string path = syncError->substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        if (!path.empty())
            paths.insert(std::move(path));
        start = end;
    }
    return paths;
}

ProjectFileSyncPanelViewModel::Pane ProjectFileSyncPanelViewModel::pane(
    bool proxy, const std::set<std::string>& conflicts) const
{
    // The set is sorted, so paths below a folder stand together, and the first path not less than
    // "src/" tells whether there is one. The slash keeps "src-old/a" from counting as part of
    // "src".
    const auto holdsConflict = [&conflicts](const std::string& folder) {
        const auto after = conflicts.lower_bound(folder + "/");
        return after != conflicts.end() && after->starts_with(folder + "/");
    };
    const auto& result = proxy ? remote : local;
    Pane shown;
    if (result.entries) {
        // Both arms yield a temporary vector, which this reference keeps alive to the end of the
        // block. A side that sent no ignored paths marks no row as excluded.
        const auto& ignored = result.ignoredPaths ? *result.ignoredPaths : std::vector<std::string>{};
        const std::size_t count = std::min(result.entries->size(), maxRows);
        shown.rows.reserve(count);
        for (std::size_t index = 0; index < count; ++index) {
            const auto& entry = (*result.entries)[index];
            Row row{entry, {}};
            // The first match wins: a conflict hides the excluded mark, and both hide the size. A
            // folder with none of these marks gets no detail, since sizes are shown for files
            // only.
            if (conflicts.contains(entry.path))
                row.detail = conflictDetail;
            else if (entry.isDirectory && holdsConflict(entry.path))
                row.detail = holdsConflictDetail;
            else if (std::find(ignored.begin(), ignored.end(), entry.path) != ignored.end())
                row.detail = excludedDetail;
            else if (!entry.isDirectory && entry.size)
                row.detail = formatByteCount(*entry.size);
            shown.rows.push_back(std::move(row));
        }
        // An empty list is an answer, while missing entries mean there is none to judge, so only
        // the former can show the note.
        shown.showsEmptyNote = result.entries->empty() && !loading;
    }
    // Stands outside the block above because a side can report truncation without sending entries.
    shown.showsTruncatedNote = cutShort(result);
    return shown;
}

ProjectFileSyncPanelViewModel::StatusArea ProjectFileSyncPanelViewModel::statusArea(const ModelState& state) const
{
    StatusArea area;
    if (!state.sync)
        return area;
    const auto& sync = *state.sync;
    // Progress counts only while the synchronizer is busy, so a value left from an earlier run
    // draws no bar.
    if (sync.busy && sync.progress) {
        if (const auto fraction = sync.progress->fraction())
            area.fraction = fraction;
    }
    area.busyRow = sync.busy || actionID.has_value();
    // Only this panel's own action offers Cancel; a sync started elsewhere shows the busy row
    // without it.
    area.showsCancel = actionID.has_value();
    area.status = sync.status;
    return area;
}

// Starts a listing of `path` in the selected binding. Without a binding, or during an action, it
// returns none before changing anything, so the shown listings stay.
std::optional<ProjectFileSyncPanelViewModel::ListingRequest> ProjectFileSyncPanelViewModel::reload(
    const ModelState& state)
{
    const auto binding = currentBinding(state);
    if (!binding || actionID)
        return std::nullopt;
    // The new token makes finishListing and failListing ignore the answer to any earlier request.
    generation = Foundation::newUUIDText();
    loading = true;
    // Clears the last message too, so a caller that wants one shown after a reload has to set it
    // afterwards, as finishAction does.
    issue.reset();
    local = {};
    remote = {};
    return ListingRequest{generation, binding->id, path};
}

std::optional<ProjectFileSyncPanelViewModel::ListingRequest> ProjectFileSyncPanelViewModel::openFolder(
    const FileEntry& entry, const ModelState& state)
{
    // Set before the reload, which copies `path` into its request. If an action holds the reload
    // back, the path stays and finishAction's reload lists it.
    path = entry.path;
    return reload(state);
}

std::optional<ProjectFileSyncPanelViewModel::ListingRequest> ProjectFileSyncPanelViewModel::goUp(
    const ModelState& state)
{
    // Rebuilds the path without its last segment: "a/b/c" becomes "a/b" and "a" becomes the root.
    // At the root there is nothing to remove, and the root is listed again.
    auto parts = components(path);
    if (!parts.empty())
        parts.pop_back();
    std::string joined;
    for (const auto& part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    path = joined;
    return reload(state);
}

std::optional<ProjectFileSyncPanelViewModel::ListingRequest> ProjectFileSyncPanelViewModel::goHome(
    const ModelState& state)
{
    path.clear();
    return reload(state);
}

void ProjectFileSyncPanelViewModel::finishListing(const std::string& token,
    AmbrelProtocol::ProjectSyncResult localResult, AmbrelProtocol::ProjectSyncResult remoteResult)
{
    // `loading` is left alone for an old token, because it then belongs to the listing that
    // replaced this one.
    if (token != generation)
        return;
    local = std::move(localResult);
    remote = std::move(remoteResult);
    loading = false;
}

void ProjectFileSyncPanelViewModel::failListing(const std::string& token, const std::string& error)
{
    if (token != generation)
        return;
    // Both sides stay as reload emptied them, so the message does not stand beside the entries of
    // another folder.
    issue = error;
    loading = false;
}

// Chooses the first visible binding of the preferred project, else the first visible one, and
// lists it. The folder stays open when the choice equals the current selection, so a panel shown
// again returns to where it was.
std::optional<ProjectFileSyncPanelViewModel::ListingRequest> ProjectFileSyncPanelViewModel::appear(
    const ModelState& state, const std::optional<std::string>& loadError)
{
    if (loadError)
        issue = loadError;
    const auto bindings = visibleSyncBindings(state);
    std::string chosen;
    if (preferredProjectID) {
        for (const auto& binding : bindings) {
            if (binding.projectID == *preferredProjectID) {
                chosen = binding.id;
                break;
            }
        }
    }
    if (chosen.empty() && !bindings.empty())
        chosen = bindings.front().id;
    if (chosen != selectedBinding) {
        selectedBinding = chosen;
        path.clear();
    }
    // A changed selection would list twice; the newer token would win, so once is the same.
    return reload(state);
}

std::optional<ProjectFileSyncPanelViewModel::ListingRequest> ProjectFileSyncPanelViewModel::selectBinding(
    const std::string& bindingID, const ModelState& state)
{
    if (bindingID == selectedBinding)
        return std::nullopt;
    selectedBinding = bindingID;
    // The open folder belongs to the former project's tree, so the new one starts at its root.
    path.clear();
    return reload(state);
}

std::optional<ProjectFileSyncPanelViewModel::ListingRequest> ProjectFileSyncPanelViewModel::preferredProjectChanged(
    const std::optional<std::string>& projectID, const ModelState& state)
{
    // Stored even when an action keeps the selection from moving now; the next `appear` chooses by
    // it. Passing none drops the preference and leaves the selection.
    preferredProjectID = projectID;
    if (actionID || !projectID)
        return std::nullopt;
    for (const auto& binding : visibleSyncBindings(state)) {
        if (binding.projectID == *projectID)
            return selectBinding(binding.id, state);
    }
    return std::nullopt;
}

bool ProjectFileSyncPanelViewModel::disappear()
{
    // Answers to a listing still under way no longer match. `actionID` is kept, so finishAction
    // still accepts the end of a running action, and the result tells the caller that there is
    // one.
    generation = Foundation::newUUIDText();
    return actionID.has_value();
}

std::vector<Item> ProjectFileSyncPanelViewModel::itemMenu(
    const FileEntry& entry, const ProjectFileSyncPanelViewModel& panel, const std::set<std::string>& conflicts)
{
    const bool here = panel.presentLocally(entry);
    const bool there = panel.presentOnProxy(entry);
    const bool ruleFree = !isRuleProtected(entry);
    std::vector<Item> items;
    if (entry.isDirectory) {
        items.push_back({ItemKind::OpenFolder, "Open Folder"});
        items.push_back({ItemKind::Divider, ""});
    }
    // Comparing needs two copies of a file, so a folder or a file held by one side does not get
    // this entry.
    if (!entry.isDirectory && here && there && conflicts.contains(entry.path)) {
        items.push_back({ItemKind::CompareVersions, "Compare Versions\u2026"});
        items.push_back({ItemKind::Divider, ""});
    }
    // Upload depends on a copy here and Download on a copy there. For a file only on this Mac,
    // with Proxy's listing complete, Upload is available, Download is not, and Keep Proxy Deletion
    // is offered below.
    items.push_back({ItemKind::Upload, "Upload → Proxy", here});
    items.push_back({ItemKind::Download, "Download → Local", there});
    items.push_back({ItemKind::Sync, "Sync Both Sides"});
    // A side whose listing stopped at its cap may hold the file after all: removing the other
    // copy then would lose a file that exists.
    if (!entry.isDirectory && here && !there && !cutShort(panel.remote))
        items.push_back({ItemKind::KeepProxyDeletion, "Keep Proxy Deletion…", true, true});
    if (!entry.isDirectory && there && !here && !cutShort(panel.local))
        items.push_back({ItemKind::KeepLocalDeletion, "Keep Local Deletion…", true, true});
    items.push_back({ItemKind::Divider, ""});
    items.push_back({ItemKind::Ignore, "Ignore in Auto Sync", ruleFree});
    items.push_back({ItemKind::RemoveIgnore, "Remove Manual Ignore", ruleFree});
    items.push_back({ItemKind::EditRules, "Edit Ignore Rules…"});
    return items;
}

namespace {

// Text a line diff can show: UTF-8 without NUL bytes.
bool isComparableText(const std::optional<std::string>& text)
{
    // An absent text passes, as compareVersions has dealt with a missing version before it asks.
    return !text || (text->find('\0') == std::string::npos && Foundation::UnicodeText::isValidUTF8(*text));
}

} // namespace

ProjectFileSyncPanelViewModel::VersionComparison ProjectFileSyncPanelViewModel::compareVersions(
    const std::string& path, const std::optional<std::string>& local, const std::optional<std::string>& proxy)
{
    VersionComparison comparison;
    comparison.title = "Compare Versions";
    // The signs go with the order of the texts given to fileDiff below, Proxy's before this Mac's;
    // the two have to change together.
    comparison.caption = path + " \u00B7 \u2212 Proxy, + this Mac";
    // The order of the cases matters: absence is ruled out first because the later ones
    // dereference both texts, and equality comes before the text check so that two identical
    // binary files are reported as the same.
    if (!local || !proxy)
        comparison.note = std::string("Only ") + (local ? "this Mac" : "Proxy") + " holds " + path
            + " now. Refresh Folder Sync.";
    else if (*local == *proxy)
        comparison.note = "Both versions are the same now. Retry Sync to go on.";
    else if (!isComparableText(local) || !isComparableText(proxy))
        comparison.note = "The versions differ, but they are not text. Choose Upload to keep this Mac's, or Download "
                          "to keep Proxy's.";
    else
        comparison.diff = Store::LineDiff::fileDiff(path, *proxy, *local, AmbrelProtocol::FileDiff::maxPatchBytes);
    return comparison;
}

std::optional<ProjectFileSyncPanelViewModel::Direction> Item::direction() const
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added. The kinds that return none are not transfers.
    switch (kind) {
    case ItemKind::Upload:
        return Direction::Upload;
    case ItemKind::Download:
        return Direction::Download;
    case ItemKind::Sync:
        return Direction::Sync;
    case ItemKind::OpenFolder:
    case ItemKind::CompareVersions:
    case ItemKind::Divider:
    case ItemKind::KeepProxyDeletion:
    case ItemKind::KeepLocalDeletion:
    case ItemKind::Ignore:
    case ItemKind::RemoveIgnore:
    case ItemKind::EditRules:
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<Item> ProjectFileSyncPanelViewModel::folderMenu()
{
    return {
        {ItemKind::Upload, "Upload This Folder"},
        {ItemKind::Download, "Download This Folder"},
        {ItemKind::Sync, "Sync This Folder"},
    };
}

// Does not check for a running action; perform and confirmDeletion do so first, since a second
// start would replace the token that the first one's finishAction needs.
std::optional<ProjectFileSyncPanelViewModel::ActionRequest> ProjectFileSyncPanelViewModel::startAction(
    ActionRequest request)
{
    issue.reset();
    request.actionID = Foundation::newUUIDText();
    actionID = request.actionID;
    // Whether `removal` is set matters here, not its value: false is also a removal, the one on
    // this Mac.
    actionIsRemoval = request.removal.has_value();
    return request;
}

std::optional<ProjectFileSyncPanelViewModel::ActionRequest> ProjectFileSyncPanelViewModel::perform(
    const std::string& actionPath, bool isDirectory, Direction direction, const ModelState& state)
{
    const auto binding = currentBinding(state);
    if (!binding || isBusy(state))
        return std::nullopt;
    // The empty first member is the action's token, filled in by startAction.
    return startAction({{}, binding->id, actionPath, isDirectory, direction, std::nullopt});
}

void ProjectFileSyncPanelViewModel::askDeletion(const FileEntry& entry, bool fromProxy)
{
    // Remembers the binding, so that confirmDeletion can refuse if another project was selected
    // while the question was open.
    deletion = DeletionChoice{Foundation::newUUIDText(), entry, fromProxy, selectedBinding};
}

std::optional<ProjectFileSyncPanelViewModel::ActionRequest> ProjectFileSyncPanelViewModel::confirmDeletion(
    const DeletionChoice& choice, const ModelState& state)
{
    const auto binding = currentBinding(state);
    // The question closes whether or not the removal can start.
    deletion.reset();
    if (!binding || binding->id != choice.bindingID || isBusy(state))
        return std::nullopt;
    // Upload is passed for either side; the last value names the side that loses its copy, true
    // for Proxy and false for this Mac. The entry counts as a file because itemMenu offers these
    // removals for files only.
    return startAction({{}, binding->id, choice.entry.path, false, Direction::Upload, choice.fromProxy});
}

std::optional<ProjectFileSyncPanelViewModel::ActionRequest> ProjectFileSyncPanelViewModel::setIgnored(
    const FileEntry& entry, bool ignored, const ModelState& state)
{
    const auto binding = currentBinding(state);
    // Checked before the rule is changed, so that a refused upload does not leave a local change
    // behind; perform checks the same state again.
    if (!binding || isBusy(state))
        return std::nullopt;
    try {
        AmbrelClient::ProjectSourceFiles::setIgnored(ignored, entry.path, entry.isDirectory, binding->localPath);
    } catch (const std::exception& error) {
        issue = error.what();
        return std::nullopt;
    }
    return perform(ignoreFilePath, false, Direction::Upload, state);
}

void ProjectFileSyncPanelViewModel::openRules(const ModelState& state)
{
    if (const auto binding = currentBinding(state))
        exclusionSelection = ProjectExclusionSelection{Foundation::newUUIDText(), binding->localPath, false};
}

std::optional<ProjectFileSyncPanelViewModel::ActionRequest> ProjectFileSyncPanelViewModel::rulesSaved(
    const ModelState& state)
{
    // Tells the user when a busy panel keeps the saved rules from being uploaded. Without a
    // binding there is nothing to upload to, and perform returns none without a message.
    if (currentBinding(state) && isBusy(state)) {
        issue = rulesNotUploadedText;
        return std::nullopt;
    }
    return perform(ignoreFilePath, false, Direction::Upload, state);
}

std::optional<ProjectFileSyncPanelViewModel::ListingRequest> ProjectFileSyncPanelViewModel::finishAction(
    const std::string& id, bool cancelled, const std::optional<std::string>& error, const ModelState& state)
{
    // With no action running, `actionID` is empty and differs from any id, so a second report of
    // the same action does nothing.
    if (actionID != id)
        return std::nullopt;
    // A removal has no cancellation sentence of its own: it shows its error like any failure.
    const std::optional<std::string> message =
        cancelled && !actionIsRemoval ? std::optional<std::string>(cancelledText) : error;
    // Must come before the reload, which refuses while an action is set, and after the message
    // above, which reads `actionIsRemoval`.
    actionID.reset();
    actionIsRemoval = false;
    auto request = reload(state);
    // Set after the reload, which clears `issue`. It stays when the new listing succeeds, but a
    // failed listing puts its own error in its place.
    if (message)
        issue = message;
    return request;
}

bool ProjectFileSyncPanelViewModel::isRuleProtected(const FileEntry& entry)
{
    // The ignore file is matched by its whole path, ".gitignore" by name at any depth.
    if (entry.path == ignoreFilePath || entry.name == ".gitignore")
        return true;
    // One excluded segment anywhere protects the entry, so a file deep inside an excluded folder
    // is covered as well as the folder itself.
    const auto parts = components(entry.path);
    return std::any_of(parts.begin(), parts.end(),
        [](const std::string& part) { return AmbrelProtocol::ProjectSyncRules::excludes(part); });
}

} // namespace Ambrel::UI

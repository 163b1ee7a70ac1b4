#pragma once

#include "Ambrel/Host/SessionGroup.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ambrel::App {
class AppModel;
}

namespace Ambrel::Host {
class HostStore;
}

namespace Ambrel::UI {

// What the first step of an attempt writes: every folder's project, and the group, made anew
// only when no earlier attempt made it.
struct CreateProjectPlan {
    std::vector<std::filesystem::path> folders;
    std::string groupID;
    // Present on the first attempt; its `projectId` is filled in with the first folder's.
    std::optional<Host::SessionGroup> newGroup;
    bool operator==(const CreateProjectPlan&) const = default;
};

// The projects of the folders, in folder order, and the group that gathers them.
struct ProjectGroupReady {
    std::vector<std::string> projectIDs;
    std::string groupID;
    bool operator==(const ProjectGroupReady&) const = default;
};

// How one folder's step ended: synchronised, or refused at once because another
// synchronisation runs (the sheet asks again a little later).
enum class FolderSyncStep { Synchronized, Busy };

// The create-project sheet while it is open: the name and folders being gathered, and the
// create sequence, which makes the projects and the group and then, through a Proxy,
// synchronises one folder after the other. A failure or a cancel keeps the group and the count
// of folders done, so that a retry resumes where it stopped.
struct CreateProjectState {
    static constexpr const char* cancelledMessage = "Synchronization cancelled.";

    std::string name;
    // Standard form with links resolved, in the order added, no two equal.
    std::vector<std::filesystem::path> folders;
    bool working = false;
    // Cancel was pressed while a step ran: the sequence stops once it ends.
    bool cancelling = false;
    std::optional<std::string> error;
    // Folders, from the first, done by this or an earlier attempt.
    std::size_t completed = 0;
    std::optional<std::string> savedGroupID;
    // The projects of the last attempt, in folder order.
    std::vector<std::string> projectIDs;

    // After the folder's exclusions were saved: appends it unless listed, and names the group
    // after it while the name is exactly empty.
    void addFolder(const std::filesystem::path& folder);
    void removeFolder(const std::filesystem::path& folder);

    // Starts an attempt; gives what its first step writes.
    CreateProjectPlan begin();
    void groupReady(ProjectGroupReady ready);
    // The folder to synchronise next, or none once all are done. Without a Proxy no folder
    // needs work, so every one counts as done.
    std::optional<std::size_t> advance(bool throughProxy);
    void folderSynchronized(std::size_t index);
    void requestCancel();
    // Ends the attempt with the sentence shown; the group and the count stay.
    void fail(std::string sentence);
    // Ends a successful sequence: the first folder's project and the group, when a project exists.
    std::optional<std::pair<std::string, std::string>> finish();
};

// The create-project sheet's controls, made afresh from its state and the model's.
struct CreateProjectViewModel {
    struct Folder {
        std::string path;
        std::string name;
        bool operator==(const Folder&) const = default;
    };

    std::vector<Folder> folders;
    // The add button and every remove button.
    bool foldersEditable = true;
    // "Create project", or "Retry Sync" after a failure.
    std::string primaryTitle;
    bool primaryEnabled = false;
    // Escape and the window's close button.
    bool closable = true;
    // "Cancel", or "Cancelling…" while a running step ends.
    std::string cancelTitle;
    bool cancelEnabled = true;
    bool showsProgress = false;
    // "Synchronizing folder N of M".
    std::string progressLine;
    // The synchroniser's progress as a fraction; none: an indeterminate indicator.
    std::optional<double> progressFraction;
    std::string status;
    std::optional<std::string> error;
    bool operator==(const CreateProjectViewModel&) const = default;

    static CreateProjectViewModel make(const CreateProjectState& state, const ModelState& model);
    // A preparation, the synchroniser or a pull-back runs.
    static bool remoteSyncBusy(const ModelState& model);
};

// The first step of an attempt, on the model's strand: ensures every folder's project, adds
// the group when the plan makes one, and sets the group's source projects in folder order.
ProjectGroupReady ensureProjectGroup(Host::HostStore& store, const CreateProjectPlan& plan);

// One folder's step through a Proxy, on the model's strand: "busy" at once while another
// synchronisation runs, else the folder registered and synchronised both ways, with nothing
// run between the test and the call. Throws the sentence of a failure.
asio::awaitable<FolderSyncStep> synchronizeProjectFolder(App::AppModel& model, std::filesystem::path folder);

} // namespace Ambrel::UI

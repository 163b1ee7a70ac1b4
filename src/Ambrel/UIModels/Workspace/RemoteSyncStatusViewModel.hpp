#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The sync status of one remote session's project folder: nothing most of the time, the last
// remote task's error alone while the project has no folder bound here, the row of the binding
// while it synchronises or after its task failed, or what the last sync around the task
// removed here because Proxy deleted it.
struct RemoteSyncStatusViewModel {
    enum class Shape { Nothing, ErrorOnly, Row, Deletions };

    static constexpr const char* retrySucceeded = "Two-way sync complete. Ready to send; no message was replayed.";

    Shape shape = Shape::Nothing;
    // The error sentence in the few lines the row has (SyncErrorSentence), else the
    // synchronizer's status.
    std::string message;
    // The spark instead of the exclamation mark.
    bool syncing = false;
    // "Resolve Sync…" and "Retry Sync", shown with a sync failure and usable unless a sync is
    // busy; a message the Proxy may not have received is no sync failure and gets neither.
    bool showsButtons = false;
    bool buttonsEnabled = false;
    // The binding a retry synchronises, and its folder here as the row's tooltip.
    std::string bindingID;
    std::string localPath;
    bool operator==(const RemoteSyncStatusViewModel&) const = default;

    static RemoteSyncStatusViewModel make(const ModelState& state, const AmbrelProtocol::SessionSummary& summary);

    // Whether a recorded error came from the project sync, so that a later sync can mend it.
    static bool isSyncFailure(const std::string& error);
    // The listed sessions of `projectID` whose recorded error is a sync failure: a sync of the
    // project that succeeded since, or its conflict resolved by hand, settles them.
    static std::vector<std::string> syncFailuresOf(const ModelState& state, const std::string& projectID);
};

} // namespace Ambrel::UI

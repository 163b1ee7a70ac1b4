#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <optional>
#include <string>

namespace Ambrel::UI {

// The sync status of one remote session's project folder: nothing most of the time, the last
// remote task's error alone while the project has no folder bound here, or the row of the
// binding while it synchronises or after its task failed.
struct RemoteSyncStatusViewModel {
    enum class Shape { Nothing, ErrorOnly, Row };

    static constexpr const char* retrySucceeded = "Two-way sync complete. Ready to send; no message was replayed.";

    Shape shape = Shape::Nothing;
    // The error sentence, else the synchronizer's status.
    std::string message;
    // The spark instead of the exclamation mark.
    bool syncing = false;
    // "Resolve Sync…" and "Retry Sync", shown with an error and usable unless a sync is busy.
    bool showsButtons = false;
    bool buttonsEnabled = false;
    // The binding a retry synchronises, and its folder here as the row's tooltip.
    std::string bindingID;
    std::string localPath;
    bool operator==(const RemoteSyncStatusViewModel&) const = default;

    static RemoteSyncStatusViewModel make(const ModelState& state, const AmbrelProtocol::SessionSummary& summary);
};

} // namespace Ambrel::UI

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

struct ModelState;

// What the "Sync Details" sheet shows: this computer's sync links with the current Proxy, one
// card each with its repair actions, and the lines below them.
struct ProjectSyncViewModel {
    static constexpr const char* title = "Sync Details";
    static constexpr const char* explanation =
        "Choose a project folder in a new session. Its first task links it automatically; Git sync publishes "
        "source and lock files before each task and brings results back when it finishes. This panel is only for "
        "inspecting links or resolving sync issues. Each user, pairing and project has a private repository. Your "
        "existing Git history is preserved. Dependencies are installed separately; reconnecting never runs an "
        "install.";
    static constexpr const char* workspaceWarning = "Enable a dedicated Proxy workspace for this Client in Proxy "
                                                    "\u2192 Devices & Permissions. This sync workflow does not use a VM.";
    static constexpr const char* exclusionsNote =
        "Excluded: node_modules, Python environments, Flutter SDK/cache, Pods, build outputs and credentials. Source "
        "files, toolchain declarations and lock files are synchronized. Symbolic links are refused. Limits: 5,000 "
        "source files, 32 MiB per file, 128 MiB per Git push. Existing File Sync links can switch to Git after both "
        "sides match.";
    static constexpr const char* footer = "Project folders are linked automatically when you send a task.";
    static constexpr const char* unlinkHelp = "Forget this local sync link. Files on both Macs are kept.";
    static constexpr const char* loadErrorPrefix = "Could not load sync state: ";
    // A remote session's status once a two-way sync brought its work here.
    static constexpr const char* sessionSyncedStatus = "Sync complete \u00b7 Code is available on this Mac.";

    struct Card {
        std::string id;
        std::string heading;
        std::string localPath;
        std::string projectID;
        // The sessions whose Proxy work has not come back yet, as the binding lists them.
        std::vector<std::string> pendingSessions;
        bool showsSwitchToGit = false;
        bool exclusionsEnabled = false;
        bool operator==(const Card&) const = default;
    };

    bool showsWorkspaceWarning = true;
    std::vector<Card> cards;
    // The whole list, its buttons included.
    bool listEnabled = true;
    // The synchronizer's status; empty shows no line.
    std::string status;
    // The sheet's own error, else the synchronizer's.
    std::optional<std::string> error;
    // The synchronizer runs: the spinner turns, "Done" is disabled and the sheet stays open.
    bool busy = false;

    bool operator==(const ProjectSyncViewModel&) const = default;

    // `loadError` is the sheet's own error line, which hides the synchronizer's while set.
    static ProjectSyncViewModel make(const ModelState& state, const std::optional<std::string>& loadError);

    // The project to tell the presenter about when the synchronizer's selection went from
    // `before` to `now`: only a change to a project.
    static std::optional<std::string> newSelection(
        const std::optional<std::string>& before, const std::optional<std::string>& now);
};

} // namespace Ambrel::UI

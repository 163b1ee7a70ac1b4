#pragma once

#include "Ambrel/Screen/RemoteScreenChoice.hpp"
#include "AmbrelProtocol/DisplayInfo.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What the desktop chooser keeps between loads: the last good listing and the last failure.
struct RemoteDesktopState {
    std::optional<AmbrelProtocol::ScreenListResult> screens;
    std::optional<std::string> error;
    bool operator==(const RemoteDesktopState&) const = default;

    // The thumbnail width the chooser asks for; it shows no thumbnails but the Proxy draws them.
    static constexpr std::int64_t thumbnailWidth = 360;
    static AmbrelProtocol::ScreenListParams listParams() { return {thumbnailWidth}; }

    // A load ended, in the order loads end: an answer replaces the listing and clears the
    // message; a failure shows its message and keeps the listing it had.
    void finishLoad(std::optional<AmbrelProtocol::ScreenListResult> answer, std::optional<std::string> failure);
};

// The chooser pane of the Proxy's displays and windows.
struct RemoteDesktopViewModel {
    struct Row {
        AmbrelProtocol::ScreenTarget target;
        // "display" or "macwindow".
        std::string symbol;
        // The display's name, or the application's name, " · " and the window's title.
        std::string text;
        // What the viewer is titled: the display's name or the window's title alone.
        std::string title;
        bool operator==(const Row&) const = default;
    };

    static constexpr const char* title = "Proxy Desktop";
    static constexpr const char* subtitle = "Choose a display or window to view and control.";
    static constexpr const char* refreshTitle = "Refresh";
    static constexpr const char* sharedDesktopCaption =
        "This is the Proxy Mac's shared desktop. Use an assigned VM when you need a separate desktop.";

    bool showsSharedDesktopCaption = false;
    std::optional<std::string> error;
    // Displays first, then windows, each in the order of the answer.
    std::vector<Row> rows;
    std::optional<std::string> desktopID;
    bool operator==(const RemoteDesktopViewModel&) const = default;

    static RemoteDesktopViewModel make(
        const std::optional<AmbrelProtocol::HostInfo>& remoteHost, const RemoteDesktopState& state);
    // The caption shows only for a Proxy known to bind the workspace and not a VM.
    static bool sharedDesktop(const std::optional<AmbrelProtocol::HostInfo>& remoteHost);
    // A pick of `row`: a new choice every time, also of the same screen.
    Screen::RemoteScreenChoice choose(const Row& row) const;
};

// The viewer sheet's header and controls, from its session's state and the text field.
struct RemoteDesktopSheetViewModel {
    static constexpr int width = 960;
    static constexpr int height = 680;
    static constexpr int minimumVideoWidth = 720;
    static constexpr int minimumVideoHeight = 420;
    static constexpr const char* controllingStatus = "Remote Control Connected";
    static constexpr const char* viewOnlyStatus = "View Only";
    static constexpr const char* connectingText = "Connecting to the remote desktop…";
    static constexpr const char* textPlaceholder = "Send Unicode text to the remote Mac";
    static constexpr const char* closeTitle = "Close";
    static constexpr const char* sendTextTitle = "Send Text";
    static constexpr const char* focusWindowTitle = "Focus Window";

    std::string title;
    std::string status;
    bool showsConnecting = false;
    std::optional<std::string> error;
    bool sendTextEnabled = false;
    bool focusWindowEnabled = false;
    bool operator==(const RemoteDesktopSheetViewModel&) const = default;

    // A text of spaces counts as text.
    static RemoteDesktopSheetViewModel make(const std::string& title, bool controlling, bool connecting,
        const std::optional<std::string>& error, const std::string& text);
};

} // namespace Ambrel::UI

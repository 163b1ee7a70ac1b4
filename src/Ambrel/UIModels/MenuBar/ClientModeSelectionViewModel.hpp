#pragma once

#include "Ambrel/Host/ExecutionMode.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What the execution mode chooser shows: the first-run variant ("Continue", no way back) or
// the one that changes a stored mode ("Cancel", "Apply and Restart").
struct ClientModeSelectionViewModel {
    struct Option {
        Host::ClientExecutionMode mode = Host::ClientExecutionMode::Local;
        std::string symbol;
        std::string title;
        std::string subtitle;
        std::string detail;
        bool selected = false;
        // The mode this process runs in.
        bool current = false;
        bool operator==(const Option&) const = default;
    };

    std::string title;
    std::string subtitle;
    std::vector<Option> options;
    std::string note;
    std::optional<std::string> error;
    bool showsCancel = false;
    std::string primaryTitle;
    bool primaryEnabled = false;
    // A switch runs: everything is disabled and the spinner shows.
    bool switching = false;
    bool operator==(const ClientModeSelectionViewModel&) const = default;

    static ClientModeSelectionViewModel make(bool initialSetup, std::optional<Host::ClientExecutionMode> stored,
        std::optional<Host::ClientExecutionMode> selection, bool switching, const std::optional<std::string>& lastError);
};

} // namespace Ambrel::UI

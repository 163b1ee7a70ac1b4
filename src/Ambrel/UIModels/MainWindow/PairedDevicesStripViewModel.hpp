#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The footer's row of device icons, or the connection's state when there is no device.
struct PairedDevicesStripViewModel {
    struct Entry {
        std::string id;
        std::string symbol;
        std::string tooltip;
        bool online = false;
        // The name of the phone's watch, drawn after it.
        std::optional<std::string> watch;
        bool operator==(const Entry&) const = default;
    };

    std::vector<Entry> entries;
    // Shown when there are no entries.
    std::string connectionText;
    bool operator==(const PairedDevicesStripViewModel&) const = default;

    static PairedDevicesStripViewModel make(const ModelState& state);
};

// "laptopcomputer" for a computer, "ipad" for a model starting with "iPad", else "iphone".
std::string deviceSymbol(const AmbrelClient::Device& device);

} // namespace Ambrel::UI

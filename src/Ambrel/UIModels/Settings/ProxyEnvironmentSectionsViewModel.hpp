#pragma once

#include "Ambrel/Execution/TartDesktopRuntime.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What the Proxy environment's three sections show and allow, from the setup's fields, the
// typed import name and whether a managed Tart is in its place.
struct ProxyEnvironmentSectionsViewModel {
    struct Choice {
        std::string title;
        std::string value;
        bool operator==(const Choice&) const = default;
    };

    // The setup's fields as the sections read them.
    struct Inputs {
        bool busy = false;
        std::optional<std::string> status;
        bool tartInstalled = false;
        std::vector<Execution::TartDesktopRuntime::VM> vms;
        std::vector<std::filesystem::path> xcodes;
        std::string selectedVM;
        std::string selectedXcode;
    };

    std::string tartCaption;
    // "Install Tart", "Reveal Tart" or "Install Current Release".
    std::string installTitle;
    bool busy = false;
    std::optional<std::string> status;
    // "Choose an existing VM" with the empty value, then each machine.
    std::vector<Choice> vmChoices;
    std::string selectedVM;
    bool showsNoVMs = false;
    bool importEnabled = false;
    // Empty when none was found: the "Not found in Applications" row shows instead.
    std::vector<Choice> xcodeChoices;
    std::string selectedXcode;
    bool runtimeEnabled = false;
    bool copyEnabled = false;
    bool openEnabled = false;
    bool operator==(const ProxyEnvironmentSectionsViewModel&) const = default;

    static ProxyEnvironmentSectionsViewModel make(const Inputs& inputs, const std::string& importName,
        bool managedTartExists);
};

} // namespace Ambrel::UI

#pragma once

#include "Ambrel/UIModels/MainWindow/ProjectSessionFoldersViewModel.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "Foundation/Date.hpp"

namespace Ambrel::UI {

// A Proxy's "Sessions" section of the sidebar's tree: the sessions its Client Macs created, by
// client user and folder. Users and folders fold by their tree identifiers, each kind in a set
// of its own; every folder without sessions says so.
struct ProxySessionSidebarSection {
    static constexpr const char* key = "client-sessions";

    static ProjectSessionFoldersViewModel::Node make(const ModelState& state, Foundation::Date now);
};

} // namespace Ambrel::UI

#pragma once

#include "Foundation/UUIDText.hpp"

#include <filesystem>
#include <string>

namespace Ambrel::UI {

// A request to open the exclusions editor for one project folder of this computer. A presenter
// keeps an optional one and shows the editor while it is set; each request has an identity of
// its own, so that a new request opens a fresh editor.
struct ProjectExclusionSelection {
    std::string id = Foundation::newUUIDText();
    std::filesystem::path root;
    // The editor is a step of adding the folder as a project: the presenter adds it once the
    // editor reports saving. The editor itself never reads it.
    bool addingProject = false;
    bool operator==(const ProjectExclusionSelection&) const = default;
};

} // namespace Ambrel::UI

#pragma once

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <optional>
#include <string>

namespace Ambrel::UI {

class ProjectFileSyncPanel;
struct UIContext;

// The folder-sync panel for one Proxy project, preselected, as a 760 by 620 sheet over its
// window with "Done" above it.
class FolderSyncSheet : public Sheet {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 760;
    static constexpr int sheetHeight = 620;

    FolderSyncSheet(UIContext& context, std::optional<std::string> preferredProjectID, QWidget* parent = nullptr);

    // Opened window-modal, deleted once closed.
    static FolderSyncSheet* openSheet(UIContext& context, std::optional<std::string> preferredProjectID,
        QWidget* parent);

    ProjectFileSyncPanel* panel() const { return panel_; }

private:
    ProjectFileSyncPanel* panel_ = nullptr;
};

} // namespace Ambrel::UI

#pragma once

#include "Ambrel/UIModels/SyncViews/ProjectFileSyncPanelViewModel.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"

namespace Ambrel::UI {

// A sheet with one file's two versions side by side in one patch: the Proxy's lines removed,
// this computer's added; or the note where the versions cannot be shown as lines.
class VersionComparisonView : public Sheet {
    Q_OBJECT
public:
    VersionComparisonView(const ProjectFileSyncPanelViewModel::VersionComparison& comparison, QWidget* parent);
};

} // namespace Ambrel::UI

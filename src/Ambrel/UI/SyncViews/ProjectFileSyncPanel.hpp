#pragma once

#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/SyncViews/VersionComparisonView.hpp"
#include "Ambrel/UIModels/SyncViews/ProjectFileSyncPanelViewModel.hpp"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QHideEvent;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QToolButton;
class QVBoxLayout;

namespace Ambrel::UI {

class AlertBox;
class ElidedLabel;
class ProjectExclusionsView;
class ProjectFileSyncPane;
struct UIContext;

// The "Folder Sync" panel of a Client working through a Proxy: one linked project's folder on
// this computer and on the Proxy side by side, walked together, with a menu per item and per
// folder for transfers, keeping a deletion and ignore rules, one cancellable action at a time.
// Each time it is shown it loads the links, selects the preferred project's and lists both
// sides; hiding it drops outstanding listings and cancels the running action.
class ProjectFileSyncPanel : public QWidget {
    Q_OBJECT
public:
    using Direction = ProjectFileSyncPanelViewModel::Direction;
    using FileEntry = ProjectFileSyncPanelViewModel::FileEntry;

    ProjectFileSyncPanel(UIContext& context, std::optional<std::string> preferredProjectID, QWidget* parent = nullptr);
    ~ProjectFileSyncPanel() override;

    // The presenter's project changed: followed while shown and no action runs.
    void setPreferredProjectID(std::optional<std::string> projectID);

    void reload();
    void openFolder(const FileEntry& entry);
    void goUp();
    void goHome();
    void perform(const std::string& path, bool isDirectory, Direction direction);
    void cancelAction();
    void askDeletion(const FileEntry& entry, bool fromProxy);
    void setIgnored(const FileEntry& entry, bool ignored);
    void openRules();

    const ProjectFileSyncPanelViewModel& panelState() const { return panel_; }
    ProjectFileSyncPane* pane(bool proxy) const { return proxy ? proxy_ : local_; }
    // The item menu last opened, while it lives.
    QMenu* itemMenu() const;
    AlertBox* deletionDialog() const;
    // The comparison of a file's versions, while it shows.
    VersionComparisonView* versionComparison() const { return comparison_; }
    ProjectExclusionsView* exclusionsEditor() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildHeader(QVBoxLayout& layout);
    void buildEmptyState(QVBoxLayout& layout);
    void buildContent(QVBoxLayout& layout);
    void buildLocationRow(QVBoxLayout& layout);
    void buildStatusArea(QVBoxLayout& layout);

    void appear();
    void startListing(std::optional<ProjectFileSyncPanelViewModel::ListingRequest> request);
    void startAction(std::optional<ProjectFileSyncPanelViewModel::ActionRequest> request);
    void settleResolvedConflicts(const std::string& bindingID);
    void showItemMenu(const FileEntry& entry, QPoint at);
    void chooseItem(const FileEntry& entry, ProjectFileSyncPanelViewModel::MenuItem::Kind kind);
    // Reads the file on both sides and shows how they differ.
    void compareVersions(const FileEntry& entry);
    void showDeletion();
    void showExclusions();

    void render();
    void renderPicker(const std::vector<Sync::Bindings::ProjectSyncBinding>& bindings);
    void renderStatus(const ProjectFileSyncPanelViewModel::StatusArea& area);

    UIContext& context_;
    ProjectFileSyncPanelViewModel panel_;
    ActionHandle actionTask_;
    bool shown_ = false;
    std::vector<std::pair<std::string, std::string>> pickerChoices_;

    QToolButton* refresh_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* content_ = nullptr;
    QComboBox* picker_ = nullptr;
    QWidget* locationRow_ = nullptr;
    QToolButton* up_ = nullptr;
    ElidedLabel* location_ = nullptr;
    QProgressBar* loadingSpinner_ = nullptr;
    ProjectFileSyncPane* local_ = nullptr;
    ProjectFileSyncPane* proxy_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* busyRow_ = nullptr;
    QLabel* busyStatus_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QLabel* issue_ = nullptr;
    QPointer<VersionComparisonView> comparison_;
    QPointer<QMenu> itemMenu_;
    QPointer<AlertBox> deletionDialog_;
    QPointer<ProjectExclusionsView> exclusionsEditor_;
};

} // namespace Ambrel::UI

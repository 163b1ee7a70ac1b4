#pragma once

#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UIModels/SyncViews/ProjectDownloadViewModel.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <filesystem>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QVBoxLayout;
class QWidget;

namespace Ambrel::UI {

class ElidedLabel;
struct UIContext;

// The "Download Project" sheet of a Client working through a Proxy: browses the folders of
// one Proxy project and copies the open one into a new folder of this computer, which the
// user names in a save dialog. The copy can be cancelled and never overwrites a local file.
// Window-modal; while the copy runs "Done" is disabled and Escape and the window's close
// button do nothing.
class ProjectDownloadView : public Sheet {
    Q_OBJECT
public:
    // `initialSubpath` is the folder opened first, from the project root ("" for the root).
    ProjectDownloadView(UIContext& context, std::string projectID, std::string projectName,
        std::string initialSubpath, QWidget* parent = nullptr);
    ~ProjectDownloadView() override;

    // Opens the sheet over `parent`'s window; it deletes itself once closed.
    static ProjectDownloadView* present(UIContext& context, QWidget* parent, std::string projectID,
        std::string projectName, std::string initialSubpath = {});

    void reject() override;

    // Starts the copy into `destination`, as choosing it in the save dialog does.
    void download(const std::filesystem::path& destination);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildNavigation(QVBoxLayout& layout);
    void buildList(QVBoxLayout& layout);
    void buildResult(QVBoxLayout& layout);
    void buildButtons(QVBoxLayout& layout);

    void list(std::string requested);
    void openRow(QListWidgetItem* item);
    void chooseDestination();
    void render();

    UIContext& context_;
    ProjectDownloadViewModel model_;
    ActionHandle download_;
    bool listStarted_ = false;
    // The folders in the list now, to leave it alone when they have not changed.
    std::vector<AmbrelProtocol::FileEntry> listed_;

    QPushButton* root_ = nullptr;
    QPushButton* back_ = nullptr;
    ElidedLabel* folderTitle_ = nullptr;
    QProgressBar* loadingSpinner_ = nullptr;
    QListWidget* folders_ = nullptr;
    QLabel* emptyNote_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* savedRow_ = nullptr;
    QLabel* savedText_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* start_ = nullptr;
};

} // namespace Ambrel::UI

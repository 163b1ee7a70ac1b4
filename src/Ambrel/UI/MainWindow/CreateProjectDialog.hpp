#pragma once

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace Ambrel::UI {

class DesignPrimaryButton;
struct CreateProjectState;
struct CreateProjectViewModel;
struct UIContext;

// The sheet that makes a project group from folders of this computer. Each folder is listed
// only once its sync exclusions were saved. "Create project" makes the folders' projects and
// the group, then, through a Proxy, synchronises one folder per step with live progress,
// waiting while another synchronisation runs. A failure or Cancel leaves the sheet open with
// "Retry Sync", which resumes at the first folder not done and keeps the group. While it works
// Escape and the window's close button do nothing; Cancel is its one close.
class CreateProjectDialog : public Sheet {
    Q_OBJECT
public:
    // Hears the first folder's project and the group, just before the sheet closes.
    using OnCreated = std::function<void(std::string projectID, std::string groupID)>;

    CreateProjectDialog(UIContext& context, OnCreated onCreated, QWidget* parent = nullptr);
    ~CreateProjectDialog() override;

    // A window-modal sheet over `parent`, deleted when closed.
    static CreateProjectDialog* openSheet(UIContext& context, OnCreated onCreated, QWidget* parent);

    const CreateProjectState& state() const { return *state_; }

    // "Add a folder on this computer": the chooser, then the folder's exclusions editor.
    void chooseFolder();
    // Opens the exclusions editor for a chosen folder; its Save lists the folder.
    void reviewFolder(const std::filesystem::path& folder);
    // Lists a folder whose exclusions were saved.
    void addReviewedFolder(const std::filesystem::path& folder);

public slots:
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class FolderRow;
    class FolderRows;

    QWidget* header();
    QWidget* nameRow();
    QWidget* folderBox();
    QWidget* progressBlock();
    QWidget* footer();

    void create();
    void nextStep();
    void folderStep(std::size_t index);
    void cancel();
    void fail(std::string sentence);
    void refresh();
    void render(const CreateProjectViewModel& model);
    void fitContent();

    UIContext& context_;
    OnCreated onCreated_;
    // Behind pointers: moc cannot read the model's headers.
    std::unique_ptr<CreateProjectState> state_;
    std::unique_ptr<CreateProjectViewModel> shown_;
    std::unique_ptr<FolderRows> rows_;
    // Runs a folder step again while another synchronisation holds the synchroniser.
    QTimer* busyRetry_;

    QLineEdit* name_ = nullptr;
    QPushButton* add_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* progressLine_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    DesignPrimaryButton* primary_ = nullptr;
};

} // namespace Ambrel::UI

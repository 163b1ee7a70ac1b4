#pragma once

#include "Ambrel/UIModels/SyncViews/ProjectExclusionsViewModel.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QShowEvent;
class QVBoxLayout;
class QWidget;

namespace Ambrel::UI {

class ElidedLabel;
class GuiGate;
struct UIContext;

// The sheet that edits a project folder's ".ambrelignore": it loads the file or, without one,
// proposes rules for a folder outside git; previews the files sync would carry under the text
// being edited, with the largest of them; turns picked files and folders into anchored rules;
// and saves only when the file is as it was loaded. Window-modal: presenters show it with
// open(). The walks run on the context's worker; closing the sheet stops them. While one runs,
// Escape and the window's close button do nothing, and only "Cancel" closes the sheet.
class ProjectExclusionsView : public Sheet {
    Q_OBJECT
public:
    // `onSaved` runs once after a successful save, just before the sheet closes.
    ProjectExclusionsView(
        UIContext& context, std::filesystem::path root, std::function<void()> onSaved, QWidget* parent = nullptr);
    ~ProjectExclusionsView() override;

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildHeader(QVBoxLayout& layout);
    void buildControls(QVBoxLayout& layout);
    void buildProgress(QVBoxLayout& layout);
    void buildEditor(QVBoxLayout& layout);
    void buildPreview(QVBoxLayout& layout);
    void buildButtons(QVBoxLayout& layout);

    void load();
    void startGenerating();
    void startPreview(bool afterPicking);
    // Stops the running walk and gives the next one a fresh token.
    std::stop_token restartWalk();
    ProjectExclusionsViewModel::ScanProgress progressFor(std::uint64_t generation);
    void chooseItems(bool folders);
    void excludeChosen(const std::vector<std::filesystem::path>& chosen);
    void excludeRow(const std::string& path);
    void editRules();
    void save();
    void cancel();

    void render();
    void renderProgress(const ProjectExclusionsViewModel& model);
    void renderPreview(const ProjectExclusionsViewModel& model);
    // Adds one row to the preview list; returns its "Exclude" button.
    QPushButton* addPreviewRow(const ProjectExclusionsViewModel::Row& row);

    UIContext& context_;
    std::filesystem::path root_;
    std::function<void()> onSaved_;
    ProjectExclusionsState state_;
    std::optional<ProjectExclusionsViewModel> shown_;
    // The text last put into the editor or taken from it: the editor may hold line breaks in
    // another form, and the rules change only when the user edits them.
    std::string editorRules_;
    bool settingText_ = false;
    bool focusRules_ = true;
    bool loadStarted_ = false;
    std::stop_source walkStop_;
    std::string workKey_;
    std::shared_ptr<GuiGate> gate_;

    QPushButton* excludeItems_ = nullptr;
    QMenu* excludeMenu_ = nullptr;
    QPushButton* preview_ = nullptr;
    QProgressBar* activity_ = nullptr;
    QWidget* progressBlock_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ElidedLabel* progressMessage_ = nullptr;
    QLabel* progressCounts_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* issue_ = nullptr;
    QWidget* previewBlock_ = nullptr;
    QLabel* previewHeading_ = nullptr;
    QLabel* skipped_ = nullptr;
    QScrollArea* previewScroll_ = nullptr;
    QVBoxLayout* previewRows_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace Ambrel::UI

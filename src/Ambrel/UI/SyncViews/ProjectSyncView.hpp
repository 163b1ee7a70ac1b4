#pragma once

#include "Ambrel/UIModels/SyncViews/ProjectSyncViewModel.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QVBoxLayout;
class QWidget;

namespace Ambrel::UI {

class ProjectSyncCard;
template <typename Row>
class KeyedRows;
struct UIContext;

// The "Sync Details" sheet of a Client working through a Proxy: this computer's sync links
// with the Proxy, each with "Sync Both Sides", "Switch to Git", "Exclusions…" and "Unlink".
// Window-modal; while the synchronizer is busy "Done" is disabled and Escape and the window's
// close button do nothing. The actions it started go on after it closes.
class ProjectSyncView : public Sheet {
    Q_OBJECT
public:
    using OnSelected = std::function<void(const std::string& projectID)>;

    // `onSelected` hears of each project the synchronizer selects once the sheet is open.
    ProjectSyncView(UIContext& context, OnSelected onSelected = {}, QWidget* parent = nullptr);
    ~ProjectSyncView() override;

    // Opens the sheet over `parent`'s window; it deletes itself once closed.
    static ProjectSyncView* present(UIContext& context, QWidget* parent, OnSelected onSelected = {});

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildCards(QVBoxLayout& layout);
    void buildFooter(QVBoxLayout& layout);
    void refresh();
    void render(const ProjectSyncViewModel& model);
    void orderCardButtons();
    void followSelection(const std::optional<std::string>& selected);
    void setLoadError(std::optional<std::string> error);

    void load();
    void syncBothSides(const ProjectSyncViewModel::Card& card);
    void switchToGit(const ProjectSyncViewModel::Card& card);
    void openExclusions(const ProjectSyncViewModel::Card& card);
    void unlink(const ProjectSyncViewModel::Card& card);

    UIContext& context_;
    OnSelected onSelected_;
    std::optional<std::string> loadError_;
    bool loadStarted_ = false;
    // The synchronizer's selection last seen; the first value seen is no selection.
    std::optional<std::optional<std::string>> seenSelection_;
    std::optional<ProjectSyncViewModel> shown_;

    QLabel* warning_ = nullptr;
    QWidget* cardList_ = nullptr;
    std::unique_ptr<KeyedRows<ProjectSyncCard>> cards_;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* done_ = nullptr;
};

} // namespace Ambrel::UI

#pragma once

#include "Ambrel/UIModels/MainWindow/SidebarViewModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;

namespace Ambrel::UI {

class AvatarView;
class PairedDevicesStrip;
class ProjectSessionFoldersView;
class SidebarLibrary;
struct UIContext;

// The left column of the local workspace: the header, New Session and the group menu, Home,
// Projects and Explore, the slot of the session tree and the account card. It changes the
// window's navigation it is given and tells `changed`; a new session in a project or a draft
// from the library leaves its landing request in `landing`.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    Sidebar(UIContext& context, MainWindowNavigation& navigation, LandingRequests& landing,
            std::function<void()> changed, QWidget* parent = nullptr);

    // Opens the library sheet at a page.
    void openLibrary(SidebarDestination destination);
    // "New Session" and Home.
    void startBlank();
    // A new session in a project, filed under `groupId` once created.
    void startInProject(std::string projectId, std::optional<std::string> groupId);
    // Opens the create-project sheet; a project made there starts a session in it.
    void createProject();
    // Asks for a group name: a new group when `naming` has no group id.
    void nameGroup(GroupNaming naming);
    // Shows the navigation again after the window changed it.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* header();
    QWidget* actionRow();
    QWidget* destinations();
    QWidget* footer();
    void render(const SidebarViewModel& model);
    void commitGroupName(const GroupNaming& naming);
    void closeLibrary();

    UIContext& context_;
    MainWindowNavigation& navigation_;
    LandingRequests& landing_;
    std::function<void()> changed_;
    QMenu* menu_ = nullptr;
    QPushButton* home_ = nullptr;
    QPushButton* projects_ = nullptr;
    QPushButton* explore_ = nullptr;
    AvatarView* avatar_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* accountName_ = nullptr;
    PairedDevicesStrip* devices_ = nullptr;
    ProjectSessionFoldersView* tree_ = nullptr;
    std::optional<SidebarViewModel> shown_;
    QPointer<SidebarLibrary> library_;
};

} // namespace Ambrel::UI

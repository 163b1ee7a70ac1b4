#pragma once

#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"
#include "Ambrel/UIModels/MainWindow/MainWindowViewModel.hpp"

#include <QPointer>
#include <QWidget>

#include <string>

#include <optional>

class QAction;
class QMenu;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace Ambrel::UI {

class OutageBanner;
class PairingRequestBar;

class ChatScreenView;
class NewSessionScreenView;
class Sidebar;
struct UIContext;

// The main window's content: a page for each state of the program under a fixed toolbar. The
// local workspace is the sidebar beside the detail area. Owns the window's navigation and its
// pending landing request.
class MainWindowView : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowView(UIContext& context, QWidget* parent = nullptr);
    ~MainWindowView() override;

    const MainWindowNavigation& navigation() const { return navigation_; }
    LandingRequests& landingRequests() { return landing_; }
    // The sidebar of the local workspace, once it showed.
    Sidebar* sidebar() const { return sidebar_; }
    // The chat of the selected session, while one shows.
    ChatScreenView* chatScreen() const;

    // The new-session screen created the session `sessionId`.
    void sessionCreated(const std::string& sessionId);

public slots:
    // The File menu's New Session.
    void startNewSession();
    // The tray's Open Ambrel: the session that waits for the user, when one does.
    void showWaitingSession();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildToolbar();
    void joinMenuBar();
    QToolButton* moreButton();
    void lendToolbarItems(QToolBar& toolbar);
    void refresh();
    void render(const MainWindowViewModel& model);
    QWidget* page(MainWindowViewModel::Content content);
    QWidget* localWorkspace();
    void renderDetail(const MainWindowViewModel::Detail& detail);
    void showChat(const AmbrelProtocol::SessionSummary& summary);
    void updateWindowTitle();

    UIContext& context_;
    MainWindowNavigation navigation_;
    LandingRequests landing_;
    // Lent to the menu bar of the window this view fills, and taken back on destruction.
    QPointer<QToolBar> toolbar_;
    QStackedWidget* pages_;
    QAction* connectClient_ = nullptr;
    QAction* search_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* pairIPhone_ = nullptr;
    QAction* modeSeparator_ = nullptr;
    QAction* changeMode_ = nullptr;
    QMenu* moreMenu_ = nullptr;
    Sidebar* sidebar_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    // The local workspace's banner while the service is out of reach.
    OutageBanner* outage_ = nullptr;
    // Above every page while a device asks to pair with this Mac.
    PairingRequestBar* pairingRequest_ = nullptr;
    // The new-session screen and the group it was made for ("" for none).
    QPointer<NewSessionScreenView> newSession_;
    std::string newSessionKey_;
    // The chat of the selected session; another session gets a fresh screen.
    QPointer<ChatScreenView> chat_;
    std::optional<MainWindowViewModel::Content> content_;
    std::optional<MainWindowViewModel> shown_;
};

} // namespace Ambrel::UI

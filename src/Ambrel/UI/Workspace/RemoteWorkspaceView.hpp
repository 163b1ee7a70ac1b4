#pragma once

#include "Ambrel/UI/Kit/OutageBanner.hpp"
#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"
#include "Ambrel/UIModels/MainWindow/MainWindowViewModel.hpp"
#include "Ambrel/UIModels/Workspace/RemoteFeature.hpp"
#include "Ambrel/UIModels/Workspace/RemoteWorkspaceViewModel.hpp"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QToolBar;

namespace Ambrel::UI {

class ChatScreenView;
class FolderSyncSheet;
class ProjectFileSyncPanel;
class ProxyConnectionView;
class RemoteCapabilitiesView;
class RemoteNewSessionView;
class Sidebar;
struct UIContext;

// The main window's content on a Client working through a Proxy: the sidebar of the Proxy's
// sessions beside the chosen session's chat, the new remote session, or the connection screen
// while the Proxy's host record is unknown; the folder-sync inspector on the right; and a tool
// bar that opens the remote features sheet and refreshes the Proxy. Asks for the Proxy's status
// once when shown. Owns only its navigation.
class RemoteWorkspaceView : public QWidget {
    Q_OBJECT
public:
    explicit RemoteWorkspaceView(UIContext& context, QWidget* parent = nullptr);
    ~RemoteWorkspaceView() override;

    // "Ambrel · " and the Proxy's name, or "Proxy Not Connected".
    QString title() const;
    const MainWindowNavigation& navigation() const { return navigation_; }
    LandingRequests& landingRequests() { return landing_; }
    Sidebar* sidebar() const { return sidebar_; }
    QToolBar* toolbar() const { return toolbar_; }
    QSplitter* splitter() const { return split_; }
    QWidget* inspector() const { return inspector_; }
    // What is out of reach while this Client has joined its Proxy but cannot reach it.
    QWidget* outageBanner() const { return outage_; }
    ProjectFileSyncPanel* folderSync() const { return folderSync_; }
    // The folder sync as a sheet, opened instead of the column in a narrow window.
    FolderSyncSheet* folderSyncSheet() const;
    // What the detail column shows now.
    QWidget* detail() const;
    RemoteNewSessionView* newSession() const;
    RemoteCapabilitiesView* featureSheet() const;
    QAction* action(const QString& title) const;

    void openFeature(RemoteFeature feature);
    void toggleFolderSync();
    // "Refresh Proxy": the Proxy's status with its agent catalogue, each time.
    void refreshProxy();
    // The new-session screen created the session.
    void sessionCreated(const std::string& sessionId);

signals:
    void titleChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The window has room for the folder-sync column beside the sidebar and the detail.
    bool folderSyncColumnFits() const;
    void buildToolbar();
    QAction* addTool(const QString& title, const char* symbol, const QString& help);
    void refresh();
    void render(const RemoteWorkspaceViewModel& model);
    void showDetail(QWidget* widget);

    UIContext& context_;
    MainWindowNavigation navigation_;
    LandingRequests landing_;
    std::optional<RemoteWorkspaceViewModel> shown_;
    bool showFolderSync_ = false;
    bool askedOnShow_ = false;
    // The main window may lend it to its menu bar's row.
    QPointer<QToolBar> toolbar_;
    QMenu* featuresMenu_ = nullptr;
    QSplitter* split_ = nullptr;
    Sidebar* sidebar_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    OutageBanner* outage_ = nullptr;
    QPointer<ChatScreenView> chat_;
    std::optional<AmbrelProtocol::SessionSummary> lastChat_;
    QPointer<ProxyConnectionView> connection_;
    QPointer<RemoteNewSessionView> newSession_;
    std::string newSessionKey_;
    QWidget* inspector_ = nullptr;
    ProjectFileSyncPanel* folderSync_ = nullptr;
    QPointer<RemoteCapabilitiesView> sheet_;
    QPointer<FolderSyncSheet> folderSyncSheet_;
};

} // namespace Ambrel::UI

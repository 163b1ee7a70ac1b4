/*
 * Derives the whole workspace from the mirrored model state and the local navigation, and swaps
 * the detail column between the connection screen, a chat and the new-session screen. Mirror
 * changes, sidebar choices and newly created sessions all end in refresh(), which makes a view
 * model and passes it to render(). The view model shown last stays in shown_ and supplies the
 * title and the project for sheets opened from the tool bar. Folder sync stands apart from this
 * path: it opens as a column or a sheet, depending on the width.
 */
#include "Ambrel/UI/Workspace/RemoteWorkspaceView.hpp"

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "Ambrel/UI/Chat/ChatScreenStack.hpp"
#include "Ambrel/UI/Chat/ChatScreenView.hpp"
#include "Ambrel/UI/Kit/OutageBanner.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/TrailingToolbar.hpp"
#include "Ambrel/UI/MainWindow/Sidebar.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/SyncViews/ProjectFileSyncPanel.hpp"
#include "Ambrel/UI/Workspace/FolderSyncSheet.hpp"
#include "Ambrel/UI/Workspace/ProxyConnectionView.hpp"
#include "Ambrel/UI/Workspace/RemoteCapabilitiesView.hpp"
#include "Ambrel/UI/Workspace/RemoteFeaturePages.hpp"
#include "Ambrel/UI/Workspace/RemoteNewSessionView.hpp"
#include "Ambrel/UI/Workspace/WorkspaceText.hpp"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

RemoteWorkspaceView::RemoteWorkspaceView(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("remoteWorkspace"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The bar has to exist before buildToolbar() runs, which only fills it.
    toolbar_ = new QToolBar;
    buildToolbar();
    column->addWidget(toolbar_);

    outage_ = new OutageBanner;
    column->addWidget(outage_);

    split_ = new QSplitter(Qt::Horizontal);
    // Dragging a handle cannot shrink a pane to nothing; each stops at its minimum width.
    split_->setChildrenCollapsible(false);
    // Clearing shown_ first makes render() treat the title as changed, so titleChanged() goes out
    // even if the new choice has the same title.
    sidebar_ = new Sidebar(context_, navigation_, landing_, [this] {
        shown_.reset();
        refresh();
    });
    sidebar_->setMinimumWidth(250);
    sidebar_->setMaximumWidth(380);
    detail_ = new QStackedWidget;
    detail_->setObjectName(QStringLiteral("detail"));
    // Whichever screen it shows: the new session scrolls, and would otherwise let the column
    // squeeze it to a sliver.
    detail_->setMinimumWidth(ChatScreenView::minimumWidth);
    inspector_ = new QWidget;
    inspector_->setObjectName(QStringLiteral("folderSyncSlot"));
    auto* inspectorColumn = new QVBoxLayout(inspector_);
    inspectorColumn->setContentsMargins(0, 0, 0, 0);
    // Starts without a project; render() passes the chosen one along each time.
    folderSync_ = new ProjectFileSyncPanel(context_, std::nullopt);
    inspectorColumn->addWidget(folderSync_);
    inspector_->setMinimumWidth(520);
    inspector_->setMaximumWidth(900);
    // Hidden to match showFolderSync_, which starts false. The two have to change together.
    inspector_->hide();
    split_->addWidget(sidebar_);
    split_->addWidget(detail_);
    split_->addWidget(inspector_);
    // Index 1 is the detail column, so width gained by enlarging the window goes to it.
    split_->setStretchFactor(1, 1);
    split_->setSizes({290, 890, 620});
    column->addWidget(split_, 1);

    // Set up last, because a refresh uses the sidebar, the detail stack, the banner and the sync
    // panel made above.
    context.mirror.watch({ModelField::RemoteHost, ModelField::Summaries, ModelField::Connection,
                             ModelField::UpstreamProxyPairing, ModelField::Host},
        this, [this](const ModelState&) { refresh(); });
}

// Qt deletes child widgets only after this class's members are gone, which is too late for the two
// handled here. Both are held by QPointer, so one already destroyed elsewhere, such as a bar that
// went with its borrower, reads as null and is not deleted twice.
RemoteWorkspaceView::~RemoteWorkspaceView()
{
    // The new-session screen follows the landing requests, a member that goes first.
    delete newSession_.data();
    // Lent to the menu bar's row, the tools would outlive the view their actions call.
    if (toolbar_ && toolbar_->parent() != this)
        delete toolbar_.data();
}

// The title doubles as the key by which action() finds the tool, so renaming one affects those
// lookups.
QAction* RemoteWorkspaceView::addTool(const QString& title, const char* symbol, const QString& help)
{
    QAction* action = toolbar_->addAction(title);
    setSymbolIcon(*action, symbol, Palette::ink, 16);
    action->setToolTip(help);
    return action;
}

void RemoteWorkspaceView::buildToolbar()
{
    prepareTrailingToolbar(*toolbar_, QStringLiteral("remoteToolbar"));
    const auto& pages = RemoteFeaturePages::standard();
    // The connected lambda copies the feature, since it runs long after this helper and its
    // arguments are gone.
    auto featureTool = [&](RemoteFeature feature, const QString& title, const char* symbol, const QString& help) {
        QAction* action = addTool(title, symbol, help);
        // A feature whose view has not come yet opens nothing.
        action->setEnabled(pages.has(feature));
        connect(action, &QAction::triggered, this, [this, feature] { openFeature(feature); });
    };
    featureTool(RemoteFeature::Web, QStringLiteral("Web Preview"), "globe",
        QStringLiteral("Web preview and port forwarding on Proxy"));
    featureTool(RemoteFeature::Files, QStringLiteral("Files"), "folder", QStringLiteral("Browse project files on Proxy"));
    QAction* folderSync = addTool(QStringLiteral("Folder Sync"), "arrow.triangle.2.circlepath",
        QStringLiteral("Local and Proxy folders \u00B7 manual sync and exclusions"));
    connect(folderSync, &QAction::triggered, this, &RemoteWorkspaceView::toggleFolderSync);
    featureTool(RemoteFeature::Desktop, QStringLiteral("Desktop"), "display",
        QStringLiteral("View and control the Proxy desktop"));

    // The menu belongs to the view rather than the bar, so it stays here when the bar is lent out.
    featuresMenu_ = new QMenu(this);
    featuresMenu_->setObjectName(QStringLiteral("remoteFeaturesMenu"));
    auto menuItem = [&](RemoteFeature feature, const QString& title, const char* symbol) {
        QAction* item = featuresMenu_->addAction(title);
        setSymbolIcon(*item, symbol, Palette::ink, 16);
        item->setEnabled(pages.has(feature));
        connect(item, &QAction::triggered, this, [this, feature] { openFeature(feature); });
    };
    menuItem(RemoteFeature::Usage, QStringLiteral("Usage"), "chart.bar");
    menuItem(RemoteFeature::Connection, QStringLiteral("Proxy Connection"), "network");
    menuItem(RemoteFeature::Tools, QStringLiteral("Advanced Remote Tools"), "terminal");
    auto* more = new QToolButton;
    more->setObjectName(QStringLiteral("remoteFeaturesButton"));
    more->setAccessibleName(QStringLiteral("Remote Features"));
    more->setToolTip(QStringLiteral("More remote features"));
    more->setAutoRaise(true);
    setSymbolIcon(*more, "square.grid.2x2", Palette::ink, 16);
    // The menu opens without a nested event loop.
    connect(more, &QToolButton::clicked, this,
        [this, more] { featuresMenu_->popup(more->mapToGlobal(more->rect().bottomLeft())); });
    toolbar_->addWidget(more);

    QAction* refresh = addTool(QStringLiteral("Refresh Proxy"), "arrow.clockwise", QStringLiteral("Refresh Proxy"));
    connect(refresh, &QAction::triggered, this, &RemoteWorkspaceView::refreshProxy);
    letTabReachTools(*toolbar_);
}

// Matches the exact title, looking on the bar first and then in the menu, and returns null when
// neither has it.
QAction* RemoteWorkspaceView::action(const QString& title) const
{
    for (QAction* candidate : toolbar_->actions())
        if (candidate->text() == title)
            return candidate;
    for (QAction* candidate : featuresMenu_->actions())
        if (candidate->text() == title)
            return candidate;
    return nullptr;
}

// Falls back to the plain name until the first render() has filled shown_.
QString RemoteWorkspaceView::title() const
{
    return shown_ ? QString::fromStdString(shown_->title) : QStringLiteral("Ambrel");
}

// Null while the connection screen or a chat is shown, because render() deletes the screen then.
// Callers should ask again rather than keep the pointer.
RemoteNewSessionView* RemoteWorkspaceView::newSession() const
{
    return newSession_;
}

FolderSyncSheet* RemoteWorkspaceView::folderSyncSheet() const
{
    return folderSyncSheet_;
}

RemoteCapabilitiesView* RemoteWorkspaceView::featureSheet() const
{
    return sheet_;
}

QWidget* RemoteWorkspaceView::detail() const
{
    return detail_->currentWidget();
}

void RemoteWorkspaceView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, for example when a minimized window is
    // restored, and need no new status.
    if (event->spontaneous())
        return;
    context_.actions.run<void>("refresh proxy status", nullptr,
        [](App::AppModel& model) -> asio::awaitable<void> { co_await model.routing().refreshProxyStatus(false); });
}

// The last chat goes into the new view model, and render() stores the one that comes out, so each
// refresh knows what the previous one showed.
void RemoteWorkspaceView::refresh()
{
    render(RemoteWorkspaceViewModel::make(context_.mirror.state(), navigation_, lastChat_));
}

void RemoteWorkspaceView::render(const RemoteWorkspaceViewModel& model)
{
    // Compared before shown_ is overwritten. An empty shown_ counts as a new title.
    const bool retitled = !shown_ || shown_->title != model.title;
    shown_ = model;
    lastChat_ = model.detail.chat;
    folderSync_->setPreferredProjectID(model.chosenProject);
    outage_->render(model.outage);
    if (model.showsConnection) {
        if (!connection_) {
            connection_ = new ProxyConnectionView(context_);
            detail_->addWidget(connection_);
        }
        showDetail(connection_);
    } else if (model.detail.chat) {
        showChatScreen(*detail_, chat_, context_, *model.detail.chat);
    } else {
        // Each target group gets a fresh screen with a fresh draft.
        if (!newSession_ || newSessionKey_ != model.detail.newSessionKey) {
            delete newSession_.data();
            newSessionKey_ = model.detail.newSessionKey;
            // An empty key stands for no particular group and is passed on as no value; a key such
            // as "abc" is passed as the group "abc".
            std::optional<std::string> group;
            if (!newSessionKey_.empty())
                group = newSessionKey_;
            newSession_ = new RemoteNewSessionView(context_, landing_, std::nullopt, group,
                [this](const std::string& sessionId) { sessionCreated(sessionId); }, Support::userDefaults(), this);
            detail_->addWidget(newSession_);
        }
        showDetail(newSession_);
    }
    // Deleted only now that another screen is current, so the stack does not jump to some other
    // page in between. The pointer becomes null, and the next need for the connection screen
    // builds a new one.
    if (connection_ && !model.showsConnection) {
        delete connection_.data();
    }
    // newSessionKey_ keeps its value here, so it is the null pointer that forces a rebuild when
    // the same group returns.
    if (newSession_ && (model.showsConnection || model.detail.chat)) {
        // Coming back from a chat builds a fresh screen.
        delete newSession_.data();
    }
    sidebar_->refresh();
    // Sent last, so listeners that call title() or detail() find the new state.
    if (retitled)
        emit titleChanged();
}

// The widget must already be in the stack; both callers add theirs when they create it.
void RemoteWorkspaceView::showDetail(QWidget* widget)
{
    if (detail_->currentWidget() != widget)
        detail_->setCurrentWidget(widget);
}

// One feature sheet at a time: while one is open, further calls do nothing. The page check is
// repeated here because callers can come from outside the tool bar, whose actions are disabled for
// missing pages.
void RemoteWorkspaceView::openFeature(RemoteFeature feature)
{
    if (sheet_ || !RemoteFeaturePages::standard().has(feature))
        return;
    // While a session is being composed, the project picked there is offered to the sheet too.
    std::optional<std::string> newSessionProject;
    if (newSession_)
        newSessionProject = newSession_->model().project;
    sheet_ = RemoteCapabilitiesView::present(
        context_, feature, shown_ ? shown_->featuresProject(newSessionProject) : std::nullopt, this);
}

// Adds up minimum widths, not current ones, since the splitter can shrink the panes that far.
// Sidebar and inspector need 250 + 520 = 770, and the detail's minimum and the two handles between
// three panes come on top.
bool RemoteWorkspaceView::folderSyncColumnFits() const
{
    const int needed = sidebar_->minimumWidth() + detail_->minimumWidth() + inspector_->minimumWidth()
        + 2 * split_->handleWidth();
    // The splitter spans the view, whose width a resize event already holds.
    return needed <= width();
}

void RemoteWorkspaceView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // As a platform closes an inspector that no longer has room.
    if (showFolderSync_ && !folderSyncColumnFits()) {
        showFolderSync_ = false;
        inspector_->hide();
    }
}

// The width matters only for opening, so an open column can be closed at any size. In a narrow
// window a second press leaves an open sheet as it is.
void RemoteWorkspaceView::toggleFolderSync()
{
    // A window too narrow for the column beside the sidebar and the chat gets the sheet, which
    // fits, rather than a column that runs past its edge.
    if (!showFolderSync_ && !folderSyncColumnFits()) {
        if (!folderSyncSheet_)
            folderSyncSheet_ = FolderSyncSheet::openSheet(context_, shown_ ? shown_->chosenProject : std::nullopt, this);
        return;
    }
    showFolderSync_ = !showFolderSync_;
    inspector_->setVisible(showFolderSync_);
}

void RemoteWorkspaceView::refreshProxy()
{
    // Passes true where showEvent() passes false, which is what brings the agent catalogue along
    // with the status.
    context_.actions.run<void>("refresh proxy catalogue", nullptr,
        [](App::AppModel& model) -> asio::awaitable<void> { co_await model.routing().refreshProxyStatus(true); });
}

void RemoteWorkspaceView::sessionCreated(const std::string& sessionId)
{
    // The same new-session screen stays until the Proxy lists the session.
    navigation_.selection = sessionId;
    navigation_.composingNew = false;
    shown_.reset();
    refresh();
}

} // namespace Ambrel::UI

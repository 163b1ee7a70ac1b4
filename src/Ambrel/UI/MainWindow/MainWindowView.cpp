/*
 * Keeps one page on screen for the program's current state and redraws it from a view model. When
 * a watched field of the mirror changes, refresh() builds a model from the mirrored state and
 * navigation_, and render() swaps the page if the content kind differs, then updates tools,
 * pairing bar, detail area and title. shown_ holds the last model drawn so that an equal one is
 * skipped; callers reset it to force a redraw. sidebar_, detail_ and outage_ are set only while
 * the local workspace is the page, so the slots test sidebar_ before use.
 */
#include "Ambrel/UI/MainWindow/MainWindowView.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "Ambrel/UI/Chat/ChatScreenStack.hpp"
#include "Ambrel/UI/Chat/ChatScreenView.hpp"
#include "Ambrel/UI/Kit/OutageBanner.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/TrailingToolbar.hpp"
#include "Ambrel/UI/MainWindow/NewSessionScreenView.hpp"
#include "Ambrel/UI/MainWindow/Sidebar.hpp"
#include "Ambrel/UI/MainWindow/StartupLoadingView.hpp"
#include "Ambrel/UI/MenuBar/ClientModeSelectionView.hpp"
#include "Ambrel/UI/MenuBar/PairingRequestBar.hpp"
#include "Ambrel/UI/MenuBar/WelcomeView.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Workspace/ProxyConnectionView.hpp"
#include "Ambrel/UI/Workspace/RemoteWorkspaceView.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <QAction>
#include <QBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

using Content = MainWindowViewModel::Content;

} // namespace

MainWindowView::MainWindowView(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , toolbar_(new QToolBar)
    , pages_(new QStackedWidget)
{
    setObjectName(QStringLiteral("mainWindowView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildToolbar();
    column->addWidget(toolbar_);
    // Built before the watch below, because render() uses the bar and the toolbar's actions
    // without a null check.
    pairingRequest_ = new PairingRequestBar([this] { context_.windows.open(SceneId::Pairing); });
    column->addWidget(pairingRequest_);
    column->addWidget(pages_, 1);
    context.mirror.watch({ModelField::LoadingInitialData, ModelField::Auth, ModelField::SwitchingClientMode,
                             ModelField::Summaries, ModelField::RemoteHost, ModelField::Mode, ModelField::Connection,
                             ModelField::UpstreamProxyPairing, ModelField::Host, ModelField::PendingPairingRequests,
                             ModelField::LocalDeviceId},
        this, [this](const ModelState&) { refresh(); });
}

// Both deletes rely on QPointer: the screen or the toolbar may already be gone, for instance when
// the menu row that held the toolbar was destroyed first, and then the pointer reads null. A
// toolbar that still sits in this view's own column has this view as parent and is left to
// QWidget's destructor.
MainWindowView::~MainWindowView()
{
    // The screen follows the landing requests, a member that goes before the child widgets.
    delete newSession_.data();
    // Lent to the menu bar, the tools would outlive the view their actions call.
    if (toolbar_ && toolbar_->parent() != this)
        delete toolbar_.data();
}

void MainWindowView::buildToolbar()
{
    prepareTrailingToolbar(*toolbar_, QStringLiteral("mainToolbar"));

    search_ = toolbar_->addAction(QStringLiteral("Search"));
    setSymbolIcon(*search_, "magnifyingglass", Palette::ink, 16);
    search_->setToolTip(QStringLiteral("Search sessions (Ctrl+K)"));
    search_->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
    connect(search_, &QAction::triggered, this, [this] {
        // The sidebar exists only in the local workspace; on another page the action does nothing.
        if (sidebar_)
            sidebar_->openLibrary(SidebarDestination::Search);
    });

    connectClient_ = toolbar_->addAction(QStringLiteral("Connect a Client"));
    setSymbolIcon(*connectClient_, "link.badge.plus", Palette::ink, 16);
    connectClient_->setToolTip(QStringLiteral("Show a connection code or link"));
    connect(connectClient_, &QAction::triggered, this, [this] { context_.windows.open(SceneId::Pairing); });

    settings_ = toolbar_->addAction(QStringLiteral("Settings"));
    setSymbolIcon(*settings_, "gearshape", Palette::ink, 16);
    settings_->setToolTip(QStringLiteral("Settings"));
    connect(settings_, &QAction::triggered, this, [this] { context_.windows.openSettings(std::nullopt); });

    moreMenu_ = new QMenu(this);
    moreMenu_->setObjectName(QStringLiteral("moreActionsMenu"));
    pairIPhone_ = moreMenu_->addAction(QStringLiteral("Pair iPhone"));
    setSymbolIcon(*pairIPhone_, "iphone", Palette::ink, 16);
    connect(pairIPhone_, &QAction::triggered, this, [this] { context_.windows.open(SceneId::Pairing); });
    // Kept as a member because render() hides it together with changeMode_, so the menu never ends
    // in a bare separator.
    modeSeparator_ = moreMenu_->addSeparator();
    changeMode_ = moreMenu_->addAction(QStringLiteral("Change Execution Mode…"));
    setSymbolIcon(*changeMode_, "network", Palette::ink, 16);
    connect(changeMode_, &QAction::triggered, this, [this] { ClientModeSelectionView::openSheet(context_, this); });
    toolbar_->addWidget(moreButton());
    letTabReachTools(*toolbar_);
}

// In the program's window the tools, the remote workspace's too, sit at the trailing end of the
// menu bar's row, which leaves no strip of their own across the top.
void MainWindowView::joinMenuBar()
{
    auto* frame = qobject_cast<QMainWindow*>(window());
    QWidget* row = frame ? frame->menuWidget() : nullptr;
    auto* line = row ? qobject_cast<QBoxLayout*>(row->layout()) : nullptr;
    if (!line)
        return;
    auto join = [&](QToolBar& tools) {
        // Already in the row: adding it again would move it to the end and change the order of the
        // tools.
        if (tools.parent() == row)
            return;
        // Adding to the layout reparents the bar, and reparenting hides a QWidget, so the state is
        // read first and put back after. isHidden() is used because isVisible() is also false
        // while the window itself is not shown.
        const bool hidden = tools.isHidden();
        line->addWidget(&tools);
        tools.setHidden(hidden);
    };
    join(*toolbar_);
    if (auto* remote = qobject_cast<RemoteWorkspaceView*>(pages_->currentWidget()))
        join(*remote->toolbar());
}

// Makes a new button on each call, as the fixed toolbar and a remote page's toolbar each need
// their own. All of them open the one moreMenu_, so the visibility render() sets on its entries
// holds for each button.
QToolButton* MainWindowView::moreButton()
{
    auto* more = new QToolButton;
    more->setObjectName(QStringLiteral("moreActions"));
    setSymbolIcon(*more, "ellipsis", Palette::ink, 16);
    more->setAccessibleName(QStringLiteral("More Actions"));
    more->setToolTip(QStringLiteral("More actions"));
    more->setAutoRaise(true);
    // The menu opens without a nested event loop.
    connect(more, &QToolButton::clicked, this,
        [this, more] { moreMenu_->popup(more->mapToGlobal(more->rect().bottomLeft())); });
    return more;
}

// A page with a tool bar of its own makes it the window's only one, after its own items.
void MainWindowView::lendToolbarItems(QToolBar& toolbar)
{
    toolbar.addAction(connectClient_);
    toolbar.addAction(settings_);
    toolbar.addWidget(moreButton());
    letTabReachTools(toolbar);
}

void MainWindowView::refresh()
{
    render(MainWindowViewModel::make(context_.mirror.state(), navigation_));
}

void MainWindowView::render(const MainWindowViewModel& model)
{
    // An empty shown_ equals no model, so a reset always gets past this line. content_ is kept
    // apart from it, which lets a forced redraw update the current page without building a new
    // one.
    if (shown_ == model)
        return;
    if (content_ != model.content) {
        QWidget* old = pages_->currentWidget();
        // The next page is built and made current before the old one leaves, so the stack is not
        // empty in between. The old page goes through deleteLater() because one of its own signal
        // handlers may be what led here.
        QWidget* next = page(model.content);
        pages_->addWidget(next);
        pages_->setCurrentWidget(next);
        if (old) {
            pages_->removeWidget(old);
            old->deleteLater();
        }
        content_ = model.content;
        // A new remote page brings its own toolbar, which has to join the menu row too.
        joinMenuBar();
    }
    // Stored before the title is updated, because updateWindowTitle() reads shown_ and returns
    // early while it is empty.
    shown_ = model;
    // The remote workspace shows its own toolbar with the lent items, so the fixed one would
    // repeat them.
    toolbar_->setHidden(model.content == Content::RemoteWorkspace);
    connectClient_->setVisible(model.toolbar.connectClient);
    search_->setVisible(model.toolbar.search);
    pairIPhone_->setVisible(model.toolbar.pairIPhone);
    modeSeparator_->setVisible(model.toolbar.changeExecutionMode);
    changeMode_->setVisible(model.toolbar.changeExecutionMode);
    setEnabled(model.enabled);
    pairingRequest_->render(model.pairingRequest);
    // Only this page has created outage_ and detail_; for the others page() has set both to null.
    if (model.content == Content::LocalWorkspace) {
        outage_->render(model.outage);
        renderDetail(model.detail);
    }
    updateWindowTitle();
}

void MainWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    joinMenuBar();
    // The window this view went into takes the title of what it shows.
    updateWindowTitle();
}

void MainWindowView::updateWindowTitle()
{
    QWidget* frame = window();
    // window() returns this view itself while it has no parent, and then there is no frame to
    // name.
    if (frame == this || !shown_)
        return;
    // The first title that is not empty wins: the model's, then the new-session screen's, then the
    // remote workspace's, then the program's name. With an empty model title and a screen titled
    // "New Session" in front, the window reads "New Session".
    QString title = QString::fromStdString(shown_->title);
    // Being alive is not enough: the new-session screen can stay in the stack behind a chat, so it
    // must also be the current widget.
    if (title.isEmpty() && newSession_ && detail_ && detail_->currentWidget() == newSession_)
        title = newSession_->title();
    if (auto* remote = qobject_cast<RemoteWorkspaceView*>(pages_->currentWidget()); title.isEmpty() && remote)
        title = remote->title();
    frame->setWindowTitle(title.isEmpty() ? QStringLiteral("Ambrel") : title);
}

QWidget* MainWindowView::page(Content content)
{
    // These point into the local workspace, which render() is about to remove and delete later.
    // Clearing them now keeps the slots and updateWindowTitle() away from widgets on their way
    // out, and makes the next local workspace start with a fresh new-session screen.
    if (content != Content::LocalWorkspace) {
        sidebar_ = nullptr;
        detail_ = nullptr;
        outage_ = nullptr;
        newSession_ = nullptr;
        chat_ = nullptr;
    }
    switch (content) {
    case Content::Loading:
    case Content::Restoring: return new StartupLoadingView;
    case Content::SignedOut: return new WelcomeView(context_);
    case Content::ModeChoice: return new ClientModeSelectionView(context_, ClientModeSelectionView::Variant::InitialSetup);
    case Content::LocalWorkspace: return localWorkspace();
    case Content::ProxyConnection: return new ProxyConnectionView(context_);
    case Content::RemoteWorkspace: {
        auto* workspace = new RemoteWorkspaceView(context_);
        connect(workspace, &RemoteWorkspaceView::titleChanged, this, &MainWindowView::updateWindowTitle);
        lendToolbarItems(*workspace->toolbar());
        return workspace;
    }
    }
    return nullptr;
}

QWidget* MainWindowView::localWorkspace()
{
    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QStringLiteral("localWorkspace"));
    split->setChildrenCollapsible(false);
    // The sidebar works on the same navigation_ and landing_ objects as this view. Its callback
    // drops shown_ first, so that the redraw happens even if the new model compares equal to the
    // last.
    sidebar_ = new Sidebar(context_, navigation_, landing_, [this] {
        shown_.reset();
        refresh();
    });
    sidebar_->setMinimumWidth(250);
    sidebar_->setMaximumWidth(380);
    detail_ = new QStackedWidget;
    detail_->setObjectName(QStringLiteral("detail"));
    split->addWidget(sidebar_);
    split->addWidget(detail_);
    // Only the detail area stretches, so extra window width goes there. The starting sizes, 290
    // and 890, put the sidebar inside its limits of 250 and 380.
    split->setStretchFactor(1, 1);
    split->setSizes({290, 890});
    // The outage banner goes across the top, above the sidebar and the detail alike.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    outage_ = new OutageBanner;
    column->addWidget(outage_);
    column->addWidget(split, 1);
    return page;
}

// Shows the selected session's chat, or else the new-session screen for the target group. sidebar_
// needs no check of its own, as localWorkspace() sets it together with detail_ and page() clears
// both together.
void MainWindowView::renderDetail(const MainWindowViewModel::Detail& detail)
{
    if (!detail_)
        return;
    if (detail.chat) {
        showChat(*detail.chat);
        sidebar_->refresh();
        return;
    }
    // Each target group gets a fresh screen with a fresh draft.
    if (!newSession_ || newSessionKey_ != detail.newSessionKey) {
        // At once: the screen follows the landing requests, which go with this view. Nothing
        // of the old screen is running here; its start, if any, answers this view.
        delete newSession_.data();
        newSessionKey_ = detail.newSessionKey;
        std::optional<std::string> group;
        if (!detail.newSessionKey.empty())
            group = detail.newSessionKey;
        // The last argument is the receiver for the start's answer, not the parent. It is this
        // view, so a created session is still filed after the screen is replaced; ownership passes
        // to detail_ when the screen is added below.
        newSession_ = new NewSessionScreenView(context_, landing_, group,
            [this](const std::string& sessionId) { sessionCreated(sessionId); }, Support::userDefaults(), this);
        connect(newSession_, &NewSessionScreenView::titleChanged, this, &MainWindowView::updateWindowTitle);
        detail_->addWidget(newSession_);
    }
    detail_->setCurrentWidget(newSession_);
    sidebar_->refresh();
}

ChatScreenView* MainWindowView::chatScreen() const
{
    return chat_.data();
}

void MainWindowView::showChat(const AmbrelProtocol::SessionSummary& summary)
{
    showChatScreen(*detail_, chat_, context_, summary);
}

// Shows the window in any state, but a blank session is started only if the local workspace is the
// page.
void MainWindowView::startNewSession()
{
    context_.windows.show();
    if (sidebar_)
        sidebar_->startBlank();
}

void MainWindowView::showWaitingSession()
{
    // The sidebar is tested first, so navigation_ is not handed to showWaiting() unless the local
    // workspace can show the result.
    if (!sidebar_ || !MainWindowViewModel::showWaiting(navigation_, context_.mirror.state().summaries))
        return;
    shown_.reset();
    refresh();
}

void MainWindowView::sessionCreated(const std::string& sessionId)
{
    // The assignment is copied into the closure because the optional ends with this statement,
    // while the posted action may run later. Without an assignment nothing is posted, yet the view
    // is still redrawn.
    if (const auto assignment = MainWindowViewModel::handOff(navigation_, sessionId))
        context_.actions.post("setGroup", [assignment = *assignment](App::AppModel& model) {
            model.host().setGroup(assignment.groupId, assignment.sessionId);
        });
    shown_.reset();
    refresh();
}

} // namespace Ambrel::UI

/*
 * Builds the window's left column and keeps it in step with the model and with the navigation it
 * shares with the window. The constructor assembles the widgets from top to bottom, then watches
 * the mirror; a model change yields a SidebarViewModel, which render applies only when it differs
 * from shown_. Clicks go the other way: SidebarViewModel's functions change navigation_, changed_
 * tells the owner, and landing_ takes the request when a project or a draft is opened. The mirror
 * does not report navigation changes, so refresh exists to show those. Group edits leave as
 * actions posted through context_.
 */
#include "Ambrel/UI/MainWindow/Sidebar.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/AvatarView.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/ClaudeImportDialog.hpp"
#include "Ambrel/UI/MainWindow/CreateProjectDialog.hpp"
#include "Ambrel/UI/MainWindow/GroupNameDialog.hpp"
#include "Ambrel/UI/MainWindow/PairedDevicesStrip.hpp"
#include "Ambrel/UI/MainWindow/ProjectSessionFoldersView.hpp"
#include "Ambrel/UI/MainWindow/SidebarLibrary.hpp"
#include "Ambrel/UI/MainWindow/SidebarPillStyle.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/MainWindow/PairedDevicesStripViewModel.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// A button with a symbol and a text, flat, its label at the leading edge.
QPushButton* destinationButton(const QString& text, const char* symbol, const QString& objectName)
{
    // Created without a parent; the layout it is added to gives it one.
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setFlat(true);
    setSymbolIcon(*button, symbol, Palette::ink, 16);
    button->setFont(Theme::get().font(13, QFont::Medium));
    return button;
}

// The row's fill and ink, resolved for the appearance shown: an active row is filled and
// drawn in the accent.
void styleDestination(QPushButton& button, bool active)
{
    // The colours go into the style sheet as fixed values, so a new appearance shows only after
    // this has run again for the button.
    const Theme& theme = Theme::get();
    button.setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 12px; border: none; "
                                        "border-radius: 12px; background: %1; color: %2; }")
                             .arg(active ? theme.color(Palette::selection).name() : QStringLiteral("transparent"),
                                 theme.color(active ? Palette::accent : Palette::ink).name()));
}

// The connection's dot, ringed in the window's background, over the avatar's corner.
class ConnectionDot : public QWidget {
public:
    explicit ConnectionDot(QWidget* parent)
        : QWidget(parent)
    {
        // The circle spans 2 to 11 and its 2 wide pen adds 1 on either side, so the ring covers 1
        // to 12 and fits inside 13.
        setFixedSize(13, 13);
        // The dot covers a corner of the avatar; mouse events there go to the avatar instead.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(const AdaptiveColor& color)
    {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Window), 2));
        painter.setBrush(Theme::get().color(color_));
        painter.drawEllipse(QRectF(2, 2, 9, 9));
    }

private:
    AdaptiveColor color_;
};

} // namespace

// The section builders fill the widget pointers that render and refresh use without a null check,
// so all of them run before the watch is set up.
Sidebar::Sidebar(UIContext& context, MainWindowNavigation& navigation, LandingRequests& landing,
    std::function<void()> changed, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , navigation_(navigation)
    , landing_(landing)
    , changed_(std::move(changed))
{
    setObjectName(QStringLiteral("sidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header());
    column->addWidget(actionRow());
    column->addWidget(destinations());
    // The tree takes its callbacks by position: start a session in a project, create a project,
    // select a session. Selecting goes through selectInList, while a session picked in the library
    // goes through openSession.
    tree_ = new ProjectSessionFoldersView(context,
        {[this](std::string projectId, std::optional<std::string> groupId) {
             startInProject(std::move(projectId), std::move(groupId));
         },
            [this] { createProject(); },
            [this](std::string sessionId) {
                SidebarViewModel::selectInList(navigation_, std::move(sessionId));
                changed_();
            }});
    // The stretch factor hands the tree the spare height, which keeps the account card at the
    // bottom.
    column->addWidget(tree_, 1);
    column->addWidget(footer());

    // One watch feeds two view models: the sidebar's, which render compares with shown_, and the
    // strip's, which is passed on each time. If either starts to read another model field, that
    // field belongs in this list too, or its changes will not trigger an update here.
    context.mirror.watch({ModelField::Auth, ModelField::Connection, ModelField::Mode, ModelField::Devices,
                             ModelField::ActivePairings, ModelField::PhoneWatches, ModelField::LocalDeviceId},
        this, [this](const ModelState& state) {
            render(SidebarViewModel::make(state, navigation_));
            devices_->render(PairedDevicesStripViewModel::make(state));
        });
    // The Home row's fill and ink are resolved as it renders.
    connect(&Theme::get(), &Theme::appearanceChanged, this, [this] {
        // The model itself is unchanged here, so render would return early; clearing shown_ makes
        // it run in full, which also rebuilds the menu and its icons. The update() is for the
        // background that paintEvent fills.
        shown_.reset();
        refresh();
        update();
    });
}

QWidget* Sidebar::header()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(9);
    row->addWidget(new AmbrelMark(30));
    row->addWidget(plainLabel(QStringLiteral("Ambrel"), 18, QFont::DemiBold));
    row->addStretch();
    return header;
}

QWidget* Sidebar::actionRow()
{
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(12, 10, 12, 8);
    row->setSpacing(8);

    auto* newSession = new QPushButton(QStringLiteral("New Session"));
    newSession->setObjectName(QStringLiteral("newSession"));
    setSymbolIcon(*newSession, "plus", Palette::ink, 14);
    newSession->setFont(Theme::get().font(13.5, QFont::Medium));
    // setStyle does not take ownership, so the style is then made a child of the button and is
    // destroyed with it.
    newSession->setStyle(new SidebarPillStyle(false));
    newSession->style()->setParent(newSession);
    // Makes Qt repaint the button when the pointer enters or leaves, which the style needs to
    // change its fill.
    newSession->setAttribute(Qt::WA_Hover);
    newSession->setToolTip(QStringLiteral("New Session (Ctrl+N)"));
    connect(newSession, &QPushButton::clicked, this, &Sidebar::startBlank);
    row->addWidget(newSession, 1);

    auto* more = new QPushButton;
    more->setObjectName(QStringLiteral("sidebarMenu"));
    setSymbolIcon(*more, "ellipsis", Palette::ink, 14);
    more->setAccessibleName(QStringLiteral("…"));
    more->setToolTip(QStringLiteral("New group, import sessions"));
    more->setAccessibleDescription(more->toolTip());
    more->setStyle(new SidebarPillStyle(true));
    more->style()->setParent(more);
    more->setAttribute(Qt::WA_Hover);
    // Empty until render adds the view model's items. As a child of the button, the menu is
    // destroyed with it.
    menu_ = new QMenu(more);
    menu_->setWindowTitle(QStringLiteral("New group, import sessions"));
    menu_->setObjectName(QStringLiteral("sidebarMenuItems"));
    // popup returns at once, unlike exec. The button's lower left corner is turned into screen
    // coordinates so that the menu opens right below it.
    connect(more, &QPushButton::clicked, this, [this, more] { menu_->popup(more->mapToGlobal(more->rect().bottomLeft())); });
    row->addWidget(more);
    return actions;
}

QWidget* Sidebar::destinations()
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 0, 12, 14);
    column->setSpacing(4);

    home_ = destinationButton(QStringLiteral("Home"), "house", QStringLiteral("home"));
    // Home does the same as New Session; the two rows below open the library sheet instead of
    // changing the navigation themselves.
    connect(home_, &QPushButton::clicked, this, &Sidebar::startBlank);
    column->addWidget(home_);

    auto* projectsRow = new QHBoxLayout;
    projects_ = destinationButton(QStringLiteral("Projects"), "folder", QStringLiteral("projects"));
    connect(projects_, &QPushButton::clicked, this, [this] { openLibrary(SidebarDestination::Projects); });
    projectsRow->addWidget(projects_, 1);
    // A button of its own beside the Projects row, so that creating a project does not go through
    // the library.
    auto* create = new QPushButton;
    create->setObjectName(QStringLiteral("createProject"));
    create->setFlat(true);
    setSymbolIcon(*create, "plus", Palette::ink, 14);
    create->setToolTip(QStringLiteral("Create project"));
    create->setAccessibleName(QStringLiteral("Create project"));
    connect(create, &QPushButton::clicked, this, &Sidebar::createProject);
    projectsRow->addWidget(create);
    column->addLayout(projectsRow);

    explore_ = destinationButton(QStringLiteral("Explore"), "safari", QStringLiteral("explore"));
    connect(explore_, &QPushButton::clicked, this, [this] { openLibrary(SidebarDestination::Explore); });
    column->addWidget(explore_);
    return box;
}

QWidget* Sidebar::footer()
{
    auto* outer = new QWidget;
    auto* margins = new QVBoxLayout(outer);
    margins->setContentsMargins(12, 8, 12, 12);
    auto* card = new CardFrame(15, Palette::sidebarBox, std::nullopt);
    card->setObjectName(QStringLiteral("accountCard"));
    margins->addWidget(card);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(9);

    // Shows the style for no user until render supplies the model's one.
    avatar_ = new AvatarView(Avatars::styleFor(std::nullopt), 28);
    avatar_->setFixedSize(30, 30);
    dot_ = new ConnectionDot(avatar_);
    // Both widgets already have their fixed sizes, which this reads: 30 - 13 + 2 = 19, so the
    // circle, ending at 11 inside the dot, reaches 19 + 11 = 30, the avatar's edge.
    dot_->move(avatar_->width() - dot_->width() + 2, avatar_->height() - dot_->height() + 2);
    row->addWidget(avatar_);

    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    accountName_ = plainLabel({}, 13, QFont::Medium);
    accountName_->setObjectName(QStringLiteral("accountName"));
    names->addWidget(accountName_);
    // Rendered by the mirror's watch directly and not by render, so its updates do not depend on
    // shown_.
    devices_ = new PairedDevicesStrip;
    names->addWidget(devices_);
    row->addLayout(names, 1);

    auto* settings = new QPushButton;
    settings->setObjectName(QStringLiteral("sidebarSettings"));
    settings->setFlat(true);
    setSymbolIcon(*settings, "gearshape", Palette::secondary, 14);
    settings->setToolTip(QStringLiteral("Settings"));
    settings->setAccessibleName(QStringLiteral("Settings"));
    connect(settings, &QPushButton::clicked, this, [this] { context_.windows.openSettings(std::nullopt); });
    row->addWidget(settings);
    return outer;
}

// Brings the widgets to the given model, or does nothing when that model is already shown. shown_
// is replaced last, because the menu check needs the previous model.
void Sidebar::render(const SidebarViewModel& model)
{
    if (shown_ == model)
        return;
    // Rebuilt only when the items differ, so that an unrelated change, such as a new connection
    // colour, does not empty a menu the user has open.
    if (!shown_ || shown_->menu != model.menu) {
        // Also deletes the old actions, which the menu owns, and their connections with them.
        menu_->clear();
        for (const auto& item : model.menu) {
            QAction* action = menu_->addAction(QString::fromStdString(item.title));
            setSymbolIcon(*action, item.symbol, Palette::ink, 14);
            // Items are tied to their handlers by title, so the texts here must equal the view
            // model's to the letter, the ellipsis character included. An item with another title
            // is listed but triggers nothing.
            if (item.title == "New Group…")
                connect(action, &QAction::triggered, this, [this] { nameGroup({}); });
            else if (item.title == "Import Sessions from Claude Code…")
                connect(action, &QAction::triggered, this, [this] { ClaudeImportDialog::openSheet(context_, {}, this); });
            else if (item.title == "Create Project…")
                connect(action, &QAction::triggered, this, &Sidebar::createProject);
        }
    }
    styleDestination(*home_, model.homeActive);
    // Projects and Explore open a sheet over the window and so are not marked active. They are
    // styled on each full render all the same, to pick up the colours of the current appearance.
    styleDestination(*projects_, false);
    styleDestination(*explore_, false);
    avatar_->setStyle(Avatars::styleFor(model.user));
    // dot_ is held as a plain QWidget because its class is local to this file; the cast holds as
    // long as footer creates it as a ConnectionDot.
    static_cast<ConnectionDot*>(dot_)->setColor(model.connectionDot);
    accountName_->setText(shownName(model.accountName));
    shown_ = model;
}

// Selects the tree's row from the navigation, then renders with the mirror's current state. The
// tree is told each time, since its selection is not part of what render compares.
void Sidebar::refresh()
{
    tree_->select(SidebarViewModel::listSelection(navigation_));
    render(SidebarViewModel::make(context_.mirror.state(), navigation_));
}

void Sidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The fill is translucent at 0.45, so what lies behind the sidebar shows through.
    painter.fillRect(rect(), Theme::get().color(Palette::sidebar, 0.45));
}

void Sidebar::startBlank()
{
    SidebarViewModel::startBlank(navigation_);
    changed_();
}

// The view model changes the navigation and returns the landing request that belongs to it; the
// window hears of the change first, then the request is left in landing_.
void Sidebar::startInProject(std::string projectId, std::optional<std::string> groupId)
{
    const auto request = SidebarViewModel::startInProject(navigation_, std::move(projectId), std::move(groupId));
    changed_();
    landing_.set(request);
}

// Closes an open sheet before showing the next, so the sidebar has one at a time. The sheet is a
// child of the sidebar, so its callbacks, which capture this, do not outlive it. Each callback
// changes the navigation, reports it and closes the sheet last.
void Sidebar::openLibrary(SidebarDestination destination)
{
    closeLibrary();
    library_ = SidebarLibrary::openSheet(
        context_, destination,
        [this](std::string sessionId) {
            SidebarViewModel::openSession(navigation_, std::move(sessionId));
            changed_();
            closeLibrary();
        },
        [this](LandingRequest request) {
            landing_.set(SidebarViewModel::openDraft(navigation_, std::move(request)));
            changed_();
            closeLibrary();
        },
        this);
}

void Sidebar::closeLibrary()
{
    // library_ turns null by itself once the sheet is deleted, for instance after Done. accept()
    // only schedules the deletion, so a callback stored in the sheet can get here and still finish
    // running.
    if (library_)
        library_->accept();
}

void Sidebar::createProject()
{
    CreateProjectDialog::openSheet(
        context_,
        [this](std::string projectID, std::string groupID) { startInProject(std::move(projectID), std::move(groupID)); },
        this);
}

void Sidebar::nameGroup(GroupNaming naming)
{
    GroupNameDialog::openDialog(std::move(naming), [this](const GroupNaming& named) { commitGroupName(named); }, this);
}

// Turns the name from the dialog into posted actions. No commit means there is nothing to change;
// a rename posts one update and stops; otherwise a group is added and, if the naming asked for it,
// a session is filed in it.
void Sidebar::commitGroupName(const GroupNaming& naming)
{
    const auto commit = SidebarViewModel::commitGroupName(naming);
    if (!commit)
        return;
    if (commit->renameGroupId) {
        // The action takes copies of the id and the name, because commit is gone once this method
        // returns.
        context_.actions.post("updateGroup", [id = *commit->renameGroupId, name = commit->name](App::AppModel& model) {
            model.host().updateGroup(id, [&name](Host::SessionGroup& group) { group.name = name; });
        });
        return;
    }
    // Without a rename id the commit must carry the added group, which is read here unchecked.
    // Adding is posted ahead of the filing, which refers to the new group by its id.
    context_.actions.post("addGroup", [group = *commit->added](App::AppModel& model) { model.host().addGroup(group); });
    if (commit->fileSession)
        context_.actions.post("setGroup", [id = commit->added->id, session = *commit->fileSession](App::AppModel& model) {
            model.host().setGroup(id, session);
        });
}

} // namespace Ambrel::UI

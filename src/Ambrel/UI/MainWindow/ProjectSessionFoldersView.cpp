/*
 * Shows the session tree and turns clicks, drags and menu picks into callbacks or into actions
 * posted to the application model. Watched state changes lead to render(), which builds a new
 * tree, updates the item model and then restores selection, expansion and the breathing animation,
 * in that order. Moves, renames and removals don't touch the rows: they change the host, and the
 * rows follow when the mirror reports new state. While selecting_ is set, a change of selection is
 * the code's own and doesn't reach onSelect. Painting, tooltips and mouse handling share the same
 * button rectangles, so what is drawn is also what is hit.
 */
#include "Ambrel/UI/MainWindow/ProjectSessionFoldersView.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/UI/Kit/MenuItems.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/BreathingPhase.hpp"
#include "Ambrel/UI/MainWindow/GroupNameDialog.hpp"
#include "Ambrel/UI/MainWindow/ProjectSessionFoldersModel.hpp"
#include "Ambrel/UI/MainWindow/StatusMark.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/MainWindow/SidebarViewModel.hpp"
#include "Ambrel/UIModels/Workspace/ProxySessionSidebarSection.hpp"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace Ambrel::UI {

namespace {

using Node = ProjectSessionFoldersViewModel::Node;

constexpr int headerButton = 24;

// The null test lets callers pass the node of an invalid index straight in. A Proxy's client
// folders don't count as headers, as they are painted without buttons.
bool isHeader(const Node* node)
{
    return node && (node->kind == Node::Kind::Group || node->kind == Node::Kind::Folder);
}

// A header's buttons at its right end: "Project options", then the new-session button, which
// reaches to the row's edge.
QRect newSessionButton(const QRect& row)
{
    // QRect::right() is the last pixel inside, hence the + 1. In a row 200 pixels wide from x = 0
    // it is 199, so the button starts at 199 - 4 - 24 + 1 = 172 and its 28 pixels end on 199.
    return QRect(row.right() - 4 - headerButton + 1, row.top(), headerButton + 4, row.height());
}

QRect optionsButton(const QRect& row)
{
    // Ends where the new-session button begins. In the same 200-pixel row it covers 148 to 171, so
    // no position belongs to both.
    return QRect(newSessionButton(row).left() - headerButton, row.top(), headerButton, row.height());
}

// Paints every row: session rows (status mark and title), group and folder headers (symbol,
// name and their two buttons), the sections' titles and a Proxy's client users and folders.
class SessionRowDelegate : public QStyledItemDelegate {
public:
    SessionRowDelegate(const ProjectSessionFoldersModel& model, const BreathingPhase& breath, QObject* parent)
        : QStyledItemDelegate(parent)
        , model_(model)
        , breath_(breath)
    {
    }

    // The row's node decides how it is painted; the style's own item drawing isn't used. Headers
    // and client rows leave early, and the last part serves session rows and section titles.
    // Within this method only that last part fills the selection, so a selected header looks like
    // any other. Each part saves and restores the painter, because the view goes on to use it for
    // the next row.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Node* node = model_.node(index);
        if (!node)
            return;
        if (isHeader(node)) {
            painter->save();
            paintHeader(*painter, option.rect, *node);
            painter->restore();
            return;
        }
        const Theme& theme = Theme::get();
        if (node->kind == Node::Kind::ClientUser || node->kind == Node::Kind::ClientFolder
            || node->kind == Node::Kind::Note) {
            painter->save();
            paintClientRow(*painter, option.rect.adjusted(4, 0, -8, 0), *node);
            painter->restore();
            return;
        }
        painter->save();
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, theme.color(Palette::selection));
        QRect text = option.rect.adjusted(4, 0, -4, 0);
        // A session row gives its first 22 pixels to the mark. With a row starting at x = 14 the
        // text area starts at 18, the mark is centred at 24 and the title begins at 40. A row
        // without a session keeps the whole width and gets the smaller, bolder font of a section
        // title.
        if (node->session) {
            StatusMark::paint(*painter, QPointF(text.left() + 6, option.rect.center().y() + 0.5), node->session->mark,
                breath_.phase());
            text.setLeft(text.left() + 22);
            painter->setFont(theme.font(14));
            painter->setPen(theme.color(Palette::ink));
        } else {
            painter->setFont(theme.font(12, QFont::DemiBold));
            painter->setPen(theme.color(Palette::secondary));
        }
        const QString name = shownName(node->name);
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            painter->fontMetrics().elidedText(name, Qt::ElideRight, text.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(option.rect.width(), isHeader(model_.node(index)) ? 32 : 28);
    }

    // A header's buttons name themselves in their tooltips.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override
    {
        const Node* node = model_.node(index);
        if (event->type() != QEvent::ToolTip || !isHeader(node))
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QString tip;
        if (newSessionButton(option.rect).contains(event->pos()))
            tip = shownLine(node->newSessionTooltip);
        else if (optionsButton(option.rect).contains(event->pos()))
            tip = QStringLiteral("Project options");
        // Reached off the buttons, or on the new-session button when its node has no tooltip text.
        // The base class then shows the item's own tooltip data, if there is any.
        if (tip.isEmpty())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QToolTip::showText(event->globalPos(), plainToolTip(tip), view);
        return true;
    }

private:
    static void paintHeader(QPainter& painter, const QRect& rect, const Node& node)
    {
        const Theme& theme = Theme::get();
        const QColor ink = theme.color(Palette::ink);
        const int middle = rect.center().y();
        painter.drawPixmap(rect.left(), middle - 7, theme.symbol("folder", ink, 15));
        const QRect options = optionsButton(rect);
        const QRect newSession = newSessionButton(rect);
        painter.drawPixmap(options.center().x() - 6, middle - 7, theme.symbol("ellipsis", ink, 14));
        painter.drawPixmap(newSession.left() + (headerButton - 14) / 2, middle - 7, theme.symbol("square.and.pencil", ink, 14));
        // The name gets what lies between the folder symbol and the options button. In a 200-pixel
        // row from x = 0 it starts at 23 and is 148 - 4 - 23 = 121 wide, leaving 4 pixels free
        // before the button at 148.
        QRect name(rect.left() + 23, rect.top(), options.left() - 4 - rect.left() - 23, rect.height());
        painter.setFont(theme.font(13));
        painter.setPen(ink);
        painter.drawText(name, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            painter.fontMetrics().elidedText(shownName(node.name), Qt::ElideRight, name.width()));
    }


    // A symbol, the name on one line and, for a user, "Local" and the session count at the end.
    static void paintClientRow(QPainter& painter, QRect rect, const Node& node)
    {
        const Theme& theme = Theme::get();
        const int middle = rect.center().y();
        if (node.kind == Node::Kind::Note) {
            painter.setFont(theme.font(11));
            painter.setPen(theme.color(Palette::secondary));
            painter.drawText(rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownLine(node.name));
            return;
        }
        const bool user = node.kind == Node::Kind::ClientUser;
        const QPixmap symbol = theme.symbol(user ? "person.crop.circle" : "folder", theme.color(Palette::ink), 14);
        painter.drawPixmap(rect.left(), middle - 7, symbol);
        rect.setLeft(rect.left() + 22);
        // The end of the row is laid out from right to left, each piece taking its width off
        // `rect`, so the name is elided to what remains. With a right edge of 180, a count 14 wide
        // moves it to 162, and a "Local" 26 wide moves it on to 130. Each width must be measured
        // while its own font is set, as the two sizes differ. `rect` is passed by value, so the
        // caller's stays as it was.
        if (user) {
            // DejaVu Sans's digits share one width, so counts line up.
            painter.setFont(theme.font(11));
            painter.setPen(theme.color(Palette::secondary));
            const QString count = QString::fromStdString(node.count);
            painter.drawText(rect, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, count);
            rect.setRight(rect.right() - painter.fontMetrics().horizontalAdvance(count) - 4);
            if (node.localUser) {
                painter.setFont(theme.font(10));
                const QString local = QStringLiteral("Local");
                painter.drawText(rect, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, local);
                rect.setRight(rect.right() - painter.fontMetrics().horizontalAdvance(local) - 6);
            }
        }
        painter.setFont(theme.font(13));
        painter.setPen(theme.color(Palette::ink));
        painter.drawText(rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            painter.fontMetrics().elidedText(shownName(node.name), Qt::ElideRight, rect.width()));
    }

    // Both are held by reference and read at painting time, so they must exist for as long as rows
    // are painted.
    const ProjectSessionFoldersModel& model_;
    const BreathingPhase& breath_;
};

// Walks the tree depth first and appends to `keys` without clearing it, so the caller empties the
// list beforehand. Keys are gathered rather than indexes, because rows move and go when a new tree
// arrives.
void collectBreathing(const std::vector<Node>& nodes, std::vector<std::string>& keys)
{
    for (const auto& node : nodes) {
        if (node.session && node.session->mark.shape == StatusMarkLook::Shape::Breathing)
            keys.push_back(node.key);
        collectBreathing(node.children, keys);
    }
}

// drop() takes a list, but a drag brings one text at most; without text the list is empty.
QStringList droppedTexts(const QMimeData& data)
{
    return data.hasText() ? QStringList{data.text()} : QStringList{};
}

} // namespace

ProjectSessionFoldersView::ProjectSessionFoldersView(UIContext& context, Callbacks callbacks, QWidget* parent)
    : QTreeView(parent)
    , context_(context)
    , callbacks_(std::move(callbacks))
    , model_(new ProjectSessionFoldersModel(this))
    , breath_(new BreathingPhase(this))
{
    setObjectName(QStringLiteral("sessionTree"));
    setAccessibleName(QStringLiteral("Sessions"));
    setModel(model_);
    setItemDelegate(new SessionRowDelegate(*model_, *breath_, this));
    header()->hide();
    setFrameShape(QFrame::NoFrame);
    // The sidebar's own shade shows through, the same above and under the navigation.
    viewport()->setAutoFillBackground(false);
    setIndentation(14);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    // A drop is judged by the row under the pointer, whose node says where the session goes, so a
    // line between rows would have nothing to tell.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setContextMenuPolicy(Qt::DefaultContextMenu);

    // A row with a collapseID is remembered as closed, so applyExpansion() can close it again
    // after the next tree. A row without one can't be remembered, so it is opened again at once.
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (const Node* node = model_->node(index); node && !node->collapseID.empty())
            collapseSet(*node).insert(node->collapseID);
        else
            expand(index);
    });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (const Node* node = model_->node(index))
            collapseSet(*node).erase(node->collapseID);
    });
    // A session opens when its row becomes selected: by the arrows, a click or Space, also on
    // the row that stayed current after another screen cleared the selection.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection& selected) {
        // The flag marks changes made by render() and select(), which aren't the user's choice. A
        // selection that was only cleared brings no new index, so there is nothing to open.
        if (selecting_ || selected.indexes().isEmpty())
            return;
        const Node* node = model_->node(selected.indexes().front());
        if (node && node->session && callbacks_.onSelect)
            callbacks_.onSelect(node->session->id);
    });
    // Return on the current row.
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        const Node* node = model_->node(index);
        // Selecting the row sets off selectionChanged above, which does the opening. A row that is
        // already selected is skipped here, so Return doesn't open its session a second time.
        if (node && node->session && !selectionModel()->isSelected(index))
            selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    // Only the running rows are drawn again as their dots breathe.
    connect(breath_, &BreathingPhase::phaseChanged, this, [this] {
        for (const auto& index : breathingRowsInSight())
            viewport()->update(visualRect(index));
    });
    // Opening, closing and scrolling change which rows are in sight, and with that whether the
    // animation is needed at all.
    connect(this, &QTreeView::expanded, this, &ProjectSessionFoldersView::followBreath);
    connect(this, &QTreeView::collapsed, this, &ProjectSessionFoldersView::followBreath);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ProjectSessionFoldersView::followBreath);

    context.mirror.watch({ModelField::Host, ModelField::Summaries, ModelField::LocalSessionGateways, ModelField::Sync,
                             ModelField::RemoteHost, ModelField::Mode, ModelField::LocalDeviceId,
                             ModelField::UpstreamProxyPairing, ModelField::Agents, ModelField::Auth,
                             ModelField::Pairings},
        this, [this](const ModelState& state) { render(state); });
}

void ProjectSessionFoldersView::render(const ModelState& state)
{
    const SessionFolders folders(state);
    auto tree = ProjectSessionFoldersViewModel::make(folders, state, context_.now(), &rowCache_);
    // Kept in a member because addMoveMenu() needs the targets at a later right click, when this
    // tree is gone.
    moveTargets_ = std::move(tree.moveTargets);
    if (state.mode.role() == AmbrelProtocol::MacRole::Proxy)
        tree.nodes.push_back(ProxySessionSidebarSection::make(state, context_.now()));
    // A moved or removed row hands the current index to a neighbour: that is no choice of the
    // user's, so the selected session is put back instead.
    // The selection, not the current row: after Home the row stays current but is no choice.
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    const Node* current = chosen.isEmpty() ? nullptr : model_->node(chosen.front());
    // The id is copied out before the update, because update() may drop the node that `current`
    // points to. A selected row that isn't a session counts as no selection and is cleared below.
    const std::optional<std::string> selected = current && current->session ? std::optional(current->session->id)
                                                                              : std::nullopt;
    // Moving and removing rows can change the selection, and the flag keeps that from onSelect.
    // select() leaves the flag false when it returns, so it is called after this stretch and not
    // inside it.
    selecting_ = true;
    model_->update(tree.nodes);
    selecting_ = false;
    select(selected);
    // Rows new to a QTreeView start out collapsed. Expansion is set before followBreath(), which
    // counts only rows that have a rectangle on screen.
    applyExpansion({});
    breathingKeys_.clear();
    collectBreathing(tree.nodes, breathingKeys_);
    followBreath();
}

std::vector<QModelIndex> ProjectSessionFoldersView::breathingRowsInSight() const
{
    std::vector<QModelIndex> rows;
    // The keys can belong to the tree before: applyExpansion() opens rows during render(), which
    // calls followBreath() before the keys are gathered anew. The validity test passes over keys
    // that no longer have a row.
    for (const auto& key : breathingKeys_) {
        const QModelIndex index = model_->indexOfKey(key);
        // A row inside a collapsed group has no rectangle.
        if (index.isValid() && visualRect(index).intersects(viewport()->rect()))
            rows.push_back(index);
    }
    return rows;
}

// The animation is wanted while the view is visible and at least one breathing row is in sight.
// Whatever changes either condition has to call this again, as render(), the scroll bar and the
// show, hide and resize events do; otherwise it would run unseen or stand still.
void ProjectSessionFoldersView::followBreath()
{
    breath_->setWanted(isVisible() && !breathingRowsInSight().empty());
}

bool ProjectSessionFoldersView::isBreathing() const
{
    return breath_->isBreathing();
}

// Users, client folders and all other rows have a set each, so equal ids of different kinds don't
// close one another. The result is a reference, because the signal handlers insert and erase
// through it.
std::set<std::string>& ProjectSessionFoldersView::collapseSet(const Node& node)
{
    switch (node.kind) {
    case Node::Kind::ClientUser:
        return collapsedUsers_;
    case Node::Kind::ClientFolder:
        return collapsedFolders_;
    default:
        return collapsed_;
    }
}

// Gives rows the expansion the user chose, down the tree.
void ProjectSessionFoldersView::applyExpansion(const QModelIndex& parent)
{
    for (int row = 0; row < model_->rowCount(parent); ++row) {
        const QModelIndex index = model_->index(row, 0, parent);
        const Node* node = model_->node(index);
        // Sessions are passed over together with anything below them; the recursion goes on only
        // through the other kinds.
        if (node->kind == Node::Kind::Session)
            continue;
        // A row is open unless its id was recorded as closed. A folder seen for the first time
        // therefore opens, while one the user closed stays closed even if its row went away and
        // came back, because the ids outlive the rows.
        const bool open = node->collapseID.empty() || !collapseSet(*node).contains(node->collapseID);
        // Rows that are already right are left alone and send no signal. For the others the
        // handlers in the constructor write what the set already holds, so the user's choice
        // doesn't change.
        if (isExpanded(index) != open)
            setExpanded(index, open);
        applyExpansion(index);
    }
}

QRect ProjectSessionFoldersView::headerButton(const QModelIndex& index, FolderHeaderAction action) const
{
    const QRect row = visualRect(index);
    // Every action but NewSession gets the options rectangle, so Rename stands for the options
    // button as a whole in the hit tests.
    return action == FolderHeaderAction::NewSession ? newSessionButton(row) : optionsButton(row);
}

// A press on a header's button is the button's, not the start of a selection or a drag.
const ProjectSessionFoldersViewModel::Node* ProjectSessionFoldersView::headerAt(
    const QPoint& position, std::optional<FolderHeaderAction>& button) const
{
    const QModelIndex index = indexAt(position);
    const Node* node = model_->node(index);
    // There are two answers: the returned node says that the position is on a header, and `button`
    // which of its buttons was hit, if any. Resetting it first keeps a value left by the caller
    // from passing as a hit.
    button.reset();
    if (!isHeader(node))
        return nullptr;
    if (headerButton(index, FolderHeaderAction::NewSession).contains(position))
        button = FolderHeaderAction::NewSession;
    else if (headerButton(index, FolderHeaderAction::Rename).contains(position))
        button = FolderHeaderAction::Rename;
    return node;
}

void ProjectSessionFoldersView::mousePressEvent(QMouseEvent* event)
{
    std::optional<FolderHeaderAction> button;
    // Only a left press on a button is held back from QTreeView; elsewhere on a header the base
    // class gets it as usual. The action waits for the release, which tests its own position
    // again.
    if (event->button() == Qt::LeftButton && headerAt(event->position().toPoint(), button) && button) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void ProjectSessionFoldersView::mouseReleaseEvent(QMouseEvent* event)
{
    std::optional<FolderHeaderAction> button;
    const Node* node = event->button() == Qt::LeftButton ? headerAt(event->position().toPoint(), button) : nullptr;
    if (!node || !button) {
        QTreeView::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // A copy, because the action may lead to a new tree, and the update could then replace the
    // node the pointer refers to.
    const Node shown = *node;
    if (*button == FolderHeaderAction::NewSession) {
        headerAction(shown, FolderHeaderAction::NewSession);
        return;
    }
    const QRect options = headerButton(model_->indexOfKey(shown.key), FolderHeaderAction::Rename);
    // visualRect() works in the viewport's coordinates, so the viewport has to do the mapping and
    // not the view.
    showHeaderMenu(shown, viewport()->mapToGlobal(options.bottomLeft()));
}

void ProjectSessionFoldersView::showHeaderMenu(const Node& node, const QPoint& position)
{
    // One menu serves all headers: it is made at the first use and refilled each time. clear()
    // deletes the former header's actions, and their connections go with them.
    if (!headerMenu_) {
        headerMenu_ = new QMenu(this);
        headerMenu_->setObjectName(QStringLiteral("projectOptionsMenu"));
    }
    headerMenu_->clear();
    // Each connection holds its own copy of the node, so an entry acts on the header it was opened
    // for even if the tree has changed while the menu was up.
    for (const auto& item : node.menu)
        connect(addMenuItem(*headerMenu_, item.title, item.destructive), &QAction::triggered, this,
            [this, node, action = item.action] { headerAction(node, action); });
    headerMenu_->popup(position);
}

void ProjectSessionFoldersView::select(const std::optional<std::string>& sessionId)
{
    selecting_ = true;
    // The key must be spelled as the tree spells the keys of its session rows. No id and an id
    // without a row end the same way, with the selection cleared.
    const QModelIndex index = sessionId ? model_->indexOfKey("session:" + *sessionId) : QModelIndex();
    if (index.isValid())
        setCurrentIndex(index);
    else
        clearSelection();
    selecting_ = false;
}

// A session row's indentation belongs to the row: selected, it takes the row's fill rather
// than the style's highlight, and it has no branch mark to draw.
void ProjectSessionFoldersView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    if (model()->hasChildren(index)) {
        QTreeView::drawBranches(painter, rect, index);
        return;
    }
    // The delegate fills only the item's rectangle, which begins after the indentation. The same
    // colour here joins the two into one unbroken bar.
    if (selectionModel()->isSelected(index))
        painter->fillRect(rect, Theme::get().color(Palette::selection));
}

void ProjectSessionFoldersView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    followBreath();
}

void ProjectSessionFoldersView::hideEvent(QHideEvent* event)
{
    QTreeView::hideEvent(event);
    // When the program hides the view, isVisible() is already false at this point, so the call
    // stops the animation.
    followBreath();
}

void ProjectSessionFoldersView::showEvent(QShowEvent* event)
{
    QTreeView::showEvent(event);
    followBreath();
    // Until the bindings are read no folder has its sync aliases; a failed read is logged and
    // tried again at the next showing.
    context_.actions.post("loadSyncBindings", [](App::AppModel& model) {
        // Without a synchronizer the action does nothing, and the next showing asks again.
        if (model.projectSynchronizer())
            model.projectSynchronizer()->loadIfNeeded();
    });
}

bool ProjectSessionFoldersView::drop(const Node& node, const QStringList& texts)
{
    if (!node.takesDrops)
        return false;
    std::vector<std::string> dropped;
    for (const auto& text : texts)
        dropped.push_back(text.toStdString());
    // The answer is worked out from the state as it is now, not as it was when the drag began. It
    // says whether the texts were taken and which moves follow, and each move is then posted as an
    // action of its own, in the given order.
    const auto answer = SessionFolders(context_.mirror.state()).handleDrop(dropped, node.dropGroup, node.dropBefore);
    for (const auto& move : answer.moves)
        context_.actions.post("moveSession", [move](App::AppModel& model) {
            // The config is changed inside the host's update(). The move was copied into the
            // action, as `answer` may be gone when the action runs.
            model.host().update([&move](Host::HostConfig& config) {
                config.moveSession(move.sessionID, move.groupID, move.members, move.before);
            });
        });
    return answer.taken;
}

// Replaces the base class, which removes the dragged rows after a move. Only a copy is offered
// here, so the row stays put until a new tree places it elsewhere.
void ProjectSessionFoldersView::startDrag(Qt::DropActions)
{
    const Node* node = model_->node(currentIndex());
    if (!node || !node->session || !node->movable)
        return;
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(SessionFolders::dragPayload(node->session->id)));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // exec() returns only when the drag is over, and a new tree may arrive meanwhile. The payload
    // was copied beforehand, so `node` must not be used after this line.
    drag->exec(Qt::CopyAction);
}

const Node* ProjectSessionFoldersView::dropTarget(const QPoint& position) const
{
    const Node* node = model_->node(indexAt(position));
    return node && node->takesDrops ? node : nullptr;
}

void ProjectSessionFoldersView::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepting the entry only keeps the move events coming. Any text passes here; the row is
    // tested at each move, and the text itself at the drop.
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void ProjectSessionFoldersView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasText() && dropTarget(event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ProjectSessionFoldersView::dropEvent(QDropEvent* event)
{
    // The base class isn't called, so the item model takes no part in the drop and no row is
    // inserted by it. A row that takes drops can still turn the text down, and the event is then
    // ignored.
    const Node* node = dropTarget(event->position().toPoint());
    if (node && drop(*node, droppedTexts(*event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ProjectSessionFoldersView::contextMenuEvent(QContextMenuEvent* event)
{
    const Node* node = model_->node(indexAt(event->pos()));
    if (!node || !node->session)
        return;
    // Copied because popup() returns at once: by the time an entry is picked, a new tree may have
    // replaced the node.
    const std::string sessionId = node->session->id;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Named after its session, so that the popup can be told apart among the windows.
    menu->setWindowTitle(shownLine(node->name));
    if (node->movable)
        addMoveMenu(*menu, sessionId);
    connect(menu->addAction(QStringLiteral("Archive")), &QAction::triggered, this, [this, sessionId] {
        context_.actions.run<void>("archiveSession", nullptr,
            [sessionId](App::AppModel& model) { return model.archiveSession(sessionId); });
    });
    menu->popup(event->globalPos());
}

void ProjectSessionFoldersView::addMoveMenu(QMenu& menu, const std::string& sessionId)
{
    QMenu* move = menu.addMenu(QStringLiteral("Move to Project"));
    // One closure serves all entries; an empty group id takes the session out of its group. It is
    // a local, so each connection below captures a copy of it.
    const auto file = [this, sessionId](std::optional<std::string> groupId) {
        context_.actions.post("setGroup", [groupId, sessionId](App::AppModel& model) {
            model.host().setGroup(groupId, sessionId);
        });
    };
    for (const auto& target : moveTargets_)
        connect(move->addAction(plainActionText(target.name)), &QAction::triggered, this,
            [file, id = target.groupID] { file(id); });
    connect(move->addAction(QStringLiteral("Remove from Project Group")), &QAction::triggered, this,
        [file] { file(std::nullopt); });
}

// Callbacks that weren't set are passed over, and so are Rename and RemoveGroup on a header
// without a group id. Both work on the group's id alone, so the node may be an older copy.
void ProjectSessionFoldersView::headerAction(const Node& node, FolderHeaderAction action)
{
    switch (action) {
    case FolderHeaderAction::NewSession:
        if (callbacks_.onNew)
            callbacks_.onNew(node.projectID, node.groupID);
        return;
    case FolderHeaderAction::CreateProject:
        if (callbacks_.onCreate)
            callbacks_.onCreate();
        return;
    case FolderHeaderAction::Rename:
        if (node.groupID)
            rename(*node.groupID);
        return;
    case FolderHeaderAction::RemoveGroup:
        if (node.groupID)
            context_.actions.post("removeGroup", [id = *node.groupID](App::AppModel& model) {
                model.host().removeGroup(id);
            });
        return;
    }
}

void ProjectSessionFoldersView::rename(const std::string& groupId)
{
    const SessionFolders folders(context_.mirror.state());
    const auto& groups = folders.groups();
    const auto group = std::ranges::find(groups, groupId, &Host::SessionGroup::id);
    // The group is looked up in the present state, so one removed while the menu was open brings
    // up no dialog, and a name changed meanwhile is the one offered for editing.
    if (group == groups.end())
        return;
    auto* dialog = GroupNameDialog::openDialog(GroupNaming{groupId, std::nullopt, group->name},
        [this](const GroupNaming& named) {
            const auto commit = SidebarViewModel::commitGroupName(named);
            // A name that gives no commit, or a commit without a group to rename, leaves
            // everything as it was.
            if (!commit || !commit->renameGroupId)
                return;
            context_.actions.post("updateGroup", [id = *commit->renameGroupId, name = commit->name](App::AppModel& model) {
                // The group is found again by its id when the action runs, and only its name is
                // changed, so other changes made to it while the dialog was open are kept.
                model.host().updateGroup(id, [&name](Host::SessionGroup& changed) { changed.name = name; });
            });
        },
        this);
    dialog->setTexts(QStringLiteral("Rename Project"), QStringLiteral("Project name"), QStringLiteral("Save"));
}

} // namespace Ambrel::UI

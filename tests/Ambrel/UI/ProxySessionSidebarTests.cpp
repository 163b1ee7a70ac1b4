// A Proxy's sidebar tree: the "Sessions" section of its Clients' sessions by user and folder,
// its collapse state across rebuilds and its session menu.
#include "Ambrel/UI/MainWindow/ProjectSessionFoldersView.hpp"
#include "FakeUIContext.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractItemModel>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>

#include <gtest/gtest.h>

namespace ProxySessionSidebarTests {

using namespace Ambrel::UI;

namespace {

// Names the four fields that fillProxy writes, plus the host and auth fields, so that a whole fill
// counts as one change.
const ModelFields treeFields{ModelField::Mode, ModelField::Pairings, ModelField::Summaries,
    ModelField::LocalSessionGateways, ModelField::Host, ModelField::Auth};

// Both pairings made from this share user "u1" and the name "Lab", so two gateways end up under
// one user. The gateway goes in as iosDeviceId, the value that localSessionGateways refers to.
AmbrelClient::Pairing clientPairing(std::string gateway, std::string deviceName)
{
    AmbrelClient::Pairing pairing;
    pairing.id = "pairing-" + gateway;
    pairing.macDeviceId = "proxy";
    pairing.iosDeviceId = gateway;
    pairing.status = AmbrelClient::PairingStatus::Active;
    pairing.clientUserId = "u1";
    pairing.clientDisplayName = "Lab";
    pairing.ios.name = std::move(deviceName);
    return pairing;
}

// A Proxy with its own session "own" and the sessions of user Lab from two Client Macs.
void fillProxy(ModelState& state)
{
    state.mode = Ambrel::Host::ExecutionMode(AmbrelProtocol::MacRole::Proxy, std::nullopt);
    state.pairings = {clientPairing("g1", "Mac One"), clientPairing("g2", "Mac Two")};
    // Cleared first because fillProxy is applied twice in one test; without this the second fill
    // would append every session again.
    state.summaries.clear();
    state.localSessionGateways.clear();
    const auto add = [&](std::string id, std::optional<std::string> gateway, double updatedAt) {
        AmbrelProtocol::SessionSummary summary;
        summary.id = id;
        summary.projectId = "p1";
        summary.projectName = "Project";
        summary.title = "Session " + id;
        summary.updatedAt = Foundation::Date{updatedAt};
        // A session without a gateway gets no entry at all, which is what marks "own" as the
        // Proxy's. All three share project "p1", so the gateway alone splits s1 and s2 into two
        // folders.
        if (gateway)
            state.localSessionGateways[id] = *gateway;
        state.summaries.push_back(summary);
    };
    // "own" has to stay first: a later test erases everything after the first summary to remove
    // the Clients' sessions.
    add("own", std::nullopt, 1);
    add("s1", "g1", 2);
    add("s2", "g2", 3);
}

// The rows under `parent` as "name [description] (tooltip)", depth first, indented by level.
void describe(QAbstractItemModel& model, const QModelIndex& parent, int depth, std::vector<std::string>& lines)
{
    // A row is written before its children, so a folder's line comes directly above its sessions.
    // Description and tooltip are left out when empty, which keeps plain rows short.
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        std::string line(static_cast<std::size_t>(depth) * 2, ' ');
        line += index.data().toString().toStdString();
        if (const auto description = index.data(Qt::AccessibleDescriptionRole).toString(); !description.isEmpty())
            line += " [" + description.toStdString() + "]";
        if (const auto tooltip = index.data(Qt::ToolTipRole).toString(); !tooltip.isEmpty())
            line += " (" + tooltip.toStdString() + ")";
        lines.push_back(line);
        describe(model, index, depth + 1, lines);
    }
}

// Returns the first match, depth first, and searches the local tree as well unless a parent is
// given. A name that is not found gives an invalid index, which the model would take as its root
// when passed on as a parent.
QModelIndex find(QAbstractItemModel& model, const QString& name, const QModelIndex& parent = {})
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (index.data().toString() == name)
            return index;
        if (const QModelIndex inner = find(model, name, index); inner.isValid())
            return inner;
    }
    return {};
}

// The client section's rows only: the local tree above it belongs to another test.
std::vector<std::string> clientSection(ProjectSessionFoldersView& view)
{
    std::vector<std::string> lines;
    auto& model = *view.model();
    // The client section is the last top-level row. Its own name is not part of the result, so
    // users start at depth 0, folders at 1 and sessions at 2.
    const QModelIndex section = model.index(model.rowCount() - 1, 0);
    describe(model, section, 0, lines);
    return lines;
}

} // namespace

TEST(ProxySessionSidebar, ListsTheClientsSessionsByUserAndFolderAndArchivesOnly)
{
    UITest::FakeUIContext context;
    std::vector<std::string> selected;
    ProjectSessionFoldersView view(context, {{}, {}, [&](std::string id) { selected.push_back(id); }});
    context.mirror.apply(treeFields, fillProxy);
    auto& model = *view.model();
    EXPECT_EQ(model.index(model.rowCount() - 1, 0).data().toString(), "Sessions");
    // The session rows carry their status and title tooltips, which another test reads.
    const auto lines = clientSection(view);
    // One user, two folders and a session in each make five lines; the assertion protects the
    // indexing below.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Lab [2 sessions] (User: u1)");
    EXPECT_EQ(lines[1], "  Project [Mac One] (Mac One)");
    // rfind with position 0 can match only at the start, so this tests the prefix and ignores the
    // tooltip after it.
    EXPECT_EQ(lines[2].rfind("    Session s1", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "  Project [Mac Two] (Mac Two)");
    EXPECT_EQ(lines[4].rfind("    Session s2", 0), 0u) << lines[4];
    // The search is limited to the section, because the same name does exist in the local tree
    // above.
    EXPECT_FALSE(find(model, "Session own", model.index(model.rowCount() - 1, 0)).isValid())
        << "the Proxy's own session stays in the local tree";

    // Choosing a Client's session selects it; its menu holds "Archive" alone, which archives it.
    const QModelIndex s1 = find(model, "Session s1");
    view.setCurrentIndex(s1);
    EXPECT_EQ(selected, std::vector<std::string>{"s1"});
    EXPECT_FALSE(model.flags(s1) & Qt::ItemIsDragEnabled);
    view.resize(300, 600);
    view.show();
    // The row has a rectangle to aim at only once the view has a size and is shown.
    const QPoint at = view.visualRect(s1).center();
    // The event goes to the viewport, so its position is in the viewport's coordinates, as
    // visualRect gives it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view.viewport(), &event);
    // The menu is still open when sendEvent returns, and it is found as a child of the view.
    auto* menu = view.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "Archive");
    menu->actions().front()->trigger();
    EXPECT_EQ(context.actions->recorded().back(), "archiveSession");
    menu->close();
}

TEST(ProxySessionSidebar, CollapsedUsersAndFoldersStayCollapsedAcrossRebuilds)
{
    UITest::FakeUIContext context;
    ProjectSessionFoldersView view(context, {});
    context.mirror.apply(treeFields, fillProxy);
    auto& model = *view.model();
    view.collapse(find(model, "Lab"));
    // The first folder under Lab is Mac One's, gateway g1. Its key joins user, gateway and
    // project, so Mac Two's folder for the same project keeps a state of its own.
    view.collapse(model.index(0, 0, find(model, "Lab")));
    EXPECT_EQ(view.collapsedUsers(), std::set<std::string>{"u1"});
    EXPECT_EQ(view.collapsedFolders(), std::set<std::string>{"u1/g1/project:p1"});

    // A third session arrives through the collapsed folder.
    context.mirror.apply({ModelField::Summaries, ModelField::LocalSessionGateways}, [](ModelState& state) {
        // A copy of s2's summary with a new id and title; the gateway entry set below places it in
        // Mac One's collapsed folder rather than beside s2.
        auto third = state.summaries.back();
        third.id = "s3";
        third.title = "Session s3";
        state.summaries.push_back(third);
        state.localSessionGateways["s3"] = "g1";
    });
    // Rows are looked up by name again after each change, since an index taken before a rebuild
    // may no longer be valid.
    EXPECT_FALSE(view.isExpanded(find(model, "Lab")));
    EXPECT_FALSE(view.isExpanded(find(model, "Session s3").parent()));

    // The user goes with its pairings and sessions and comes back collapsed.
    context.mirror.apply(treeFields, [](ModelState& state) {
        state.pairings.clear();
        // Leaves "own" alone in the list, so nothing remains to list under Lab.
        state.summaries.erase(state.summaries.begin() + 1, state.summaries.end());
    });
    EXPECT_FALSE(find(model, "Lab").isValid());
    context.mirror.apply(treeFields, fillProxy);
    // The row must exist first, for a missing one would also count as not expanded.
    ASSERT_TRUE(find(model, "Lab").isValid());
    EXPECT_FALSE(view.isExpanded(find(model, "Lab")));
    view.expand(find(model, "Lab"));
    // Expanding is what forgets the user; disappearing from the tree was not.
    EXPECT_TRUE(view.collapsedUsers().empty());
}

} // namespace ProxySessionSidebarTests

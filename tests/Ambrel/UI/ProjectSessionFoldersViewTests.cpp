// The sidebar's session tree: kept rows across rebuilds, headers, menus and drops.
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/GroupNameDialog.hpp"
#include "Ambrel/UI/MainWindow/ProjectSessionFoldersView.hpp"
#include "FakeUIContext.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QLineEdit>
#include <QMenu>
#include <QHelpEvent>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Node = ProjectSessionFoldersViewModel::Node;

namespace {

// The title is made from the id, so "s1" appears in the tree as "Session s1", the text by which
// the tests find it. The id is copied and not moved, because the title still needs it.
AmbrelProtocol::SessionSummary row(std::string id, std::string projectId, double updatedAt)
{
    AmbrelProtocol::SessionSummary summary;
    summary.id = id;
    summary.projectId = std::move(projectId);
    summary.title = "Session " + id;
    summary.updatedAt = Foundation::Date{updatedAt};
    return summary;
}

// Folders "a" and "b", group "g" over both, session s1 in a, s2 in b, s3 nowhere.
void fill(UITest::FakeUIContext& context)
{
    // Folder "c" belongs to no group, and "zzz" names no folder, which leaves s3 outside all of
    // them. The projects are appended while groups and summaries are replaced, so a second call on
    // the same context would double the folders.
    context.mirror.apply({ModelField::Host, ModelField::Summaries}, [](ModelState& state) {
        for (const auto* id : {"a", "b", "c"}) {
            Ambrel::Host::Project project;
            project.id = id;
            project.name = std::string("Folder ") + id;
            project.path = std::string("/p/") + id;
            state.host.projects.push_back(project);
        }
        Ambrel::Host::SessionGroup group;
        group.id = "g";
        group.name = "Alpha";
        group.sourceProjectIDs = std::vector<std::string>{"a", "b"};
        state.host.groups = {group};
        state.summaries = {row("s1", "a", 3), row("s2", "b", 2), row("s3", "zzz", 1)};
    });
}

// Searches depth first and looks at a row before its children, so the first match from the top
// wins. With no match the index is invalid, which the recursion uses to go on with the next row.
QModelIndex find(QAbstractItemModel& model, const QString& name, const QModelIndex& parent = {})
{
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        if (index.data().toString() == name)
            return index;
        if (const QModelIndex inner = find(model, name, index); inner.isValid())
            return inner;
    }
    return {};
}

// The centre of a header's painted button, in the viewport coordinates that the mouse and help
// events below expect.
QPoint headerButton(ProjectSessionFoldersView& view, const QString& name, FolderHeaderAction button)
{
    return view.headerButton(find(*view.model(), name), button).center();
}

void clickHeaderButton(ProjectSessionFoldersView& view, const QString& name, FolderHeaderAction button)
{
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, headerButton(view, name, button));
}

// sendEvent() delivers at once, so the tip can be read right after it. QToolTip holds one text for
// the whole application, not one for each view.
QString toolTipAt(ProjectSessionFoldersView& view, QPoint position)
{
    QHelpEvent event(QEvent::ToolTip, position, view.viewport()->mapToGlobal(position));
    QApplication::sendEvent(view.viewport(), &event);
    return QToolTip::text();
}

// The header's "Project options" menu, opened by its button.
QMenu* optionsMenu(ProjectSessionFoldersView& view, const QString& name)
{
    // The button that opens this menu goes by the action Rename, although renaming is only one of
    // the menu's items.
    clickHeaderButton(view, name, FolderHeaderAction::Rename);
    return view.findChild<QMenu*>("projectOptionsMenu");
}

} // namespace

// The view is built over an empty mirror and filled afterwards, so even the first rows arrive as a
// change. What the user folded and selected must then survive each later change.
TEST(ProjectSessionFoldersView, RebuildKeepsExpansionSelectionAndRows)
{
    UITest::FakeUIContext context;
    std::vector<std::string> selected;
    ProjectSessionFoldersView view(context, {{}, {}, [&](std::string id) { selected.push_back(id); }});
    fill(context);
    view.resize(300, 500);
    view.show();
    auto& model = *view.model();

    const QModelIndex group = find(model, "Alpha");
    const QModelIndex folderA = find(model, "Folder a");
    ASSERT_TRUE(group.isValid() && folderA.isValid());
    EXPECT_TRUE(view.isExpanded(group));
    view.collapse(folderA);
    view.collapse(group);
    // The folded state is kept by id and not by row, which is what lets it outlast a rebuild.
    EXPECT_EQ(view.collapsed(), (std::set<std::string>{"a", "g"}));
    view.setCurrentIndex(find(model, "Session s3"));
    EXPECT_EQ(selected, std::vector<std::string>{"s3"});
    // A persistent index follows its row when others are inserted above it and turns invalid when
    // the row is removed. Its staying valid below shows that the row was updated and not replaced.
    const QPersistentModelIndex s3 = find(model, "Session s3");

    // A status change and a new session: rows are updated in place.
    context.mirror.apply({ModelField::Summaries}, [](ModelState& state) {
        // Position 2 is s3 only until the insertion on the next line shifts it to 3, so the status
        // is set first.
        state.summaries[2].status = AmbrelProtocol::SessionStatus::Running;
        state.summaries.insert(state.summaries.begin(), row("s0", "zzz", 9));
    });
    EXPECT_TRUE(s3.isValid());
    EXPECT_EQ(view.currentIndex(), QModelIndex(s3));
    EXPECT_EQ(s3.data(Qt::AccessibleDescriptionRole).toString(), "Working");
    EXPECT_FALSE(view.isExpanded(find(model, "Alpha")));
    view.expand(find(model, "Alpha"));
    // Unfolding the group must not unfold the folder inside it, which was folded separately.
    EXPECT_FALSE(view.isExpanded(find(model, "Folder a"))) << "a folder keeps its own state under its group";
    EXPECT_EQ(find(model, "Session s0").row(), 0);
    EXPECT_EQ(selected, std::vector<std::string>{"s3"}) << "rebuilding selects nothing";

    // Filing s3 under the group moves its row there.
    context.mirror.apply({ModelField::Host}, [](ModelState& state) { state.host.sessionGroups["s3"] = "g"; });
    // The row is looked up afresh, since this move is allowed to replace it; only the selection
    // has to follow.
    EXPECT_EQ(find(model, "Session s3").parent(), find(model, "Alpha"));
    // The moved row stays the selected one, and no neighbour is chosen in its place.
    EXPECT_EQ(view.currentIndex(), find(model, "Session s3"));
    EXPECT_TRUE(view.selectionModel()->isSelected(find(model, "Session s3")));
    // Still the single report from the first selection: neither the rebuild nor the move may look
    // like a choice by the user.
    EXPECT_EQ(selected, std::vector<std::string>{"s3"});
}

TEST(ProjectSessionFoldersView, HeadersOfferTheirButtonsAndMenus)
{
    UITest::FakeUIContext context;
    std::vector<std::string> started;
    // Writes each start as project/group, with "-" for a session started outside any group.
    ProjectSessionFoldersView view(context,
        {[&](std::string project, std::optional<std::string> group) { started.push_back(project + "/" + group.value_or("-")); },
            {}, {}});
    fill(context);
    view.resize(280, 320);
    view.show();
    UITest::saveArtifact(UITest::grab(view), "session-tree");

    EXPECT_TRUE(view.findChildren<QWidget*>("folderHeader").isEmpty()) << "headers are painted, not widgets";
    EXPECT_EQ(toolTipAt(view, headerButton(view, "Alpha", FolderHeaderAction::Rename)), "Project options");
    EXPECT_EQ(toolTipAt(view, headerButton(view, "Alpha", FolderHeaderAction::NewSession)),
        QString::fromUtf8("New session in \u201CAlpha\u201D"));
    for (const auto* name : {"Alpha", "Folder b", "Folder c"})
        clickHeaderButton(view, name, FolderHeaderAction::NewSession);
    // The group itself has no folder, so its button starts in "a", the first of its source
    // projects. "Folder b" passes on the group it lies in, and "Folder c" has none to pass on.
    EXPECT_EQ(started, (std::vector<std::string>{"a/g", "b/g", "c/-"}));
    EXPECT_FALSE(view.currentIndex().isValid()) << "a button's press selects no row";

    auto* menu = optionsMenu(view, "Alpha");
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (auto* action : menu->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"New Session", "Rename…", "Remove Project Group"}));
    // Position 2 is the removal, as the list of titles just checked shows.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(context.actions->recorded(), (std::vector<std::string>{"loadSyncBindings", "removeGroup"}));
}

TEST(ProjectSessionFoldersView, HeadersTakeDropsOnlyInsideAGroup)
{
    UITest::FakeUIContext context;
    ProjectSessionFoldersView view(context, {});
    fill(context);
    view.resize(300, 500);
    view.show();
    // What a drag over the header and a release there deliver.
    const auto dropOn = [&view](const QString& name, const QString& text) {
        // The drop lands in the middle of the row, which must be laid out and unfolded for its
        // rectangle to mean anything.
        const QPoint point = view.visualRect(find(*view.model(), name)).center();
        QMimeData data;
        data.setText(text);
        QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // A drop is preceded by an enter event with the same data, as in a real drag. Both are
        // sent directly, so the data on the stack outlives them.
        QApplication::sendEvent(view.viewport(), &enter);
        QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &drop);
        return drop.isAccepted();
    };

    // Two refusals, each for one reason: "Folder c" gets a proper session but lies in no group,
    // and "Folder b" lies in a group but gets text that names no session.
    EXPECT_FALSE(dropOn("Folder c", "ambrel-session:s3"));
    EXPECT_FALSE(dropOn("Folder b", "hello"));
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"loadSyncBindings"});
    EXPECT_TRUE(dropOn("Alpha", "ambrel-session:s3"));
    EXPECT_EQ(context.actions->recorded(), (std::vector<std::string>{"loadSyncBindings", "moveSession"}));
}

TEST(ProjectSessionFoldersView, RenameSavesOnlyANameThatIsNotBlank)
{
    UITest::FakeUIContext context;
    ProjectSessionFoldersView view(context, {});
    fill(context);
    view.resize(300, 500);
    // Runs the whole dialog once: opens it from the menu, checks what it shows, types the name and
    // saves. The field starts at "Alpha" both times, since the first round saves nothing.
    const auto rename = [&](const QString& name) {
        optionsMenu(view, "Alpha")->actions().at(1)->trigger();
        auto* dialog = view.findChild<GroupNameDialog*>("groupNameDialog");
        EXPECT_EQ(dialog->windowTitle(), "Rename Project");
        auto* field = UITest::child<QLineEdit>(*dialog, "groupName");
        EXPECT_EQ(field->text(), "Alpha");
        EXPECT_EQ(field->placeholderText(), "Project name");
        field->setText(name);
        auto* save = UITest::child<QPushButton>(*dialog, "groupNameOK");
        EXPECT_EQ(save->text(), "Save");
        save->click();
        // A dialog waiting for its deferred deletion would still be a child of the view, and the
        // next round's findChild() could return the old one. Delivering these events removes it
        // first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    rename(" \n ");
    // Nothing at all is recorded, not even the load of the bindings, because this view is never
    // shown.
    EXPECT_TRUE(context.actions->recorded().empty());
    rename(" Beta ");
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"updateGroup"});
}

TEST(ProjectSessionFoldersView, RunningDotsBreatheOnlyInSightAndWithMotion)
{
    UITest::FakeUIContext context;
    ProjectSessionFoldersView view(context, {{}, {}, {}});
    fill(context);
    // Position 0 is s1, the only running session, so its dot alone decides whether the view
    // breathes.
    context.mirror.apply({ModelField::Summaries},
        [](ModelState& state) { state.summaries[0].status = AmbrelProtocol::SessionStatus::Running; });
    view.resize(300, 500);
    EXPECT_FALSE(view.isBreathing()) << "not shown yet";
    view.show();
    EXPECT_TRUE(view.isBreathing());

    // s1 lies in "Folder a" under "Alpha": folded away, it stops; unfolded, it breathes again.
    view.collapse(find(*view.model(), "Folder a"));
    EXPECT_FALSE(view.isBreathing());
    view.expand(find(*view.model(), "Folder a"));
    EXPECT_TRUE(view.isBreathing());

    // The theme is shared by the whole process, so the setting must be switched back, both for the
    // check that follows and for later tests.
    Ambrel::UI::Theme::get().setReduceMotion(true);
    EXPECT_FALSE(view.isBreathing());
    Ambrel::UI::Theme::get().setReduceMotion(false);
    EXPECT_TRUE(view.isBreathing());

    context.mirror.apply({ModelField::Summaries},
        [](ModelState& state) { state.summaries[0].status = AmbrelProtocol::SessionStatus::Idle; });
    // With the last running session idle there is no dot left to animate, even though the view is
    // still in sight.
    EXPECT_FALSE(view.isBreathing());
}

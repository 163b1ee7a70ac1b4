// A remote session's sync status row, driven offscreen through the mirror.
#include "Ambrel/UI/Kit/SparkMark.hpp"
#include "Ambrel/UI/SyncViews/ProjectFileSyncPanel.hpp"
#include "Ambrel/UI/Workspace/FolderSyncSheet.hpp"
#include "Ambrel/UI/Workspace/RemoteSyncStatusView.hpp"
#include "FakeUIContext.hpp"
#include "WidgetTestSupport.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>

namespace RemoteSyncStatusViewTests {

using namespace Ambrel::UI;

namespace {

// An ordinary sync error: where the project is bound, the row shows it together with the Retry and
// Resolve buttons.
constexpr const char* failure = "Directory sync stopped. Resolve the issue and retry.";
// Stored in the same map and under the same session as the error above, so in these tests just the
// text tells the two apart. This one is expected without buttons.
constexpr const char* undelivered = "Could not confirm task delivery or status. Check the conversation on Proxy before "
                                    "sending again. The project execution lease expired. Start a new session.";

// The id "s1" is the key under which errors and notices are looked up, and the project "p1" is
// what ties the session to a binding. The cases below rely on both.
AmbrelProtocol::SessionSummary remoteSession()
{
    AmbrelProtocol::SessionSummary summary;
    summary.id = "s1";
    summary.projectId = "p1";
    summary.title = "Task";
    return summary;
}

Ambrel::Sync::Bindings::ProjectSyncBinding binding(std::string id, std::string projectID)
{
    Ambrel::Sync::Bindings::ProjectSyncBinding binding;
    binding.id = std::move(id);
    binding.proxyID = "mac-1";
    binding.clientID = "client";
    binding.projectID = std::move(projectID);
    // The path is built from the field, because the parameter was moved from on the line before
    // and its content can no longer be relied on. For "p1" it gives "/home/u/p1", which a later
    // test expects as the row's tooltip.
    binding.localPath = "/home/u/" + binding.projectID;
    return binding;
}

// This Client, paired with the Proxy "mac-1"; `bound` binds the session's project here.
void connect(ModelState& state, bool bound)
{
    // The ids have to agree: "client" is the local device, the pairing's iosDeviceId and the
    // binding's clientID, and "mac-1" is the pairing's macDeviceId and the binding's proxyID.
    state.localDeviceId = "client";
    AmbrelClient::Pairing pairing;
    pairing.macDeviceId = "mac-1";
    pairing.iosDeviceId = "client";
    state.upstreamProxyPairing = pairing;
    state.sync = SyncState{};
    // A binding of another project is present in both variants, so the row has to choose by the
    // session's project and cannot just take the first binding.
    state.sync->bindings = {binding("b-other", "p2")};
    if (bound)
        state.sync->bindings.push_back(binding("b1", "p1"));
}

// The fields that connect and the cases below write. A case that sets a further field must add it
// here, because apply learns from this list what changed.
const ModelFields rowFields{ModelField::Sync, ModelField::RemoteTaskErrors, ModelField::RemoteSyncNotices,
    ModelField::RemoteSyncBusy, ModelField::UpstreamProxyPairing, ModelField::LocalDeviceId};
constexpr const char* deletions
    = "Deleted on Proxy, so removed here: src/ (3 files). The previous versions are kept; Sync Details shows where.";

// What a user would see, taken at one moment. The defaults describe a hidden row, so {} in a case
// means that nothing shows. The cases fill the members by position, so their order matters.
struct Shown {
    bool row = false;
    // The message without the row around it, used when the session's project has no binding here.
    bool errorOnly = false;
    bool spark = false;
    bool buttons = false;
    bool enabled = false;
    std::string message;
    // The defaulted comparison covers each member, so a member added later is compared as well.
    bool operator==(const Shown&) const = default;
};

// Lets googletest print both sides of a failed comparison in words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& shown)
{
    return out << "row " << shown.row << " errorOnly " << shown.errorOnly << " spark " << shown.spark << " buttons "
               << shown.buttons << " enabled " << shown.enabled << " message '" << shown.message << "'";
}

Shown shownBy(RemoteSyncStatusView& view)
{
    auto* retry = UITest::child<QPushButton>(view, "retrySync");
    // isVisibleTo asks whether the view would show if its parent did. Most tests here do not show
    // the parent, and isVisible would then be false throughout.
    const bool visible = view.isVisibleTo(view.parentWidget());
    Shown shown;
    shown.row = visible && UITest::child<QWidget>(view, "remoteSyncRow")->isVisibleTo(&view);
    shown.errorOnly = visible && UITest::child<QLabel>(view, "remoteSyncErrorOnly")->isVisibleTo(&view);
    shown.spark = shown.row && view.findChild<SparkMark*>()->isVisibleTo(&view);
    // Both buttons must show for this to be true; one alone reads as false. The flag for being
    // enabled builds on it in the same way.
    shown.buttons = shown.row && retry->isVisibleTo(&view)
        && UITest::child<QPushButton>(view, "resolveSync")->isVisibleTo(&view);
    shown.enabled = shown.buttons && retry->isEnabled() && UITest::child<QPushButton>(view, "resolveSync")->isEnabled();
    if (shown.row)
        shown.message = UITest::child<QLabel>(view, "remoteSyncMessage")->text().toStdString();
    else if (shown.errorOnly)
        shown.message = UITest::child<QLabel>(view, "remoteSyncErrorOnly")->text().toStdString();
    return shown;
}

// The order of the members matters. The view's initializer uses the context and the parent, so
// both come before it. The parent owns the view and is destroyed before the context, so the view
// is gone before the context it was given.
struct Holder {
    UITest::FakeUIContext context;
    QWidget parent;
    RemoteSyncStatusView* view = new RemoteSyncStatusView(context, remoteSession(), &parent);
};

} // namespace

TEST(RemoteSyncStatusView, ShowsWhatTheSessionsBindingAndErrorCallFor)
{
    struct Case {
        const char* name;
        std::function<void(ModelState&)> arrange;
        Shown expected;
    };
    // Makes the arrangement for a sync that runs on the given binding. With "b1" the row shows the
    // status and the spark; with "b-other" the same state shows nothing, because that binding
    // belongs to project "p2".
    const auto syncing = [](const char* bindingID) {
        return [bindingID](ModelState& state) {
            connect(state, true);
            state.sync->busy = true;
            state.sync->activeBindingID = bindingID;
            state.sync->status = "Checking project changes\u2026";
        };
    };
    const std::vector<Case> cases{
        {"no binding, no error", [](ModelState& state) { connect(state, false); }, {}},
        {"no binding, an error",
            [](ModelState& state) {
                connect(state, false);
                // The error is still told without a binding, but in the plain label and with no
                // buttons, as there is no binding here to retry or resolve.
                state.remoteTaskErrors["s1"] = failure;
            },
            {false, true, false, false, false, failure}},
        {"this binding syncs", syncing("b1"), {true, false, true, false, false, "Checking project changes\u2026"}},
        {"another binding syncs", syncing("b-other"), {}},
        {"bound, no error, nothing syncing", [](ModelState& state) { connect(state, true); }, {}},
        {"an error while a sync is busy",
            [](ModelState& state) {
                connect(state, true);
                state.remoteTaskErrors["s1"] = failure;
                // The buttons remain in place and are disabled while a sync is busy, so the
                // expected value has buttons true and enabled false.
                state.remoteSyncBusy = true;
            },
            {true, false, false, true, false, failure}},
        // A message the Proxy may not have received: told once, with no sync to retry.
        {"a delivery failure",
            [](ModelState& state) {
                connect(state, true);
                state.remoteTaskErrors["s1"] = undelivered;
            },
            {true, false, false, false, false, undelivered}},
        // What the sync around the task removed here stays told until the next sync.
        {"deletions told",
            [](ModelState& state) {
                connect(state, true);
                state.remoteSyncNotices["s1"] = deletions;
            },
            {true, false, false, false, false, deletions}},
        {"deletions told, then a sync",
            [&syncing](ModelState& state) {
                // Reuses the arrangement above and adds the notice. While this binding syncs, its
                // status takes the place of the notice in the message.
                syncing("b1")(state);
                state.remoteSyncNotices["s1"] = deletions;
            },
            {true, false, true, false, false, "Checking project changes\u2026"}},
        {"an error of another session", [](ModelState& state) {
             connect(state, true);
             // Filed under "s2", so the row of "s1" must stay hidden although its project is
             // bound.
             state.remoteTaskErrors["s2"] = failure;
         },
            {}},
    };
    for (const auto& row : cases) {
        // A new holder for each case keeps one arrangement from leaking into the next. The view is
        // built before the change is applied, so the cases also prove that it follows the mirror
        // and does not just read it at the start.
        Holder holder;
        holder.context.mirror.apply(rowFields, row.arrange);
        EXPECT_EQ(shownBy(*holder.view), row.expected) << row.name;
    }
}

TEST(RemoteSyncStatusView, RetrySyncsTheShownBindingAndAFailureReplacesTheError)
{
    Holder holder;
    holder.context.mirror.apply(rowFields, [](ModelState& state) {
        connect(state, true);
        state.remoteTaskErrors["s1"] = failure;
    });
    // The tooltip is the local folder of the session's own binding and not that of "p2".
    EXPECT_EQ(UITest::child<QWidget>(*holder.view, "remoteSyncRow")->toolTip(), "/home/u/p1");
    ASSERT_TRUE(shownBy(*holder.view).enabled);
    UITest::child<QPushButton>(*holder.view, "retrySync")->click();
    EXPECT_EQ(holder.context.actions->recorded(), std::vector<std::string>{"retryRemoteSync"});

    // The model records the synchronizer's refusal for the session; the row shows it and keeps
    // its buttons.
    const std::string refusal = "Another project synchronization is in progress.";
    // This answers the click alone. The error the row is to show comes through the mirror, so the
    // next statement writes it there in the model's stead.
    holder.context.actions->complete<void>("retryRemoteSync", ActionResult<void>{refusal});
    holder.context.mirror.apply({ModelField::RemoteTaskErrors},
        [&](ModelState& state) { state.remoteTaskErrors["s1"] = refusal; });
    EXPECT_EQ(shownBy(*holder.view), (Shown{true, false, false, true, true, refusal}));

    // A success removes the error, and the row with it.
    holder.context.mirror.apply({ModelField::RemoteTaskErrors}, [](ModelState& state) { state.remoteTaskErrors.clear(); });
    EXPECT_EQ(shownBy(*holder.view), Shown{});
}

// At the chat's width in a 920 px window the row's few lines hold the whole sentence it
// shows: the cause and the file come first, and the project's files are named within it.
TEST(RemoteSyncStatusView, AConflictAndAFullDiskFitTheRowOfANarrowWindow)
{
    // Each case pairs a raw error with the words the row must begin with. In the first, the file
    // named on the last line replaces "1 file(s)"; in the second, the cause moves to the front and
    // the long path shrinks to "bulk-one.bin".
    struct Case {
        const char* artifact;
        std::string error;
        std::string starts;
    };
    const std::vector<Case> cases{
        {"remote-sync-conflict-920",
            "Both sides changed 1 file(s) and they could not be merged automatically. No working files were "
            "overwritten. Open Folder Sync and choose Upload to keep Local, or Download to keep Proxy, then retry. "
            "Your message is kept and sent once sync succeeds.\nREADME.md",
            "Both sides changed README.md."},
        {"remote-sync-disk-full-920",
            "Cannot write /home/u/.local/share/ambrel/git-sync/pairing-1/b1.git/reconcile/0F3A9C41-7B2E-4D55-9E61-"
            "2C8F0A7D1B93/bulk-one.bin: No space left on device. Your message is kept and sent once sync succeeds.",
            "No space left on device: Cannot write bulk-one.bin."},
    };
    // The window less the sidebar.
    constexpr int chatWidth = 920 - 290;
    for (const Case& entry : cases) {
        Holder holder;
        holder.context.mirror.apply(rowFields, [&](ModelState& state) {
            connect(state, true);
            state.remoteTaskErrors["s1"] = entry.error;
        });
        holder.parent.resize(chatWidth, 120);
        // The width is 920 less 290, so 630 pixels. The height is asked for after the error is in,
        // so it is the height the view wants for this message.
        holder.view->resize(chatWidth, holder.view->sizeHint().height());
        // The label gets its final width when the layout has run, which takes a shown parent and
        // processed events. The height check below depends on that width.
        holder.parent.show();
        QCoreApplication::processEvents();
        auto* message = UITest::child<QLabel>(*holder.view, "remoteSyncMessage");
        EXPECT_TRUE(message->text().startsWith(QString::fromStdString(entry.starts))) << message->text().toStdString();
        // The left side is the height the whole wrapped text needs at the label's width, and the
        // right side is the most the label may take. If the first were larger, the end of the
        // sentence would be cut off.
        EXPECT_LE(message->heightForWidth(message->width()), message->maximumHeight()) << entry.artifact;
        UITest::saveArtifact(UITest::grab(*holder.view), entry.artifact);
    }
}

TEST(RemoteSyncStatusView, ResolveOpensTheFolderSyncSheetWhichClosesWithTheRow)
{
    Holder holder;
    // A window with room for the whole sheet.
    holder.parent.resize(1180, 760);
    holder.parent.show();
    holder.context.mirror.apply(rowFields, [](ModelState& state) {
        connect(state, true);
        state.remoteTaskErrors["s1"] = failure;
    });
    UITest::child<QPushButton>(*holder.view, "resolveSync")->click();
    // A QPointer turns null when its object is destroyed, so the checks below can tell a deleted
    // sheet from a hidden one.
    QPointer<FolderSyncSheet> sheet = holder.view->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->size(), QSize(760, 620));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The sheet opens on the project of the session, so the user does not have to find it again.
    EXPECT_EQ(sheet->panel()->panelState().preferredProjectID, std::optional<std::string>("p1"));
    // Its column stays inside the sheet.
    EXPECT_LE(sheet->panel()->minimumSizeHint().width(), sheet->width());
    EXPECT_LE(sheet->panel()->geometry().right(), sheet->width());
    UITest::saveArtifact(UITest::grab(*sheet), "folder-sync-sheet");
    UITest::child<QPushButton>(*sheet, "folderSyncDone")->click();
    // A deferred deletion is carried out by an event, and no event loop runs here to deliver it,
    // so the test sends it by hand. Without this the pointer would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);

    // Asking again after the first sheet is gone has to give a new one. This time it is not closed
    // by its button: clearing the error takes the row away, and the sheet with it.
    UITest::child<QPushButton>(*holder.view, "resolveSync")->click();
    sheet = holder.view->sheet();
    ASSERT_TRUE(sheet);
    holder.context.mirror.apply({ModelField::RemoteTaskErrors}, [](ModelState& state) { state.remoteTaskErrors.clear(); });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet) << "the sheet goes with the row";
}

} // namespace RemoteSyncStatusViewTests

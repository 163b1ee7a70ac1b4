// The Files, Advanced and Web Preview pages of the remote features sheet, driven offscreen with
// recorded actions that the tests finish in the order they choose.
#include "Ambrel/UI/Kit/ContentUnavailableView.hpp"
#include "Ambrel/UI/Remote/RemoteWebView.hpp"
#include "Ambrel/UI/Workspace/RemoteFilesView.hpp"
#include "Ambrel/UI/Workspace/RemoteToolsView.hpp"
#include "FakeUIContext.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace RemoteFeatureViewsTests {

using namespace Ambrel::UI;
using AmbrelProtocol::FileEntry;
using AmbrelProtocol::FilesListResult;
using Foundation::JSONValue;

namespace {

// The folder flag defaults to false, so a test spells out true just for folders; the other fields
// of the entry keep their defaults.
FileEntry fileEntry(std::string name, std::string path, bool isDirectory = false)
{
    FileEntry entry;
    entry.name = std::move(name);
    entry.path = std::move(path);
    entry.isDirectory = isDirectory;
    return entry;
}

// Counts exact matches in the whole log of the test, finished actions included. The first test
// below therefore reaches 4 listings although three of them have been completed by then.
int count(const UITest::FakeUIContext& context, const std::string& what)
{
    const auto& recorded = context.actions->recorded();
    return int(std::count(recorded.begin(), recorded.end(), what));
}

// A success is a result with its value set and its error left at the default; the failing read
// further down does the reverse.
ActionResult<FilesListResult> listed(std::vector<FileEntry> entries)
{
    ActionResult<FilesListResult> result;
    result.value = FilesListResult{std::move(entries)};
    return result;
}

// Passing a default JSONValue() gives a reply that did arrive but holds null, which the pages are
// expected to print as "null".
ActionResult<JSONValue> replied(JSONValue value)
{
    ActionResult<JSONValue> result;
    result.value = std::move(value);
    return result;
}

// Finishes the oldest listing; its rows show once the events that place them have run.
bool finishListing(UITest::FakeUIContext& context, std::vector<FileEntry> entries)
{
    // The outcome is kept before the events run and handed back, so that the caller can assert
    // that the completion was accepted.
    const bool finished = context.actions->complete("list remote folder", listed(std::move(entries)));
    QCoreApplication::processEvents();
    return finished;
}

void knowProjects(UITest::FakeUIContext& context)
{
    // The change names the field it touches beside the function that edits the state. "Site" comes
    // first and "Docs" second, so a page that prefers "p-2" can be told from one that just takes
    // the first project.
    context.mirror.apply({ModelField::RemoteHost}, [](ModelState& state) {
        AmbrelProtocol::HostInfo host;
        host.projects = {AmbrelProtocol::ProjectInfo{}, AmbrelProtocol::ProjectInfo{}};
        host.projects[0].id = "p-1";
        host.projects[0].name = "Site";
        host.projects[1].id = "p-2";
        host.projects[1].name = "Docs";
        state.remoteHost = host;
    });
}

// The names of the visible buttons of the page, in the order of the widget tree.
// The Files page's listed entries, which act as buttons.
const QAbstractItemView* fileList(const QWidget& page)
{
    // A list that is absent and one that is hidden both give null, so the callers below treat a
    // hidden list as having no rows.
    const auto* list = page.findChild<QAbstractItemView*>("remoteFileList");
    return list && list->isVisible() ? list : nullptr;
}

std::vector<QString> visibleButtons(const QWidget& page)
{
    // The real buttons come first, in the order findChildren meets them, and the rows of the file
    // list follow. Expected lists in the tests must keep that order: "Read Directory", then the
    // download button, then "src" and "a.txt".
    std::vector<QString> names;
    for (auto* button : page.findChildren<QAbstractButton*>())
        if (button->isVisible())
            names.push_back(button->text());
    // The rows of an item view are model data and not widgets, so findChildren cannot find them;
    // their names are read from the model's first column.
    if (const auto* list = fileList(page))
        for (int row = 0; row < list->model()->rowCount(); ++row)
            names.push_back(list->model()->index(row, 0).data().toString());
    return names;
}

// Takes the first visible button whose text or accessible name equals the given text in full, so
// "Open" does not match "Open Port". A disabled button still counts. Null means that no such
// button is visible; the tests use that to show absence, and a caller that clicks the result must
// expect the button to be there.
QAbstractButton* visibleButton(const QWidget& page, const QString& text)
{
    for (auto* button : page.findChildren<QAbstractButton*>())
        if (button->isVisible() && (button->text() == text || button->accessibleName() == text))
            return button;
    return nullptr;
}

// A row's activation waits until its click is over.
void clickRow(const QWidget& page, const QString& name)
{
    // A failed ASSERT leaves just this helper and not the test that called it, so the test's later
    // expectations still run.
    const auto* list = fileList(page);
    ASSERT_NE(list, nullptr);
    const auto found = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty()) << name.toStdString();
    // An item view takes its mouse events through the viewport, and visualRect answers in the
    // viewport's coordinates, so the click must go there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(found.front()).center());
    QCoreApplication::processEvents();
}

QString previewText(RemoteFilesView& view)
{
    return UITest::child<QPlainTextEdit>(view, "filePreview")->toPlainText();
}

} // namespace

TEST(RemoteFilesView, OnlyTheNewestListingLandsAndAListingSilencesAReadInFlight)
{
    UITest::FakeUIContext context;
    knowProjects(context);
    RemoteFilesView view(context, std::string("p-2"));
    view.resize(900, 600);
    view.show();
    EXPECT_EQ(UITest::child<QComboBox>(view, "projectPicker")->currentText(), "Docs") << "the preferred project";
    // The page sent one listing by itself when it was built and shown, so this call makes two. The
    // recorder finishes the oldest first, which lets the test answer the outdated one before the
    // current one.
    view.loadDirectory(); // A second listing while the first is out.
    ASSERT_EQ(count(context, "list remote folder"), 2);

    ASSERT_TRUE(finishListing(context, {fileEntry("old", "old")}));
    // The first reply belongs to a listing that has been replaced. Its "old" entry must not land,
    // and the page must still count as loading because the second listing is out.
    EXPECT_TRUE(view.model().entries.empty());
    EXPECT_TRUE(view.model().loading);
    ASSERT_TRUE(finishListing(context, {fileEntry("src", "src", true), fileEntry("a.txt", "a.txt")}));
    EXPECT_EQ(visibleButtons(view), (std::vector<QString>{"Read Directory", "Download Folder\u2026", "src", "a.txt"}));

    // Clicking a file starts a read, and the preview says so until the reply comes.
    clickRow(view, "a.txt");
    EXPECT_EQ(previewText(view), QString::fromUtf8("Loading\u2026"));
    clickRow(view, "src"); // A listing while the read is out.
    // The read is answered after the click on "src" moved the page on. Its text "late" must not
    // bring the selection back: no file is selected and the path stays "src".
    ASSERT_TRUE(context.actions->complete("read remote file", replied(JSONValue::object({{"text", "late"}}))));
    EXPECT_EQ(view.model().selectedFile, std::nullopt);
    EXPECT_EQ(view.model().path, "src");
    EXPECT_TRUE(visibleButton(view, "Up"));

    // A listing that succeeds with no entries is told apart from one still running: the
    // placeholder names an empty directory.
    ASSERT_TRUE(finishListing(context, {}));
    EXPECT_EQ(UITest::child<ContentUnavailableView>(view, "folderPlaceholder")->title(), "Empty directory");
    // From "src" the parent is the root, whose path is the empty string, and at the root there is
    // no Up button. The move sends a listing of its own: two at the start, one for "src" and one
    // here make 4.
    visibleButton(view, "Up")->click();
    EXPECT_EQ(view.model().path, "");
    EXPECT_FALSE(visibleButton(view, "Up"));
    EXPECT_EQ(count(context, "list remote folder"), 4);
}

TEST(RemoteFilesView, BytesAreToldByKindAndSizeAnotherReplyShowsItsSortedCompactJSONAndNoResultShowsNull)
{
    UITest::FakeUIContext context;
    knowProjects(context);
    RemoteFilesView view(context, std::nullopt);
    view.show();
    // The name and the path differ on purpose of the lookup: clickRow finds the row by its name
    // "b.bin", while the replies carry the path "a/b.bin".
    ASSERT_TRUE(finishListing(context, {fileEntry("b.bin", "a/b.bin")}));

    clickRow(view, "b.bin");
    // This reply has "data" but no "text". The preview takes the kind from "mimeType" and the
    // count from "size", so it reads "application/octet-stream" and "2 bytes".
    const auto reply = JSONValue::parse(
        R"({"path":"a/b.bin","data":"AAE=","size":2,"mimeType":"application/octet-stream","truncated":false,"é":"/"})");
    ASSERT_TRUE(context.actions->complete("read remote file", replied(reply)));
    // A file's bytes are told by their kind and size, not shown as base64.
    EXPECT_EQ(previewText(view).toStdString(), "Binary file \u00b7 application/octet-stream \u00b7 2 bytes. No text preview.");

    clickRow(view, "b.bin");
    // Without "text" and "data" the whole reply is shown. The é must come out as itself and the
    // slash without a backslash, so the expected string equals the input.
    const auto bare = JSONValue::parse(R"({"path":"a/b.bin","size":2,"truncated":false,"é":"/"})");
    ASSERT_TRUE(context.actions->complete("read remote file", replied(bare)));
    // What `jq -cS .` prints for a reply with neither text nor bytes.
    EXPECT_EQ(previewText(view).toStdString(), R"({"path":"a/b.bin","size":2,"truncated":false,"é":"/"})");

    clickRow(view, "b.bin");
    ASSERT_TRUE(context.actions->complete("read remote file", replied(JSONValue())));
    EXPECT_EQ(previewText(view), "null");

    clickRow(view, "b.bin");
    // A failure sets the error and leaves the value alone. Its message takes the place of the
    // file's text in the preview, and the label for listing failures stays hidden.
    ActionResult<JSONValue> failed;
    failed.error = "Proxy is not connected. Local execution is disabled.";
    ASSERT_TRUE(context.actions->complete("read remote file", failed));
    EXPECT_EQ(previewText(view), "Proxy is not connected. Local execution is disabled.");
    EXPECT_FALSE(UITest::child<QLabel>(view, "filesFailure")->isVisible()) << "a read failure shows in the preview";
}

TEST(RemoteFilesView, WithoutProjectsNothingIsSentAndTheButtonsWait)
{
    UITest::FakeUIContext context;
    // A project is preferred, but the mirror knows no projects, so "p-1" matches nothing and the
    // picker falls back to its prompt. With no project chosen, showing the page sends no listing.
    RemoteFilesView view(context, std::string("p-1"));
    view.show();
    EXPECT_TRUE(context.actions->recorded().empty());
    EXPECT_EQ(UITest::child<QComboBox>(view, "projectPicker")->currentText(), "Choose a project");
    // The buttons stay visible and are just disabled, so visibleButton still finds them and the
    // pointer can be used.
    EXPECT_FALSE(visibleButton(view, "Read Directory")->isEnabled());
    EXPECT_FALSE(visibleButton(view, QString::fromUtf8("Download Folder\u2026"))->isEnabled());
    EXPECT_EQ(UITest::child<ContentUnavailableView>(view, "folderPlaceholder")->title(), "Choose a project");
}

TEST(RemoteToolsView, ShowsTheReplySortedRunsArraysAndRefusesTextThatIsNotJSON)
{
    UITest::FakeUIContext context;
    RemoteToolsView view(context);
    view.show();
    auto* editor = UITest::child<QPlainTextEdit>(view, "consoleParameters");
    auto* button = UITest::child<QPushButton>(view, "runOnProxy");
    auto* result = UITest::child<QPlainTextEdit>(view, "consoleResult");
    // The number of actions and the one chosen at first are fixed here; adding an action to the
    // picker means changing this count.
    EXPECT_EQ(UITest::child<QComboBox>(view, "remoteAction")->count(), 13);
    EXPECT_EQ(UITest::child<QComboBox>(view, "remoteAction")->currentText(), "ports.list");

    button->click();
    EXPECT_EQ(button->text(), QString::fromUtf8("Running\u2026"));
    EXPECT_FALSE(editor->isEnabled());
    // While a request is out a second click must not send another, so the count stays at 1. The
    // button's text and the disabled editor show the wait, and both return to normal with the
    // reply.
    button->click();
    EXPECT_EQ(count(context, "run remote request"), 1);
    // The reply has "b" before "a" and is shown with "a" first, on one line and with the slash
    // unescaped.
    ASSERT_TRUE(context.actions->complete("run remote request", replied(JSONValue::parse(R"({"b":1,"a":"x/y"})"))));
    EXPECT_EQ(result->toPlainText(), R"({"a":"x/y","b":1})");
    EXPECT_TRUE(editor->isEnabled());
    EXPECT_EQ(button->text(), "Run on Proxy");

    // Parameters need not be an object: an array is valid JSON and is sent, which takes the count
    // to 2.
    editor->setPlainText("[1,2]");
    button->click();
    EXPECT_EQ(count(context, "run remote request"), 2);
    ASSERT_TRUE(context.actions->complete("run remote request", replied(JSONValue())));
    EXPECT_EQ(result->toPlainText(), "null");

    // Empty text is not JSON. The click sends nothing and puts a message in the result, replacing
    // the "null" of the last run, and the button stays enabled so that the text can be corrected
    // and run again.
    editor->setPlainText("");
    button->click();
    EXPECT_EQ(count(context, "run remote request"), 2) << "nothing is sent";
    EXPECT_FALSE(result->toPlainText().isEmpty());
    EXPECT_NE(result->toPlainText(), "null");
    EXPECT_TRUE(button->isEnabled());
}

TEST(RemoteWebView, MakesTheControllerOnceThenRefreshesOnEachAppearance)
{
    UITest::FakeUIContext context;
    RemoteWebView view(context);
    view.resize(900, 640);
    view.show();
    // Showing the page asks for the controller and nothing else; a refresh has to wait until the
    // controller exists.
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"make web controller"});
    EXPECT_FALSE(view.viewModel().hasController);
    EXPECT_EQ(visibleButtons(view), std::vector<QString>{"Refresh"});
    visibleButton(view, "Refresh")->click();
    EXPECT_EQ(context.actions->recorded().size(), 1u) << "without a controller Refresh does nothing";

    // A default ActionResult<void> carries no error and so means success. It marks the controller
    // as present and sends the first refresh without a click.
    ASSERT_TRUE(context.actions->complete("make web controller", ActionResult<void>{}));
    EXPECT_TRUE(view.viewModel().hasController);
    EXPECT_EQ(count(context, "refresh web preview"), 1);
    // Hiding and showing again is a second appearance. The controller is kept, so its count stays
    // at 1, while the refresh count goes from 1 to 2.
    view.hide();
    view.show();
    EXPECT_EQ(count(context, "make web controller"), 1);
    EXPECT_EQ(count(context, "refresh web preview"), 2);
}

TEST(RemoteWebView, PortRowsShowTheirForwardsAndEveryOpenWaitsWhileOneOpens)
{
    UITest::FakeUIContext context;
    RemoteWebView view(context);
    view.resize(900, 640);
    view.show();
    ASSERT_TRUE(context.actions->complete("make web controller", ActionResult<void>{}));
    EXPECT_EQ(UITest::child<ContentUnavailableView>(view, "webPlaceholder")->title(), "No running services");
    EXPECT_TRUE(UITest::child<ContentUnavailableView>(view, "webPlaceholder")->isVisible());

    // Port 3000 already has a forward to local port 49152, and port 8000 is being opened. One
    // change thus gives a row with a forward and a row that is waiting.
    context.mirror.apply({ModelField::WebPorts, ModelField::WebMappings, ModelField::WebOpening}, [](ModelState& state) {
        // The first port has both a process name, "node", and a label, "Vite"; the second has no
        // label. The rows are expected to be titled "Vite" and "python3".
        state.webPorts = {AmbrelProtocol::PortInfo{3000, "node", 7, "Vite", true},
            AmbrelProtocol::PortInfo{8000, "python3", 8, std::nullopt, true}};
        state.webMappings = {{3000, 49152}};
        state.webOpening = 8000;
    });
    EXPECT_FALSE(UITest::child<ContentUnavailableView>(view, "webPlaceholder")->isVisible());
    // The texts of the visible labels are gathered from the whole page, so the check does not
    // depend on how the rows are built or nested.
    std::vector<QString> texts;
    for (auto* label : view.findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            texts.push_back(label->text());
    for (const char* expected : {"Vite", "Proxy port 3000", "127.0.0.1:49152", "python3", "Proxy port 8000"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), QString(expected)), texts.end()) << expected;
    EXPECT_EQ(std::find(texts.begin(), texts.end(), QString("node")), texts.end()) << "the label wins";
    EXPECT_TRUE(visibleButton(view, "Stop Forwarding"));
    // This is the button of port 3000, since the one of port 8000 reads "Opening…" at this moment.
    // Both are disabled while one port opens.
    EXPECT_FALSE(visibleButton(view, "Open")->isEnabled());
    EXPECT_FALSE(visibleButton(view, QString::fromUtf8("Opening\u2026"))->isEnabled());

    auto* field = UITest::child<QLineEdit>(view, "customPort");
    auto* openPort = visibleButton(view, "Open Port");
    // Typed key by key, as a user would. The leading zero is accepted, the button is enabled
    // although port 8000 is still opening, and the text is left as typed after the click.
    QTest::keyClicks(field, "03000");
    EXPECT_TRUE(openPort->isEnabled()) << "Open Port depends only on the text";
    openPort->click();
    EXPECT_EQ(count(context, "open web port"), 1);
    EXPECT_EQ(field->text(), "03000");
    // The highest port number is 65535, so this is the first value above the range.
    field->setText("65536");
    EXPECT_FALSE(openPort->isEnabled());

    // Ending a forward does not wait for the port that is still opening.
    visibleButton(view, "Stop Forwarding")->click();
    EXPECT_EQ(count(context, "stop web forward"), 1);
    UITest::saveArtifact(UITest::grab(view), "remote-web-view");
}

TEST(RemoteWebView, LoadingAndAnErrorHoldBackThePlaceholder)
{
    UITest::FakeUIContext context;
    RemoteWebView view(context);
    view.show();
    ASSERT_TRUE(context.actions->complete("make web controller", ActionResult<void>{}));
    // No ports are known here, which in the test above brought up "No running services". Loading
    // and the error must each be shown in its place, and Refresh is disabled during the loading.
    context.mirror.apply({ModelField::WebLoading, ModelField::WebError}, [](ModelState& state) {
        state.webLoading = true;
        state.webError = "Proxy disconnected. Local forwarding is unavailable.";
    });
    EXPECT_TRUE(view.viewModel().showsProgress);
    EXPECT_EQ(UITest::child<QLabel>(view, "webError")->text(), "Proxy disconnected. Local forwarding is unavailable.");
    EXPECT_TRUE(UITest::child<QLabel>(view, "webError")->isVisible());
    EXPECT_FALSE(UITest::child<ContentUnavailableView>(view, "webPlaceholder")->isVisible());
    EXPECT_FALSE(visibleButton(view, "Refresh")->isEnabled());
}

} // namespace RemoteFeatureViewsTests
